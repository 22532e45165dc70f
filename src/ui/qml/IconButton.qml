import QtQuick
import QtQuick.Controls

// A borderless button showing only an icon; `tip` is its tooltip and the
// name a screen reader says.
ToolButton {
    id: button
    property string themeName: ""
    property string fallback: ""
    property color tint: Theme.text
    required property string tip
    // An icon that points along the reading direction (send, next) turns
    // round in right-to-left languages; the button is otherwise symmetric.
    property bool directional: false

    // Our own drawing wherever we ship one, so a button looks the same on
    // every desktop.
    icon.name: fallback ? "" : themeName
    icon.source: fallback ? "qrc:/quillora/icons/" + fallback + ".svg" : ""
    icon.color: tint
    icon.width: 16
    icon.height: 16
    padding: 4
    display: AbstractButton.IconOnly
    focusPolicy: Qt.StrongFocus
    text: tip
    Accessible.name: tip
    Accessible.role: Accessible.Button
    PlainToolTip {
        visible: button.tip !== "" && (button.hovered || button.visualFocus)
        delay: 600
        text: button.tip
    }
    transform: Scale {
        origin.x: button.width / 2
        xScale: button.directional && Qt.application.layoutDirection === Qt.RightToLeft ? -1 : 1
    }
    // A screen reader's or switch device's "Press" clicks, as a key does.
    Accessible.onPressAction: button.clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    FocusRing { shown: button.visualFocus }
}
