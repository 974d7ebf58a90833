import QtQuick
import QtQuick.Window
import QtTest
import Purlex

// Every card shows its whole outline: all four edges, in both themes. The same file runs at
// 1x and, as its own test, at 2x.
Item {
    id: top
    // Qt 6.4's grab at 2x gives the item's size in screen pixels, that is its top-left quarter:
    // the card stays within that quarter.
    width: 400
    height: 320

    Rectangle {
        id: backdrop
        anchors.fill: parent
        color: Theme.dark ? "#2b2d31" : "#eef1f6"
        SubtleGlassPanel {
            id: card
            x: 20; y: 20; width: 151; height: 71
            cornerRadius: 8
        }
    }

    TestCase {
        name: "CardOutline"
        when: windowShown

        function difference(p, q) { return Math.abs(p.r - q.r) + Math.abs(p.g - q.g) + Math.abs(p.b - q.b) }
        // How far a line across the edge's middle stands out from both the backdrop outside
        // and the card's own fill inside: only an outline does both.
        function edgeContrast(image, scale, item, edge) {
            const r = item.mapToItem(top, 0, 0, item.width, item.height)
            const at = (x, y) => image.pixel(Math.floor(x * scale), Math.floor(y * scale))
            const bg = at(2, 2)
            const fill = at(r.x + 6, r.y + r.height / 2)
            let best = 0
            for (let d = -3; d <= 3; d += 0.5) {
                let x, y
                switch (edge) {
                case "left": x = r.x + d; y = r.y + r.height / 2; break
                case "right": x = r.x + r.width + d; y = r.y + r.height / 2; break
                case "top": x = r.x + r.width / 2; y = r.y + d; break
                default: x = r.x + r.width / 2; y = r.y + r.height + d; break
                }
                const p = at(x, y)
                best = Math.max(best, Math.min(difference(p, bg), difference(p, fill)))
            }
            return best
        }

        function test_everyEdgeIsDrawn_data() {
            return [{ tag: "light", theme: "light" }, { tag: "dark", theme: "dark" }]
        }
        function test_everyEdgeIsDrawn(data) {
            Theme.mode = data.theme
            waitForRendering(top)
            const image = grabImage(top)
            // The picture has the screen's pixels; its reported size is the item's.
            const scale = top.Screen.devicePixelRatio
            const contrasts = {}
            for (const item of [card]) {
                for (const edge of ["left", "right", "top", "bottom"]) {
                    contrasts[edge] = edgeContrast(image, scale, item, edge)
                }
                // Every edge as visible as the left one (which always showed), within a margin.
                for (const edge of ["right", "top", "bottom"])
                    verify(contrasts[edge] >= contrasts.left * 0.6 && contrasts[edge] > 0.015,
                           data.theme + " " + "card" + " at " + scale + "x: " + edge
                           + " edge " + contrasts[edge].toFixed(3) + " against left " + contrasts.left.toFixed(3))
            }
        }
        function cleanup() { Theme.mode = "system" }
    }
}
