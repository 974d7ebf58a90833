import QtQuick
import Purlex

// The bubble: the full text, wrapped, on the window colour with a faint shadow.
Item {
    id: bubble
    property string text
    property real maximumWidth: 300

    implicitWidth: Math.min(maximumWidth, metrics.advanceWidth + 14 + 1)
    implicitHeight: label.implicitHeight + 6

    TextMetrics { id: metrics; font: label.font; text: bubble.text }

    Rectangle {
        x: 0; y: 1
        width: parent.width; height: parent.height
        radius: 5
        color: Qt.rgba(0, 0, 0, 0.18)
    }
    Rectangle {
        anchors.fill: parent
        radius: 5
        color: Theme.windowBackground
        Rectangle {
            anchors.fill: parent
            radius: 5
            color: Theme.withOpacity(Theme.primary, 0.07)
        }
    }
    Text {
        id: label
        objectName: "tooltipText"
        textFormat: Text.PlainText
        // Marks stacked above or below a line stay inside the bubble.
        clip: true
        x: 7; y: 3
        width: bubble.width - 14
        text: bubble.text
        font.pixelSize: 10
        color: Theme.textPrimary
        wrapMode: Text.Wrap
    }
}
