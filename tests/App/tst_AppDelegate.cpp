/*
 * Drives a whole AppDelegate with its panel, menu and view model, while the engine, the update
 * feed and, in one test, the desktop's settings are replaced by scripted ones. Each test builds a
 * Harness, acts through the delegate or a freshly built menu, and then compares the delegate's
 * state, the stored settings and the properties of the QML surface. Effects that arrive through
 * the event loop or another thread are awaited with the QTRY macros. Some values are shared by the
 * whole process, such as the surface lift and the top-level windows, so tests reset or remove
 * them.
 */
#include "App/AboutBox.h"
#include "App/AppDelegate.h"
#include "App/PanelWindow.h"

#include "Extensions/DesktopSettings.h"
#include "Extensions/PanelLayoutState.h"
#include "Extensions/ThemeMode.h"
#include "HeldWorkService.h"
#include "ViewModels/CandidateListModel.h"
#include "ViewModels/CleanerViewModel.h"
#include "ViewModels/ScriptedWorkService.h"
#include "Views/FakeSettingsPortal.h"
#include "support/FixtureDir.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSettings>
#include <QTest>

#include <memory>

namespace {

// Members are destroyed in reverse order, so the delegate goes before the engine, the settings and
// the folder it was built on. The callbacks capture `this`, so a Harness has to stay where it was
// constructed.
struct Harness
{
    FixtureDir dir;
    std::unique_ptr<QSettings> defaults;
    std::shared_ptr<HeldWorkService> engine = std::make_shared<HeldWorkService>();
    std::unique_ptr<AppDelegate> delegate;
    int fetches = 0;
    // The callback of the latest fetch, kept until a test calls it with the feed's bytes. Until
    // then the update check counts as running.
    UpdateCheckService::FetchDone pendingFetch;
    QList<UpdateCheckService::Outcome> presented;

    explicit Harness(const QVariantMap &settings = {}, bool tray = true,
                     std::shared_ptr<CleanupWorkService> service = nullptr,
                     std::function<DesktopSettings *(QObject *)> makeDesktopSettings = {})
    {
        // Settings live in a file of the fixture folder, so the user's own are neither read nor
        // changed. They are filled in before the delegate exists, as if left by an earlier launch.
        defaults = std::make_unique<QSettings>(QString::fromStdString(dir / "settings.ini"), QSettings::IniFormat);
        for (auto it = settings.begin(); it != settings.end(); ++it)
            defaults->setValue(it.key(), it.value());
        AppDelegate::Options options;
        options.trayAvailable = tray;
        options.makeViewModel = [this, service](QObject *parent) {
            CleanerViewModel::Options vm;
            // A test may bring its own engine. Otherwise the held one is used, which does not wait
            // unless hold() was called.
            vm.service = service ? service : engine;
            vm.swapUsageProvider = [] { return std::optional<int64_t>(0); };
            vm.locale = AppLocale::fromIdentifier(u"en"_qs);
            vm.homePath = QString::fromStdString(dir.path());
            return new CleanerViewModel(vm, parent);
        };
        options.makeUpdateService = [this](const QString &version, const QSettings &) {
            return UpdateCheckService(version, QUrl(u"https://feed.test/appcast.json"_qs),
                                      UpdateCheckService::HostArchitecture::x86_64,
                                      [this](const QUrl &, UpdateCheckService::FetchDone done) {
                                          // Nothing is downloaded: the request is counted and its
                                          // callback stored.
                                          ++fetches;
                                          pendingFetch = std::move(done);
                                      });
        };
        options.presentUpdateOutcome = [this](const UpdateCheckService::Outcome &o) { presented << o; };
        options.makeDesktopSettings = std::move(makeDesktopSettings);
        delegate = std::make_unique<AppDelegate>(*defaults, options);
        delegate->applicationDidFinishLaunching();
        // Events queued by the launch are handled here, before the test body begins. Work that may
        // take longer is awaited in the tests themselves.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QString surfaceTheme() const
    {
        QQuickItem *surface = delegate->panel()->rootObject();
        // A missing surface yields a text that matches no theme, so the comparison fails with a
        // readable message instead of crashing.
        return surface ? surface->property("themeMode").toString() : u"<no surface>"_qs;
    }

    // Builds a new menu on each call, and the caller deletes it. Tests build another one after a
    // change to see the new texts and check marks.
    QMenu *menu() { return delegate->buildMenu(); }

    bool menuIsDark()
    {
        const std::unique_ptr<QMenu> built(menu());
        // Lightness runs from 0 for black to 1 for white, so a background below the middle counts
        // as dark.
        return built->palette().color(QPalette::Window).lightnessF() < 0.5;
    }
    // The scheme the screens draw in: their surface's colour.
    bool panelIsDark() const
    {
        QQuickItem *surface = delegate->panel()->rootObject();
        // value(0) gives null when the surface has no children, and the answer is then false.
        QQuickItem *material = surface ? surface->childItems().value(0) : nullptr;
        return material && material->property("color").value<QColor>().lightnessF() < 0.5;
    }
};

// Finds a language by the raw value in its action's data, since the visible text changes with the
// language. Relies on the language submenu being the second entry of the menu, after the theme.
// Null when no entry matches.
QAction *languageEntry(QMenu *menu, const QString &raw)
{
    for (QAction *action : menu->actions()[1]->menu()->actions())
        if (action->data().toString() == raw)
            return action;
    return nullptr;
}

} // namespace

class TestAppDelegate : public QObject
{
    Q_OBJECT

private slots:
    void launchSettlesIdleWithTheStoredTheme_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("dark") << QVariant(u"dark"_qs) << u"dark"_qs;
        QTest::newRow("light") << QVariant(u"light"_qs) << u"light"_qs;
        // An invalid QVariant means that the key is not written at all, which is different from
        // storing an empty text.
        QTest::newRow("missing") << QVariant() << u"system"_qs;
        QTest::newRow("unrecognised") << QVariant(u"sepia"_qs) << u"system"_qs;
    }
    void launchSettlesIdleWithTheStoredTheme()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        QVariantMap settings;
        // With the key left out, the last comparison of this test also proves that the launch did
        // not write "system" into the settings.
        if (stored.isValid())
            settings.insert(ThemeMode::settingsKey(), stored);
        Harness h(settings);
        QCOMPARE(h.delegate->themeMode(), expected);
        // Checked twice on purpose: once in the delegate and once in the property that QML
        // received.
        QCOMPARE(h.surfaceTheme(), expected);
        // One idle pass and the normal icon.
        QTRY_COMPARE(h.delegate->appStatePasses(), 1);
        QVERIFY(!h.delegate->keepsPanelOpenDuringActivity());
        QVERIFY(!h.delegate->isIconRotating());
        QVERIFY(!h.delegate->isPanelVisible());
        // The stored value is not rewritten.
        QCOMPARE(h.defaults->value(ThemeMode::settingsKey()), stored);
    }

    void menuThemeChoiceIsStoredAndAppliedAtOnce()
    {
        Harness h;
        h.delegate->showPanel();
        std::unique_ptr<QMenu> menu(h.menu());
        menu->actions()[0]->menu()->actions()[1]->trigger(); // Light
        QCOMPARE(h.defaults->value(ThemeMode::settingsKey()).toString(), u"light"_qs);
        QCOMPARE(h.surfaceTheme(), u"light"_qs);
        QVERIFY(h.delegate->isPanelVisible());
        // An unknown theme name is ignored: the stored value stays "light", and a newly built menu
        // still has Light checked.
        h.delegate->changeTheme(u"purple"_qs);
        QCOMPARE(h.defaults->value(ThemeMode::settingsKey()).toString(), u"light"_qs);
        std::unique_ptr<QMenu> again(h.menu());
        QVERIFY(again->actions()[0]->menu()->actions()[1]->isChecked());
    }

    void languageFollowsTheRunState()
    {
        Harness h;
        // The hold must come before the start, or the scan could be over before the rotating icon
        // is seen.
        h.engine->hold();
        h.delegate->viewModel()->startQuickClean();
        QTRY_VERIFY(h.delegate->isIconRotating());
        QVERIFY(h.delegate->keepsPanelOpenDuringActivity());
        {
            std::unique_ptr<QMenu> menu(h.menu());
            // During a scan the language is locked, both the submenu and its entries, while the
            // theme can still be changed.
            QVERIFY(!menu->actions()[1]->isEnabled());
            QVERIFY(!languageEntry(menu.get(), u"english"_qs)->isEnabled());
            QVERIFY(menu->actions()[0]->isEnabled());
        }
        // Calling the delegate directly goes around the disabled menu, and the change is still
        // refused: the selection remains the system's and no key is written.
        h.delegate->changeLanguage(u"simplifiedChinese"_qs);
        QCOMPARE(h.delegate->languageStore().selectedLanguage(), AppLanguage(AppLanguage::system));
        QVERIFY(!h.defaults->contains(AppLanguage::settingsKey()));

        h.engine->release();
        QTRY_COMPARE(h.delegate->viewModel()->appState(), CleanerViewModel::AppState::awaitingConfirmation);
        QTRY_VERIFY(!h.delegate->isIconRotating());
        QCOMPARE(h.delegate->angle(), 0);
        // Waiting for confirmation still keeps the panel open, although the icon has stopped. Only
        // the return to idle at the end of this test lets go of it.
        QTRY_VERIFY(h.delegate->keepsPanelOpenDuringActivity());
        std::unique_ptr<QMenu> menu(h.menu());
        QVERIFY(menu->actions()[1]->isEnabled());
        languageEntry(menu.get(), u"simplifiedChinese"_qs)->trigger();
        QCOMPARE(h.defaults->value(AppLanguage::settingsKey()).toString(), u"simplifiedChinese"_qs);
        QCOMPARE(h.delegate->viewModel()->localeIdentifier(), u"zh-Hans"_qs);
        // The earlier menu was built in English, so a new one is needed to see the translated
        // title.
        std::unique_ptr<QMenu> chinese(h.menu());
        QCOMPARE(chinese->actions()[0]->text(), u"主题"_qs);

        h.delegate->viewModel()->resetToIdle();
        QTRY_VERIFY(!h.delegate->keepsPanelOpenDuringActivity());
    }

    // The signal is emitted by hand while the state stays idle. The pass made at launch is the
    // only one counted, so repeated notices of an equal state add nothing.
    void equalStatesInARowMakeOnePass()
    {
        Harness h;
        QTRY_COMPARE(h.delegate->appStatePasses(), 1);
        emit h.delegate->viewModel()->appStateChanged();
        emit h.delegate->viewModel()->appStateChanged();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(h.delegate->appStatePasses(), 1);
    }

    void updateCheckRunsOnceAtATime()
    {
        Harness h;
        h.delegate->checkForUpdates();
        QVERIFY(h.delegate->isCheckingForUpdates());
        {
            std::unique_ptr<QMenu> menu(h.menu());
            QAction *update = menu->findChild<QAction *>(u"menu.checkForUpdates"_qs);
            QVERIFY(update && !update->isEnabled());
        }
        // The first fetch has not been answered yet, so this second request is dropped and the
        // count stays at 1.
        h.delegate->checkForUpdates();
        QCOMPARE(h.fetches, 1);
        // Answers the held fetch. 99.0 is newer than the 1.2.0 that main() sets, so the outcome is
        // an available update.
        h.pendingFetch(QByteArray(R"({"version":"99.0"})"));
        QTRY_COMPARE(h.presented.size(), 1);
        QVERIFY(!h.delegate->isCheckingForUpdates());
        QCOMPARE(h.presented[0].kind, UpdateCheckService::Outcome::Kind::available);
        // Once the outcome has been presented a new check may start, which brings the number of
        // fetches to 2.
        h.delegate->checkForUpdates();
        QCOMPARE(h.fetches, 2);
    }

    // The view model has to learn of both changes, so its own visibility flag is compared after
    // each toggle as well as the delegate's.
    void panelOpensAndClosesAndTellsTheViewModel()
    {
        Harness h;
        h.delegate->togglePanel();
        QVERIFY(h.delegate->isPanelVisible());
        QVERIFY(h.delegate->viewModel()->isCandidatePanelVisible());
        QCOMPARE(h.delegate->panel()->width(), 360);
        QVERIFY(h.delegate->panel()->height() > 100);
        h.delegate->togglePanel();
        QVERIFY(!h.delegate->isPanelVisible());
        QVERIFY(!h.delegate->viewModel()->isCandidatePanelVisible());
    }

    void withoutATrayThePanelIsAWindowAtStart()
    {
        Harness h({}, false);
        QVERIFY(h.delegate->isPanelVisible());
        QVERIFY(h.delegate->panel()->isFramed());
        // There is no tray to sit in, so no status item is created and the panel has a window
        // frame instead.
        QVERIFY(!h.delegate->statusItem());
    }

    // Without a tray the panel is the window on screen: About and an update check leave it
    // there, and activity monitoring must go on for the rows it shows.
    void withoutATrayAboutAndUpdatesKeepTheReviewWatched()
    {
        Harness h({}, false);
        QVERIFY(h.delegate->viewModel()->isCandidatePanelVisible());
        h.delegate->showAbout();
        QVERIFY(h.delegate->isPanelVisible());
        QVERIFY(h.delegate->viewModel()->isCandidatePanelVisible());
        h.delegate->checkForUpdates();
        QVERIFY(h.delegate->isPanelVisible());
        QVERIFY(h.delegate->viewModel()->isCandidatePanelVisible());
        // The box is removed by hand. One left visible would be counted by
        // aboutIsOneWindowWithItsWholeTitle(), which walks all top-level windows of the process.
        delete h.delegate->aboutBox();
    }

    // The whole path without a tray: a review with a project's build folder, About on top, and
    // then a build starts in that project: its row leaves the review within 15 s.
    void withoutATrayABuildAfterAboutRemovesItsRow()
    {
        auto engine = std::make_shared<ScriptedWorkService>();
        // The same path is used for the candidate, its target's match path and the activity
        // reported later. The row can only be matched to the build if they agree.
        const std::string output = "/home/tester/projects/app/.build";
        CleanupTarget target;
        target.url = FileURL::fromPath(output);
        target.byteSize = 1000;
        target.buildOutputMatchPath = output;
        const std::vector<CleanupTarget> targets{target};
        engine->scanResult.candidates = {CleanupCandidate({.url = FileURL::fromPath(output),
                                                           .provider = CleanupProvider::projectArtifacts,
                                                           .category = CleanupCategory::developer,
                                                           .displayName = QStringLiteral("app"),
                                                           .byteSize = 1000,
                                                           .risk = RiskLevel::safe,
                                                           .targets = targets,
                                                           .isSelected = true})};
        Harness h({}, false, engine);
        CleanerViewModel *vm = h.delegate->viewModel();
        vm->startQuickClean();
        QTRY_COMPARE(vm->appState(), CleanerViewModel::AppState::awaitingConfirmation);
        // The row has to be there first, or the wait for 0 rows below would pass without proving
        // anything.
        QCOMPARE(vm->reviewCandidatesModel()->rowCount(), 1);
        h.delegate->showAbout();
        // The build is reported only now, with About already open, so the row can leave only if
        // monitoring went on behind it.
        engine->setProcessActivity({std::nullopt, std::set<std::string>{output}});
        // Checks repeatedly and goes on as soon as the row is gone; 15000 ms is the limit, not a
        // fixed delay.
        QTRY_COMPARE_WITH_TIMEOUT(vm->reviewCandidatesModel()->rowCount(), 0, 15000);
        // The candidate was selected at the start. Its selection has to go with the row, or a
        // hidden item would remain part of the cleanup.
        QVERIFY(vm->selectedCandidates().empty());
        delete h.delegate->aboutBox();
    }

    void aboutIsOneWindowWithItsWholeTitle()
    {
        Harness h;
        h.delegate->showAbout();
        // A QPointer turns null when its object is deleted, which is how the end of the box is
        // noticed below.
        QPointer<QMessageBox> first = h.delegate->aboutBox();
        QVERIFY(first && first->isVisible());
        h.delegate->showAbout();
        QCOMPARE(h.delegate->aboutBox(), first.data());
        int boxes = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            boxes += w->objectName() == u"aboutBox"_qs && w->isVisible();
        QCOMPARE(boxes, 1);
        // The width needed for the title is measured in the box's own font, with an allowance for
        // the rest of the title bar.
        const int title = QFontMetrics(first->font()).horizontalAdvance(first->windowTitle());
        QVERIFY2(first->width() >= title + AboutBox::titleBarAllowance,
                 qPrintable(u"%1 < %2"_qs.arg(first->width()).arg(title + AboutBox::titleBarAllowance)));
        first->close();
        // Closing has to delete the box, which may take a turn of the event loop. The next
        // showAbout() then creates a new one.
        QTRY_VERIFY(!first);
        h.delegate->showAbout();
        QVERIFY(h.delegate->aboutBox() && h.delegate->aboutBox()->isVisible());
        delete h.delegate->aboutBox();
    }

    // The desktop switches its colour scheme while the program runs under the "system" theme:
    // the menu (and with it About and the alerts) and the panel follow it, back and forth.
    void aLiveColourSchemeChangeReachesMenuAndPanel()
    {
        // A bus of the test's own keeps the desktop's real settings out. Without a daemon to run
        // it the test is skipped, not failed.
        PrivateBus bus;
        if (bus.address.isEmpty())
            QSKIP("no dbus-daemon on this machine");
        QDBusConnection server = QDBusConnection::connectToBus(bus.address, u"portal"_qs);
        FakeSettingsPortal portal(server);
        // In the portal's colour scheme setting 1 prefers dark, 2 prefers light and 0 states no
        // preference.
        portal.values.insert(u"org.freedesktop.appearance color-scheme"_qs, 2u);
        QVERIFY(portal.publish());
        // The portal and the program each have a named connection, so values and change signals
        // travel over the bus as they would between two processes.
        QDBusConnection client = QDBusConnection::connectToBus(bus.address, u"client"_qs);
        {
            // The inner scope ends the delegate and its desktop settings before the portal is
            // withdrawn and the connections are dropped.
            Harness h({}, true, nullptr, [client](QObject *parent) {
                return new DesktopSettings(client, FakeSettingsPortal::service(), parent);
            });
            h.delegate->showPanel();
            // Waits until the portal has been asked for the starting values. The replies may
            // arrive later, so the menu's colour is awaited as well.
            QTRY_COMPARE(portal.reads, 3);
            QTRY_VERIFY(!h.menuIsDark());
            QVERIFY(!h.panelIsDark());

            portal.changeColorScheme(1u);
            // Every attempt builds a new menu, so it is the current palette that is tested and not
            // one from before the change.
            QTRY_VERIFY(h.menuIsDark());
            QTRY_VERIFY(h.panelIsDark());
            portal.changeColorScheme(2u);
            QTRY_VERIFY(!h.menuIsDark());
            QTRY_VERIFY(!h.panelIsDark());

            // A theme of the user's own stays whatever the desktop says.
            h.delegate->changeTheme(u"dark"_qs);
            portal.changeColorScheme(2u);
            portal.changeColorScheme(0u);
            // Nothing is expected to change, so there is no condition to wait for. Two apply
            // intervals give a wrongly followed change time to show.
            QTest::qWait(2 * DesktopSettings::applyIntervalMilliseconds);
            QVERIFY(h.menuIsDark());
            QVERIFY(h.panelIsDark());
        }
        portal.withdraw();
        // Qt keeps connections by name, and connecting again under a name in use would return the
        // old one instead of joining a new bus.
        QDBusConnection::disconnectFromBus(u"portal"_qs);
        QDBusConnection::disconnectFromBus(u"client"_qs);
    }

    // Values outside 0 to 1 move to the nearest end, so 3 becomes 1.0 and -1 becomes 0.0. Text
    // that reads as a number is accepted, and other text leaves 0.45.
    void surfaceSettingsAreClamped_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("expected");
        QTest::newRow("above one") << QVariant(3) << 1.0;
        QTest::newRow("below zero") << QVariant(-1) << 0.0;
        QTest::newRow("in range, as text") << QVariant(u"0.3"_qs) << 0.3;
        QTest::newRow("not a number") << QVariant(u"bright"_qs) << 0.45;
    }
    void surfaceSettingsAreClamped()
    {
        QFETCH(QVariant, stored);
        QFETCH(double, expected);
        // The lift is shared by the whole process and outlives a Harness. Without this reset the
        // row "not a number" could start from the 0.3 of the row before it.
        SurfaceLift::setWhiteAlpha(0.45);
        Harness h({{u"Purlex.panelWhiteLift"_qs, stored}});
        QCOMPARE(SurfaceLift::whiteAlpha(), expected);
        QVERIFY(h.delegate->panel()->rootObject());
        // The value must also have reached the QML surface, not only the C++ side.
        QCOMPARE(h.delegate->panel()->rootObject()->property("whiteLiftAlpha").toDouble(), expected);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(u"1.2.0"_qs);
    // A fixed preferred language makes the "system" choice English on every machine, whatever its
    // own language is.
    AppLanguage::setPreferredLanguagesSource([] { return QStringList{u"en-US"_qs}; });
    TestAppDelegate test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_AppDelegate.moc"
