pragma Singleton
import QtQuick

// Colours and text sizes shared by the panel and the settings window. Every
// colour follows the desktop's palette, light or dark; texts on filled
// buttons get whichever of white or black reads at 4.5:1 or better.
QtObject {
    id: theme
    readonly property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property SystemPalette disabledPalette: SystemPalette { colorGroup: SystemPalette.Disabled }

    readonly property color accent: palette.highlight
    readonly property color text: palette.windowText
    readonly property color secondary: Qt.rgba(text.r, text.g, text.b, 0.68)
    readonly property color tertiary: Qt.rgba(text.r, text.g, text.b, 0.38)
    readonly property color separator: Qt.rgba(text.r, text.g, text.b, 0.14)
    // A text field's frame: 3:1 or better against the field in either palette.
    readonly property color fieldFrame: Qt.rgba(text.r, text.g, text.b, 0.5)
    readonly property color background: palette.window
    readonly property color cardBackground: Qt.rgba(accent.r, accent.g, accent.b, 0.08)
    readonly property bool dark: luminance(background) < 0.4
    // A filled accent that white text reads on; darker than the highlight
    // where the highlight itself is too light. The margin above 4.5:1 covers
    // the lighter top of the style's button gradient.
    readonly property color accentFill: fillForWhite(accent)
    readonly property color accentFillText: readableOn(accentFill)
    // The ring around the control that has the keyboard focus.
    readonly property color focusRing: dark ? Qt.lighter(accent, 1.4) : accent
    readonly property color green: dark ? "#57e389" : "#26a269"
    readonly property color orange: dark ? "#ffa348" : "#c64600"
    readonly property color yellow: dark ? "#f8e45c" : "#9c6e03"
    readonly property color red: dark ? "#ff7b63" : "#c01c28"

    readonly property int bodySize: 13
    readonly property int calloutSize: 12
    readonly property int captionSize: 11
    readonly property int caption2Size: 10
    readonly property int titleSize: 22
    readonly property int margin: 14

    function channel(value) {
        return value <= 0.03928 ? value / 12.92 : Math.pow((value + 0.055) / 1.055, 2.4)
    }
    function luminance(c) {
        return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
    }
    function contrast(a, b) {
        const la = luminance(a), lb = luminance(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }
    readonly property color white: Qt.rgba(1, 1, 1, 1)
    readonly property color black: Qt.rgba(0, 0, 0, 1)
    function readableOn(c) {
        return contrast(c, white) >= contrast(c, black) ? white : black
    }
    function fillForWhite(c) {
        for (let factor = 1.0; factor < 4; factor += 0.1) {
            const darker = Qt.darker(c, factor)
            if (contrast(darker, white) >= 6)
                return darker
        }
        return black
    }
}
