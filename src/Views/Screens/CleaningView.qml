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

    ColumnLayout {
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

    SubtleGlassPanel {
        objectName: "providerStatusPanel"
        readonly property var statuses: cleaning.viewModel ? cleaning.viewModel.displayedProviderStatuses : null
        visible: statuses !== null && statuses.count > 0
        Layout.fillWidth: true
        cornerRadius: 8
        implicitHeight: statusColumn.implicitHeight + 24

        Column {
            id: statusColumn
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 5
            Repeater {
                model: parent.parent.statuses
                delegate: ProviderStatusRow {
                    width: statusColumn.width
                    reduceMotion: cleaning.reduceMotion
                    onActivated: (provider) => cleaning.candidateGroupTarget = provider
                }
            }
        }
    }

    CandidateReviewSection {
        objectName: "candidateReviewSection"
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
