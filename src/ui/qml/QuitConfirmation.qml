import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Asked when "Quit" is chosen while transfers run: quitting stops them.
// "Keep running" has the focus, so a stray Space or Return loses nothing.
Popup {
    id: question
    required property var viewModel

    modal: true
    focus: true
    padding: 14
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    visible: viewModel.quitConfirmationOpen
    onClosed: viewModel.cancelQuit()
    onOpened: keepRunning.forceActiveFocus(Qt.TabFocusReason)

    background: Rectangle {
        color: Theme.background
        radius: 8
        border.color: Theme.separator
    }

    contentItem: ColumnLayout {
        // A popup's content is not a child of the view: it mirrors itself.
        LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true
        spacing: 12
        Accessible.role: Accessible.Dialog
        Accessible.name: question.viewModel.quitConfirmationText
        PlainLabel {
            objectName: "quitQuestion"
            Layout.fillWidth: true
            text: question.viewModel.quitConfirmationText
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            SmallButton {
                id: keepRunning
                objectName: "keepRunningButton"
                text: strings.desktop_keep_running
                prominent: true
                onClicked: question.viewModel.cancelQuit()
            }
            SmallButton {
                objectName: "quitAnywayButton"
                text: strings.desktop_quit_anyway
                onClicked: question.viewModel.confirmQuit()
            }
        }
    }
}
