import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The panel that opens from the tray icon: status, errors, devices, offers,
// texts and transfers, the text composer and the footer actions.
Rectangle {
    id: panel
    required property var viewModel

    width: 340
    height: 470
    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PanelHeader {
            Layout.fillWidth: true
            viewModel: panel.viewModel
        }
        Divider {}
        ErrorBanner {
            objectName: "errorBanner"
            Layout.fillWidth: true
            visible: panel.viewModel.hasError
            viewModel: panel.viewModel
        }
        IsolationHint {
            objectName: "isolationHint"
            Layout.fillWidth: true
            visible: panel.viewModel.reach.isolationSuspected
            onAddDeviceRequested: addDeviceDialog.open()
        }
        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            contentHeight: sections.implicitHeight + 12 + 14
            ScrollBar.vertical.policy: contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

            ColumnLayout {
                id: sections
                x: Theme.margin
                y: 12
                width: scroller.availableWidth - 2 * Theme.margin
                spacing: 18

                DevicesSection {
                    Layout.fillWidth: true
                    viewModel: panel.viewModel
                }
                SmallButton {
                    objectName: "addDeviceButton"
                    text: strings.add_device_by_address
                    flat: true
                    onClicked: addDeviceDialog.open()
                }
                OffersSection {
                    objectName: "offersSection"
                    Layout.fillWidth: true
                    visible: panel.viewModel.hasOffers
                    viewModel: panel.viewModel
                }
                TextsSection {
                    objectName: "textsSection"
                    Layout.fillWidth: true
                    visible: panel.viewModel.hasTextMessages
                    viewModel: panel.viewModel
                }
                TransfersSection {
                    Layout.fillWidth: true
                    viewModel: panel.viewModel
                }
            }
        }
        Divider {}
        Composer {
            objectName: "composer"
            Layout.fillWidth: true
            visible: panel.viewModel.showComposer
            viewModel: panel.viewModel
        }
        Divider { visible: panel.viewModel.showComposer }
        PanelFooter {
            Layout.fillWidth: true
            viewModel: panel.viewModel
        }
    }

    DropArea {
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => panel.viewModel.dropTargeted = drag.hasUrls
        onExited: panel.viewModel.dropTargeted = false
        onDropped: (drop) => {
            panel.viewModel.dropTargeted = false
            if (panel.viewModel.handleDrop(drop.urls))
                drop.acceptProposedAction()
            else
                drop.accepted = false
        }
    }

    AddDeviceDialog {
        id: addDeviceDialog
        objectName: "addDeviceDialog"
        reach: panel.viewModel.reach
    }

    DropOverlay {
        objectName: "dropOverlay"
        anchors.fill: parent
        anchors.margins: 6
        visible: panel.viewModel.showDropOverlay
    }
}
