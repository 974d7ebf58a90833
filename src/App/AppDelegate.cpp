/*
 * Ties the tray icon, the panel window, the menu and the dialogs to one view model, and carries
 * theme and language from the settings to the widgets and the QML surface.
 * applicationDidFinishLaunching() has to run first, as it creates the view model and decides
 * m_hasTray. That flag splits the later behaviour: with a tray the panel is a popup anchored at
 * the icon, without one it is a framed window that stays on screen. View model changes arrive
 * queued, and content changes lead to a queued resize pass that measures, limits the review list
 * if needed, then sizes and places the window.
 */
#include "App/AppDelegate.h"

#include "App/AboutBox.h"
#include "App/PanelGeometry.h"
#include "App/PanelWindow.h"
#include "App/StatusIcons.h"
#include "App/StatusMenu.h"
#include "App/UpdateAlert.h"
#include "Extensions/DesktopSettings.h"
#include "Extensions/PanelLayoutState.h"
#include "Extensions/ThemeMode.h"
#include "ViewModels/CleanerViewModel.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(PurlexPlugin)

namespace {

// A number from the settings. The settings file is text, so "0.3" counts as much as 0.3 does;
// anything that is not wholly a number is ignored.
std::optional<double> storedNumber(const QVariant &value)
{
    // An unset key gives an invalid variant, and the caller then keeps the value it already has.
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    double number = 0;
    // Strings are trimmed and must parse whole: " 0.3 " gives 0.3, "0.3x" gives nothing. Booleans
    // are shut out by name because they convert to double, and true would pass as 1.0. The finite
    // check is needed since "nan" and "inf" parse successfully. What is left is clamped, so 1.7
    // becomes 1.0.
    if (value.typeId() == QMetaType::QString)
        number = value.toString().trimmed().toDouble(&ok);
    else if (value.canConvert<double>() && value.typeId() != QMetaType::Bool)
        number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return std::clamp(number, 0.0, 1.0);
}

// The application's widgets (menu, About, alerts) in the scheme of the theme choice.
bool isDarkPalette(const QPalette &palette)
{
    // Judged by the window background alone: the 0x32 grey used below has a lightness of about 0.2
    // and counts as dark, white has 1.0 and counts as light.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

// `desktopDark`: the desktop's own scheme, which may differ from Qt's palette (a portal that
// prefers dark under a light widget style).
QPalette paletteFor(ThemeMode mode, const QPalette &system, bool desktopDark)
{
    // The desktop's own palette is kept whenever it already agrees with the desktop's scheme,
    // which preserves its accent colours. Only on a disagreement does the system theme turn into a
    // fixed light or dark one.
    if (mode == ThemeMode::system) {
        if (desktopDark == isDarkPalette(system))
            return system;
        mode = desktopDark ? ThemeMode::dark : ThemeMode::light;
    }
    // The style is created just to read its palette and is freed on return. If Fusion is not
    // available, the system palette serves as the base instead.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = fusion ? fusion->standardPalette() : system;
    if (mode == ThemeMode::light)
        return palette;
    const QColor window(0x32, 0x32, 0x32);
    const QColor base(0x26, 0x26, 0x26);
    const QColor text(0xeb, 0xeb, 0xeb);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(0x3f, 0xa7, 0x96));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    palette.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
    palette.setColor(QPalette::Mid, QColor(0x2a, 0x2a, 0x2a));
    palette.setColor(QPalette::Dark, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::Shadow, Qt::black);
    // Must follow the calls above: setColor() without a group writes the active, inactive and
    // disabled colours alike, so an earlier grey would be overwritten and disabled entries would
    // look enabled.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    return palette;
}

} // namespace

// Only stores what it is given and prepares the icon timer, which does not run yet. The settings
// are kept by reference and must outlive this object.
AppDelegate::AppDelegate(QSettings &defaults, Options options, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_options(std::move(options))
    , m_panelLayoutState(new PanelLayoutState(this))
    , m_languageStore(defaults, this)
{
    m_iconTimer.setInterval(StatusIcons::tickMilliseconds);
    connect(&m_iconTimer, &QTimer::timeout, this, &AppDelegate::updateRotatingIcon);
}

// The panel goes first, while the view model and the layout state its QML surface refers to still
// exist: both are children of this object and are destroyed only later, in the QObject base.
AppDelegate::~AppDelegate()
{
    m_iconTimer.stop();
    delete m_panel;
    delete m_statusItem;
}

QString AppDelegate::currentShortVersion()
{
    return QCoreApplication::applicationVersion();
}

// The order matters. The desktop palette is saved before a theme replaces it, the shared settings
// object is set before any screen loads, and the view model exists before the panel that takes it
// as an initial property.
void AppDelegate::applicationDidFinishLaunching()
{
    m_systemPalette = QApplication::palette();
    // The menu, About and the alerts follow the desktop's scheme under the "system" theme, as
    // the panel does: through the same object, which the screens load as their singleton.
    m_desktopSettings = m_options.makeDesktopSettings ? m_options.makeDesktopSettings(this) : new DesktopSettings(this);
    DesktopSettings::setShared(m_desktopSettings);
    connect(m_desktopSettings, &DesktopSettings::changed, this, [this] {
        // A fixed light or dark theme ignores the desktop, so its palette is left alone when the
        // desktop changes.
        if (ThemeMode::fromRawValue(themeMode()) == ThemeMode(ThemeMode::system))
            QApplication::setPalette(paletteFor(ThemeMode::system, m_systemPalette, desktopDark()));
    });
    applyTheme(themeMode());
    applySurfaceLiftFromDefaults();

    m_viewModel = m_options.makeViewModel ? m_options.makeViewModel(this) : new CleanerViewModel(this);
    m_viewModel->setLocaleIdentifier(m_languageStore.locale().identifier);
    // The store re-reads the system's languages when they change while it follows them.
    connect(&m_languageStore, &LocalizationStore::changed, this, [this] {
        if (m_viewModel)
            m_viewModel->setLocaleIdentifier(m_languageStore.locale().identifier);
    });

    // A value in the options overrides the desktop's answer. The choice is made once: a tray that
    // appears or goes later does not turn the popup into a window or back.
    m_hasTray = m_options.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    if (m_hasTray) {
        setupStatusItem();
        // The screens load on the next turn, so that the icon is drawn first; a click that
        // comes earlier builds them at once.
        QMetaObject::invokeMethod(this, [self = QPointer(this)] {
            if (self)
                self->ensurePanel();
        }, Qt::QueuedConnection);
    } else {
        ensurePanel();
    }
    observeViewModel();

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            applicationDidBecomeActive();
    });

    // Without a tray there is no other way in: the panel opens at once, as a window.
    if (!m_hasTray)
        showPanel();
}

void AppDelegate::applicationDidBecomeActive()
{
    if (!m_viewModel)
        return;
    // Both can change while the user is in another program, for instance when disk access is
    // granted in the system's settings, so they are read again on return.
    m_viewModel->refreshDiskAccessStatus();
    m_viewModel->refreshSwapUsage();
}

void AppDelegate::setupStatusItem()
{
    m_statusItem = new QSystemTrayIcon(StatusIcons::normalIcon(), this);
    m_statusItem->setToolTip(QStringLiteral("Purlex"));
    connect(m_statusItem, &QSystemTrayIcon::activated, this, &AppDelegate::statusItemActivated);
    m_statusItem->show();
}

// Context opens the menu and Trigger toggles the panel. Other reasons, such as a double or middle
// click, only update the remembered click position.
void AppDelegate::statusItemActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Some hosts report no geometry: the pointer at the click stands in for the icon.
    const QRect geometry = m_statusItem ? m_statusItem->geometry() : QRect();
    m_lastClickRect = geometry.isValid() && !geometry.isEmpty() ? QRectF(geometry)
                                                                 : QRectF(QPointF(QCursor::pos()), QSizeF(1, 1));
    if (reason == QSystemTrayIcon::Context)
        showRightClickMenu();
    else if (reason == QSystemTrayIcon::Trigger)
        togglePanel();
}

// Prefers the icon's live geometry, as the icon can move between clicks, and falls back to the
// rectangle saved by the last activation. Before any click on a host without geometry, that is
// still the initial value.
QRectF AppDelegate::statusItemRect() const
{
    if (m_statusItem) {
        const QRect geometry = m_statusItem->geometry();
        if (geometry.isValid() && !geometry.isEmpty())
            return geometry;
    }
    return m_lastClickRect;
}

// May be called any number of times. The queued call at launch and an early click both come here,
// and whichever is first builds the panel.
void AppDelegate::ensurePanel()
{
    if (!m_panel)
        setupPanel();
}

void AppDelegate::setupPanel()
{
    m_panel = new PanelWindow(!m_hasTray);
    m_panel->setIcon(QIcon(QPixmap::fromImage(StatusIcons::applicationMark(64))));
    // The initial properties have to be set before setSource(), because loading the source creates
    // the root item and takes them up at that moment.
    m_panel->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue<QObject *>(m_viewModel)},
                                   {QStringLiteral("layoutState"), QVariant::fromValue(m_panelLayoutState)},
                                   {QStringLiteral("themeMode"), themeMode()},
                                   {QStringLiteral("framed"), !m_hasTray},
                                   {QStringLiteral("whiteLiftAlpha"), SurfaceLift::whiteAlpha()},
                                   {QStringLiteral("liftColor"), SurfaceLift::liftColor()}});
    m_panel->setSource(QUrl(QStringLiteral("qrc:/app/PanelSurface.qml")));
    // Stays null if the QML could not be loaded. The window then exists without content, and the
    // resize pass returns early.
    if (QQuickItem *surface = surfaceItem()) {
        connect(surface, &QQuickItem::implicitHeightChanged, this, &AppDelegate::schedulePanelResize);
    }
    connect(m_panel, &QWindow::activeChanged, this, [this] {
        if (m_panel && !m_panel->isActive())
            panelDeactivated();
    });
    connect(m_panel, &PanelWindow::closeRequested, this, &AppDelegate::exitApp);
    if (!m_hasTray) {
        // A window of its own is hidden only when the user minimises it (or the desktop hides it).
        connect(m_panel, &QWindow::visibilityChanged, this, [this](QWindow::Visibility visibility) {
            if (m_viewModel)
                m_viewModel->setCandidatePanelVisible(visibility != QWindow::Hidden && visibility != QWindow::Minimized);
        });
        // The desktop's frame is known once the window is on screen (it moves the window as it
        // frames it): the window is fitted again to the space the frame leaves.
        const auto frameCheck = [this] {
            if (m_panel && m_panel->isVisible() && windowFrame() != m_fittedFrame)
                schedulePanelResize();
        };
        connect(m_panel, &QWindow::xChanged, this, frameCheck);
        connect(m_panel, &QWindow::yChanged, this, frameCheck);
    }
    // The menu is built anew each time so that it shows the current theme, language and update
    // state. popup() returns at once, which is why the menu deletes itself when it closes.
    connect(m_panel, &PanelWindow::contextMenuRequested, this, [this](const QPoint &at) {
        QMenu *menu = buildMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    });
    // The menu's Quit key also works while the panel has the focus.
    connect(m_panel, &PanelWindow::quitRequested, this, &AppDelegate::exitApp);
    resizePanelToContent();
}

QQuickItem *AppDelegate::surfaceItem() const
{
    return m_panel ? m_panel->rootObject() : nullptr;
}

void AppDelegate::observeViewModel()
{
    // Both observations deliver on a later turn of the main loop, and once at once for the
    // value current now.
    connect(m_viewModel, &CleanerViewModel::isCleaningChanged, this, [this] {
        QMetaObject::invokeMethod(this, [self = QPointer(this)] {
            if (self && self->m_viewModel)
                self->m_viewModel->isCleaning() ? self->startIconRotation() : self->stopIconRotation();
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
    connect(m_viewModel, &CleanerViewModel::appStateChanged, this, &AppDelegate::deliverAppState,
            Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, [self = QPointer(this)] {
        if (!self || !self->m_viewModel)
            return;
        self->m_viewModel->isCleaning() ? self->startIconRotation() : self->stopIconRotation();
        self->deliverAppState();
    }, Qt::QueuedConnection);
}

// Several queued signals can arrive after the state has settled. Each reads the current state, so
// the first does the work and the rest stop at the comparison.
void AppDelegate::deliverAppState()
{
    if (!m_viewModel)
        return;
    const int state = int(m_viewModel->appState());
    if (m_lastDeliveredState == state)
        return;
    m_lastDeliveredState = state;
    ++m_appStatePasses;
    // Any state but idle keeps the panel open when it loses focus; panelDeactivated() reads this
    // flag. The height limit is dropped as well, since a limit worked out for the previous state's
    // content need not fit the new one.
    m_keepsPanelOpenDuringActivity = m_viewModel->appState() != CleanerViewModel::AppState::idle;
    m_panelLayoutState->resetCandidateReviewHeight();
    m_lastAvailablePanelHeight.reset();
    schedulePanelResize();
}

bool AppDelegate::desktopDark() const
{
    // The portal's answer, else the palette the desktop gave us at launch: never the palette
    // this program set for a theme of its own.
    const std::optional<bool> portal = m_desktopSettings ? m_desktopSettings->portalDark() : std::nullopt;
    return portal.value_or(isDarkPalette(m_systemPalette));
}

QString AppDelegate::themeMode() const
{
    // A missing, non-string or unknown stored value counts as the system theme. The result is
    // therefore a valid raw value, which callers can pass on unchecked.
    const QVariant stored = m_defaults.value(ThemeMode::settingsKey());
    if (stored.typeId() == QMetaType::QString) {
        if (const auto mode = ThemeMode::fromRawValue(stored.toString()))
            return mode->rawValue();
    }
    return ThemeMode(ThemeMode::system).rawValue();
}

// Applies a theme without storing it, and falls back to system for an unknown name. At launch
// there is no surface yet, so only the widget palette changes; setupPanel() later hands the theme
// over as an initial property.
void AppDelegate::applyTheme(const QString &themeRawValue)
{
    const ThemeMode mode = ThemeMode::fromRawValue(themeRawValue).value_or(ThemeMode::system);
    QApplication::setPalette(paletteFor(mode, m_systemPalette, desktopDark()));
    if (QQuickItem *surface = surfaceItem())
        surface->setProperty("themeMode", mode.rawValue());
    if (m_panel)
        schedulePanelResize();
    emit appearanceChanged();
}

void AppDelegate::changeTheme(const QString &themeRawValue)
{
    // Unlike applyTheme(), an unknown name is dropped here, so it can never overwrite the stored
    // choice with the fallback.
    const auto mode = ThemeMode::fromRawValue(themeRawValue);
    if (!mode)
        return;
    m_defaults.setValue(ThemeMode::settingsKey(), mode->rawValue());
    m_defaults.sync();
    applyTheme(mode->rawValue());
}

void AppDelegate::changeLanguage(const QString &languageRawValue)
{
    // Asked again although the menu was built with the same condition: a menu can stay open while
    // the view model moves into a state that forbids the change.
    if (!m_viewModel || !m_viewModel->allowsLanguageChange())
        return;
    const auto language = AppLanguage::fromRawValue(languageRawValue);
    if (!language)
        return;
    m_languageStore.setSelectedLanguage(*language);
    m_defaults.sync();
    m_viewModel->setLocaleIdentifier(m_languageStore.locale().identifier);
    schedulePanelResize();
    emit appearanceChanged();
}

void AppDelegate::applySurfaceLiftFromDefaults()
{
    // A missing or unusable setting leaves the present lift as it is. showPanel() calls this too,
    // so an edited setting shows at the next opening without a restart.
    if (const auto white = storedNumber(m_defaults.value(QStringLiteral("Purlex.panelWhiteLift"))))
        SurfaceLift::setWhiteAlpha(*white);
    if (const auto cool = storedNumber(m_defaults.value(QStringLiteral("Purlex.panelCool"))))
        SurfaceLift::setCoolness(*cool);
    if (QQuickItem *surface = surfaceItem()) {
        surface->setProperty("whiteLiftAlpha", SurfaceLift::whiteAlpha());
        surface->setProperty("liftColor", SurfaceLift::liftColor());
    }
}

bool AppDelegate::isPanelVisible() const
{
    return m_panel && m_panel->isVisible();
}

void AppDelegate::togglePanel()
{
    if (isPanelVisible())
        closePanel();
    else
        showPanel();
}

// The height the content may take, or nothing if no screen is known. A framed window is measured
// with its frame on its own screen; the popup is measured from the icon on the screen that
// screenFor() picks for it.
std::optional<qreal> AppDelegate::availablePanelHeight() const
{
    if (!m_hasTray)
        return PanelGeometry::windowAvailableHeight(windowFrame(), windowScreen());
    std::vector<PanelGeometry::ScreenArea> screens;
    for (QScreen *screen : QGuiApplication::screens())
        screens.push_back({screen->geometry(), screen->availableGeometry()});
    const QRectF icon = statusItemRect();
    return PanelGeometry::availableHeight(icon, PanelGeometry::screenFor(icon, screens));
}

// Joins many requests into one pass per turn of the event loop. The flag is cleared before the
// pass runs, so that a pass which changes the review limit can queue the next one.
void AppDelegate::schedulePanelResize()
{
    if (m_resizeQueued)
        return;
    m_resizeQueued = true;
    QMetaObject::invokeMethod(this, [self = QPointer(this)] {
        if (!self)
            return;
        self->m_resizeQueued = false;
        self->resizePanelToContent();
    }, Qt::QueuedConnection);
}

// One step of a loop that runs over several event loop turns: measure, then either stop, limit the
// review list and come back, or set the final height. It ends once fitStep() no longer asks for a
// new limit.
void AppDelegate::resizePanelToContent()
{
    QQuickItem *surface = surfaceItem();
    if (!m_panel || !surface)
        return;
    const std::optional<qreal> available = availablePanelHeight();
    // A limit computed for another amount of space would keep the list too short or too tall, so
    // it is dropped when the space changes, for example after a move to another screen.
    if (PanelGeometry::availableHeightChanged(m_lastAvailablePanelHeight, available))
        m_panelLayoutState->resetCandidateReviewHeight();
    // An unknown height does not erase the last known one, so a moment without a screen is not
    // taken for a change of space later on.
    if (available)
        m_lastAvailablePanelHeight = available;

    const auto step = PanelGeometry::fitStep(m_panel->contentMeasure(), available,
                                             m_panelLayoutState->candidateReviewMaximumHeight());
    switch (step.action) {
    case PanelGeometry::SizingStep::Action::none:
        return;
    case PanelGeometry::SizingStep::Action::setReviewLimit:
        // The review list lays itself out again; the next pass measures again.
        m_panelLayoutState->setCandidateReviewMaximumHeight(step.reviewLimit);
        schedulePanelResize();
        return;
    case PanelGeometry::SizingStep::Action::resize:
        setPanelContentHeight(step.height);
        return;
    }
}

void AppDelegate::setPanelContentHeight(qreal height)
{
    // Rounded up so that a fraction never cuts off the last line: 412.2 becomes 413.
    const QSize size(int(PanelGeometry::panelWidth), int(std::ceil(height)));
    if (m_panel->size() != size) {
        m_panel->resize(size);
        if (m_panel->isFramed())
            m_panel->setMinimumWidth(size.width());
    }
    // A visible panel stays anchored at the icon, whichever side of the screen that is; a
    // window of its own stays whole on its screen.
    if (m_panel->isVisible() && m_hasTray)
        placePanel();
    if (!m_hasTray)
        placeWindow();
    emit panelResized();
}

QMarginsF AppDelegate::windowFrame() const
{
    // No frame yet: the window is not on screen, or the desktop has not framed it.
    const QMargins frame = m_panel ? m_panel->frameMargins() : QMargins();
    return frame.isNull() ? PanelGeometry::assumedWindowFrame : QMarginsF(frame);
}

std::optional<PanelGeometry::ScreenArea> AppDelegate::windowScreen() const
{
    QScreen *screen = m_panel && m_panel->screen() ? m_panel->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return PanelGeometry::ScreenArea{screen->geometry(), screen->availableGeometry()};
}

void AppDelegate::placeWindow()
{
    // Recorded before the window is moved. The move fires the position signals, whose handler
    // compares the frame with this value; an outdated value there would queue a further resize for
    // each move.
    m_fittedFrame = windowFrame();
    // The first placement passes no current position and leaves the choice to
    // windowFramePosition(). Later ones pass the present position, so a window the user has moved
    // is adjusted from where it stands.
    const std::optional<QPointF> current = m_windowPlaced ? std::optional(QPointF(m_panel->framePosition())) : std::nullopt;
    const QPointF at = PanelGeometry::windowFramePosition(QSizeF(m_panel->size()), m_fittedFrame, current, windowScreen());
    m_windowPlaced = true;
    if (at.toPoint() != m_panel->framePosition())
        m_panel->setFramePosition(at.toPoint());
}

void AppDelegate::placePanel()
{
    std::vector<PanelGeometry::ScreenArea> screens;
    for (QScreen *screen : QGuiApplication::screens())
        screens.push_back({screen->geometry(), screen->availableGeometry()});
    const QRectF icon = statusItemRect();
    const QPointF at = PanelGeometry::placement(icon, QSizeF(m_panel->size()), PanelGeometry::screenFor(icon, screens));
    m_panel->setPosition(at.toPoint());
}

// Drops old limits and fits the content while the panel is still hidden, so that it appears at its
// size and place instead of jumping there. Activation is requested because the popup closes by
// losing it: a panel that never became active would get no such signal.
void AppDelegate::showPanel()
{
    ensurePanel();
    if (!m_panel)
        return;
    applySurfaceLiftFromDefaults();
    if (m_viewModel) {
        m_viewModel->refreshDiskAccessStatus();
        m_viewModel->refreshAvailableDiskSpace();
        m_viewModel->refreshSwapUsage();
    }
    m_panelLayoutState->resetCandidateReviewHeight();
    m_lastAvailablePanelHeight.reset();
    resizePanelToContent();
    if (m_hasTray)
        placePanel();
    m_panel->show();
    m_panel->raise();
    m_panel->requestActivate();
    if (m_viewModel)
        m_viewModel->setCandidatePanelVisible(true);
}

void AppDelegate::closePanel()
{
    // Without a tray the panel is the program's window and stays on screen (About, an update
    // check): the view model hears "hidden" only from the window itself, when it really goes.
    if (!m_hasTray)
        return;
    if (m_viewModel)
        m_viewModel->setCandidatePanelVisible(false);
    if (m_panel)
        m_panel->hide();
}

void AppDelegate::panelDeactivated()
{
    // Closing on deactivation stands in for watching clicks outside the panel. A click on the
    // icon itself is the toggle's business; while a run or its results are up, it stays open.
    if (!isPanelVisible() || !m_hasTray || m_keepsPanelOpenDuringActivity)
        return;
    const QPointF pointer = QCursor::pos();
    // Without the icon test, a click on the icon would close the panel here, and the toggle that
    // follows would open it again. The panel test covers focus lost to something opened over the
    // panel, such as its context menu.
    if (m_panel->geometry().contains(pointer.toPoint()) || statusItemRect().contains(pointer))
        return;
    closePanel();
}

QMenu *AppDelegate::buildMenu()
{
    StatusMenu::State state;
    state.themeMode = themeMode();
    state.selectedLanguage = m_languageStore.selectedLanguage();
    state.locale = m_languageStore.locale();
    state.languageChangeAllowed = m_viewModel && m_viewModel->allowsLanguageChange();
    state.isCheckingForUpdates = m_isCheckingForUpdates;
    StatusMenu::Actions actions;
    // The actions hold a guarded pointer because the menu has no parent here and could outlive
    // this object; a choice made after that does nothing.
    const QPointer self(this);
    actions.changeTheme = [self](const QString &raw) { if (self) self->changeTheme(raw); };
    actions.changeLanguage = [self](const QString &raw) { if (self) self->changeLanguage(raw); };
    actions.checkForUpdates = [self] { if (self) self->checkForUpdates(); };
    actions.showAbout = [self] { if (self) self->showAbout(); };
    actions.exitApp = [self] { if (self) self->exitApp(); };
    return StatusMenu::build(state, actions);
}

void AppDelegate::showRightClickMenu()
{
    if (!m_statusItem)
        return;
    QMenu *menu = buildMenu();
    menu->setObjectName(QStringLiteral("statusMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QRectF icon = statusItemRect();
    // Opening away from the icon's edge, as the panel does.
    std::vector<PanelGeometry::ScreenArea> screens;
    for (QScreen *screen : QGuiApplication::screens())
        screens.push_back({screen->geometry(), screen->availableGeometry()});
    const auto screen = PanelGeometry::screenFor(icon, screens);
    // The menu is not on screen yet, so its height comes from the size hint.
    const QSizeF size = menu->sizeHint();
    QPointF at(icon.left(), icon.bottom() + 10);
    // With the icon at a bottom edge the menu goes above it, keeping the same gap of 10: an icon
    // top at 1050 and a menu 300 high give y = 740.
    if (screen && PanelGeometry::edgeFor(icon, *screen) == PanelGeometry::Edge::bottom)
        at.setY(icon.top() - 10 - size.height());
    menu->popup(at.toPoint());
}

void AppDelegate::showAbout()
{
    closePanel();
    // One About window: choosing it again brings the open one forward.
    if (!m_aboutBox) {
        // The box takes its language when it is made, so one that is still open keeps its text
        // after a language change. Having no parent, it relies on deletion at close, and the check
        // above needs the pointer to be null from then on.
        m_aboutBox = AboutBox::make(QStringLiteral("Purlex"), currentShortVersion(), m_languageStore.locale());
        m_aboutBox->setAttribute(Qt::WA_DeleteOnClose);
        m_aboutBox->setModal(false);
    }
    m_aboutBox->show();
    m_aboutBox->raise();
    m_aboutBox->activateWindow();
}

// Shared by the menu, the Quit key and the window's close request. The signal goes out first,
// while the panel and the view model are still in place for listeners.
void AppDelegate::exitApp()
{
    emit exiting();
    closePanel();
    QCoreApplication::quit();
}

void AppDelegate::checkForUpdates()
{
    // One check at a time. The flag also goes into the menu's state, and it is cleared only when
    // an outcome is delivered, so the service has to call back on failure too.
    if (m_isCheckingForUpdates)
        return;
    closePanel();
    m_isCheckingForUpdates = true;
    const UpdateCheckService service = m_options.makeUpdateService
                                           ? m_options.makeUpdateService(currentShortVersion(), m_defaults)
                                           : UpdateCheckService::live(currentShortVersion(), m_defaults);
    service.check([self = QPointer(this)](UpdateCheckService::Outcome outcome) {
        // The alert runs its own loop: never from inside the network reply's signal.
        QMetaObject::invokeMethod(qApp, [self, outcome] {
            if (!self)
                return;
            self->m_isCheckingForUpdates = false;
            self->presentUpdateOutcome(outcome);
        }, Qt::QueuedConnection);
    });
}

void AppDelegate::presentUpdateOutcome(const UpdateCheckService::Outcome &outcome)
{
    // A presenter given in the options replaces the alert completely, including the opening of the
    // link.
    if (m_options.presentUpdateOutcome) {
        m_options.presentUpdateOutcome(outcome);
        return;
    }
    const auto presentation = UpdateAlert::present(outcome, currentShortVersion(),
                                                   UpdateCheckService::currentArchitecture(), m_languageStore.locale());
    std::unique_ptr<QMessageBox> box(UpdateAlert::makeBox(presentation));
    box->raise();
    box->activateWindow();
    box->exec();
    // A link opens only if the first button was chosen, the outcome carries an address for it, and
    // that address passes isOpenable(). Closing the box another way opens nothing.
    if (UpdateAlert::firstButtonChosen(*box) && presentation.firstButtonURL
        && UpdateAlert::isOpenable(*presentation.firstButtonURL))
        QDesktopServices::openUrl(*presentation.firstButtonURL);
}

// Starts each run from angle zero. The icon itself changes with the first tick, not here.
void AppDelegate::startIconRotation()
{
    m_angle = 0;
    m_iconTimer.start();
}

// Also called when nothing is rotating, such as at launch, and then simply sets the normal icon
// again.
void AppDelegate::stopIconRotation()
{
    m_iconTimer.stop();
    m_angle = 0;
    if (m_statusItem)
        m_statusItem->setIcon(StatusIcons::normalIcon());
}

void AppDelegate::updateRotatingIcon()
{
    m_angle = StatusIcons::nextAngle(m_angle);
    if (!m_statusItem)
        return;
    // The frames are drawn once, at the first tick, and reused by later runs. The index needs an
    // angle from 0 up to but not including 360 in whole steps: with steps of 30 degrees there
    // would be 12 frames, and 90 degrees would pick index 3. nextAngle() has to stay on that grid.
    if (m_busyFrames.empty()) {
        for (int angle = 0; angle < 360; angle += StatusIcons::degreesPerTick)
            m_busyFrames.push_back(StatusIcons::busyIcon(angle));
    }
    m_statusItem->setIcon(m_busyFrames[size_t(m_angle / StatusIcons::degreesPerTick)]);
}
