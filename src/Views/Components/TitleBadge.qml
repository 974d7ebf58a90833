import QtQuick
import Purlex

// The small capsule after a row's name: "In use", or how long ago the item was used or added.
Rectangle {
    id: badge
    property string label
    property string explanation
    property bool tooltipsEnabled: true

    implicitWidth: text.implicitWidth + 10
    implicitHeight: text.implicitHeight + 2
    radius: height / 2
    color: Theme.panelTint

    Text {
        id: text
        objectName: "badgeText"
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: badge.label
        font.pixelSize: 9
        font.weight: Font.Medium
        color: Theme.textSecondary
    }
    TooltipSource { text: badge.explanation; active: badge.tooltipsEnabled }
}
