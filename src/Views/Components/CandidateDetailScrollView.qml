import QtQuick
import Purlex

// A row's target lines when there are more than fit: a bounded list with its own thin thumb,
// which can be dragged. The offset is saved on every step and restored when the list is built
// again (the row scrolled out of the review list and back).
Item {
    id: scroller

    property alias model: list.model
    property alias delegate: list.delegate
    property real viewportHeight: 147
    property real contentHeightHint: 0
    // Where the offset is kept: savedOffset(id) and saveOffset(id, offset) of the review list.
    property string ownerId
    property var offsetStore: null

    readonly property real distance: Math.max(0, list.contentHeight - viewportHeight)
    readonly property real offset: Math.min(Math.max(list.contentY - list.originY, 0), distance)
    readonly property real thumbWidth: 3
    readonly property real trackWidth: 9
    readonly property real thumbHeight: Math.max(18, viewportHeight * viewportHeight / (viewportHeight + distance))
    readonly property real thumbTravel: viewportHeight - thumbHeight
    readonly property real thumbOffset: distance > 0 ? thumbTravel * offset / distance : 0
    property bool restoring: false
    // A saved offset being restored (-1: none); the list's own layout may move it until reached.
    property real restorationTarget: -1
    function applyRestoration() {
        if (restorationTarget < 0 || distance <= 0)
            return
        const target = Math.min(distance, restorationTarget)
        if (Math.abs(list.contentY - list.originY - target) < 1) {
            restorationTarget = -1
            return
        }
        restoring = true
        list.contentY = list.originY + target
        restoring = false
    }

    implicitHeight: viewportHeight

    // One step of a thumb drag: `startY` where the press began, `translation` since then.
    property real dragStart: NaN
    function moveThumb(startY, translation) {
        if (thumbHeight >= viewportHeight)
            return
        if (isNaN(dragStart))
            dragStart = (startY >= thumbOffset && startY <= thumbOffset + thumbHeight) ? thumbOffset : startY - thumbHeight / 2
        restorationTarget = -1
        const fraction = Math.min(Math.max((dragStart + translation) / thumbTravel, 0), 1)
        list.contentY = list.originY + fraction * distance
    }

    ListView {
        id: list
        objectName: "detailList"
        anchors.fill: parent
        anchors.rightMargin: scroller.trackWidth
        clip: true
        spacing: 5
        boundsBehavior: Flickable.StopAtBounds
        interactive: true
        onContentYChanged: {
            TooltipCenter.dismiss()
            if (scroller.restoring)
                return
            const userMoved = list.moving || !isNaN(scroller.dragStart)
            if (scroller.restorationTarget >= 0 && !userMoved) {
                // Layout moves the list while it is being built: go on towards the saved offset.
                Qt.callLater(scroller.applyRestoration)
                return
            }
            if (userMoved) {
                scroller.restorationTarget = -1
                if (scroller.offsetStore)
                    scroller.offsetStore.saveOffset(scroller.ownerId,
                                                    Math.min(Math.max(list.contentY - list.originY, 0), scroller.distance))
            }
        }
        onContentHeightChanged: scroller.applyRestoration()
        Component.onCompleted: {
            const saved = scroller.offsetStore ? scroller.offsetStore.savedOffset(scroller.ownerId) : undefined
            const distance = Math.max(0, scroller.contentHeightHint - scroller.viewportHeight)
            const restored = Math.min(Math.max(saved === undefined || saved === null ? 0 : saved, 0), distance)
            scroller.restorationTarget = restored > 0 ? restored : -1
            scroller.applyRestoration()
        }
    }

    Item {
        id: track
        objectName: "detailThumbTrack"
        anchors.right: parent.right
        width: scroller.trackWidth
        height: scroller.viewportHeight

        Rectangle {
            objectName: "detailThumb"
            anchors.right: parent.right
            y: scroller.thumbOffset
            width: scroller.thumbWidth
            height: scroller.thumbHeight
            radius: width / 2
            color: Theme.withOpacity(Theme.textSecondary, 0.45)
        }
        MouseArea {
            anchors.fill: parent
            property real pressY: 0
            preventStealing: true
            onPressed: (mouse) => { pressY = mouse.y; scroller.dragStart = NaN; scroller.moveThumb(pressY, 0) }
            onPositionChanged: (mouse) => scroller.moveThumb(pressY, mouse.y - pressY)
            onReleased: scroller.dragStart = NaN
            onCanceled: scroller.dragStart = NaN
        }
    }
}
