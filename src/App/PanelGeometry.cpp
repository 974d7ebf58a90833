/*
 * Computes where the panel or window goes and how tall it may be, from rectangles passed in and
 * without keeping any state. For a tray icon, screenFor() picks the screen and edgeFor() the side
 * the icon sits on; availableHeight() and placement() both rely on that side, so size and position
 * agree. The window functions do the same for a framed window without an icon. fitStep() then
 * turns a content measurement into a single sizing step.
 */
#include "App/PanelGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace PanelGeometry {

namespace {

// The squared distance, zero inside the rectangle; it serves only for comparison, so no root is
// taken. A point 3 left of and 4 above a corner gives 25.
qreal distanceToRect(const QPointF &point, const QRectF &rect)
{
    const qreal dx = std::max({rect.left() - point.x(), 0.0, point.x() - rect.right()});
    const qreal dy = std::max({rect.top() - point.y(), 0.0, point.y() - rect.bottom()});
    return dx * dx + dy * dy;
}

QRectF usableArea(const std::optional<ScreenArea> &screen)
{
    return screen ? screen->available : QRectF();
}

} // namespace

// A screen containing the icon's centre wins at once, otherwise the nearest one, the earlier on a
// tie. The result is empty when the list is.
std::optional<ScreenArea> screenFor(const QRectF &icon, const std::vector<ScreenArea> &screens)
{
    const QPointF centre = icon.center();
    const ScreenArea *best = nullptr;
    qreal bestDistance = std::numeric_limits<qreal>::max();
    for (const ScreenArea &screen : screens) {
        if (screen.geometry.contains(centre))
            return screen;
        const qreal distance = distanceToRect(centre, screen.geometry);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &screen;
        }
    }
    if (!best)
        return std::nullopt;
    return *best;
}

Edge edgeFor(const QRectF &icon, const ScreenArea &screen)
{
    const QPointF c = icon.center();
    const QRectF v = screen.available;
    // A centre outside the available area lies in a reserved strip, which names the edge directly.
    // Top and bottom are tested first and so win in the corners.
    if (!v.isEmpty() && !v.contains(c)) {
        if (c.y() < v.top())
            return Edge::top;
        if (c.y() > v.bottom())
            return Edge::bottom;
        return c.x() < v.left() ? Edge::left : Edge::right;
    }
    const QRectF g = screen.geometry;
    const qreal top = c.y() - g.top();
    const qreal bottom = g.bottom() - c.y();
    const qreal left = c.x() - g.left();
    const qreal right = g.right() - c.x();
    const qreal vertical = std::min(top, bottom);
    // Being near the top or bottom outweighs being nearer a side: an icon 20 high, centred 40
    // below the top and 10 from the left, still counts as top.
    const qreal nearBar = std::max<qreal>(48, 2 * icon.height());
    if (vertical <= nearBar || vertical <= std::min(left, right))
        return top <= bottom ? Edge::top : Edge::bottom;
    return left <= right ? Edge::left : Edge::right;
}

// Empty means no screen is known, while 0 means there is no room. Two gaps are taken off, one at
// each end of the panel; beside a left or right edge the panel may slide along the icon, so the
// full height counts.
std::optional<qreal> availableHeight(const QRectF &icon, const std::optional<ScreenArea> &screen)
{
    if (!screen)
        return std::nullopt;
    const QRectF v = screen->available;
    qreal space = 0;
    switch (edgeFor(icon, *screen)) {
    case Edge::top:
        space = v.bottom() - icon.bottom() - 2 * gap;
        break;
    case Edge::bottom:
        space = icon.top() - v.top() - 2 * gap;
        break;
    case Edge::left:
    case Edge::right:
        space = v.height() - 2 * gap;
        break;
    }
    return std::max<qreal>(0, space);
}

QPointF placement(const QRectF &icon, const QSizeF &panel, const std::optional<ScreenArea> &screen)
{
    const QRectF v = usableArea(screen);
    const qreal w = panel.width();
    const qreal h = panel.height();
    const Edge edge = screen ? edgeFor(icon, *screen) : Edge::top;
    qreal x = 0;
    qreal y = 0;
    if (edge == Edge::top || edge == Edge::bottom) {
        // The right-hand limit comes last: on a screen narrower than the panel, its right
        // edge stays visible.
        x = icon.center().x() - w / 2;
        x = std::max(x, v.left() + gap);
        x = std::min(x, v.right() - w - gap);
        if (edge == Edge::top) {
            y = icon.bottom() + gap;
            // A panel too tall for the space moves up over the icon to keep its bottom edge
            // visible.
            y = std::min(y, v.bottom() - h - gap);
        } else {
            y = icon.top() - gap - h;
            y = std::max(y, v.top() + gap);
        }
    } else {
        x = edge == Edge::left ? icon.right() + gap : icon.left() - gap - w;
        x = std::max(x, v.left() + gap);
        x = std::min(x, v.right() - w - gap);
        y = icon.top();
        y = std::min(y, v.bottom() - h - gap);
        // The top limit comes last, so a panel that is too tall keeps its top edge in view.
        y = std::max(y, v.top() + gap);
    }
    return {x, y};
}

std::optional<qreal> windowAvailableHeight(const QMarginsF &frame, const std::optional<ScreenArea> &screen)
{
    if (!screen)
        return std::nullopt;
    // The result is for the content alone: 800 available with a frame of 30 above and 5 below
    // leaves 765, less two gaps.
    return std::max<qreal>(0, screen->available.height() - frame.top() - frame.bottom() - 2 * gap);
}

// Returns the corner of the frame, not of the content. A current position is changed only as far
// as the limits demand; without one the window starts centred near the top.
QPointF windowFramePosition(const QSizeF &content, const QMarginsF &frame, const std::optional<QPointF> &current,
                            const std::optional<ScreenArea> &screen)
{
    const QRectF v = usableArea(screen);
    const qreal w = content.width() + frame.left() + frame.right();
    const qreal h = content.height() + frame.top() + frame.bottom();
    QPointF at = current.value_or(QPointF(v.center().x() - w / 2, v.top() + gap));
    // The far limits first: on a small area the near ones win, and the title bar stays reachable.
    at.setX(std::max(std::min(at.x(), v.right() - w - gap), v.left() + gap));
    at.setY(std::max(std::min(at.y(), v.bottom() - h - gap), v.top() + gap));
    return at;
}

bool availableHeightChanged(std::optional<qreal> last, std::optional<qreal> now)
{
    // A height that is missing on either side is not reported as a change.
    return last && now && std::abs(*last - *now) > tolerance;
}

SizingStep fitStep(const ContentMeasure &content, std::optional<qreal> available, qreal reviewLimit)
{
    if (content.height <= 0)
        return {};
    qreal limit = normalReviewHeight;
    if (available && content.reviewShare) {
        // No floor of its own: a list held at a fixed height would push the actions off a
        // short screen, and the review could not be left.
        const qreal besideReview = content.height - *content.reviewShare;
        // With 600 available and content of 700, of which the review takes 300, the rest needs 400
        // and the review may have 200, if the normal height allows that much.
        limit = std::clamp(*available - besideReview, qreal(0), normalReviewHeight);
    }
    // The limit is settled before the panel is resized, because a new limit makes the measured
    // content height out of date; the resize needs a later call with a fresh measurement.
    if (std::abs(limit - reviewLimit) > tolerance)
        return {SizingStep::Action::setReviewLimit, limit, 0};
    return {SizingStep::Action::resize, reviewLimit, available ? std::min(*available, content.height) : content.height};
}

} // namespace PanelGeometry
