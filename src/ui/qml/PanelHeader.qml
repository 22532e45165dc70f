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
            // How others see and reach this device: wraps to a second line
            // rather than cutting off the address.
            PlainLabel {
                objectName: "ownDevice"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                text: header.viewModel.reach.ownDeviceLine
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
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
