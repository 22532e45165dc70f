import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings window: device name, launch at login, receive folder.
Rectangle {
    id: settings
    required property var viewModel

    width: 380
    implicitHeight: content.implicitHeight + 40
    height: implicitHeight
    color: Theme.background

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 20
        spacing: 8

        PlainLabel {
            text: strings.mac_settings_general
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

                SettingsRow {
                    label: strings.mac_device_name
                    PlainLabel {
                        objectName: "deviceName"
                        Layout.maximumWidth: 180
                        text: settings.viewModel.deviceName
                        color: Theme.secondary
                        elide: Text.ElideRight
                    }
                }
                Divider { Layout.leftMargin: 12 }
                SettingsRow {
                    label: strings.mac_launch_at_login
                    Switch {
                        id: launchSwitch
                        objectName: "launchAtLoginSwitch"
                        checked: settings.viewModel.launchAtLogin
                        onToggled: settings.viewModel.launchAtLogin = checked
                        // The view model may refuse; show what is really set.
                        Connections {
                            target: settings.viewModel
                            function onLaunchAtLoginChanged() { launchSwitch.checked = settings.viewModel.launchAtLogin }
                        }
                    }
                }
                Divider { Layout.leftMargin: 12 }
                SettingsRow {
                    label: strings.mac_receive_folder
                    SmallButton {
                        objectName: "showFolderButton"
                        text: strings.mac_show_in_finder
                        onClicked: settings.viewModel.showReceiveFolder()
                    }
                }
            }
        }
        KnownDevicesList {
            objectName: "knownDevices"
            Layout.fillWidth: true
            Layout.topMargin: 12
            reach: settings.viewModel.reach
        }
    }
}
