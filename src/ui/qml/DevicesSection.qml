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
        delegate: ColumnLayout {
            id: device
            required property string peerId
            required property string name
            required property string connectionState
            required property string stateLabel
            required property bool isConnected
            required property string notAnsweringReason
            required property string security
            required property string trustLabel
            required property bool verified
            required property bool autoAccept
            required property string fingerprint
            required property bool canVerify
            required property bool isBlocked
            required property bool claimsVerifiedName
            readonly property string warning: claimsVerifiedName
                ? strings.format("trust_claims_verified_name_format", name) : ""

            objectName: "device:" + name
            Layout.fillWidth: true
            spacing: 2
            Accessible.role: Accessible.ListItem
            // The warning first: a screen reader must not miss it.
            Accessible.name: strings.list([warning, name, stateLabel, trustLabel].filter(part => part !== ""))
            Accessible.description: notAnsweringReason

            RowLayout {
                Layout.fillWidth: true
                Layout.minimumHeight: 26
                spacing: 8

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
                IconButton {
                    objectName: "deviceDetails"
                    // Only a device with a known key has details to show.
                    visible: device.fingerprint !== ""
                    fallback: "shield"
                    tip: strings.format("trust_details_format", device.name)
                    onClicked: details.open()
                }
            }
            // How the link is protected, with what the user can do about it.
            RowLayout {
                objectName: "trustLine"
                visible: device.trustLabel !== ""
                Layout.fillWidth: true
                Layout.leftMargin: 16
                spacing: 8
                PlainLabel {
                    objectName: "trustState"
                    Layout.fillWidth: true
                    text: device.trustLabel
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.captionSize
                    color: device.isBlocked ? Theme.red
                         : device.verified ? Theme.green
                         : device.security === "notEncrypted" ? Theme.orange : Theme.secondary
                }
                SmallButton {
                    objectName: "verifyDevice"
                    visible: device.canVerify
                    text: strings.trust_verify
                    Accessible.name: strings.format("trust_verify_format", device.name)
                    Accessible.description: strings.trust_verify_description
                    onClicked: section.viewModel.verification.verify(device.peerId, device.name)
                }
                SmallButton {
                    objectName: "forgetBlockedDevice"
                    visible: device.isBlocked
                    text: strings.known_device_forget
                    Accessible.name: strings.format("known_device_forget_format", device.name)
                    Accessible.description: strings.trust_forget_description
                    onClicked: section.viewModel.forgetDevice(device.peerId)
                }
            }
            // Someone new under the name of a device the user verified.
            Rectangle {
                objectName: "nameWarning"
                visible: device.claimsVerifiedName
                Layout.fillWidth: true
                Layout.leftMargin: 16
                implicitHeight: warningRow.implicitHeight + 8
                radius: 5
                color: Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.12)
                border.color: Theme.red
                RowLayout {
                    id: warningRow
                    anchors.fill: parent
                    anchors.margins: 4
                    spacing: 6
                    Icon {
                        fallback: "warning"
                        color: Theme.red
                        Layout.alignment: Qt.AlignTop
                    }
                    PlainLabel {
                        Layout.fillWidth: true
                        text: device.warning
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.captionSize
                        font.weight: Font.DemiBold
                        color: Theme.red
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                }
            }

            DeviceDetails {
                id: details
                objectName: "deviceDetailsDialog"
                viewModel: section.viewModel
                device: device
            }
        }
    }
}
