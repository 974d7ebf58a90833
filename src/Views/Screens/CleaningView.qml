import QtQuick
import QtQuick.Layouts
import Purlex

// Every state but idle: the scan while it runs (circle breathing, progress sentence, live
// provider lines, Cancel), then the review list with its actions, the clean and its results.
ColumnLayout {
    id: cleaning

    property var viewModel
    property var layoutState
    property bool reduceMotion: false
    // The provider group the review list is asked to scroll to ("" for none).
    property string candidateGroupTarget: ""

    readonly property string appState: viewModel ? viewModel.appStateName : "idle"
    readonly property bool isScanning: appState === "scanning"
    readonly property bool canShowReview: viewModel ? viewModel.canShowCandidateReview : false
    readonly property string title: {
        switch (appState) {
        case "scanning": return Texts.text("view.scanning")
        case "awaitingConfirmation": return Texts.text("view.scanComplete")
        case "applying": return Texts.text("view.cleaning")
        case "completed":
        case "partial": return Texts.text("view.cleanupComplete")
        default: return Texts.text("view.processing")
        }
    }

    spacing: 14

    // A short screen: the review, the clean and the result get a compact head (the circle as a
    // title line, the provider lines folded into it) once the list, cut by the cap, could not
    // show three rows under the full head. The shell's cap on the list is the room under the
    // full head, so the list gets back what the compact head gives up.
    readonly property bool showsReviewStates: appState === "awaitingConfirmation" || appState === "applying"
                                              || appState === "completed" || appState === "partial"
    readonly property real reviewCap: {
        const h = layoutState ? layoutState.candidateReviewMaximumHeight : 640
        return (isNaN(h) || h < 0) ? 0 : h
    }
    readonly property bool compactHead: showsReviewStates && reviewSection.visible
                                        && reviewCap < reviewSection.comfortableHeight
                                        && reviewSection.naturalHeight > reviewCap + 1
    // The part of this screen's height the shell's cap governs, counted as under the full head
    // (the card less what the compact head gives it); NaN without a review. The shell works the
    // cap out from it afresh at every change, so the list grows back as readily as it shrinks.
    readonly property real reviewShare: reviewSection.visible ? reviewSection.height - reviewSection.extraHeight : NaN
    readonly property int statusCount: providerStatuses ? providerStatuses.count : 0
    readonly property var providerStatuses: viewModel ? viewModel.displayedProviderStatuses : null
    // The full head's height above the list, worked out rather than measured, since a hidden
    // head measures nothing.
    readonly property real fullHeadHeight: circleBlock.implicitHeight + circleBlock.Layout.bottomMargin + spacing
        + (statusCount > 0 ? statusCount * statusLineHeight + (statusCount - 1) * statusLineSpacing + 24 + spacing : 0)
    readonly property real compactHeadHeight: compactLine.implicitHeight + spacing
    readonly property real statusLineHeight: 18
    readonly property real statusLineSpacing: 5
    // The title stays whole on the compact line; the providers' sizes go first when it is short.
    // The widths are bindings on the texts themselves, so the choice follows every change of
    // the line: sizes arriving, a count changing, another language, another width.
    readonly property real foldedFullWidth: {
        foldedStatuses.revision // the count alone does not say when the items exist
        let width = 0
        for (let i = 0; i < foldedStatuses.count; ++i) {
            const item = foldedStatuses.itemAt(i)
            if (item)
                width += item.fullWidth + foldedRow.spacing
        }
        return width
    }
    readonly property bool foldedSizesShown: compactTitle.x + Math.ceil(compactTitle.implicitWidth) + foldedFullWidth
                                             <= compactLine.width

    ColumnLayout {
        id: circleBlock
        objectName: "fullHead"
        visible: !cleaning.compactHead
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        spacing: 22
        Item {
            Layout.fillWidth: true
            implicitHeight: circle.implicitHeight
            PrimaryActionCircle {
            id: circle
            objectName: "cleaningCircle"
            anchors.horizontalCenter: parent.horizontalCenter
            title: cleaning.title
            isBreathing: cleaning.isScanning
            isHovering: false
            reduceMotion: cleaning.reduceMotion
            }
        }
        ScanProgressPromptView {
            objectName: "scanProgressPrompt"
            visible: cleaning.isScanning
            Layout.fillWidth: true
            text: cleaning.viewModel ? (Texts.locale, cleaning.viewModel.scanProgressPrompt) : ""
        }
    }

    // The compact head: the circle's title on one line, each provider's state symbol and size
    // after it; a provider with review rows still leads to its group.
    // Placed by anchors and a Row rather than a RowLayout: Qt 6.4's layouts keep a size they
    // cached for an item whose implicit width changes while the layout is already waiting to
    // be laid out (several items grow at once when the sizes appear), and the line then kept
    // the narrow places with the grown items drawn over one another.
    Item {
        id: compactLine
        objectName: "compactHead"
        visible: cleaning.compactHead
        Layout.fillWidth: true
        implicitHeight: Math.max(18, compactTitle.implicitHeight)

        Rectangle {
            width: 12
            height: 12
            anchors.verticalCenter: parent.verticalCenter
            radius: 6
            color: Theme.primaryAction
        }
        Text {
            id: compactTitle
            objectName: "compactTitle"
            x: 19
            width: Math.max(0, foldedRow.x - foldedRow.spacing - x)
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: cleaning.title
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.textPrimary
            elide: Text.ElideRight
        }
        Row {
            id: foldedRow
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 7
            Repeater {
                id: foldedStatuses
                // Bumped as items come and go, for the binding above that reads them by itemAt().
                property int revision: 0
                onItemAdded: ++revision
                onItemRemoved: ++revision
                model: cleaning.compactHead ? cleaning.providerStatuses : null
                delegate: Item {
                    id: folded
                    required property string provider
                    required property string title
                    required property bool isRunning
                    required property string iconName
                    required property string iconColor
                    required property string detailText
                    required property string sizeText
                    required property string messageText
                    required property bool isNavigable
                    objectName: "foldedStatus_" + provider
                    readonly property real sizeWidth: sizeText.length > 0 ? 3 + Math.ceil(foldedSize.implicitWidth) : 0
                    readonly property real fullWidth: 12 + sizeWidth
                    width: 12 + (foldedSize.visible ? sizeWidth : 0)
                    height: 18
                    Item {
                        width: 12
                        height: 12
                        anchors.verticalCenter: parent.verticalCenter
                        RunningProviderIcon {
                            anchors.centerIn: parent
                            visible: folded.isRunning
                            color: Theme.token(folded.iconColor)
                            reduceMotion: cleaning.reduceMotion
                        }
                        SymbolImage {
                            anchors.centerIn: parent
                            visible: !folded.isRunning
                            width: 10
                            height: 10
                            name: folded.iconName
                            color: Theme.token(folded.iconColor)
                        }
                    }
                    Text {
                        id: foldedSize
                        x: 15
                        anchors.verticalCenter: parent.verticalCenter
                        visible: text.length > 0 && cleaning.foldedSizesShown
                        textFormat: Text.PlainText
                        text: folded.sizeText
                        font.pixelSize: 9
                        font.weight: Font.Medium
                        color: Theme.textSecondary
                    }
                    TapHandler {
                        enabled: folded.isNavigable
                        onTapped: cleaning.candidateGroupTarget = folded.provider
                    }
                    PointerCursor { enabled: folded.isNavigable }
                    HelpTooltip {
                        text: [folded.title, folded.detailText, folded.sizeText, folded.isNavigable ? "" : Texts.drawn(folded.messageText)]
                              .filter(t => t.length > 0).join(" · ")
                    }
                    Accessible.role: folded.isNavigable ? Accessible.Button : Accessible.StaticText
                    Accessible.name: folded.title
                }
            }
        }
    }

    SubtleGlassPanel {
        objectName: "providerStatusPanel"
        readonly property var statuses: cleaning.providerStatuses
        visible: !cleaning.compactHead && statuses !== null && statuses.count > 0
        Layout.fillWidth: true
        cornerRadius: 8
        implicitHeight: statusColumn.implicitHeight + 24

        Column {
            id: statusColumn
            x: 12
            y: 12
            width: parent.width - 24
            spacing: cleaning.statusLineSpacing
            Repeater {
                model: parent.parent.statuses
                delegate: ProviderStatusRow {
                    width: statusColumn.width
                    minimumHeight: cleaning.statusLineHeight
                    reduceMotion: cleaning.reduceMotion
                    onActivated: (provider) => cleaning.candidateGroupTarget = provider
                }
            }
        }
    }

    CandidateReviewSection {
        id: reviewSection
        objectName: "candidateReviewSection"
        extraHeight: cleaning.compactHead ? Math.max(0, cleaning.fullHeadHeight - cleaning.compactHeadHeight) : 0
        keepsComfortableHeight: cleaning.compactHead
        visible: cleaning.canShowReview && rowCount > 0
        Layout.fillWidth: true
        Layout.preferredHeight: implicitHeight
        viewModel: cleaning.viewModel
        layoutState: cleaning.layoutState
        reduceMotion: cleaning.reduceMotion
        scrollTarget: cleaning.candidateGroupTarget
        onScrollTargetConsumed: cleaning.candidateGroupTarget = ""
    }

    Text {
        objectName: "noCleanupItems"
        textFormat: Text.PlainText
        visible: cleaning.appState === "awaitingConfirmation" && cleaning.viewModel && cleaning.viewModel.pendingCandidateCount === 0
        Layout.alignment: Qt.AlignHCenter
        topPadding: 18
        bottomPadding: 18
        text: Texts.text("view.noCleanupItems")
        font.pixelSize: 11
        color: Theme.textSecondary
    }

    CleanupReviewActions {
        objectName: "reviewActions"
        visible: cleaning.canShowReview
        Layout.fillWidth: true
        viewModel: cleaning.viewModel
        onDone: cleaning.viewModel.resetToIdle()
    }

    ThemeSecondaryButton {
        objectName: "cancelButton"
        visible: !cleaning.canShowReview
        Layout.alignment: Qt.AlignHCenter
        text: Texts.text("view.cancel")
        onClicked: cleaning.viewModel.cancelCurrentWork()
    }
}
