pragma Singleton
import QtQuick

// Colours and text sizes shared by the panel and the settings window. The
// accent follows the desktop's highlight colour; the state colours are fixed.
QtObject {
    readonly property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property SystemPalette disabledPalette: SystemPalette { colorGroup: SystemPalette.Disabled }

    readonly property color accent: palette.highlight
    readonly property color text: palette.windowText
    readonly property color secondary: Qt.rgba(text.r, text.g, text.b, 0.62)
    readonly property color tertiary: Qt.rgba(text.r, text.g, text.b, 0.38)
    readonly property color separator: Qt.rgba(text.r, text.g, text.b, 0.14)
    readonly property color background: palette.window
    readonly property color cardBackground: Qt.rgba(accent.r, accent.g, accent.b, 0.08)
    readonly property color green: "#2ec27e"
    readonly property color orange: "#ff7800"
    readonly property color yellow: "#e5a50a"

    readonly property int bodySize: 13
    readonly property int calloutSize: 12
    readonly property int captionSize: 11
    readonly property int caption2Size: 10
    readonly property int titleSize: 22
    readonly property int margin: 14
}
