#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// Whether the desktop asks for dark colours. Qt 6.4 has no colour-scheme interface: the
// application palette's window colour tells, and a palette change is followed at once.
class DesktopColorScheme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark NOTIFY changed)

public:
    explicit DesktopColorScheme(QObject *parent = nullptr);
    bool isDark() const { return m_dark; }

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    bool m_dark = false;
};
