import QtQuick
import Purlex

// The one-line prompt under the round button.
Text {
    textFormat: Text.PlainText
    topPadding: 1
    font.pixelSize: 9
    color: Theme.textSecondary
    maximumLineCount: 1
    elide: Text.ElideRight
    horizontalAlignment: Text.AlignHCenter
}
