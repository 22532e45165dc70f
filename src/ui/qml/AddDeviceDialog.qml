import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "Add device by address…": the user types HOST[:PORT] of a device that
// discovery does not find; the connection then proceeds like any other.
Popup {
    id: dialog
    required property var reach

    modal: true
    focus: true
    padding: 16
    anchors.centerIn: Overlay.overlay
    width: Math.min(300, parent ? parent.width - 24 : 300)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onOpened: {
        dialog.reach.resetAddDevice()
        addressField.text = ""
        addressField.forceActiveFocus()
    }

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

        PlainLabel {
            text: strings.add_device_title
            font.weight: Font.DemiBold
        }
        PlainLabel {
            Layout.fillWidth: true
            text: strings.add_device_hint
            wrapMode: Text.Wrap
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
        }
        // The other way round: what to type on the other device.
        PlainLabel {
            objectName: "howOthersReachMe"
            Layout.fillWidth: true
            text: dialog.reach.howOthersReachMe
            wrapMode: Text.Wrap
            font.pixelSize: Theme.captionSize
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        TextField {
            id: addressField
            objectName: "addDeviceAddress"
            Layout.fillWidth: true
            placeholderText: strings.add_device_placeholder
            enabled: !dialog.reach.adding
            Accessible.name: strings.add_device_title
            onAccepted: dialog.reach.addDevice(text)
        }
        PlainLabel {
            objectName: "addDeviceStatus"
            Layout.fillWidth: true
            visible: text.length > 0
            wrapMode: Text.Wrap
            font.pixelSize: Theme.captionSize
            color: dialog.reach.addError.length > 0 ? Theme.yellow : Theme.secondary
            text: dialog.reach.adding ? strings.add_device_connecting
                : dialog.reach.addError.length > 0 ? dialog.reach.addError
                : dialog.reach.addedName.length > 0 ? strings.format("add_device_added_format", dialog.reach.addedName)
                : ""
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            SmallButton {
                objectName: "addDeviceCancel"
                text: dialog.reach.addedName.length > 0 ? strings.add_device_done : strings.add_device_cancel
                onClicked: dialog.close()
            }
            SmallButton {
                objectName: "addDeviceConnect"
                prominent: true
                visible: dialog.reach.addedName.length === 0
                enabled: !dialog.reach.adding && addressField.text.trim().length > 0
                text: strings.add_device_connect
                onClicked: dialog.reach.addDevice(addressField.text)
            }
        }
    }
}
