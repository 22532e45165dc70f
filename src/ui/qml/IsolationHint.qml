import QtQuick
import QtQuick.Layouts

// Shown when devices are seen but never answer: most often a firewall or
// a network that keeps devices apart. Points to the doctor and to adding
// a device by address.
Rectangle {
    id: hint
    signal addDeviceRequested()

    color: Qt.rgba(1, 0.47, 0, 0.08)
    implicitHeight: column.implicitHeight + 16

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: Theme.margin
        anchors.rightMargin: Theme.margin
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 6

        PlainLabel {
            objectName: "isolationHintText"
            Layout.fillWidth: true
            text: strings.network_isolation_hint
            wrapMode: Text.Wrap
            font.pixelSize: Theme.captionSize
        }
        SmallButton {
            objectName: "isolationAddDeviceButton"
            text: strings.add_device_by_address
            onClicked: hint.addDeviceRequested()
        }
    }
}
