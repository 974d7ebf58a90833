#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// One of the panel's own symbol drawings (resources/icons/<name>.svg), painted in a colour
// token: the drawings use "currentColor", which is replaced by `color` before rendering.
class SymbolImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // False when no drawing has that name.
    Q_PROPERTY(bool valid READ isValid NOTIFY nameChanged)

public:
    explicit SymbolImage(QQuickItem *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool isValid() const { return !m_source.isEmpty(); }

    void paint(QPainter *painter) override;

    // The drawing's SVG text, empty when there is none.
    static QByteArray drawing(const QString &name);

signals:
    void nameChanged();
    void colorChanged();

private:
    QString m_name;
    QColor m_color = Qt::black;
    QByteArray m_source;
};
