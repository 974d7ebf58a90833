import QtQuick
import QtQuick.Layouts
import Purlex

// The screen at rest: the round button that starts a quick clean, one line of prompt (or the
// swap hint) and, without Full Disk Access, the card that asks for it.
Item {
    id: idle
    property var viewModel
    property bool reduceMotion: false

    // Swap and free space as the view model reports them (numbers, or null when unknown).
    readonly property var swapUsedBytes: viewModel ? viewModel.swapUsedBytes : null
    readonly property var availableDiskBytes: viewModel ? viewModel.availableDiskBytes : null
    readonly property bool swapKnown: swapUsedBytes !== null && swapUsedBytes !== undefined
    readonly property bool freeKnown: availableDiskBytes !== null && availableDiskBytes !== undefined
    // Heavy swap, or little free space while swap is known, replaces the prompt.
    readonly property bool showsSwapHint: swapKnown && (swapUsedBytes > 3999999999 || (freeKnown && availableDiskBytes <= 9999999999))
    readonly property string swapHintText: showsSwapHint ? Texts.format("home.swapHint", [Texts.bytes(swapUsedBytes)]) : ""
    readonly property bool limitedAccess: viewModel ? viewModel.diskAccessStatus === "limited" : false

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight + (limitedAccess ? 0 : 8)

    ColumnLayout {
    id: column
    anchors.left: parent.left
    anchors.right: parent.right
    anchors.top: parent.top
    spacing: 22

    CircleActionButton {
        id: primaryButton
        objectName: "primaryActionButton"
        Layout.alignment: Qt.AlignHCenter
        reduceMotion: idle.reduceMotion
        contentItem: PrimaryActionCircle {
            title: Texts.text("idle.cleanNow")
            isBreathing: false
            isHovering: primaryButton.hovered
            reduceMotion: idle.reduceMotion
        }
        hoverEnabled: true
        onClicked: idle.viewModel.startQuickClean()
    }

    ScanProgressPromptView {
        objectName: "idlePrompt"
        Layout.fillWidth: true
        text: idle.showsSwapHint ? idle.swapHintText : Texts.text("idle.safeScanDescription")
        HelpTooltip { text: idle.showsSwapHint ? Texts.text("home.swapHintHelp") : "" }
    }

    DiskAccessHintView {
        objectName: "diskAccessHint"
        visible: idle.limitedAccess
        viewModel: idle.viewModel
        Layout.fillWidth: true
    }
    }
}
