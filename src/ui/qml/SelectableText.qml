import QtQuick

// Read-only text the user can select and copy, always as plain text; a
// screen reader reads it as text.
TextEdit {
    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.PlainText
    horizontalAlignment: TextEdit.AlignLeft // the start of the line; mirrored right to left
    wrapMode: TextEdit.Wrap
    color: Theme.text
    selectionColor: Theme.accent
    selectedTextColor: Theme.palette.highlightedText
    font.pixelSize: Theme.bodySize
    activeFocusOnTab: false
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.readOnly: true
}
