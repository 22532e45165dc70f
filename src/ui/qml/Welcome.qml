import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The first start's welcome: what Quillora does and where it lives, the
// name other devices see, where received files go, starting at login, and
// the address to type on a device that does not find this one. "Done" (or
// closing the window) dismisses it for good.
Rectangle {
    id: welcome
    required property var viewModel
    readonly property var settings: viewModel.settings
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    focus: true
    Keys.onEscapePressed: welcome.viewModel.dismiss()
    Component.onCompleted: nameField.forceActiveFocus()

    width: 420
    implicitHeight: content.implicitHeight + 48
    height: implicitHeight
    color: Theme.background

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 24
        spacing: 12

        RowLayout {
            spacing: 10
            Icon {
                fallback: "quillora-symbolic"
                size: 28
                color: Theme.accent
            }
            PlainLabel {
                objectName: "welcomeTitle"
                Layout.fillWidth: true
                text: strings.welcome_title
                font.pixelSize: 18
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }
        PlainLabel {
            Layout.fillWidth: true
            text: strings.welcome_intro
            wrapMode: Text.Wrap
            color: Theme.secondary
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
                    label: strings.welcome_device_name
                    InputField {
                        id: nameField
                        objectName: "welcomeDeviceName"
                        Layout.preferredWidth: 180
                        text: welcome.settings.storedDeviceName
                        placeholderText: welcome.settings.deviceName
                        placeholderTextColor: Theme.secondary
                        // The field's ground and text from the same palette
                        // as the rows, so a dark desktop gets a dark field.
                        palette.base: Theme.palette.base
                        palette.text: Theme.text
                        font.pixelSize: Theme.bodySize
                        Accessible.name: strings.welcome_device_name
                        onEditingFinished: welcome.settings.setDeviceName(text)
                    }
                }
                Divider { Layout.leftMargin: 12 }
                SettingsRow {
                    label: strings.welcome_receive_folder
                    SmallButton {
                        objectName: "welcomeChooseFolder"
                        text: strings.desktop_choose_folder
                        Accessible.name: strings.welcome_choose_folder
                        onClicked: welcome.settings.chooseReceiveFolder()
                    }
                }
                ElidedLabel {
                    objectName: "welcomeReceiveFolder"
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.bottomMargin: 8
                    text: welcome.settings.receiveFolder
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondary
                    elide: Text.ElideMiddle
                    Accessible.role: Accessible.StaticText
                    Accessible.name: strings.format("welcome_receive_folder_format", text)
                }
                Divider { Layout.leftMargin: 12 }
                SettingsRow {
                    label: strings.mac_launch_at_login
                    ToggleSwitch {
                        id: launchSwitch
                        objectName: "welcomeLaunchAtLogin"
                        Accessible.name: strings.mac_launch_at_login
                        checked: welcome.settings.launchAtLogin
                        onToggled: welcome.settings.launchAtLogin = checked
                        // The view model may refuse; show what is really set.
                        Connections {
                            target: welcome.settings
                            function onLaunchAtLoginChanged() { launchSwitch.checked = welcome.settings.launchAtLogin }
                        }
                    }
                }
            }
        }
        PlainLabel {
            objectName: "welcomeFolderProblem"
            Layout.fillWidth: true
            visible: text !== ""
            text: welcome.settings.folderProblem
            wrapMode: Text.Wrap
            font.pixelSize: Theme.captionSize
            color: Theme.red
        }
        PlainLabel {
            objectName: "welcomeReach"
            Layout.fillWidth: true
            text: welcome.settings.reach.howOthersReachMe
            wrapMode: Text.Wrap
            font.pixelSize: Theme.captionSize
            color: Theme.secondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 4
            spacing: 8
            SmallButton {
                objectName: "welcomeOpenPanel"
                text: strings.desktop_open_panel
                onClicked: {
                    welcome.viewModel.openPanel()
                    welcome.viewModel.dismiss()
                }
            }
            SmallButton {
                objectName: "welcomeDone"
                text: strings.add_device_done
                prominent: true
                onClicked: welcome.viewModel.dismiss()
            }
        }
    }
}
