import QtQuick
import QtQuick.Layouts

Item {
    id: header
    required property var viewModel

    implicitHeight: row.implicitHeight + 20

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Theme.margin
        anchors.rightMargin: Theme.margin
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 8

        Icon {
            fallback: "quillora-symbolic"
            size: 22
            color: Theme.accent
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            PlainLabel {
                text: strings.home_title
                font.weight: Font.DemiBold
            }
            ElidedLabel {
                objectName: "status"
                Layout.fillWidth: true
                text: header.viewModel.connectionMessage
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
            }
        }
        IconButton {
            objectName: "refreshButton"
            themeName: "view-refresh-symbolic"
            fallback: "refresh"
            tip: strings.operation_search_nearby_devices
            onClicked: header.viewModel.refresh()
        }
    }
}
