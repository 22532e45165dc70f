import QtQuick
import QtQuick.Layouts

// Shown while files hover over the panel and a device can take them.
Item {
    id: overlay
    readonly property real radius: 10
    // The outline lies inside the edge, like an inset stroke.
    readonly property real inset: 1

    Canvas {
        id: outline
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const a = Theme.accent
            // The 2-wide outline lies inside the edge: its centre is 1 in.
            const i = overlay.inset, r = overlay.radius - i
            const w = width - 2 * i, h = height - 2 * i
            ctx.beginPath()
            ctx.moveTo(i + r, i)
            ctx.arcTo(i + w, i, i + w, i + h, r)
            ctx.arcTo(i + w, i + h, i, i + h, r)
            ctx.arcTo(i, i + h, i, i, r)
            ctx.arcTo(i, i, i + w, i, r)
            ctx.closePath()
            // A veil of the window colour keeps the hint readable over the lists.
            const bg = Theme.background
            ctx.fillStyle = Qt.rgba(bg.r, bg.g, bg.b, 0.85)
            ctx.fill()
            ctx.fillStyle = Qt.rgba(a.r, a.g, a.b, 0.15)
            ctx.fill()
            ctx.strokeStyle = a
            ctx.lineWidth = 2
            ctx.lineCap = "butt"
            ctx.lineJoin = "miter"
            ctx.miterLimit = 10
            // In line widths: dashes and gaps of 6.
            ctx.setLineDash([3, 3])
            ctx.lineDashOffset = 0
            ctx.stroke()
        }
    }
    ColumnLayout {
        anchors.centerIn: parent
        spacing: 8
        Icon {
            Layout.alignment: Qt.AlignHCenter
            fallback: "drop-file"
            size: 28
            color: Theme.accent
        }
        PlainLabel {
            Layout.alignment: Qt.AlignHCenter
            text: strings.mac_drop_files_hint
            font.pixelSize: Theme.calloutSize
            color: Theme.accent
        }
    }
}
