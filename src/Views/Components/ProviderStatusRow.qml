import QtQuick
import QtQuick.Layouts
import Purlex

// One provider's line on the cleaning screen: its state symbol, title, count and size. A line
// whose provider has rows in the review leads to that group when clicked.
Item {
    id: line

    required property string provider
    required property string title
    required property string outcome
    required property bool isRunning
    required property string detailText
    required property string detailColor
    required property string sizeText
    required property string iconName
    required property string iconColor
    required property string messageText
    required property bool isNavigable
    property bool reduceMotion: false
    property real minimumHeight: 18

    signal activated(string provider)

    objectName: "providerStatus_" + provider
    implicitHeight: Math.max(minimumHeight, content.implicitHeight)
    implicitWidth: content.implicitWidth

    RowLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 7

        Item {
            Layout.preferredWidth: 14
            Layout.preferredHeight: 12
            RunningProviderIcon {
                anchors.centerIn: parent
                visible: line.isRunning
                color: Theme.token(line.iconColor)
                reduceMotion: line.reduceMotion
            }
            SymbolImage {
                anchors.centerIn: parent
                visible: !line.isRunning
                width: 10
                height: 10
                name: line.iconName
                color: Theme.token(line.iconColor)
            }
        }
        Text {
            textFormat: Text.PlainText
            text: line.title
            font.pixelSize: 10
            font.weight: line.isRunning ? Font.Medium : Font.Normal
            color: Theme.textPrimary
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.minimumWidth: 0
        }
        Text {
            objectName: "detailText"
            textFormat: Text.PlainText
            visible: text.length > 0
            text: line.detailText
            font.pixelSize: 9
            color: Theme.textToken(line.detailColor)
        }
        Text {
            textFormat: Text.PlainText
            visible: text.length > 0
            text: line.sizeText
            font.pixelSize: 9
            font.weight: Font.Medium
            color: Theme.textSecondary
        }
    }

    TapHandler {
        enabled: line.isNavigable
        onTapped: line.activated(line.provider)
    }
    PointerCursor { enabled: line.isNavigable }
    HelpTooltip { enabled: !line.isNavigable; text: line.isNavigable ? "" : Texts.drawn(line.messageText) }
}
