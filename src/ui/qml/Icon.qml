import QtQuick
import QtQuick.Controls.impl

// One of the app's own icons, the same on every desktop and theme, tinted
// like a symbolic icon; the desktop's theme only where we ship no drawing.
IconImage {
    property string themeName: ""
    property string fallback: ""
    property int size: 16
    // An icon that points along the reading direction (send, next) turns
    // round in right-to-left languages.
    property bool directional: false

    name: fallback ? "" : themeName
    source: fallback ? "qrc:/quillora/icons/" + fallback + ".svg" : ""
    sourceSize: Qt.size(size, size)
    width: size
    height: size
    color: Theme.text
    mirror: directional && Qt.application.layoutDirection === Qt.RightToLeft
}
