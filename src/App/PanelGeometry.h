#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

// Where the panel goes and how tall it may be: pure functions of the tray icon's rectangle and
// the screens, in Qt's screen coordinates (y grows downwards).
namespace PanelGeometry {

inline constexpr qreal panelWidth = 360;
// Between the icon and the panel, and between the panel and the screen's usable area.
inline constexpr qreal gap = 8;
inline constexpr qreal normalReviewHeight = 640;
inline constexpr qreal tolerance = 1;

struct ScreenArea
{
    QRectF geometry;  // the whole screen
    QRectF available; // without the desktop's panels
};

// The screen edge the icon sits at; the panel opens away from it.
enum class Edge { top, bottom, left, right };

// The screen that holds the icon's centre, else the one nearest to it; absent without screens.
std::optional<ScreenArea> screenFor(const QRectF &icon, const std::vector<ScreenArea> &screens);

// The edge whose bar holds the icon: the side of the usable area the icon lies beyond, else
// (no bar reserved) top or bottom when the icon sits near one, else the nearest edge. Bars
// along the top and the bottom are the common case, so a corner counts as top or bottom.
Edge edgeFor(const QRectF &icon, const ScreenArea &screen);

// The height the panel may take: from the icon to the far side of the usable area, keeping
// `gap` to the icon and to the area's edge. Absent without a screen.
std::optional<qreal> availableHeight(const QRectF &icon, const std::optional<ScreenArea> &screen);

// The panel's top-left corner: centred on the icon, opening away from its edge, and kept
// `gap` inside the usable area (without a screen, an empty area at the origin).
QPointF placement(const QRectF &icon, const QSizeF &panel, const std::optional<ScreenArea> &screen);

// Without a tray the panel is a window of its own, and the desktop puts a frame (title bar,
// borders) around it. Until the window is first on screen its frame is not known: this one
// stands in, about what common window managers draw.
inline const QMarginsF assumedWindowFrame{4, 32, 4, 4};

// The content height such a window may take: the usable area less the frame and `gap` above
// and below. Absent without a screen.
std::optional<qreal> windowAvailableHeight(const QMarginsF &frame, const std::optional<ScreenArea> &screen);

// Where that window's frame's top-left corner goes: where it is now (absent before its first
// showing: centred, `gap` below the usable area's top), moved just as far as needed to keep the
// whole frame `gap` inside the usable area. On an area too small, the top-left stays inside.
QPointF windowFramePosition(const QSizeF &content, const QMarginsF &frame, const std::optional<QPointF> &current,
                            const std::optional<ScreenArea> &screen);

// True when the space seen now differs from the last pass's by more than the tolerance: the
// screen or the icon moved, and the review list starts again at its normal height.
bool availableHeightChanged(std::optional<qreal> last, std::optional<qreal> now);

// The panel's content as laid out now.
struct ContentMeasure
{
    qreal height = 0;
    // The part of `height` the review list's cap governs, counted as under the full head (the
    // review card less what a compact head gives it); absent without a review.
    std::optional<qreal> reviewShare;
};

// One sizing pass. The review list's cap is the room the space leaves it beside everything
// else, up to the normal height: worked out afresh from each measure, never from the last
// cap, so that the list grows back as readily as it shrinks and the panel is as tall as its
// content up to the space. The list gets what remains however little, so that the review's
// header and actions stay on any screen (the card keeps its header however low the cap goes).
struct SizingStep
{
    enum class Action { none, setReviewLimit, resize };
    Action action = Action::none;
    qreal reviewLimit = 0; // with setReviewLimit: the review list's new cap (the screens lay out again)
    qreal height = 0;      // with resize: the panel's content height
};
SizingStep fitStep(const ContentMeasure &content, std::optional<qreal> available, qreal reviewLimit);

} // namespace PanelGeometry
