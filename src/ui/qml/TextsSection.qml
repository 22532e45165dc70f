import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: section
    required property var viewModel

    spacing: 8

    SectionHeader {
        title: strings.received_text
        themeName: "mail-unread-symbolic"
        fallback: "text-bubble"
    }
    Repeater {
        model: section.viewModel.textMessages
        delegate: TextMessageCard {
            Layout.fillWidth: true
            viewModel: section.viewModel
        }
    }
}
