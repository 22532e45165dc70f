import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The panel that opens from the tray icon: status, errors, offers waiting,
// devices, texts and transfers, the text composer and the footer actions.
// Esc closes the device choice, then the composer, then the panel.
FocusScope {
    id: panel
    required property var viewModel
    // Right-to-left languages read the view from the right.
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true
    // As a popup next to the tray the panel draws its own border, and its
    // rounded corners and shadow where the window can be see-through (else
    // the corners would show the window's opaque ground).
    property bool framed: false
    property bool withShadow: false
    readonly property int shadow: framed && withShadow ? 10 : 0

    width: 360 + 2 * shadow
    height: 500 + 2 * shadow

    // When the panel opens: Receive when an offer waits, else the first
    // control from the top, so that Tab always starts at the top and Esc
    // closes at once.
    function focusFirstControl() {
        if (viewModel.hasOffers && offersSection.focusFirstOffer())
            return
        panel.forceActiveFocus()
        const first = panel.nextItemInFocusChain(true)
        if (first)
            first.forceActiveFocus(Qt.OtherFocusReason)
    }

    Keys.onEscapePressed: {
        if (viewModel.showComposer)
            viewModel.closeComposer()
        else
            viewModel.closePanel()
    }

    Connections {
        target: panel.viewModel
        function onShowComposerChanged() {
            if (!panel.viewModel.showComposer)
                footer.focusComposeButton()
        }
    }

    // Keeps the control that takes the keyboard focus in view.
    Connections {
        target: panel.Window.window
        function onActiveFocusItemChanged() {
            const item = panel.Window.activeFocusItem
            if (!item || !sections.contains(sections.mapFromItem(item, 0, 0)))
                return
            const top = sections.mapFromItem(item, 0, 0).y + sections.y
            const flick = scroller.contentItem
            if (top < flick.contentY)
                flick.contentY = Math.max(0, top - 8)
            else if (top + item.height > flick.contentY + flick.height)
                flick.contentY = Math.min(flick.contentHeight - flick.height, top + item.height - flick.height + 8)
        }
    }

    Repeater {
        // A soft shadow: a few widening, fading outlines.
        model: panel.shadow > 0 ? 5 : 0
        Rectangle {
            required property int index
            anchors.fill: frame
            anchors.margins: -(index * 2 + 1)
            radius: 10 + index * 2
            color: "transparent"
            border.width: 2
            border.color: Qt.rgba(0, 0, 0, 0.10 - index * 0.018)
        }
    }

    Rectangle {
        id: frame
        anchors.fill: parent
        anchors.margins: panel.shadow
        color: Theme.background
        radius: panel.shadow > 0 ? 10 : 0
        border.width: panel.framed ? 1 : 0
        border.color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.35)
        clip: true

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: frame.border.width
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
                ScrollBar.vertical.Accessible.name: strings.desktop_scroll_panel
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                ColumnLayout {
                    id: sections
                    x: Theme.margin
                    y: 12
                    width: scroller.availableWidth - 2 * Theme.margin
                    spacing: 18

                    OffersSection {
                        id: offersSection
                        objectName: "offersSection"
                        Layout.fillWidth: true
                        visible: panel.viewModel.hasOffers
                        viewModel: panel.viewModel
                    }
                    DevicesSection {
                        Layout.fillWidth: true
                        viewModel: panel.viewModel
                    }
                    SmallButton {
                        objectName: "addDeviceButton"
                        text: strings.add_device_by_address
                        Accessible.name: text
                        flat: true
                        onClicked: addDeviceDialog.open()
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
            PlainLabel {
                objectName: "sentTextStatus"
                Layout.fillWidth: true
                Layout.leftMargin: Theme.margin
                Layout.rightMargin: Theme.margin
                Layout.topMargin: 6
                visible: text !== ""
                text: panel.viewModel.sentText.status
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font.pixelSize: Theme.captionSize
                color: panel.viewModel.sentText.failed ? Theme.red : Theme.secondary
                // A fixed role: the accessibility bridge does not take a role
                // that changes once a screen reader has seen the item.
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PanelFooter {
                id: footer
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

        DropOverlay {
            objectName: "dropOverlay"
            anchors.fill: parent
            anchors.margins: 6
            visible: panel.viewModel.showDropOverlay
        }
    }

    AddDeviceDialog {
        id: addDeviceDialog
        objectName: "addDeviceDialog"
        reach: panel.viewModel.reach
    }

    QuitConfirmation {
        objectName: "quitConfirmation"
        viewModel: panel.viewModel
        parent: frame
        anchors.centerIn: parent
        width: frame.width - 40
    }

    VerificationDialog {
        objectName: "verificationDialog"
        verification: panel.viewModel.verification
        parent: frame
        anchors.centerIn: parent
        width: frame.width - 40
    }

    DeviceChooser {
        objectName: "deviceChooser"
        viewModel: panel.viewModel
        parent: frame
        anchors.centerIn: parent
        width: frame.width - 40
    }
}
