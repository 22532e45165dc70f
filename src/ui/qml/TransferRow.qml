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
    required property bool isFailed
    required property real progress
    required property bool canOpen
    required property string started

    spacing: 6
    Accessible.role: Accessible.ListItem
    Accessible.name: strings.list([row.name, row.summary])

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 2
        Layout.bottomMargin: row.isTransferring ? 0 : 2
        spacing: 8

        Icon {
            Layout.alignment: Qt.AlignTop
            fallback: row.isSending ? "arrow-up-circle" : "arrow-down-circle"
            size: 20
            color: row.isFailed ? Theme.red : row.isSending ? Theme.accent : Theme.green
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                ElidedLabel {
                    Layout.fillWidth: true
                    text: row.name
                    font.weight: Font.Medium
                    elide: Text.ElideMiddle
                }
                // When it started, in the locale's own way of writing times.
                PlainLabel {
                    objectName: "transferStarted"
                    visible: row.started !== ""
                    text: row.started
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondary
                }
            }
            // The whole state, with the reason of a failure: it wraps.
            PlainLabel {
                objectName: "transferSummary"
                Layout.fillWidth: true
                text: row.summary
                font.pixelSize: Theme.captionSize
                color: row.isFailed ? Theme.red : Theme.secondary
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignTop
            spacing: 2
            IconButton {
                objectName: "openButton"
                visible: row.canOpen
                themeName: "document-open-symbolic"
                fallback: "open-external"
                tip: strings.desktop_open_file
                onClicked: row.viewModel.openTransfer(row.transferId)
            }
            IconButton {
                objectName: "showInFolderButton"
                visible: row.canOpen
                themeName: "folder-symbolic"
                fallback: "folder"
                tip: strings.desktop_show_in_folder
                onClicked: row.viewModel.showTransferInFolder(row.transferId)
            }
            IconButton {
                objectName: "removeButton"
                themeName: "user-trash-symbolic"
                fallback: "trash"
                tint: Theme.secondary
                tip: strings.desktop_remove_from_history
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
        Accessible.name: row.name
    }
}
