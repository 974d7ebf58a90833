#pragma once

#include "App/IncubationSlices.h"
#include "App/PanelGeometry.h"

#include <QQuickView>

// The panel's window. Under a tray icon it is frameless, on top, kept out of the task bar and
// transparent around its rounded surface. Without a tray it is a small ordinary window.
class PanelWindow : public QQuickView
{
    Q_OBJECT

public:
    explicit PanelWindow(bool framed, QWindow *parent = nullptr);

    bool isFramed() const { return m_framed; }
    // The surface's content as laid out now (nothing before the surface is loaded).
    PanelGeometry::ContentMeasure contentMeasure() const;

signals:
    // The window lost the focus: a click went elsewhere.
    void deactivated();
    // The framed window's close button.
    void closeRequested();
    // A right click on the framed window, which has no tray icon to carry the menu.
    void contextMenuRequested(const QPoint &globalPosition);
    // The menu's Quit key, pressed while the panel has the focus.
    void quitRequested();

protected:
    bool event(QEvent *event) override;

private:
    bool m_framed;
    IncubationSlices m_incubation;
};
