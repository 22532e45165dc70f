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
    Accessible.role: Accessible.Grouping
    Accessible.name: strings.format("desktop_received_text_from_format", card.peerName)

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
                objectName: "receivedText"
                Layout.fillWidth: true
                text: card.text
            }
            ElidedLabel {
                Layout.fillWidth: true
                text: card.peerName
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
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
