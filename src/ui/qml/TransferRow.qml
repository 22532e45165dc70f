import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: row
    required property var viewModel
    required property string transferId
    required property string name
    required property string summary
    required property bool isSending
    required property bool isTransferring
    required property real progress
    required property bool canOpen

    spacing: 6

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 2
        Layout.bottomMargin: row.isTransferring ? 0 : 2
        spacing: 8

        Icon {
            fallback: row.isSending ? "arrow-up-circle" : "arrow-down-circle"
            size: 20
            color: row.isSending ? Theme.accent : Theme.green
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            PlainLabel {
                Layout.fillWidth: true
                text: row.name
                font.weight: Font.Medium
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            PlainLabel {
                Layout.fillWidth: true
                text: row.summary
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        RowLayout {
            spacing: 4
            IconButton {
                objectName: "openButton"
                visible: row.canOpen
                themeName: "folder-symbolic"
                fallback: "folder"
                tip: strings.mac_show_in_finder
                onClicked: row.viewModel.openTransfer(row.transferId)
            }
            IconButton {
                objectName: "removeButton"
                themeName: "user-trash-symbolic"
                fallback: "trash"
                tint: Theme.secondary
                onClicked: row.viewModel.removeTransfer(row.transferId)
            }
        }
    }
    ProgressBar {
        visible: row.isTransferring
        Layout.fillWidth: true
        Layout.bottomMargin: 2
        from: 0
        to: 1
        value: row.progress
    }
}
