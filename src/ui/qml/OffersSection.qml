import QtQuick
import QtQuick.Layouts

// The offers waiting for an answer, oldest first; beyond the first few, a
// count says how many more wait.
ColumnLayout {
    id: section
    required property var viewModel

    spacing: 8

    // The first card's Receive button takes the focus.
    function focusFirstOffer() {
        const card = cards.itemAt(0)
        if (!card)
            return false
        card.focusAccept()
        return true
    }

    SectionHeader {
        title: strings.desktop_offers_title
        themeName: "document-save-symbolic"
        fallback: "incoming"
    }
    Repeater {
        id: cards
        model: section.viewModel.offers
        delegate: OfferCard {
            Layout.fillWidth: true
            viewModel: section.viewModel
        }
    }
    PlainLabel {
        objectName: "moreOffers"
        visible: text !== ""
        text: section.viewModel.moreOffersText
        font.pixelSize: Theme.captionSize
        color: Theme.secondary
    }
}
