import QtQuick
import QtQuick.Templates as T

// The press feedback of the large round button: its label is drawn as it is, only scaled.
T.AbstractButton {
    id: control
    property bool reduceMotion: false
    implicitWidth: contentItem ? contentItem.implicitWidth : 0
    implicitHeight: contentItem ? contentItem.implicitHeight : 0
    padding: 0
    scale: pressed ? 0.975 : 1
    Behavior on scale {
        enabled: !control.reduceMotion
        SpringAnimation { spring: 6; damping: 0.5; epsilon: 0.001 }
    }
    // Only the circle answers: the corners of its square stay click-through.
    containmentMask: QtObject {
        function contains(point: point): bool {
            const r = Math.min(control.width, control.height) / 2
            const dx = point.x - control.width / 2, dy = point.y - control.height / 2
            return dx * dx + dy * dy <= r * r
        }
    }
    PointerCursor {}
}
