import QtQuick
import Purlex

// The review card: a header that sums up the selection, then the review rows grouped by
// provider. Keeps the rows' expansion and detail offsets (which outlive the reused row
// items), scrolls to a group on request and draws the tooltips of all rows.
SubtleGlassPanel {
    id: section

    property var viewModel
    property var layoutState
    // The provider group the list is asked to scroll to; cleared here once it has scrolled.
    property string scrollTarget: ""
    property bool reduceMotion: false
    signal scrollTargetConsumed()

    // Room the screen above gives back to the list (a compact head), on top of the shell's cap.
    property real extraHeight: 0
    // Whether the card keeps room for a group header and three rows however low the cap goes:
    // then the panel body scrolls instead.
    property bool keepsComfortableHeight: false
    readonly property real maximumHeight: {
        const h = layoutState ? layoutState.candidateReviewMaximumHeight : 640
        return ((isNaN(h) || h < 0) ? 0 : h) + extraHeight
    }
    // The card's height with every row shown, whatever the cap.
    readonly property real naturalHeight: header.height + 1 + list.contentHeight + list.bottomMargin
    // The card's height with its header, a group header and three one-line rows.
    readonly property real comfortableHeight: header.height + 1 + candidateGroupTopPadding + 12 + 3 * 31 + list.bottomMargin
    readonly property real listMinimumHeight: maximumHeight >= 320 ? 320 : 0
    readonly property real headerDividerOpacity: Theme.dark ? 0.45 : 0.25
    readonly property real candidateGroupTopPadding: 13
    readonly property int rowCount: viewModel ? viewModel.reviewCandidateCount : 0

    // Expanded rows by candidate id; the revision makes every row re-read its expansion.
    property var expandedCandidateIDs: ({})
    property int expansionRevision: 0
    // Saved detail offsets by candidate id: a plain store, writing it redraws nothing.
    readonly property var detailScrollOffsets: ({})

    // A review longer than the card can show builds its first screenful of rows over several
    // frames (each row is a few dozen objects; all at once held the interface for a whole frame),
    // and the list shows when the last of them is built. Only then: a row still being built is
    // counted as one line, and every row is at least that, so the card's height does not wait on
    // them. Rows built later, as the list scrolls, are built at once.
    readonly property real oneLineRowHeight: 31
    readonly property bool rowsOverflow: header.height + 1 + rowCount * oneLineRowHeight + list.bottomMargin > maximumHeight + 1
    property int rowsBuilding: 0
    property bool rowsShown: false
    onRowsBuildingChanged: if (rowsBuilding === 0 && visible && rowCount > 0) rowsShown = true
    onRowCountChanged: if (rowCount === 0) rowsShown = false
    Connections {
        // After the frame's layout pass: whatever rows it made are counted by now.
        target: section.Window.window
        enabled: !section.rowsShown && section.visible && section.rowCount > 0
        function onAfterAnimating() {
            if (section.rowsBuilding === 0)
                section.rowsShown = true
        }
    }

    function isExpanded(id) { return expansionRevision >= 0 && expandedCandidateIDs[id] === true }
    function setExpanded(id, expanded) {
        if (expanded)
            expandedCandidateIDs[id] = true
        else
            delete expandedCandidateIDs[id]
        expansionRevision++
    }
    function savedOffset(id) { return detailScrollOffsets[id] }
    function saveOffset(id, offset) { detailScrollOffsets[id] = offset }

    // Scrolls on the next turn of the event loop, and only if the target still asks for it.
    function scheduleScroll(provider) { Qt.callLater(scrollNow, provider) }
    function scrollNow(provider) {
        if (scrollTarget !== provider || provider === "")
            return
        const row = viewModel.reviewCandidates.firstRowOfGroup(provider)
        if (row >= 0) {
            const from = list.contentY
            list.positionViewAtIndex(row, ListView.Beginning)
            const to = list.contentY
            if (!reduceMotion && from !== to) {
                list.contentY = from
                scrollAnimation.row = row
                scrollAnimation.to = to
                scrollAnimation.restart()
            }
        }
        scrollTargetConsumed()
    }
    onScrollTargetChanged: if (scrollTarget !== "" && visible) scheduleScroll(scrollTarget)
    onVisibleChanged: {
        if (!visible)
            rowsShown = false
        if (visible && scrollTarget !== "")
            scheduleScroll(scrollTarget)
    }

    visible: rowCount > 0
    cornerRadius: 12
    // However low the shell sets the cap, the header stays: the list gets what remains.
    implicitHeight: visible ? Math.max(keepsComfortableHeight ? Math.min(comfortableHeight, header.height + 1 + listHeight) : header.height + 1,
                                       Math.min(maximumHeight, header.height + 1 + listHeight)) : 0
    readonly property real listHeight: Math.max(listMinimumHeight, list.contentHeight + list.bottomMargin)

    NumberAnimation {
        id: scrollAnimation
        property int row: -1
        target: list
        property: "contentY"
        duration: 220
        easing.type: Easing.InOutQuad
        // Rows of unknown height are placed by estimate while the list moves: the last step
        // puts the group exactly at the top.
        onFinished: if (row >= 0) list.positionViewAtIndex(row, ListView.Beginning)
    }

    Column {
        anchors.fill: parent

        // The title on the left, the selection's sums on the right. The counts always stay
        // whole; when the line is short of room the sizes go first, then the title shortens.
        Item {
            id: header
            width: parent.width
            height: Math.max(headerTitle.implicitHeight, headerSummary.implicitHeight) + 20
            readonly property string summary: section.viewModel ? (Texts.locale, section.viewModel.headerSummary) : ""
            readonly property int split: summary.indexOf(" · ")
            readonly property string counts: split < 0 ? summary : summary.slice(0, split)
            readonly property string sizes: split < 0 ? "" : summary.slice(split)
            readonly property real room: width - 24 - 8
            readonly property bool showsSizes: titleMetrics.width + countsMetrics.width + sizesMetrics.width <= room

            TextMetrics { id: titleMetrics; font: headerTitle.font; text: headerTitle.text }
            TextMetrics { id: countsMetrics; font: headerSummary.font; text: header.counts }
            TextMetrics { id: sizesMetrics; font: headerSummary.font; text: header.sizes }

            Text {
                id: headerTitle
                objectName: "headerTitle"
                textFormat: Text.PlainText
                x: 12
                width: Math.max(0, Math.min(implicitWidth, header.room - headerSummary.implicitWidth))
                anchors.baseline: headerSummary.baseline
                text: Texts.text("view.cleanupItems")
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Theme.textPrimary
                elide: Text.ElideRight
            }
            Text {
                id: headerSummary
                objectName: "headerSummary"
                textFormat: Text.PlainText
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: header.showsSizes ? header.summary : header.counts
                font.pixelSize: 9
                font.weight: Font.Medium
                color: Theme.textSecondary
            }
        }
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.withOpacity(Theme.primary, section.headerDividerOpacity * 0.5)
        }

        ListView {
            id: list
            objectName: "reviewList"
            width: parent.width
            height: section.height - header.height - 1
            clip: true
            reuseItems: true
            // No current row: a current item is never released, so every row can be reused.
            currentIndex: -1
            keyNavigationEnabled: false
            cacheBuffer: 240
            boundsBehavior: Flickable.StopAtBounds
            bottomMargin: 9
            model: section.viewModel ? section.viewModel.reviewCandidates : null
            opacity: section.rowsShown ? 1 : 0
            onContentYChanged: TooltipCenter.dismiss()

            // Heights are bindings, not a positioner's layout pass: a reused row has its new
            // height at once, so positioning a group by index lands exactly.
            delegate: Item {
                id: entry
                required property int index
                required property string candidateId
                required property string provider
                required property string groupTitle
                required property string groupItemCountText
                required property bool isFirstInGroup
                required property bool isLastInGroup
                required property string displayName
                required property string sizeText
                required property string itemCountText
                required property bool isSelected
                required property bool canToggleSelection
                required property bool hasOutcome
                required property string selectionSymbol
                required property string selectionColor
                required property string outcomeIcon
                required property string outcomeColor
                required property string outcomeText
                required property string badgeKind
                required property string badgeText
                required property var badgeDate
                required property string badgeExplanation
                required property string protectionText
                required property bool hasDetails
                required property int targetCount
                required property var targets

                width: ListView.view.width
                height: groupHeader.height + rowLoader.height + (isLastInGroup ? 3 : 0)
                // Rows are built (and reused) as they scroll in; each takes the time it is built at.
                property date builtAt: new Date()
                ListView.onReused: {
                    builtAt = new Date()
                    if (rowLoader.item)
                        rowLoader.item.rebuildDetails()
                }
                // Counted while its first build is under way: the list shows once none is.
                property bool building: false
                Component.onCompleted: if (rowLoader.status === Loader.Loading) { building = true; section.rowsBuilding++ }
                Component.onDestruction: built()
                function built() { if (building) { building = false; section.rowsBuilding-- } }

                // Anchored rather than laid out: every delegate carries one, shown or not.
                Item {
                    id: groupHeader
                    objectName: "groupHeader_" + entry.provider
                    visible: entry.isFirstInGroup
                    width: parent.width
                    height: visible ? groupTitle.implicitHeight + section.candidateGroupTopPadding : 0
                    Text {
                        id: groupTitle
                        x: 12
                        y: section.candidateGroupTopPadding
                        textFormat: Text.PlainText
                        text: entry.groupTitle
                        font.pixelSize: 9
                        font.weight: Font.Medium
                        color: Theme.textSecondary
                    }
                    Text {
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        width: Math.ceil(implicitWidth)
                        anchors.baseline: groupTitle.baseline
                        textFormat: Text.PlainText
                        text: entry.groupItemCountText
                        font.pixelSize: 8
                        font.weight: Font.Medium
                        color: Theme.textSecondary
                    }
                }

                Loader {
                    id: rowLoader
                    x: 4
                    y: groupHeader.height
                    width: parent.width - 8
                    height: item ? item.implicitHeight : section.oneLineRowHeight
                    asynchronous: !section.rowsShown && section.rowsOverflow
                    sourceComponent: rowComponent
                    onStatusChanged: if (status !== Loader.Loading) entry.built()
                }
                Component {
                    id: rowComponent
                    CandidateRowView {
                        candidateId: entry.candidateId
                        provider: entry.provider
                        displayName: entry.displayName
                        sizeText: entry.sizeText
                        itemCountText: entry.itemCountText
                        isSelected: entry.isSelected
                        canToggleSelection: entry.canToggleSelection
                        hasOutcome: entry.hasOutcome
                        selectionSymbol: entry.selectionSymbol
                        selectionColor: entry.selectionColor
                        outcomeIcon: entry.outcomeIcon
                        outcomeColor: entry.outcomeColor
                        outcomeText: entry.outcomeText
                        badgeKind: entry.badgeKind
                        badgeText: entry.badgeText
                        badgeDate: entry.badgeDate
                        badgeExplanation: entry.badgeExplanation
                        protectionText: entry.protectionText
                        hasDetails: entry.hasDetails
                        targetCount: entry.targetCount
                        targets: entry.targets
                        referenceDate: entry.builtAt
                        reduceMotion: section.reduceMotion
                        isExpanded: section.isExpanded(entry.candidateId)
                        offsetStore: section
                        onToggleSelection: section.viewModel.toggleCandidate(entry.candidateId)
                        onRequestExpansion: (expanded) => section.setExpanded(entry.candidateId, expanded)
                    }
                }

            }
        }
    }

    TooltipOverlay {
        objectName: "tooltipOverlay"
        x: list.x
        y: header.height + 1
        width: list.width
        height: list.height
    }
}
