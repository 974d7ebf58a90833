#include "Extensions/SymbolImage.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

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

void SymbolImage::paint(QPainter *painter)
{
    if (m_source.isEmpty() || width() <= 0 || height() <= 0)
        return;
    QByteArray text = m_source;
    text.replace("currentColor", m_color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(text);
    if (!renderer.isValid())
        return;
    painter->save();
    painter->setOpacity(painter->opacity() * m_color.alphaF());
    // Keep the drawing square and centred, whatever box the layout gives it.
    const qreal side = qMin(width(), height());
    renderer.render(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side));
    painter->restore();
}
