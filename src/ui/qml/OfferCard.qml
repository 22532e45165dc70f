import QtQuick
import QtQuick.Layouts

// One offered file (Receive, Decline), or a batch of files offered together
// (Receive all, Decline all, and its files behind a disclosure, each of
// which can still be declined on its own).
Card {
    id: card
    required property var viewModel
    required property string offerId
    required property string batchKey
    required property string name
    required property string detail
    required property bool isLivePhoto
    required property bool isBatch

    readonly property bool expanded: card.isBatch && card.viewModel.expandedBatch === card.batchKey

    function focusAccept() { acceptButton.forceActiveFocus(Qt.TabFocusReason) }

    implicitHeight: column.implicitHeight + 20
    Accessible.role: Accessible.Grouping
    Accessible.name: card.isBatch ? card.name : strings.list([card.name, card.detail])

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Icon {
                themeName: card.isBatch ? "folder-symbolic" : card.isLivePhoto ? "" : "text-x-generic-symbolic"
                fallback: card.isBatch ? "folder" : card.isLivePhoto ? "livephoto" : "document"
                size: 20
                color: Theme.accent
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                ElidedLabel {
                    objectName: "offerTitle"
                    Layout.fillWidth: true
                    text: card.name
                    font.weight: Font.Medium
                    // A batch's title says who, how many and how much: it
                    // takes a second line rather than lose its end.
                    elide: card.isBatch ? Text.ElideRight : Text.ElideMiddle
                    wrapMode: card.isBatch ? Text.Wrap : Text.NoWrap
                    maximumLineCount: card.isBatch ? 2 : 1
                }
                ElidedLabel {
                    Layout.fillWidth: true
                    visible: !card.isBatch
                    text: card.detail
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondary
                }
            }
        }
        RowLayout {
            spacing: 8
            SmallButton {
                id: acceptButton
                objectName: "acceptButton"
                text: card.isBatch ? strings.desktop_receive_all : strings.receive
                prominent: true
                onClicked: card.isBatch ? card.viewModel.acceptBatch(card.batchKey)
                                        : card.viewModel.acceptOffer(card.offerId)
            }
            SmallButton {
                objectName: "rejectButton"
                text: card.isBatch ? strings.desktop_decline_all : strings.reject
                onClicked: card.isBatch ? card.viewModel.rejectBatch(card.batchKey)
                                        : card.viewModel.rejectOffer(card.offerId)
            }
            Item { Layout.fillWidth: true }
            IconButton {
                objectName: "disclosureButton"
                visible: card.isBatch
                tip: card.expanded ? strings.desktop_hide_files : strings.desktop_show_files
                fallback: "chevron-down"
                rotation: card.expanded ? 180 : 0
                Accessible.checkable: true
                Accessible.checked: card.expanded
                onClicked: card.viewModel.toggleBatchFiles(card.batchKey)
            }
        }
        ColumnLayout {
            objectName: "batchFiles"
            visible: card.expanded
            spacing: 2
            Layout.fillWidth: true
            Repeater {
                model: card.expanded ? card.viewModel.batchFiles : null
                delegate: RowLayout {
                    id: fileRow
                    required property string offerId
                    required property string name
                    required property string detail
                    Layout.fillWidth: true
                    spacing: 6
                    ElidedLabel {
                        Layout.fillWidth: true
                        text: fileRow.name
                        elide: Text.ElideMiddle
                        font.pixelSize: Theme.captionSize
                    }
                    PlainLabel {
                        text: fileRow.detail
                        font.pixelSize: Theme.captionSize
                        color: Theme.secondary
                    }
                    IconButton {
                        objectName: "declineFileButton"
                        tip: strings.desktop_decline_file_format.arg(fileRow.name)
                        fallback: "close"
                        onClicked: card.viewModel.rejectOffer(fileRow.offerId)
                    }
                }
            }
            PlainLabel {
                objectName: "moreBatchFiles"
                visible: text !== ""
                text: card.expanded ? card.viewModel.moreBatchFilesText : ""
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
            }
        }
    }
}
