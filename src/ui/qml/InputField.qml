import QtQuick
import QtQuick.Controls

// A one-line text field whose frame reads on light and dark rows alike (3:1
// against its ground or better). Fusion draws the frame from the window
// colour, which on a dark desktop is as dark as the field: the field then
// looked like a plain label.
TextField {
    id: field
    // The field's ground and text from the same palette as the rows, so a
    // dark desktop gets a dark field.
    palette.base: Theme.palette.base
    palette.text: Theme.text
    placeholderTextColor: Theme.secondary
    font.pixelSize: Theme.bodySize
    background: Rectangle {
        objectName: "fieldFrame"
        implicitWidth: 120
        implicitHeight: 24
        radius: 2
        color: field.palette.base
        border.color: field.activeFocus ? Theme.focusRing : Theme.fieldFrame
    }
}
