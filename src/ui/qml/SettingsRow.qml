import QtQuick
import QtQuick.Layouts

// One labelled row of the settings form; the value is the row's child. The
// value goes under its label when the two do not fit side by side (long
// words in some languages), and a long label wraps.
GridLayout {
    id: row
    property alias label: title.text
    default property alias value: valueSlot.data
    readonly property bool stacked: title.implicitWidth + columnSpacing + valueSlot.implicitWidth > width

    Layout.fillWidth: true
    Layout.leftMargin: 12
    Layout.rightMargin: 12
    Layout.minimumHeight: 40
    Layout.topMargin: stacked ? 8 : 0
    Layout.bottomMargin: stacked ? 8 : 0
    columns: stacked ? 1 : 2
    columnSpacing: 12
    rowSpacing: 6

    PlainLabel {
        id: title
        Layout.fillWidth: true
        wrapMode: Text.Wrap
    }
    RowLayout {
        id: valueSlot
        Layout.fillWidth: false
        Layout.maximumWidth: row.width
    }
}
