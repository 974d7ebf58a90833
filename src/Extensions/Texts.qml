pragma Singleton
import QtQuick

// Every visible text of the screens. The panel root sets `locale` and hands in the string
// tables; each function reads both, so every binding that shows a text is evaluated again
// when the language changes.
QtObject {
    property string locale: "en"
    property QtObject tables: null

    function text(key) { return tables ? tables.resolve(key, locale) : "" }
    function format(key, args) { return tables ? tables.format(key, locale, args) : "" }
    function bytes(count) { return tables ? tables.byteCount(count, locale) : "" }
    function itemCount(count) { return tables ? tables.itemCount(count, locale) : "" }
    function scannedItems(count) { return tables ? tables.scannedItems(count, locale) : "" }
    function message(value) { return tables ? tables.message(value, locale) : "" }
    // A text from outside (a name, a path, a message holding one) as it is drawn.
    function drawn(shown) { return tables ? tables.drawn(shown) : shown }
    // A path as it is drawn: its folder names read from the root to the leaf, left to right.
    function drawnPath(shown) { return tables ? tables.drawnPath(shown) : shown }
    function pathFont(pixelSize) { return tables ? tables.pathFont(pixelSize) : Qt.font({ family: "monospace", pixelSize: pixelSize }) }
    // `date` is a JavaScript Date; the result reads like "3 days ago".
    function relativeTime(date, reference) {
        return tables ? tables.relativeTime(secondsSince2001(date), secondsSince2001(reference), locale) : ""
    }
    function secondsSince2001(date) { return date.getTime() / 1000 - 978307200 }
}
