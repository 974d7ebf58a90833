import QtQuick
import Purlex

// A target's path in small monospaced type, cut at the tail or in the middle.
TooltipText {
    property string path
    property int truncationMode: Text.ElideMiddle

    text: Texts.drawnPath(path)
    elide: truncationMode
    font: Texts.pathFont(9)
    color: Theme.textSecondary
}
