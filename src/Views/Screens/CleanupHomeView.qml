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
    readonly property real reviewShare: cleaning.item && cleaning.visible && cleaning.item.reviewShare !== undefined ? cleaning.item.reviewShare : NaN

    spacing: 22

    StartupDiskStatusView {
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: home.width
        availableDiskBytes: home.viewModel ? home.viewModel.availableDiskBytes : null
    }

    // The cleaning screen is built in the background when a run starts (it is the largest
    // screen, and built at once it held the interface for a frame); the idle screen stays until
    // it is ready, then gives way. Back to idle, the idle screen returns at once.
    Loader {
        id: idle
        objectName: "idleScreenLoader"
        Layout.fillWidth: true
        active: home.isIdle || cleaning.status !== Loader.Ready
        visible: active
        sourceComponent: idleScreen
    }
    Loader {
        id: cleaning
        objectName: "cleaningScreenLoader"
        Layout.fillWidth: true
        active: !home.isIdle
        asynchronous: true
        visible: status === Loader.Ready
        sourceComponent: cleaningScreen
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
