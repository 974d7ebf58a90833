import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Purlex

// The panel's root: always 360 wide; its height follows the content (implicitHeight).
// The shell hands in the view model, the shared layout state and the theme choice; the
// language is the view model's `localeIdentifier`, and every text follows it at once.
Item {
    id: root

    required property var viewModel
    required property PanelLayoutState layoutState
    // "system", "light" or "dark" (ThemeMode's raw values).
    property string themeMode: "system"
    // The desktop's own wish for less motion; the shell or a test may pin it.
    property bool reduceMotion: DesktopSettings.reduceMotion

    width: 360
    implicitWidth: 360
    implicitHeight: content.implicitHeight + 32
    // The part of implicitHeight the review list's cap governs, as under the full head; NaN
    // without a review (CleaningView.reviewShare).
    readonly property real reviewShare: content.reviewShare

    Binding { target: Theme; property: "mode"; value: root.themeMode }
    Binding { target: Theme; property: "desktopDark"; value: DesktopSettings.dark }
    Binding { target: Theme; property: "reduceMotion"; value: root.reduceMotion }
    Binding { target: Texts; property: "tables"; value: TextTables }
    Binding {
        target: Texts
        property: "locale"
        value: root.viewModel && root.viewModel.localeIdentifier ? root.viewModel.localeIdentifier : "en"
    }

    // The body scrolls as a whole only when the window is shorter than the content (a screen
    // too short even for the compact head); otherwise it is a plain container.
    Flickable {
        id: body
        objectName: "panelBody"
        anchors.fill: parent
        contentWidth: width
        contentHeight: root.implicitHeight
        interactive: contentHeight > height + 1
        clip: interactive
        boundsBehavior: Flickable.StopAtBounds
        onInteractiveChanged: if (!interactive) contentY = 0
        onContentYChanged: TooltipCenter.dismiss()
        ScrollBar.vertical: ScrollBar {
            objectName: "panelScrollBar"
            policy: body.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        CleanupHomeView {
            id: content
            objectName: "cleanupHomeView"
            x: 16
            y: 16
            width: root.width - 32
            viewModel: root.viewModel
            layoutState: root.layoutState
            reduceMotion: root.reduceMotion
        }
    }
}
