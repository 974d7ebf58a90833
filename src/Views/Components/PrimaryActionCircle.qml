import QtQuick
import QtQuick.Shapes
import Purlex

// The large round button's face: a brand-coloured circle with its title. Breathing slowly
// while a scan runs (unless Reduce Motion is on); lifted while the pointer rests on it.
Item {
    id: circle

    property string title
    property bool isBreathing: false
    property bool isHovering: false
    property bool reduceMotion: false

    readonly property bool breathes: isBreathing && !reduceMotion
    // 0 at rest, 1 fully breathed in (or hovered for the still variant).
    property real phase: 0

    property real circleScale: breathes ? 1 + 0.04 * phase : (isHovering ? 1.02 : 1)
    readonly property real circleRotation: breathes ? 0.4 * phase : 0
    property real shadowOpacity: breathes ? 0.24 + 0.12 * phase : (isHovering ? 0.42 : 0.22)
    property real shadowRadius: breathes ? 12 + 6 * phase : (isHovering ? 17 : 11)

    implicitWidth: 116
    implicitHeight: 116

    SequentialAnimation on phase {
        running: circle.breathes && circle.visible
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: 1; duration: 1250; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 1; to: 0; duration: 1250; easing.type: Easing.InOutQuad }
    }
    onBreathesChanged: if (!breathes) phase = 0

    Behavior on circleScale {
        enabled: !circle.breathes && !circle.reduceMotion
        NumberAnimation { duration: 200; easing.type: Easing.OutQuad }
    }
    Behavior on shadowOpacity {
        enabled: !circle.breathes && !circle.reduceMotion
        NumberAnimation { duration: 200; easing.type: Easing.OutQuad }
    }
    Behavior on shadowRadius {
        enabled: !circle.breathes && !circle.reduceMotion
        NumberAnimation { duration: 200; easing.type: Easing.OutQuad }
    }

    Item {
        id: face
        anchors.fill: parent
        scale: circle.circleScale
        rotation: circle.circleRotation

        // The glow: the brand colour fading out over the shadow radius, 6 below the circle.
        Shape {
            id: glow
            readonly property real outer: face.width / 2 + circle.shadowRadius
            x: face.width / 2 - outer
            y: face.height / 2 - outer + 6
            width: outer * 2
            height: outer * 2
            z: -1
            ShapePath {
                strokeColor: "transparent"
                fillGradient: RadialGradient {
                    centerX: glow.outer; centerY: glow.outer
                    focalX: glow.outer; focalY: glow.outer
                    centerRadius: glow.outer
                    focalRadius: 0
                    GradientStop { position: 0; color: Theme.withOpacity(Theme.primaryAction, circle.shadowOpacity) }
                    GradientStop { position: (face.width / 2 - 4) / glow.outer; color: Theme.withOpacity(Theme.primaryAction, circle.shadowOpacity) }
                    GradientStop { position: 1; color: "transparent" }
                }
                PathAngleArc {
                    centerX: glow.outer; centerY: glow.outer
                    radiusX: glow.outer; radiusY: glow.outer
                    startAngle: 0; sweepAngle: 360
                }
            }
        }

        Rectangle {
            objectName: "actionCircle"
            anchors.fill: parent
            radius: width / 2
            color: Theme.primaryAction
            border.width: 0.5
            border.color: Theme.withOpacity(Theme.primaryActionForeground, 0.22)
            antialiasing: true
        }

        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            width: parent.width - 16
            horizontalAlignment: Text.AlignHCenter
            text: circle.title
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.primaryActionForeground
            wrapMode: Text.WordWrap
        }
    }
}
