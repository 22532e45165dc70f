import QtQuick
import QtQuick.Layouts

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
        text: strings.mac_incoming_file_notice
        font.pixelSize: Theme.caption2Size
        color: Theme.secondary
    }
}
