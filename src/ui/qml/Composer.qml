import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Writes a text to the device it names. Tab leaves the field, Ctrl+Return
// sends, Esc closes.
FocusScope {
    id: composer
    required property var viewModel

    implicitHeight: column.implicitHeight + 16

    Connections {
        target: composer.viewModel
        function onComposerFocusRequested() { field.forceActiveFocus() }
    }
    Keys.onEscapePressed: composer.viewModel.closeComposer()

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: Theme.margin
        anchors.rightMargin: Theme.margin
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            PlainLabel {
                text: strings.desktop_composer_to
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
            }
            ToolButton {
                id: targetButton
                objectName: "composerTarget"
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                focusPolicy: Qt.StrongFocus
                text: composer.viewModel.composerTargetName
                enabled: composer.viewModel.connectedCount > 1
                Accessible.name: strings.format("desktop_composer_to_format", text)
                Keys.onReturnPressed: clicked()
                onClicked: composer.viewModel.chooseComposerTarget()
                contentItem: RowLayout {
                    spacing: 2
                    ElidedLabel {
                        Layout.fillWidth: true
                        text: targetButton.text
                        font.pixelSize: Theme.captionSize
                        font.weight: Font.DemiBold
                    }
                    Icon {
                        visible: targetButton.enabled
                        themeName: "pan-down-symbolic"
                        fallback: "chevron-down"
                        size: 10
                        color: Theme.secondary
                    }
                }
                FocusRing { shown: targetButton.visualFocus }
            }
            Item { Layout.fillWidth: true }
            IconButton {
                objectName: "closeComposer"
                themeName: "window-close-symbolic"
                fallback: "close"
                tint: Theme.secondary
                tip: strings.desktop_close_composer
                onClicked: composer.viewModel.closeComposer()
            }
        }

        ScrollView {
            id: scroller
            Layout.fillWidth: true
            // Grows with its text from two to five lines, then scrolls.
            Layout.preferredHeight: Math.min(Math.max(field.contentHeight, 2 * field.lineHeight),
                                             5 * field.lineHeight) + field.topPadding + field.bottomPadding
            ScrollBar.vertical.Accessible.name: strings.desktop_scroll_text
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            TextArea {
                id: field
                objectName: "composerField"
                readonly property real lineHeight: fontMetrics.lineSpacing
                focus: true
                placeholderText: strings.enter_text
                placeholderTextColor: Theme.secondary
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                leftPadding: 8
                rightPadding: 8
                font.pixelSize: Theme.bodySize
                Accessible.name: strings.desktop_composer_field
                Accessible.description: strings.desktop_composer_hint
                background: Rectangle {
                    radius: 6
                    color: Theme.palette.base
                    border.width: field.activeFocus ? 2 : 1
                    border.color: field.activeFocus ? Theme.focusRing : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.4)
                }
                text: composer.viewModel.composerText
                onTextChanged: composer.viewModel.composerText = text
                // Tab moves on instead of typing a tab character.
                Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                Keys.onPressed: (event) => {
                    if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                            && (event.modifiers & Qt.ControlModifier)) {
                        composer.viewModel.sendComposedText()
                        event.accepted = true
                    }
                }
                FontMetrics {
                    id: fontMetrics
                    font: field.font
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            PlainLabel {
                Layout.fillWidth: true
                text: strings.desktop_composer_hint
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
                elide: Text.ElideRight
            }
            SmallButton {
                objectName: "sendTextButton"
                text: strings.send_text
                prominent: true
                enabled: composer.viewModel.canSendComposedText
                onClicked: composer.viewModel.sendComposedText()
            }
        }
    }
}
