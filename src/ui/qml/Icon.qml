import QtQuick
import QtQuick.Controls.impl

// An icon from the desktop's icon theme, or our own drawing where the theme
// has none; tinted like a symbolic icon.
IconImage {
    property string themeName: ""
    property string fallback: ""
    property int size: 16
    // An icon that points along the reading direction (send, next) turns
    // round in right-to-left languages.
    property bool directional: false

    name: themeName
    source: fallback ? "qrc:/quillora/icons/" + fallback + ".svg" : ""
    sourceSize: Qt.size(size, size)
    width: size
    height: size
    color: Theme.text
    mirror: directional && Qt.application.layoutDirection === Qt.RightToLeft
}
