import QtQuick
import Purlex

// The turning arrows of a provider that is scanning; still with Reduce Motion.
Item {
    id: icon
    objectName: "runningProviderIcon"
    readonly property real arrowsRotation: arrows.rotation
    property color color: Theme.inProgress
    property bool reduceMotion: false

    // Motion turned off mid-turn: the arrows stand upright, not at a slant.
    onReduceMotionChanged: if (reduceMotion) arrows.rotation = 0

    implicitWidth: 14
    implicitHeight: 12

    SymbolImage {
        id: arrows
        anchors.centerIn: parent
        width: 11
        height: 11
        name: "arrow.triangle.2.circlepath"
        color: icon.color
        RotationAnimation on rotation {
            running: !icon.reduceMotion && icon.visible
            from: 0; to: 360
            duration: 1100
            loops: Animation.Infinite
        }
    }
}
