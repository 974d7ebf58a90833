pragma Singleton
import QtQuick

// The colour tokens of every screen. The panel root sets `mode` from the theme choice and
// `desktopDark` from the desktop; "system" follows the desktop's colour scheme.
QtObject {
    id: theme

    property string mode: "system"
    // The desktop's own scheme, which the panel root follows for "system".
    property bool desktopDark: false
    readonly property bool dark: mode === "dark" || (mode !== "light" && desktopDark)
    // The desktop asks for less motion: every animation is skipped (the panel root sets it).
    property bool reduceMotion: false

    // The adaptive label colours of the scheme.
    readonly property color primary: dark ? Qt.rgba(1, 1, 1, 0.85) : Qt.rgba(0, 0, 0, 0.85)
    readonly property color secondary: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)
    // The plain surface a bubble or a window draws on.
    readonly property color windowBackground: dark ? "#323232" : "#ececec"

    readonly property color brand: Qt.rgba(0.247, 0.655, 0.588, 1)
    readonly property color accent: brand
    readonly property color auxiliary: Qt.rgba(0.91, 0.851, 0.71, 1)
    // Text in the auxiliary tone. The token is for icons and fills: as text it reads at 1.2:1 on
    // the light panel. A darker shade of the same hue reads at 4.7:1 even on #e4e4e4, darker
    // than any light background it meets (6:1 on white); on the dark panel the token itself
    // reads at 7.6:1 or better.
    readonly property color auxiliaryText: dark ? auxiliary : Qt.rgba(121 / 255, 96 / 255, 37 / 255, 1)
    readonly property color panelTint: withOpacity(primary, 0.05)
    readonly property color lightCardBackground: "white"
    readonly property color lightCardBorder: withOpacity(primary, 0.2)
    readonly property color subtlePanelBorder: withOpacity(primary, 0.07)
    readonly property color textPrimary: primary
    readonly property color textSecondary: secondary
    readonly property color disabled: withOpacity(textSecondary, 0.35)
    readonly property color panelBorder: withOpacity(textPrimary, 0.1)
    readonly property color inProgress: brand
    readonly property color success: brand
    readonly property color failure: Qt.rgba(0.651, 0.361, 0.345, 1)
    readonly property color primaryAction: brand
    readonly property color primaryActionForeground: "white"

    // The same colour for both schemes; kept as functions so a scheme could differ later.
    function actionForeground(isDark) { return primaryActionForeground }
    function actionBackground(isDark) { return primaryAction }

    // A half-point line, drawn as one whole pixel at half strength: the same ink, and the
    // software renderer drops the right and bottom edges of a border thinner than a pixel.
    readonly property real hairlineWidth: 1
    function hairline(c) { return withOpacity(c, 0.5) }

    // A colour with its opacity multiplied.
    function withOpacity(c, opacity) { return Qt.rgba(c.r, c.g, c.b, c.a * opacity) }

    // The colour of a token named by the view model, for text: every token reads as text
    // except auxiliary, which gives its text shade.
    function textToken(name) { return name === "auxiliary" ? auxiliaryText : token(name) }

    // The colour of a token named by the view model ("accent", "textSecondary", ...).
    function token(name) {
        switch (name) {
        case "brand": return brand
        case "accent": return accent
        case "auxiliary": return auxiliary
        case "textPrimary": return textPrimary
        case "disabled": return disabled
        case "inProgress": return inProgress
        case "success": return success
        case "failure": return failure
        default: return textSecondary
        }
    }
}
