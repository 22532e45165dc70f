import QtQuick
import QtQuick.Controls

// The panel's compact text button; `prominent` fills it with the accent.
Button {
    property bool prominent: false
    highlighted: prominent
    font.pixelSize: Theme.calloutSize
    topPadding: 3
    bottomPadding: 3
    leftPadding: 10
    rightPadding: 10
    focusPolicy: Qt.TabFocus
}
