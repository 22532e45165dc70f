import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings window: device name, launch at login, requiring
// encryption, receive folder.
Rectangle {
    id: settings
    required property var viewModel
    // Right-to-left languages read the view from the right.
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    // Esc closes the window, as in any dialog.
    focus: true
    Keys.onEscapePressed: settings.Window.window.close()

    // The window opens at this size and may be made larger (never smaller:
    // nothing is cut off at this width, and long names elide).
    implicitWidth: 420
    implicitHeight: content.implicitHeight + 40
    width: implicitWidth
    height: implicitHeight
    Binding {
        target: settings.Window.window
        when: settings.Window.window !== null
        property: "minimumHeight"
        value: settings.implicitHeight
    }
    // A window made taller than the content (a tiling compositor fills the
    // screen with it) shows the same ground below it, not white.
    Binding {
        target: settings.Window.window
        when: settings.Window.window !== null
        property: "color"
        value: Theme.background
    }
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
                    InputField {
                        objectName: "deviceName"
                        Layout.preferredWidth: 190
                        text: settings.viewModel.storedDeviceName
                        placeholderText: settings.viewModel.deviceName
                        placeholderTextColor: Theme.secondary
                        // The field's ground and text from the same palette
                        // as the rows, so a dark desktop gets a dark field.
                        palette.base: Theme.palette.base
                        palette.text: Theme.text
                        font.pixelSize: Theme.bodySize
                        Accessible.name: strings.mac_device_name
                        onEditingFinished: settings.viewModel.setDeviceName(text)
                    }
                }
                Divider { Layout.leftMargin: 12 }
                SettingsRow {
                    label: strings.mac_launch_at_login
                    ToggleSwitch {
                        id: launchSwitch
                        objectName: "launchAtLoginSwitch"
                        Accessible.name: strings.mac_launch_at_login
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
                    label: strings.settings_require_encryption
                    ToggleSwitch {
                        id: encryptionSwitch
                        objectName: "requireEncryptionSwitch"
                        Accessible.name: strings.settings_require_encryption
                        Accessible.description: strings.settings_require_encryption_detail
                        checked: settings.viewModel.requireEncryption
                        onToggled: settings.viewModel.requireEncryption = checked
                        Connections {
                            target: settings.viewModel
                            function onStoredChanged() { encryptionSwitch.checked = settings.viewModel.requireEncryption }
                        }
                    }
                }
                PlainLabel {
                    objectName: "requireEncryptionDetail"
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.bottomMargin: 8
                    text: strings.settings_require_encryption_detail
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondary
                }
                Divider { Layout.leftMargin: 12 }
                SettingsRow {
                    label: strings.mac_receive_folder
                    SmallButton {
                        objectName: "chooseFolderButton"
                        text: strings.desktop_choose_folder
                        onClicked: settings.viewModel.chooseReceiveFolder()
                    }
                    SmallButton {
                        objectName: "showFolderButton"
                        text: strings.desktop_show_in_folder
                        onClicked: settings.viewModel.showReceiveFolder()
                    }
                }
                ElidedLabel {
                    objectName: "receiveFolder"
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.bottomMargin: 8
                    text: settings.viewModel.receiveFolder
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondary
                    elide: Text.ElideMiddle
                }
            }
        }
        PlainLabel {
            objectName: "folderProblem"
            Layout.fillWidth: true
            visible: text !== ""
            text: settings.viewModel.folderProblem
            wrapMode: Text.Wrap
            font.pixelSize: Theme.captionSize
            color: Theme.red
        }
        PlainLabel {
            objectName: "restartNote"
            Layout.fillWidth: true
            visible: settings.viewModel.restartNeeded
            text: strings.desktop_receive_folder_note
            wrapMode: Text.Wrap
            font.pixelSize: Theme.captionSize
            font.weight: Font.DemiBold
        }
        KnownDevicesList {
            objectName: "knownDevices"
            Layout.fillWidth: true
            Layout.topMargin: 12
            reach: settings.viewModel.reach
        }
    }
}
