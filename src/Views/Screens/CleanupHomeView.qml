import QtQuick
import QtQuick.Layouts
import Purlex

// The free space of the startup disk over the idle screen, or over the cleaning screen in
// every other state.
ColumnLayout {
    id: home
    property var viewModel
    property var layoutState
    property bool reduceMotion: false

    readonly property bool isIdle: viewModel ? viewModel.appStateName === "idle" : true
    // See CleaningView.reviewShare.
    readonly property real reviewShare: screen.item && screen.item.reviewShare !== undefined ? screen.item.reviewShare : NaN

    spacing: 22

    StartupDiskStatusView {
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: home.width
        availableDiskBytes: home.viewModel ? home.viewModel.availableDiskBytes : null
    }

    Loader {
        id: screen
        objectName: "screenLoader"
        Layout.fillWidth: true
        sourceComponent: home.isIdle ? idleScreen : cleaningScreen
    }

    Component {
        id: idleScreen
        IdleView {
            objectName: "idleView"
            viewModel: home.viewModel
            reduceMotion: home.reduceMotion
        }
    }
    Component {
        id: cleaningScreen
        CleaningView {
            objectName: "cleaningView"
            viewModel: home.viewModel
            layoutState: home.layoutState
            reduceMotion: home.reduceMotion
        }
    }
}
