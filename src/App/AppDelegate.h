#pragma once

#include "App/PanelGeometry.h"
#include "App/PanelWindow.h"
#include "Models/LocalizationStore.h"
#include "Services/Update/UpdateCheckService.h"

#include <QIcon>
#include <QMessageBox>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QRectF>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CleanerViewModel;
class DesktopSettings;
class PanelLayoutState;
class QMenu;
class QQuickItem;

// Owns the program's long-lived objects: the view model, the tray icon, the panel, the menu's
// actions and the update check. Lives for the whole process, on the main thread.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // Empty: the application's view model (the engine of the user's home folder).
        std::function<CleanerViewModel *(QObject *parent)> makeViewModel;
        // Absent: ask the desktop whether it has a tray.
        std::optional<bool> trayAvailable;
        // Absent: the live update check.
        std::function<UpdateCheckService(const QString &currentVersion, const QSettings &)> makeUpdateService;
        // Empty: the modal alert; tests answer it themselves.
        std::function<void(const UpdateCheckService::Outcome &)> presentUpdateOutcome;
        // Empty: the session bus's settings portal.
        std::function<DesktopSettings *(QObject *parent)> makeDesktopSettings;
    };

    AppDelegate(QSettings &defaults, Options options, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence, after the single-instance rule has let this copy run.
    void applicationDidFinishLaunching();
    // The application came to the front.
    void applicationDidBecomeActive();

    QString themeMode() const;
    void applyTheme(const QString &themeRawValue);
    void changeTheme(const QString &themeRawValue);
    void changeLanguage(const QString &languageRawValue);

    void togglePanel();
    void showPanel();
    void closePanel();
    void schedulePanelResize();
    void resizePanelToContent();
    void applySurfaceLiftFromDefaults();
    bool isPanelVisible() const;

    // Built anew for every opening; the caller owns it. Shown at `at` by showRightClickMenu().
    QMenu *buildMenu();
    void showRightClickMenu();
    void showAbout();
    void exitApp();
    void checkForUpdates();
    void presentUpdateOutcome(const UpdateCheckService::Outcome &outcome);

    void startIconRotation();
    void stopIconRotation();
    void updateRotatingIcon();

    static QString currentShortVersion();

    // Read access for tests and the look-around harness.
    CleanerViewModel *viewModel() const { return m_viewModel; }
    LocalizationStore &languageStore() { return m_languageStore; }
    PanelWindow *panel() const { return m_panel; }
    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    bool keepsPanelOpenDuringActivity() const { return m_keepsPanelOpenDuringActivity; }
    bool isCheckingForUpdates() const { return m_isCheckingForUpdates; }
    bool isIconRotating() const { return m_iconTimer.isActive(); }
    int angle() const { return m_angle; }
    int appStatePasses() const { return m_appStatePasses; }
    QRectF statusItemRect() const;
    QMessageBox *aboutBox() const { return m_aboutBox; }

signals:
    // After every application of a theme, and after a language change.
    void appearanceChanged();
    // A sizing pass set the panel's height.
    void panelResized();
    // Quit was chosen: sent before anything else is done, for what must be let go first.
    void exiting();

private:
    void setupStatusItem();
    void setupPanel();
    void ensurePanel();
    void observeViewModel();
    void deliverAppState();
    void statusItemActivated(QSystemTrayIcon::ActivationReason reason);
    void panelDeactivated();
    void placePanel();
    void placeWindow();
    QMarginsF windowFrame() const;
    std::optional<PanelGeometry::ScreenArea> windowScreen() const;
    void setPanelContentHeight(qreal height);
    std::optional<qreal> availablePanelHeight() const;
    QQuickItem *surfaceItem() const;
    bool desktopDark() const;

    QSettings &m_defaults;
    Options m_options;
    QPointer<QSystemTrayIcon> m_statusItem;
    QPointer<PanelWindow> m_panel;
    CleanerViewModel *m_viewModel = nullptr; // a child of the delegate
    QTimer m_iconTimer;
    int m_angle = 0;
    bool m_keepsPanelOpenDuringActivity = false;
    bool m_isCheckingForUpdates = false;
    PanelLayoutState *m_panelLayoutState = nullptr;
    std::optional<qreal> m_lastAvailablePanelHeight;
    LocalizationStore m_languageStore;
    bool m_hasTray = false;
    // Where the icon was at the last click, for hosts that report no geometry.
    QRectF m_lastClickRect;
    std::optional<int> m_lastDeliveredState;
    int m_appStatePasses = 0;
    bool m_resizeQueued = false;
    // Without a tray: the window has been placed once, and the frame its size was fitted to.
    bool m_windowPlaced = false;
    QMarginsF m_fittedFrame;
    QPalette m_systemPalette;
    std::vector<QIcon> m_busyFrames;
    QPointer<QMessageBox> m_aboutBox;
    DesktopSettings *m_desktopSettings = nullptr; // a child of the delegate
};
