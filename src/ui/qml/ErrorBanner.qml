import QtQuick
import QtQuick.Layouts

Rectangle {
    id: banner
    required property var viewModel

    color: Qt.rgba(1, 0.47, 0, 0.12)
    implicitHeight: row.implicitHeight + 16
    Accessible.role: Accessible.AlertMessage
    Accessible.name: strings.format("desktop_error_format", banner.viewModel.lastError)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Theme.margin
        anchors.rightMargin: Theme.margin
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 8

        Icon {
            Layout.alignment: Qt.AlignTop
            themeName: "dialog-warning-symbolic"
            fallback: "warning"
            size: 15
            color: Theme.yellow
        }
        SelectableText {
            objectName: "errorText"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            text: banner.viewModel.lastError
            font.pixelSize: Theme.captionSize
        }
        IconButton {
            objectName: "dismissErrorButton"
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: -4
            themeName: "window-close-symbolic"
            fallback: "close"
            tint: Theme.secondary
            tip: strings.desktop_dismiss_error
            onClicked: banner.viewModel.dismissError()
        }
    }
}
