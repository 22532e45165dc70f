import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes

// Shown while files hover over the panel and a device can take them.
Item {
    id: overlay
    readonly property real radius: 10
    // The outline lies inside the edge, like an inset stroke.
    readonly property real inset: 1

    Shape {
        anchors.fill: parent
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            fillColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.15)
            strokeColor: Theme.accent
            strokeWidth: 2
            strokeStyle: ShapePath.DashLine
            // In stroke widths: dashes and gaps of 6.
            dashPattern: [3, 3]
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10

            readonly property real l: overlay.inset
            readonly property real t: overlay.inset
            readonly property real r: overlay.width - overlay.inset
            readonly property real b: overlay.height - overlay.inset
            readonly property real c: overlay.radius - overlay.inset

            startX: l + c
            startY: t
            PathLine { x: r - c; y: t }
            PathArc { x: r; y: t + c; radiusX: c; radiusY: c }
            PathLine { x: r; y: b - c }
            PathArc { x: r - c; y: b; radiusX: c; radiusY: c }
            PathLine { x: l + c; y: b }
            PathArc { x: l; y: b - c; radiusX: c; radiusY: c }
            PathLine { x: l; y: t + c }
            PathArc { x: l + c; y: t; radiusX: c; radiusY: c }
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
