import QtQuick
import QtQuick.Controls

// Every text on the panel may hold something a peer sent: never rich text.
Label {
    textFormat: Text.PlainText
    // The start of the line: the left, or the right where the view mirrors
    // for a right-to-left language (a Latin file name too).
    horizontalAlignment: Text.AlignLeft
    color: Theme.text
    font.pixelSize: Theme.bodySize
}
