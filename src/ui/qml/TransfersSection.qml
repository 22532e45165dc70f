import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: section
    required property var viewModel

    spacing: 8

    SectionHeader {
        title: strings.transfer_history
        themeName: "document-open-recent-symbolic"
        fallback: "history"
    }
    PlainLabel {
        visible: !section.viewModel.hasTransfers
        text: strings.no_transfer_history
        font.pixelSize: Theme.calloutSize
        color: Theme.secondary
        topPadding: 4
        bottomPadding: 4
    }
    Repeater {
        model: section.viewModel.transfers
        delegate: TransferRow {
            Layout.fillWidth: true
            viewModel: section.viewModel
        }
    }
}
