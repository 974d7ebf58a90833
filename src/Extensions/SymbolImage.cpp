#include "Extensions/SymbolImage.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QSvgRenderer>
#include <QQuickWindow>
#include <QtMath>

SymbolImage::SymbolImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

QByteArray SymbolImage::drawing(const QString &name)
{
    static QHash<QString, QByteArray> cache;
    const auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return *found;
    QByteArray text;
    // Names are symbol names ("checkmark.circle.fill"); nothing else reaches the resource path.
    if (!name.isEmpty() && !name.contains(u'/')) {
        QFile file(QStringLiteral(":/icons/") + name + QStringLiteral(".svg"));
        if (file.open(QIODevice::ReadOnly))
            text = file.readAll();
    }
    cache.insert(name, text);
    return text;
}

void SymbolImage::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    m_source = drawing(name);
    emit nameChanged();
    update();
}

void SymbolImage::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

namespace {

// The drawings rendered once per symbol, colour and size: a review list paints the same few
// symbols on every row, and parsing the SVG each time was most of a frame's work.
QImage renderedDrawing(const QString &name, const QByteArray &source, QRgb rgb, int side)
{
    // Painted items paint on a window's render thread where the scene graph has one: every
    // window's thread shares this cache.
    static QMutex lock;
    static QHash<QString, QImage> cache;
    const QMutexLocker locked(&lock);
    const QString key = name + u'|' + QString::number(rgb, 16) + u'|' + QString::number(side);
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    QImage image;
    QByteArray text = source;
    text.replace("currentColor", QColor(rgb).name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(text);
    if (renderer.isValid()) {
        image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
    }
    // The set is small (a few symbols in a few theme colours); a bound keeps it so.
    if (cache.size() >= 512)
        cache.clear();
    cache.insert(key, image);
    return image;
}

} // namespace

void SymbolImage::paint(QPainter *painter)
{
    if (m_source.isEmpty() || width() <= 0 || height() <= 0)
        return;
    // Keep the drawing square and centred, whatever box the layout gives it.
    const qreal side = qMin(width(), height());
    const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const int pixels = qMax(1, qCeil(side * scale));
    const QImage image = renderedDrawing(m_name, m_source, m_color.rgb(), pixels);
    if (image.isNull())
        return;
    painter->save();
    painter->setOpacity(painter->opacity() * m_color.alphaF());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF((width() - side) / 2, (height() - side) / 2, side, side), image);
    painter->restore();
}
