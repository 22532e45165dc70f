import QtQuick
import QtQuick.Layouts

RowLayout {
    property alias title: label.text
    property alias themeName: icon.themeName
    property alias fallback: icon.fallback

    spacing: 6
    Icon {
        id: icon
        size: 13
        color: Theme.secondary
    }
    PlainLabel {
        id: label
        font.pixelSize: Theme.captionSize
        font.weight: Font.DemiBold
        color: Theme.secondary
    }
}
