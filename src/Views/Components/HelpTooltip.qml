import QtQuick
import QtQuick.Controls
import Purlex

// A plain help tooltip after the pointer rests on the parent for a moment.
HoverHandler {
    id: hover
    property string text
    property Item target: parent

    readonly property ToolTip tip: ToolTip {
        parent: hover.target
        visible: hover.hovered && hover.text.length > 0
        delay: 700
        text: hover.text
        // Long help wraps instead of running out of the panel.
        width: Math.min(implicitWidth, 280)
        font.pixelSize: 10
        contentItem: Text {
            textFormat: Text.PlainText
            // Marks stacked above or below a line stay inside the tip.
            clip: true
            text: hover.text
            font.pixelSize: 10
            color: Theme.textPrimary
            wrapMode: Text.Wrap
        }
        background: Rectangle {
            radius: 5
            color: Theme.windowBackground
            border.width: Theme.hairlineWidth
            border.color: Theme.hairline(Theme.panelBorder)
        }
    }
}
