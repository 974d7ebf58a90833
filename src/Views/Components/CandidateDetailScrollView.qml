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
    // Reads and writes the saved offset: functions (candidate id bound by the row).
    property var readSavedOffset: function() { return undefined }
    property var writeSavedOffset: function(offset) {}

    readonly property real distance: Math.max(0, list.contentHeight - viewportHeight)
    readonly property real offset: Math.min(Math.max(list.contentY - list.originY, 0), distance)
    readonly property real thumbWidth: 3
    readonly property real trackWidth: 9
    readonly property real thumbHeight: Math.max(18, viewportHeight * viewportHeight / (viewportHeight + distance))
    readonly property real thumbTravel: viewportHeight - thumbHeight
    readonly property real thumbOffset: distance > 0 ? thumbTravel * offset / distance : 0
    property bool restoring: false

    implicitHeight: viewportHeight

    // One step of a thumb drag: `startY` where the press began, `translation` since then.
    property real dragStart: NaN
    function moveThumb(startY, translation) {
        if (thumbHeight >= viewportHeight)
            return
        if (isNaN(dragStart))
            dragStart = (startY >= thumbOffset && startY <= thumbOffset + thumbHeight) ? thumbOffset : startY - thumbHeight / 2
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
            if (!scroller.restoring)
                scroller.writeSavedOffset(scroller.offset)
        }
        Component.onCompleted: {
            const saved = scroller.readSavedOffset()
            const distance = Math.max(0, scroller.contentHeightHint - scroller.viewportHeight)
            const restored = Math.min(Math.max(saved === undefined || saved === null ? 0 : saved, 0), distance)
            if (restored > 0) {
                scroller.restoring = true
                list.contentY = list.originY + restored
                scroller.restoring = false
            }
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
