import QtQuick

// The rounded, faintly lit card behind grouped content.
Rectangle {
    property real cornerRadius: 8
    radius: cornerRadius
    color: Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Theme.withOpacity(Theme.lightCardBackground, 0.2)
    border.width: Theme.hairlineWidth
    border.color: Theme.hairline(Theme.dark ? Theme.subtlePanelBorder : Theme.lightCardBorder)
}
