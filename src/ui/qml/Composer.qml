import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: composer
    required property var viewModel

    implicitHeight: row.implicitHeight + 16

    Connections {
        target: composer.viewModel
        function onComposerFocusRequested() { field.forceActiveFocus() }
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Theme.margin
        anchors.rightMargin: Theme.margin
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 8

        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignBottom
            // Grows with its text from two to five lines, then scrolls.
            Layout.preferredHeight: Math.min(Math.max(field.contentHeight, 2 * field.lineHeight),
                                             5 * field.lineHeight) + field.topPadding + field.bottomPadding

            TextArea {
                id: field
                objectName: "composerField"
                readonly property real lineHeight: fontMetrics.lineSpacing
                placeholderText: strings.enter_text
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                leftPadding: 8
                rightPadding: 8
                font.pixelSize: Theme.bodySize
                background: Rectangle {
                    radius: 6
                    color: Theme.palette.base
                    border.width: field.activeFocus ? 2 : 1
                    border.color: field.activeFocus ? Theme.accent : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.25)
                }
                text: composer.viewModel.composerText
                onTextChanged: composer.viewModel.composerText = text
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
        ToolButton {
            id: peerMenuButton
            objectName: "peerMenuButton"
            visible: composer.viewModel.showPeerMenu
            Layout.alignment: Qt.AlignBottom
            Layout.maximumWidth: 104
            onClicked: peerMenu.open()
            contentItem: RowLayout {
                spacing: 2
                PlainLabel {
                    Layout.fillWidth: true
                    text: composer.viewModel.composerTargetName
                    font.pixelSize: Theme.captionSize
                    elide: Text.ElideRight
                }
                Icon {
                    themeName: "pan-down-symbolic"
                    fallback: "chevron-down"
                    size: 10
                    color: Theme.secondary
                }
            }
            Menu {
                id: peerMenu
                y: -height
                Instantiator {
                    model: composer.viewModel.composerPeers
                    delegate: MenuItem {
                        required property var modelData
                        contentItem: PlainLabel {
                            text: modelData.name
                            leftPadding: 4
                            elide: Text.ElideRight
                        }
                        onTriggered: composer.viewModel.selectPeer(modelData.peerId)
                    }
                    onObjectAdded: (index, object) => peerMenu.insertItem(index, object)
                    onObjectRemoved: (index, object) => peerMenu.removeItem(object)
                }
            }
        }
        SmallButton {
            objectName: "sendTextButton"
            Layout.alignment: Qt.AlignBottom
            text: strings.send_text
            prominent: true
            enabled: composer.viewModel.canSendComposedText
            onClicked: composer.viewModel.sendComposedText()
        }
    }
}
