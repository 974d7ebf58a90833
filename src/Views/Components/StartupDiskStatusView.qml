import QtQuick
import Purlex

// "Startup disk: 120 GB available" with the drive symbol.
Row {
    id: status
    property var availableDiskBytes: null

    spacing: 5
    SymbolImage {
        name: "externaldrive"
        color: Theme.textSecondary
        width: 12
        height: 12
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        objectName: "startupDiskText"
        textFormat: Text.PlainText
        anchors.verticalCenter: parent.verticalCenter
        text: Texts.format("app.startupDiskHeader", [
            status.availableDiskBytes === null || status.availableDiskBytes === undefined
                ? Texts.text("app.unknownValue") : Texts.bytes(status.availableDiskBytes)])
        font.pixelSize: 10
        font.weight: Font.Medium
        color: Theme.textSecondary
        maximumLineCount: 1
        elide: Text.ElideRight
    }
}
