import QtQuick
import QtQuick.Controls

// A borderless button showing only an icon, with an optional tooltip.
ToolButton {
    id: button
    property string themeName: ""
    property string fallback: ""
    property color tint: Theme.text
    property string tip: ""

    icon.name: themeName
    icon.source: fallback ? "qrc:/quillora/icons/" + fallback + ".svg" : ""
    icon.color: tint
    icon.width: 16
    icon.height: 16
    padding: 4
    display: AbstractButton.IconOnly
    focusPolicy: Qt.TabFocus
    ToolTip.visible: tip !== "" && hovered
    ToolTip.delay: 600
    ToolTip.text: tip
}
