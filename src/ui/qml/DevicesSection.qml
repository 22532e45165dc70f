import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: section
    required property var viewModel

    spacing: 8

    SectionHeader {
        title: strings.nearby_devices
        themeName: "network-wireless-symbolic"
        fallback: "nearby"
    }
    PlainLabel {
        visible: !section.viewModel.hasPeers
        text: strings.no_devices_found
        font.pixelSize: Theme.calloutSize
        color: Theme.secondary
        topPadding: 4
        bottomPadding: 4
    }
    Repeater {
        model: section.viewModel.peers
        delegate: RowLayout {
            required property string name
            required property string connectionState
            required property string stateLabel

            Layout.fillWidth: true
            spacing: 10
            Rectangle {
                implicitWidth: 8
                implicitHeight: 8
                radius: 4
                color: connectionState === "connected" ? Theme.green
                     : connectionState === "connecting" ? Theme.orange : Theme.tertiary
            }
            PlainLabel {
                Layout.fillWidth: true
                text: name
                font.weight: Font.Medium
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            PlainLabel {
                text: stateLabel
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
            }
        }
    }
}
