import QtQuick
import QtQuick.Layouts
import Purlex

// The bar under the review card: move the selection to the Trash, and Cancel (before a clean)
// or Done (after it). Both are disabled for the whole clean: it cannot be cancelled.
RowLayout {
    id: actions
    property var viewModel
    signal done()

    readonly property bool busy: viewModel ? viewModel.isCleaning : false
    spacing: 8

    Item { Layout.fillWidth: true }
    ThemeActionButton {
        objectName: "moveToTrashButton"
        text: Texts.text("view.moveToTrash")
        enabled: actions.viewModel && actions.viewModel.selectedCount > 0 && !actions.busy
        onClicked: actions.viewModel.executeSelectedCandidates()
    }
    ThemeSecondaryButton {
        objectName: "doneButton"
        text: Texts.text(actions.viewModel && actions.viewModel.appStateName === "awaitingConfirmation" ? "view.cancel" : "view.done")
        enabled: !actions.busy
        onClicked: actions.done()
    }
    Item { Layout.fillWidth: true }
}
