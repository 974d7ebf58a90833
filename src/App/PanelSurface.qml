import QtQuick
import Purlex

// The panel's surface with the screens' root on it: a rounded card that stands in for the
// blurred menu material, a light lift in the light scheme, a thin rim and border.
Item {
    id: surface

    required property var viewModel
    required property PanelLayoutState layoutState
    property string themeMode: "system"
    property real whiteLiftAlpha: 0.45
    property color liftColor: "white"
    // A window of its own (no tray): the desktop draws the frame, so no rounded card.
    property bool framed: false
    readonly property alias root: root

    implicitWidth: 360
    implicitHeight: root.implicitHeight
    readonly property real reviewShare: root.reviewShare
    clip: true

    readonly property real cornerRadius: framed ? 0 : 18

    Rectangle {
        id: material
        anchors.fill: parent
        radius: surface.cornerRadius
        color: Theme.windowBackground
        border.width: surface.framed ? 0 : Theme.hairlineWidth
        border.color: Theme.hairline(Theme.dark ? Qt.rgba(1, 1, 1, 0.35 * 0.25) : Qt.rgba(0, 0, 0, 0.05))
    }
    Rectangle {
        objectName: "surfaceOverlay"
        anchors.fill: parent
        radius: surface.cornerRadius
        color: Theme.dark ? Qt.rgba(0, 0, 0, 0)
                          : Qt.rgba(surface.liftColor.r, surface.liftColor.g, surface.liftColor.b, surface.whiteLiftAlpha)
    }
    Rectangle {
        objectName: "surfaceRim"
        visible: !surface.framed
        anchors.fill: parent
        anchors.margins: 1
        radius: 17
        color: "transparent"
        border.width: Theme.hairlineWidth
        border.color: Theme.hairline(Theme.dark ? Qt.rgba(1, 1, 1, 0) : Qt.rgba(1, 1, 1, 0.45))
    }

    MenuBarView {
        id: root
        objectName: "menuBarView"
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        // A window shorter than the content (the shell keeps it on the screen): the body scrolls.
        height: surface.height > 0 ? Math.min(implicitHeight, surface.height) : implicitHeight
        viewModel: surface.viewModel
        layoutState: surface.layoutState
        themeMode: surface.themeMode
    }
}
