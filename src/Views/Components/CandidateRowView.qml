import QtQuick
import QtQuick.Layouts
import Purlex

// One review row: the selection control (or, after a clean, the outcome symbol), the title
// line with name, badge, item count and size, the outcome and protection lines and, behind a
// disclosure, the candidate's target paths. It changes nothing itself: a click on the control
// asks `toggleSelection`, a click on the title asks `requestExpansion`.
Item {
    id: row

    property string candidateId
    property string provider
    property string displayName
    property string sizeText
    property string itemCountText
    property bool isSelected
    property bool canToggleSelection
    property bool hasOutcome
    property string selectionSymbol: "circle"
    property string selectionColor: "textSecondary"
    property string outcomeIcon
    property string outcomeColor
    property string outcomeText
    property string badgeKind
    property string badgeText
    property var badgeDate
    property string badgeExplanation
    property string protectionText
    property bool hasDetails
    property int targetCount
    property var targets: []
    property date referenceDate: new Date()
    property bool reduceMotion: false

    // The expansion kept by the review list, and the store of the detail lists' saved offsets
    // (savedOffset(id), saveOffset(id, offset)).
    property bool isExpanded: false
    property var offsetStore: null
    // Briefly true while the row is handed another candidate, so that its details are built anew.
    property bool rebuildingDetails: false

    signal toggleSelection()
    signal requestExpansion(bool expanded)

    readonly property real detailRowHeight: 14
    readonly property real detailsTopPadding: 8
    readonly property int maximumVisibleDetailRows: 8
    readonly property int visibleDetailRows: Math.min(maximumVisibleDetailRows, targetCount)
    readonly property real detailsContentHeight: visibleDetailRows * detailRowHeight
                                                 + Math.max(0, visibleDetailRows - 1) * 5 + detailsTopPadding
    // 0 collapsed, 1 expanded; animated between, so collapsing details stay until closed.
    property real progress: isExpanded ? 1 : 0
    readonly property bool keepsDetails: isExpanded || progress > 0
    readonly property string disclosureHint: Texts.text(isExpanded ? "candidate.collapseDetails" : "candidate.expandDetails")
    readonly property string badgeLabel: badgeKind === "inUse" ? badgeText
        : (badgeKind !== "" && badgeDate instanceof Date && !isNaN(badgeDate.getTime())
           ? Texts.relativeTime(badgeDate, referenceDate) : "")

    objectName: "candidateRow_" + candidateId
    implicitHeight: body.implicitHeight + 14
    // A name's marks can reach far above and below its line; nothing of a row draws over another.
    clip: true

    function toggleDetails() {
        const expanding = !isExpanded
        if (reduceMotion) {
            disclosure.stop()
            requestExpansion(expanding)
            progress = expanding ? 1 : 0
            return
        }
        disclosure.stop()
        disclosure.from = progress
        disclosure.to = expanding ? 1 : 0
        disclosure.duration = expanding ? 220 : 150
        disclosure.start()
        requestExpansion(expanding)
    }
    // A row built again (or reused for another candidate) shows its expansion at once.
    onIsExpandedChanged: if (!disclosure.running) progress = isExpanded ? 1 : 0
    onCandidateIdChanged: rebuildDetails()
    // A row built again shows its expansion at once and a fresh detail list, which restores the
    // saved offset (a pooled list may have been moved while out of view).
    function rebuildDetails() {
        disclosure.stop()
        progress = isExpanded ? 1 : 0
        rebuildingDetails = true
        rebuildingDetails = false
    }

    NumberAnimation {
        id: disclosure
        target: row
        property: "progress"
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.22, 1, 0.36, 1, 1, 1]
    }

    RowLayout {
        id: body
        x: 8
        y: 7
        width: row.width - 16
        spacing: 9

        // The leading column: the selection control, or the outcome once the row was cleaned.
        Item {
            id: leading
            objectName: "selectionControl"
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 17
            Layout.preferredHeight: 17
            readonly property bool clickable: !row.hasOutcome && row.canToggleSelection
            enabled: clickable

            SymbolImage {
                objectName: "selectionSymbol"
                anchors.centerIn: parent
                width: 14
                height: 14
                name: row.hasOutcome ? row.outcomeIcon : row.selectionSymbol
                color: Theme.token(row.hasOutcome ? row.outcomeColor : row.selectionColor)
            }
            TapHandler { enabled: leading.clickable; onTapped: row.toggleSelection() }
            PointerCursor { enabled: leading.clickable }
            Accessible.role: Accessible.CheckBox
            Accessible.name: row.displayName
            Accessible.checked: row.isSelected
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 3

            // The title line, with the chevron when the row has targets; a click anywhere on
            // it opens or closes the details.
            Item {
                id: titleArea
                objectName: "disclosure"
                Layout.fillWidth: true
                implicitHeight: Math.max(row.hasDetails ? 17 : 0, titleLine.implicitHeight)
                Accessible.role: Accessible.Button
                Accessible.description: row.hasDetails ? row.disclosureHint : ""

                // Name and badge on the left, the name giving way first; count, size and
                // chevron on the right; all texts on one baseline.
                Item {
                    id: titleLine
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    implicitHeight: Math.max(name.implicitHeight, badge.visible ? badge.implicitHeight : 0)
                    readonly property real leftRoom: width - trailing.width - 7

                    TooltipText {
                        id: name
                        objectName: "candidateName"
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(0, Math.min(implicitWidth, titleLine.leftRoom - (badge.visible ? badge.width + 5 : 0)))
                        text: Texts.drawn(row.displayName)
                        font.pixelSize: 10
                        font.weight: Font.Medium
                        color: Theme.textPrimary
                    }
                    TitleBadge {
                        id: badge
                        objectName: "titleBadge"
                        anchors.left: name.right
                        anchors.leftMargin: 5
                        anchors.verticalCenter: name.verticalCenter
                        visible: row.badgeLabel.length > 0
                        label: row.badgeLabel
                        explanation: row.badgeExplanation
                    }
                    Row {
                        id: trailing
                        anchors.right: parent.right
                        anchors.baseline: name.baseline
                        baselineOffset: size.baselineOffset
                        spacing: 7
                        Text {
                            objectName: "itemCount"
                            textFormat: Text.PlainText
                            visible: text.length > 0
                            text: row.itemCountText
                            font.pixelSize: 9
                            font.weight: Font.Medium
                            color: Theme.textSecondary
                        }
                        Text {
                            id: size
                            objectName: "candidateSize"
                            textFormat: Text.PlainText
                            text: row.sizeText
                            font.pixelSize: 9
                            font.weight: Font.Medium
                            color: Theme.textSecondary
                        }
                        SymbolImage {
                            objectName: "chevron"
                            visible: row.hasDetails
                            name: "chevron.right"
                            color: Theme.textSecondary
                            width: 12
                            height: 8
                            anchors.verticalCenter: size.verticalCenter
                            rotation: row.progress * 90
                        }
                    }
                }
                TapHandler { enabled: row.hasDetails; onTapped: row.toggleDetails() }
                PointerCursor { enabled: row.hasDetails }
            }

            // The target lines, shown through a frame that grows with the disclosure.
            Item {
                id: detailsFrame
                objectName: "detailsFrame"
                Layout.fillWidth: true
                Layout.preferredHeight: row.keepsDetails ? row.progress * row.detailsContentHeight : 0
                visible: row.keepsDetails
                clip: true
                Loader {
                    objectName: "detailsLoader"
                    width: parent.width
                    height: row.detailsContentHeight
                    active: row.keepsDetails && !row.rebuildingDetails
                    enabled: row.isExpanded
                    sourceComponent: row.targetCount > row.maximumVisibleDetailRows ? scrollingDetails : plainDetails
                }
            }

            TooltipText {
                objectName: "outcomeLine"
                visible: row.hasOutcome && row.outcomeText.length > 0
                text: Texts.drawn(row.outcomeText)
                font.pixelSize: 9
                color: Theme.textToken(row.outcomeColor)
                Layout.fillWidth: true
            }

            Text {
                objectName: "protectionLine"
                textFormat: Text.PlainText
                visible: row.protectionText.length > 0
                text: Texts.drawn(row.protectionText)
                font.pixelSize: 9
                color: Theme.textSecondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    Component {
        id: targetLine
        RowLayout {
            required property var modelData
            width: ListView.view ? ListView.view.width : (parent ? parent.width : 0)
            height: row.detailRowHeight
            spacing: 7
            CandidatePathLabel {
                objectName: "targetPath"
                path: modelData.path
                truncationMode: row.provider === "spaceAnalysis" ? Text.ElideRight : Text.ElideMiddle
                tooltipsEnabled: row.isExpanded
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.alignment: Qt.AlignBaseline
            }
            TooltipText {
                visible: modelData.showsReasonAndSize && modelData.reasonText.length > 0
                text: Texts.drawn(modelData.reasonText)
                font.pixelSize: 9
                font.weight: Font.Medium
                color: Theme.textSecondary
                tooltipsEnabled: row.isExpanded
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                Layout.minimumWidth: 0
                Layout.alignment: Qt.AlignBaseline
                Accessible.name: text
            }
            Text {
                textFormat: Text.PlainText
                visible: modelData.showsReasonAndSize
                text: modelData.sizeText
                font.pixelSize: 9
                font.weight: Font.Medium
                color: Theme.textSecondary
                Layout.alignment: Qt.AlignBaseline
            }
        }
    }

    Component {
        id: plainDetails
        Column {
            objectName: "targetLines"
            width: parent ? parent.width : 0
            topPadding: row.detailsTopPadding
            spacing: 5
            Repeater {
                model: row.targets
                delegate: targetLine
            }
        }
    }

    Component {
        id: scrollingDetails
        Item {
            CandidateDetailScrollView {
                objectName: "detailScrollView"
                y: row.detailsTopPadding
                width: parent.width
                height: viewportHeight
                viewportHeight: row.maximumVisibleDetailRows * row.detailRowHeight + 5 * (row.maximumVisibleDetailRows - 1)
                contentHeightHint: row.targetCount * (row.detailRowHeight + 5) - 5
                model: row.targets
                delegate: targetLine
                ownerId: row.candidateId
                offsetStore: row.offsetStore
            }
        }
    }
}
