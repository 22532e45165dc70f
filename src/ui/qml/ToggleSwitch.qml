import QtQuick
import QtQuick.Controls

// An on/off switch drawn to read in light and dark palettes alike: an
// accent-filled track when on, a track in the text's colour at half
// strength when off (3:1 against the settings' rows or better), and a
// white knob with an outline. Return toggles it, as Space does.
Switch {
    id: control
    focusPolicy: Qt.StrongFocus
    Keys.onReturnPressed: { toggle(); toggled() }
    Keys.onEnterPressed: { toggle(); toggled() }
    padding: 2
    implicitWidth: indicator.implicitWidth + leftPadding + rightPadding
    implicitHeight: indicator.implicitHeight + topPadding + bottomPadding
    indicator: Rectangle {
        implicitWidth: 38
        implicitHeight: 22
        x: control.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        radius: height / 2
        color: control.checked ? Theme.accentFill
                               : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.5)
        opacity: control.enabled ? 1 : 0.5
        Rectangle {
            width: 18
            height: 18
            radius: 9
            anchors.verticalCenter: parent.verticalCenter
            x: control.checked ? parent.width - width - 2 : 2
            color: "white"
            border.color: Qt.rgba(0, 0, 0, 0.25)
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: Item {}
    FocusRing { shown: control.visualFocus }
}
