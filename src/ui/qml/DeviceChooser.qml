import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Asks which device files or a text go to: "All devices" or one of the
// connected ones. Opens while the view model waits for the answer.
Popup {
    id: chooser
    required property var viewModel

    modal: true
    focus: true
    padding: 10
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    visible: viewModel.deviceChoiceOpen
    onClosed: if (viewModel.deviceChoiceOpen) viewModel.cancelDeviceChoice()
    onOpened: allDevices.forceActiveFocus(Qt.TabFocusReason)

    background: Rectangle {
        color: Theme.background
        radius: 8
        border.color: Theme.separator
    }

    contentItem: ColumnLayout {
        // A popup's content is not a child of the view: it mirrors itself.
        LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true
        spacing: 4
        Accessible.role: Accessible.Dialog
        Accessible.name: chooser.viewModel.deviceChoiceTitle
        PlainLabel {
            text: chooser.viewModel.deviceChoiceTitle
            font.weight: Font.DemiBold
            Layout.bottomMargin: 4
        }
        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(choices.implicitHeight, 260)
            contentWidth: availableWidth
            ScrollBar.vertical.Accessible.name: strings.desktop_scroll_devices
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ColumnLayout {
                id: choices
                width: scroller.availableWidth
                spacing: 2
                ChoiceButton {
                    id: allDevices
                    objectName: "chooseAllDevices"
                    text: strings.desktop_all_devices
                    onClicked: chooser.viewModel.chooseDevice("")
                }
                Repeater {
                    model: chooser.viewModel.peers
                    delegate: ChoiceButton {
                        required property string peerId
                        required property string name
                        required property bool isConnected
                        objectName: "choose:" + name
                        // Connected devices come first; the others are not choices.
                        visible: isConnected
                        text: name
                        onClicked: chooser.viewModel.chooseDevice(peerId)
                    }
                }
            }
        }
        SmallButton {
            objectName: "cancelDeviceChoice"
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 4
            text: strings.desktop_cancel
            onClicked: chooser.close()
        }
    }

    component ChoiceButton: ItemDelegate {
        id: choice
        Layout.fillWidth: true
        focusPolicy: Qt.StrongFocus
        font.pixelSize: Theme.bodySize
        Accessible.name: text
        Accessible.role: Accessible.Button
        Accessible.onPressAction: clicked()
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        contentItem: PlainLabel {
            text: choice.text
            elide: Text.ElideRight
        }
        FocusRing { shown: choice.visualFocus; anchors.margins: 1 }
    }
}
