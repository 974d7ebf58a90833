import QtQuick

// Makes its parent a tooltip source for `text` while `active`.
HoverHandler {
    id: source
    property string text
    property bool active: true

    onHoveredChanged: {
        if (hovered && active && text.length > 0)
            TooltipCenter.publish(parent, text, point.position.x)
        else if (!hovered)
            TooltipCenter.withdraw(parent)
    }
    onActiveChanged: if (!active) TooltipCenter.withdraw(parent)
}
