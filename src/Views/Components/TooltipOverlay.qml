import QtQuick

// Draws the current tooltip of the sources below `host`, 3 below the source (or above it when
// there is no room), 9 right of where the pointer entered and at least 8 inside both edges.
Item {
    id: overlay
    readonly property var anchor: TooltipCenter.anchor
    readonly property bool shows: bubble.visible

    function sourceRect() {
        if (!anchor || !anchor.source)
            return null
        return anchor.source.mapToItem(overlay, 0, 0, anchor.source.width, anchor.source.height)
    }
    function intersects(r) {
        return r && r.x < width && r.x + r.width > 0 && r.y < height && r.y + r.height > 0
    }

    CandidateTooltip {
        id: bubble
        objectName: "candidateTooltip"
        readonly property var source: overlay.sourceRect()
        visible: overlay.anchor !== null && overlay.intersects(source)
        text: overlay.anchor ? overlay.anchor.text : ""
        maximumWidth: Math.max(0, overlay.width - 16)
        width: implicitWidth
        height: implicitHeight
        x: {
            if (!source)
                return 0
            const pointerX = source.x + overlay.anchor.pointerX
            return Math.min(Math.max(pointerX + 9, 8), Math.max(8, overlay.width - 8 - width))
        }
        y: {
            if (!source)
                return 0
            const below = source.y + source.height + 3
            return overlay.height < height + below ? Math.max(0, source.y - 3 - height) : below
        }
    }
}
