import QtQuick
import QtQuick.Controls

// A tooltip that shows its text as written: the names in it come from peers
// and must never be read as rich text.
ToolTip {
    id: tip
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        color: tip.palette.toolTipText
        wrapMode: Text.Wrap
    }
}
