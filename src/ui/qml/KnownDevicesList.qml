import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings' remembered devices: each dialed directly at start and when
// the network changes, until the user forgets it.
ColumnLayout {
    id: list
    required property var reach

    spacing: 8

    PlainLabel {
        text: strings.known_devices_title
        font.weight: Font.DemiBold
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: rows.implicitHeight
        radius: 8
        color: Theme.palette.base
        border.color: Theme.separator

        ColumnLayout {
            id: rows
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0

            PlainLabel {
                objectName: "knownDevicesEmpty"
                visible: list.reach.knownDevices.length === 0
                Layout.margins: 12
                text: strings.known_devices_empty
                color: Theme.secondary
            }
            Repeater {
                model: list.reach.knownDevices
                delegate: ColumnLayout {
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 0
                    Divider { visible: index > 0; Layout.leftMargin: 12 }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.margins: 8
                        Layout.leftMargin: 12
                        spacing: 8
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            PlainLabel {
                                Layout.fillWidth: true
                                text: modelData.name
                                elide: Text.ElideRight
                            }
                            PlainLabel {
                                Layout.fillWidth: true
                                text: strings.format("known_device_detail_format", modelData.where, modelData.lastSeen)
                                color: Theme.secondary
                                font.pixelSize: Theme.captionSize
                                // The date is what matters here: wrap, never cut it off.
                                wrapMode: Text.Wrap
                            }
                        }
                        SmallButton {
                            objectName: "forgetDevice_" + index
                            text: strings.known_device_forget
                            Accessible.name: strings.format("known_device_forget_format", modelData.name)
                            onClicked: list.reach.forgetDevice(modelData.id)
                        }
                    }
                }
            }
        }
    }
}
