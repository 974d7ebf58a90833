import QtQuick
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

    Binding { target: Theme; property: "mode"; value: root.themeMode }
    Binding { target: Theme; property: "desktopDark"; value: DesktopSettings.dark }
    Binding { target: Theme; property: "reduceMotion"; value: root.reduceMotion }
    Binding { target: Texts; property: "tables"; value: TextTables }
    Binding {
        target: Texts
        property: "locale"
        value: root.viewModel && root.viewModel.localeIdentifier ? root.viewModel.localeIdentifier : "en"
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
