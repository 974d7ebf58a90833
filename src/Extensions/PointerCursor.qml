import QtQuick

// The pointing hand over an enabled control. A disabled control gets no hover, so the arrow
// returns at once when the control turns disabled or goes away.
HoverHandler {
    cursorShape: Qt.PointingHandCursor
}
