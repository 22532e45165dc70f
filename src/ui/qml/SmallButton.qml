import QtQuick
import QtQuick.Controls

// The panel's compact text button; `prominent` fills it with the accent.
Button {
    id: button
    property bool prominent: false
    palette.button: prominent && enabled ? Theme.accentFill : Theme.palette.button
    palette.buttonText: !enabled ? Theme.disabledPalette.buttonText
                                 : prominent ? Theme.accentFillText : Theme.palette.buttonText
    font.pixelSize: Theme.calloutSize
    topPadding: 3
    bottomPadding: 3
    leftPadding: 10
    rightPadding: 10
    icon.color: palette.buttonText
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    Accessible.role: Accessible.Button
    // A screen reader's or switch device's "Press" clicks, as a key does.
    Accessible.onPressAction: button.clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    FocusRing { shown: button.visualFocus }
}
