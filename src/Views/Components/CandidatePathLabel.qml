import QtQuick
import Purlex

// A target's path in small monospaced type, cut at the tail or in the middle.
TooltipText {
    property string path
    property int truncationMode: Text.ElideMiddle

    text: Texts.drawn(path)
    elide: truncationMode
    font.pixelSize: 9
    font.family: "monospace"
    color: Theme.textSecondary
}
