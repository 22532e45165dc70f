import QtQuick

// The visible mark of the control that has the keyboard focus; put it
// inside the control and bind `shown` to the control's visualFocus.
Rectangle {
    property bool shown: false
    anchors.fill: parent
    anchors.margins: -2
    radius: 5
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing
    visible: shown
}
