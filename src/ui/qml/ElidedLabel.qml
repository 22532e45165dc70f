import QtQuick
import QtQuick.Controls

// A one-line label that shows its whole text in a tooltip when cut off.
PlainLabel {
    id: label
    elide: Text.ElideRight
    maximumLineCount: 1
    HoverHandler { id: hover }
    PlainToolTip {
        visible: label.truncated && hover.hovered
        delay: 500
        text: label.text
    }
}
