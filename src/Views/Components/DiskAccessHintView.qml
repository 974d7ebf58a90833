import QtQuick
import QtQuick.Layouts
import Purlex

// The card asking for Full Disk Access, with a button to the privacy settings.
SubtleGlassPanel {
    id: hint
    property var viewModel

    cornerRadius: 8
    implicitHeight: row.implicitHeight + 16

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 9
        anchors.rightMargin: 9
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 8

        SymbolImage {
            name: "lock.shield"
            color: Theme.accent
            Layout.preferredWidth: 22
            Layout.preferredHeight: 16
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: Texts.text("idle.fullDiskAccessRecommended")
                font.pixelSize: 10
                font.weight: Font.Medium
                color: Theme.textPrimary
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: Texts.text("idle.moreCompleteScanResults")
                font.pixelSize: 9
                color: Theme.textSecondary
                maximumLineCount: 1
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 7
                elide: Text.ElideRight
            }
        }
        Item { Layout.preferredWidth: 4 }
        Text {
            id: openSettings
            objectName: "openSettingsButton"
            textFormat: Text.PlainText
            text: Texts.text("idle.openSettings")
            font.pixelSize: 9
            font.weight: Font.Medium
            color: Theme.accent
            Layout.preferredHeight: 24
            verticalAlignment: Text.AlignVCenter
            TapHandler { onTapped: hint.viewModel.openFullDiskAccessSettings() }
            PointerCursor {}
        }
    }
}
