import QtQuick
import QtQuick.Layouts

// The offers waiting for an answer, oldest first; beyond the first few, a
// count says how many more wait.
ColumnLayout {
    id: section
    required property var viewModel

    spacing: 8

    SectionHeader {
        title: strings.received_file
        themeName: "document-save-symbolic"
        fallback: "incoming"
    }
    Repeater {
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
