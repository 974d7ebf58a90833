/*
 * Paints the tray pictures and the application mark with QPainter, working in fractions of the
 * requested size so that one set of coordinates serves them all. Each image starts as a
 * transparent square, receives the leaf or the arrows, and is returned by value; the icon
 * functions collect one such image per tray size. Nothing is cached or shared between calls: the
 * turning state is just the angle, which the caller keeps and advances with nextAngle().
 */
#include "App/StatusIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace StatusIcons {

namespace {

// One green for every tray: mid-tone, with a light rim, so it reads on light and dark bars.
const QColor leafFill(0x3f, 0xb9, 0x6b);
const QColor leafRim(0xf4, 0xfb, 0xf6);
const QColor veinColour(0x1d, 0x6b, 0x3c);

// Each size is drawn on its own, not scaled from a larger one, so the minimum line widths below
// can take effect in the small icons.
constexpr int traySizes[] = {16, 22, 24, 32, 48, 64};

QImage blank(int size)
{
    // A new QImage holds uninitialised pixels, so the fill is needed before anything is painted on
    // it.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A leaf in a unit square, its tip at the top right and its stem at the bottom left.
void drawLeaf(QPainter &painter, qreal s)
{
    // Two curves form the blade: one from the stem end up the left side to the tip, the other back
    // down the right side.
    QPainterPath blade;
    blade.moveTo(0.18 * s, 0.82 * s);
    blade.cubicTo(0.10 * s, 0.42 * s, 0.40 * s, 0.12 * s, 0.88 * s, 0.12 * s);
    blade.cubicTo(0.88 * s, 0.60 * s, 0.58 * s, 0.90 * s, 0.18 * s, 0.82 * s);
    blade.closeSubpath();

    // The rim is 4 pixels wide at size 64 and 1 at size 16; the floor keeps it from getting
    // thinner below that.
    painter.setPen(QPen(leafRim, std::max<qreal>(1.0, s / 16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(leafFill);
    painter.drawPath(blade);

    QPainterPath vein;
    // Starts outside the blade, whose lower corner is at 0.18, 0.82, so the first stretch of the
    // vein shows as the stem.
    vein.moveTo(0.10 * s, 0.90 * s);
    vein.quadTo(0.42 * s, 0.56 * s, 0.78 * s, 0.22 * s);
    painter.setPen(QPen(veinColour, std::max<qreal>(1.0, s / 14), Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(vein);
}

// Two arcs chasing each other round, each ending in an arrowhead.
void drawArrows(QPainter &painter, qreal s)
{
    const qreal width = std::max<qreal>(1.5, s / 9);
    const QRectF ring(0.2 * s, 0.2 * s, 0.6 * s, 0.6 * s);
    const qreal radius = ring.width() / 2;
    const QPointF centre = ring.center();
    for (int half = 0; half < 2; ++half) {
        // The arcs run from 20 to 150 and from 200 to 330 degrees, leaving two gaps of 50 degrees
        // for the arrowheads.
        const qreal start = half * 180 + 20; // degrees, anticlockwise from three o'clock
        const qreal span = 130;
        // The wider light stroke goes first; the green one on top leaves 0.75 pixels of it showing
        // on either side. drawArc() counts in sixteenths of a degree.
        painter.setPen(QPen(leafRim, width + 1.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(ring, int(start * 16), int(span * 16));
        painter.setPen(QPen(leafFill, width, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(ring, int(start * 16), int(span * 16));

        const qreal end = qDegreesToRadians(start + span);
        const QPointF tip(centre.x() + radius * std::cos(end), centre.y() - radius * std::sin(end));
        // The tangent of an anticlockwise arc in screen coordinates.
        const QPointF along(-std::sin(end), -std::cos(end));
        // Points outwards from the centre, at right angles to `along`. At 150 degrees `along` is
        // about (-0.5, 0.87), left and down, and `across` about (-0.87, -0.5), left and up.
        const QPointF across(std::cos(end), -std::sin(end));
        const qreal head = s * 0.16;
        QPolygonF arrow;
        // The point lies `head` beyond the arc's end; `tip` is the middle of the triangle's base.
        // At size 64 the head is 10.24 long and its base about 16.4 wide.
        arrow << tip + along * head << tip + across * head * 0.8 << tip - across * head * 0.8;
        painter.setPen(QPen(leafRim, 1));
        painter.setBrush(leafFill);
        painter.drawPolygon(arrow);
        painter.setBrush(Qt::NoBrush);
    }
}

} // namespace

int nextAngle(int angle)
{
    angle += degreesPerTick;
    // One subtraction is enough as long as the angle passed in is below 360.
    if (angle >= 360)
        angle -= 360;
    return angle;
}

QImage leaf(int size)
{
    QImage image = blank(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawLeaf(painter, size);
    return image;
}

QIcon normalIcon()
{
    QIcon icon;
    for (int size : traySizes)
        icon.addPixmap(QPixmap::fromImage(leaf(size)));
    return icon;
}

QImage busyFrame(int angle, int size)
{
    QImage image = blank(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moves the origin to the centre and back so that the arrows turn in place and not about the
    // top-left corner.
    painter.translate(size / 2.0, size / 2.0);
    painter.rotate(-angle); // anticlockwise on screen
    painter.translate(-size / 2.0, -size / 2.0);
    drawArrows(painter, size);
    return image;
}

QIcon busyIcon(int angle)
{
    QIcon icon;
    for (int size : traySizes)
        icon.addPixmap(QPixmap::fromImage(busyFrame(angle, size)));
    return icon;
}

QImage applicationMark(int size)
{
    QImage image = blank(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QLinearGradient background(0, 0, 0, s);
    background.setColorAt(0, QColor(0x2f, 0x8f, 0x5b));
    background.setColorAt(1, QColor(0x1c, 0x5e, 0x3b));
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(0.04 * s, 0.04 * s, 0.92 * s, 0.92 * s), 0.22 * s, 0.22 * s);
    // The leaf spans 0.18 to 0.82 of the square, so it sits centred. Passing the reduced size also
    // thins its lines: at 64 the rim is 2.56 wide instead of 4.
    painter.translate(0.18 * s, 0.18 * s);
    drawLeaf(painter, 0.64 * s);
    return image;
}

} // namespace StatusIcons
