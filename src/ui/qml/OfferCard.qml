import QtQuick
import QtQuick.Layouts

Card {
    id: card
    required property var viewModel
    required property string offerId
    required property string name
    required property string detail
    required property bool isLivePhoto

    implicitHeight: column.implicitHeight + 20
    Accessible.role: Accessible.Grouping
    Accessible.name: card.name + ", " + card.detail

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Icon {
                themeName: card.isLivePhoto ? "" : "text-x-generic-symbolic"
                fallback: card.isLivePhoto ? "livephoto" : "document"
                size: 20
                color: Theme.accent
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                ElidedLabel {
                    Layout.fillWidth: true
                    text: card.name
                    font.weight: Font.Medium
                    elide: Text.ElideMiddle
                }
                ElidedLabel {
                    Layout.fillWidth: true
                    text: card.detail
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondary
                }
            }
        }
        RowLayout {
            spacing: 8
            SmallButton {
                objectName: "acceptButton"
                text: strings.receive
                prominent: true
                onClicked: card.viewModel.acceptOffer(card.offerId)
            }
            SmallButton {
                objectName: "rejectButton"
                text: strings.reject
                onClicked: card.viewModel.rejectOffer(card.offerId)
            }
        }
    }
}
