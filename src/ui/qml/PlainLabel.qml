import QtQuick
import QtQuick.Controls

// Every text on the panel may hold something a peer sent: never rich text.
Label {
    textFormat: Text.PlainText
    color: Theme.text
    font.pixelSize: Theme.bodySize
}
