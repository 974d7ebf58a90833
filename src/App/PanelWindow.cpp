/*
 * Sets up the panel's window in one of two forms, turns window events into signals and measures
 * the loaded surface. The form is fixed at construction; `m_framed` then decides whether a close
 * or a right click is taken here or passed on to QQuickView. The window acts on none of its
 * signals itself, so closing, quitting and the menu are up to whoever connects to them.
 */
#include "App/PanelWindow.h"

#include "Extensions/ResourceOnlyNetworkAccess.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QQuickItem>

#include <cmath>

PanelWindow::PanelWindow(bool framed, QWindow *parent)
    : QQuickView(parent)
    , m_framed(framed)
{
    ResourceOnlyNetworkAccessFactory::install(*engine());
    engine()->setIncubationController(&m_incubation);
    setTitle(QStringLiteral("Purlex"));
    setResizeMode(QQuickView::SizeRootObjectToView);
    if (framed) {
        setFlags(Qt::Window);
        setColor(QColor(0, 0, 0, 0));
    } else {
        setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
        QSurfaceFormat surface = format();
        surface.setAlphaBufferSize(8);
        setFormat(surface);
        setColor(Qt::transparent);
    }
}

bool PanelWindow::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusOut:
        // isActive() stays true while a window in the same transient chain has the focus, so
        // moving into such a window is not reported.
        if (!isActive())
            emit deactivated();
        break;
    case QEvent::Close:
        // Returning early keeps QWindow's own close handling, which would destroy the native
        // window, from running.
        if (m_framed) {
            emit closeRequested();
            return true;
        }
        break;
    case QEvent::KeyPress: {
        // Before the screens see it: the key belongs to the program, not to a control.
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Q && (key->modifiers() & Qt::ControlModifier)) {
            emit quitRequested();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress:
        if (m_framed && static_cast<QMouseEvent *>(event)->button() == Qt::RightButton) {
            emit contextMenuRequested(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
            return true;
        }
        break;
    default:
        break;
    }
    return QQuickView::event(event);
}

// Reads the implicit height because SizeRootObjectToView makes the real one follow the window. A
// missing or NaN `reviewShare` counts as no review.
PanelGeometry::ContentMeasure PanelWindow::contentMeasure() const
{
    const QQuickItem *surface = rootObject();
    if (!surface)
        return {};
    const QVariant share = surface->property("reviewShare");
    if (!share.isValid() || std::isnan(share.toReal()))
        return {surface->implicitHeight(), std::nullopt};
    return {surface->implicitHeight(), share.toReal()};
}
