#include "Extensions/DesktopColorScheme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

DesktopColorScheme::DesktopColorScheme(QObject *parent)
    : QObject(parent)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
    refresh();
}

bool DesktopColorScheme::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        refresh();
    return QObject::eventFilter(watched, event);
}

void DesktopColorScheme::refresh()
{
    const bool dark = QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit changed();
}
