pragma Singleton
import QtQuick

// The one tooltip request of the review list: the source under the pointer publishes here and
// the list's overlay draws the bubble. A new hover replaces the request; leaving withdraws it.
QtObject {
    // null, or {id, text, source (Item), pointerX (in the source's coordinates)}.
    property var anchor: null
    property int nextId: 1

    function publish(source, text, pointerX) {
        anchor = { id: nextId++, text: text, source: source, pointerX: pointerX }
    }
    function withdraw(source) {
        if (anchor && anchor.source === source)
            anchor = null
    }
    // The source moved under the bubble: it stays away until the pointer enters again.
    function dismiss() {
        if (anchor)
            anchor = null
    }
}
