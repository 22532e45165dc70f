import QtQuick
import QtQuick.Layouts

// One labelled row of the settings form; the value is the row's child.
RowLayout {
    property alias label: title.text
    default property alias value: valueSlot.data

    Layout.fillWidth: true
    Layout.leftMargin: 12
    Layout.rightMargin: 12
    Layout.minimumHeight: 40
    spacing: 12

    PlainLabel {
        id: title
        Layout.fillWidth: true
    }
    RowLayout {
        id: valueSlot
    }
}
