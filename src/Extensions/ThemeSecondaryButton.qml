import QtQuick
import QtQuick.Templates as T

// The quiet secondary button: its fill stays the same when disabled.
T.Button {
    id: control
    implicitWidth: contentItem.implicitWidth + 28
    implicitHeight: contentItem.implicitHeight + 14
    font.pixelSize: 11
    font.weight: Font.DemiBold
    opacity: pressed ? 0.75 : (enabled ? 1 : 0.65)
    scale: pressed ? 0.98 : 1
    Behavior on scale { enabled: !Theme.reduceMotion; NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
    Behavior on opacity { enabled: !Theme.reduceMotion; NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }

    contentItem: Text {
        textFormat: Text.PlainText
        text: control.text
        font: control.font
        color: control.enabled ? Theme.textPrimary : Theme.textSecondary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 8
        color: Theme.panelTint
        border.width: Theme.hairlineWidth
        border.color: Theme.hairline(Theme.panelBorder)
    }
    PointerCursor {}
}
