import QtQuick
import QtQuick.Layouts

Card {
    id: card
    required property var viewModel
    required property string messageId
    required property string text
    required property string peerName
    required property string copyTitle

    implicitHeight: row.implicitHeight + 20

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            SelectableText {
                Layout.fillWidth: true
                text: card.text
            }
            PlainLabel {
                Layout.fillWidth: true
                text: card.peerName
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
                elide: Text.ElideRight
            }
        }
        SmallButton {
            objectName: "copyButton"
            Layout.alignment: Qt.AlignTop
            text: card.copyTitle
            onClicked: card.viewModel.copyTextMessage(card.messageId)
        }
    }
}
