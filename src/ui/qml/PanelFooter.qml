import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: footer
    required property var viewModel

    // After the composer closes the focus comes back to its button.
    function focusComposeButton() { composeButton.forceActiveFocus(Qt.TabFocusReason) }

    implicitHeight: row.implicitHeight + 20

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Theme.margin
        anchors.rightMargin: Theme.margin
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 10

        // The two buttons share a line when their texts allow, and take a
        // line each in languages with long words.
        Flow {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            spacing: 10

            SmallButton {
                objectName: "chooseFilesButton"
                text: strings.mac_choose_files
                icon.source: "qrc:/quillora/icons/folder-add.svg"
                icon.width: 14
                icon.height: 14
                enabled: footer.viewModel.canSend
                onClicked: footer.viewModel.chooseFiles()
            }
            SmallButton {
                id: composeButton
                objectName: "composeButton"
                text: strings.send_text
                icon.source: "qrc:/quillora/icons/text-bubble.svg"
                icon.width: 14
                icon.height: 14
                checkable: false
                enabled: footer.viewModel.canSend
                onClicked: footer.viewModel.toggleComposer()
            }
        }
        IconButton {
            objectName: "settingsButton"
            themeName: "emblem-system-symbolic"
            fallback: "settings"
            tip: strings.desktop_settings
            onClicked: footer.viewModel.openSettings()
        }
        IconButton {
            objectName: "quitButton"
            themeName: "system-shutdown-symbolic"
            fallback: "power"
            tip: strings.mac_quit
            onClicked: footer.viewModel.quit()
        }
    }
}
