import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A device's trust: how its link is protected, its key's fingerprint, and,
// once the user verified it, whether its files are accepted without asking.
Popup {
    id: details
    required property var viewModel
    // The device's row, whose values this follows while open.
    required property var device

    parent: Overlay.overlay
    modal: true
    focus: true
    padding: 16
    anchors.centerIn: Overlay.overlay
    width: Math.min(320, parent ? parent.width - 24 : 320)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onOpened: (details.device.verified ? autoAcceptSwitch : closeButton).forceActiveFocus(Qt.TabFocusReason)

    // The panel behind is dimmed: this is the one thing to answer now.
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }

    background: Rectangle {
        radius: 10
        color: Theme.background
        border.color: Theme.separator
    }

    contentItem: ColumnLayout {
        // A popup's content is not a child of the view: it mirrors itself.
        LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true
        spacing: 10
        Accessible.role: Accessible.Dialog
        Accessible.name: strings.format("trust_details_format", details.device.name)

        PlainLabel {
            Layout.fillWidth: true
            text: details.device.name
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        PlainLabel {
            objectName: "detailsTrustState"
            Layout.fillWidth: true
            text: details.device.trustLabel
            wrapMode: Text.Wrap
            color: details.device.isBlocked ? Theme.red : details.device.verified ? Theme.green : Theme.secondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PlainLabel {
            text: strings.trust_fingerprint
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
        }
        PlainLabel {
            objectName: "detailsFingerprint"
            Layout.fillWidth: true
            text: details.device.fingerprint
            wrapMode: Text.Wrap
            font.family: "monospace"
            font.pixelSize: Theme.captionSize
            Accessible.role: Accessible.StaticText
            Accessible.name: strings.format("trust_fingerprint_format", text)
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            PlainLabel {
                Layout.fillWidth: true
                text: strings.trust_auto_accept
                wrapMode: Text.Wrap
                opacity: details.device.verified ? 1 : 0.6
            }
            ToggleSwitch {
                id: autoAcceptSwitch
                objectName: "autoAcceptSwitch"
                enabled: details.device.verified
                checked: details.device.autoAccept
                Accessible.name: strings.format("trust_auto_accept_format", details.device.name)
                Accessible.description: details.device.verified ? strings.trust_auto_accept_description
                                                                : strings.trust_auto_accept_needs_verify
                onToggled: details.viewModel.setAutoAccept(details.device.peerId, checked)
                // The engine may refuse; show what is really set.
                Connections {
                    target: details.viewModel
                    function onPeersChanged() { autoAcceptSwitch.checked = details.device.autoAccept }
                }
            }
        }
        PlainLabel {
            objectName: "autoAcceptNote"
            Layout.fillWidth: true
            visible: !details.device.verified
            text: strings.trust_auto_accept_needs_verify
            wrapMode: Text.Wrap
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            SmallButton {
                objectName: "detailsVerify"
                visible: details.device.canVerify
                text: strings.trust_verify
                Accessible.name: strings.format("trust_verify_format", details.device.name)
                onClicked: {
                    details.close()
                    details.viewModel.verification.verify(details.device.peerId, details.device.name)
                }
            }
            SmallButton {
                id: closeButton
                objectName: "detailsClose"
                prominent: true
                text: strings.trust_close
                onClicked: details.close()
            }
        }
    }
}
