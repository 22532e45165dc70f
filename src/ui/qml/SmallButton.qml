import QtQuick
import QtQuick.Controls

// The panel's compact text button; `prominent` fills it with the accent.
Button {
    property bool prominent: false
    // Fusion's own highlight is faint; a prominent button is filled instead.
    palette.button: prominent && enabled ? Theme.accent : Theme.palette.button
    palette.buttonText: !enabled ? Theme.disabledPalette.buttonText
                                 : prominent ? Theme.palette.highlightedText : Theme.palette.buttonText
    font.pixelSize: Theme.calloutSize
    topPadding: 3
    bottomPadding: 3
    leftPadding: 10
    rightPadding: 10
    icon.color: palette.buttonText
    focusPolicy: Qt.TabFocus
}
