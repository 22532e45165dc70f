import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: section
    required property var viewModel

    spacing: 6

    SectionHeader {
        title: strings.nearby_devices
        themeName: "network-wireless-symbolic"
        fallback: "nearby"
    }
    PlainLabel {
        visible: !section.viewModel.hasPeers
        text: strings.no_devices_found
        font.pixelSize: Theme.calloutSize
        color: Theme.secondary
        topPadding: 4
        bottomPadding: 4
    }
    Repeater {
        model: section.viewModel.peers
        delegate: RowLayout {
            id: device
            required property string peerId
            required property string name
            required property string connectionState
            required property string stateLabel
            required property bool isConnected
            required property string notAnsweringReason

            objectName: "device:" + name
            Layout.fillWidth: true
            Layout.minimumHeight: 26
            spacing: 8
            Accessible.role: Accessible.ListItem
            Accessible.name: strings.list([name, stateLabel])
            Accessible.description: notAnsweringReason

            Rectangle {
                implicitWidth: 8
                implicitHeight: 8
                radius: 4
                color: device.connectionState === "connected" ? Theme.green
                     : device.connectionState === "connecting" ? Theme.orange : Theme.tertiary
            }
            ElidedLabel {
                Layout.fillWidth: true
                text: device.name
                font.weight: Font.Medium
            }
            PlainLabel {
                id: stateText
                objectName: "deviceState"
                text: device.stateLabel
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
                visible: !device.isConnected

                // Why a found device does not answer.
                HoverHandler { id: stateHover }
                PlainToolTip {
                    visible: device.notAnsweringReason !== "" && stateHover.hovered
                    delay: 400
                    text: device.notAnsweringReason
                }
            }
            IconButton {
                objectName: "sendFilesTo"
                visible: device.isConnected
                themeName: "document-send-symbolic"
                directional: true
                fallback: "folder-add"
                tip: strings.format("desktop_send_files_to_format", device.name)
                onClicked: section.viewModel.chooseFilesFor(device.peerId)
            }
            IconButton {
                objectName: "sendTextTo"
                visible: device.isConnected
                themeName: "mail-message-new-symbolic"
                fallback: "text-bubble"
                tip: strings.format("desktop_send_text_to_format", device.name)
                onClicked: section.viewModel.composeTextTo(device.peerId)
            }
        }
    }
}
