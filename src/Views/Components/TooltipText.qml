import QtQuick

// One line of text that shows its full text in a bubble on hover only when the line is cut
// (truncated, or holding a line break).
Text {
    id: label
    textFormat: Text.PlainText
    property string fullText: text
    property bool tooltipsEnabled: true

    // Any of the line breaks a text can carry.
    readonly property bool hasLineBreak: /[\n\r\u000b\u000c\u0085\u2028\u2029]/.test(text)
    readonly property bool isCut: truncated || hasLineBreak || text !== fullText

    maximumLineCount: 1
    wrapMode: Text.NoWrap
    elide: Text.ElideRight

    TooltipSource {
        text: label.fullText
        active: label.isCut && label.tooltipsEnabled
    }
}
