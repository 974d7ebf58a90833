/*
 * Builds the status menu from a plain state value and checks its titles, check marks, enabled
 * entries and callbacks. Each test fills a state, hands it to build together with callbacks that
 * write to a log, and then inspects or triggers the actions of the returned menu without opening
 * it. The log must outlive the menu, because the callbacks hold a reference to it. Positions carry
 * much of the meaning here, so moving an entry means changing the indexes in several tests.
 */
#include "App/StatusMenu.h"

#include "Models/L10n.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <memory>

namespace {

// These are built before main runs, so fromIdentifier has to work without an application object
// and before the bundle root is set.
const AppLocale english = AppLocale::fromIdentifier(u"en"_qs);
const AppLocale chinese = AppLocale::fromIdentifier(u"zh-Hans"_qs);

// The entries that are not separators, in order.
QList<QAction *> entries(QMenu *menu)
{
    // Leaving out the separator shifts the indexes. In menu->actions() the separator is 2 and the
    // update entry 3; in this list the update entry is 2, about is 3 and quit is 4.
    QList<QAction *> result;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            result << action;
    return result;
}

// A log of the callbacks in the order they ran, one string for each call. Choices carry their raw
// value after a colon, as in "theme:light", so one list comparison checks the entry, the value,
// the order and the number of calls.
struct Recorded
{
    QStringList calls;
};

// The callbacks are given by position: theme, language, update, about, quit. They capture the log
// by reference, so the caller declares it before the menu and it is destroyed after it.
StatusMenu::Actions recordingActions(Recorded &recorded)
{
    return {[&](const QString &raw) { recorded.calls << u"theme:"_qs + raw; },
            [&](const QString &raw) { recorded.calls << u"language:"_qs + raw; },
            [&] { recorded.calls << u"update"_qs; },
            [&] { recorded.calls << u"about"_qs; },
            [&] { recorded.calls << u"quit"_qs; }};
}

} // namespace

class TestStatusMenu : public QObject
{
    Q_OBJECT

private slots:
    void layoutAndTitlesInEnglish()
    {
        Recorded recorded;
        StatusMenu::State state;
        state.locale = english;
        // build returns a plain pointer and the test takes ownership, which also ends the
        // submenus' use when the test leaves.
        std::unique_ptr<QMenu> menu(StatusMenu::build(state, recordingActions(recorded)));
        QCOMPARE(menu->minimumWidth(), 180);

        // Uses the unfiltered list, so the separator's place is tested too: five entries and one
        // separator make six, and quit is at index 5.
        const QList<QAction *> top = menu->actions();
        QCOMPARE(top.size(), 6);
        QVERIFY(top[2]->isSeparator());
        QStringList titles;
        for (QAction *action : entries(menu.get()))
            titles << action->text();
        QCOMPARE(titles, (QStringList{u"Theme"_qs, u"Language"_qs, u"Check for Updates…"_qs, u"About Purlex"_qs,
                                      u"Quit Purlex"_qs}));
        QCOMPARE(top[5]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

        QMenu *theme = top[0]->menu();
        QMenu *language = top[1]->menu();
        QVERIFY(theme && language);
        QStringList themeTitles;
        // Each title is joined with the action's data, so a right title on a wrong value fails as
        // well. The data are the same raw values that the callbacks receive in
        // entriesCallTheirActions.
        for (QAction *action : theme->actions())
            themeTitles << action->text() + u'=' + action->data().toString();
        QCOMPARE(themeTitles, (QStringList{u"Match System=system"_qs, u"Light=light"_qs, u"Dark=dark"_qs}));
        // Each real language in its own language, the system entry in the menu's.
        QStringList languageTitles;
        for (QAction *action : language->actions())
            languageTitles << action->text() + u'=' + action->data().toString();
        QCOMPARE(languageTitles, (QStringList{u"System Language=system"_qs, u"简体中文=simplifiedChinese"_qs,
                                              u"English=english"_qs}));
    }

    void chineseMenuKeepsEachLanguageInItsOwn()
    {
        StatusMenu::State state;
        state.locale = chinese;
        // The locale and the chosen language are separate inputs: the locale decides the wording
        // of the menu, the choice decides which entry is checked. A caller has to set both.
        state.selectedLanguage = AppLanguage::simplifiedChinese;
        Recorded recorded;
        std::unique_ptr<QMenu> menu(StatusMenu::build(state, recordingActions(recorded)));
        QCOMPARE(menu->actions()[0]->text(), u"主题"_qs);
        QMenu *language = menu->actions()[1]->menu();
        // Index 0 is the system entry and follows the menu's language, while index 2 stays
        // "English" even in a Chinese menu.
        QCOMPARE(language->actions()[0]->text(), u"跟随系统"_qs);
        QCOMPARE(language->actions()[2]->text(), u"English"_qs);
    }

    void checksFollowTheStoredChoices_data()
    {
        QTest::addColumn<QString>("theme");
        // The language travels through the table as an int and is turned back into an AppLanguage
        // in the test. The two checked columns are positions in the submenus.
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("checkedTheme"); // -1: none
        QTest::addColumn<int>("checkedLanguage");
        QTest::newRow("defaults") << u"system"_qs << int(AppLanguage::system) << 0 << 0;
        QTest::newRow("dark, english") << u"dark"_qs << int(AppLanguage::english) << 2 << 2;
        QTest::newRow("light, chinese") << u"light"_qs << int(AppLanguage::simplifiedChinese) << 1 << 1;
        // With -1 no index from 0 to 2 matches, so all three theme entries must be unchecked. The
        // language column stays 0: an unknown theme does not disturb the other submenu.
        QTest::newRow("unknown stored theme checks nothing") << u"sepia"_qs << int(AppLanguage::system) << -1 << 0;
    }
    void checksFollowTheStoredChoices()
    {
        QFETCH(QString, theme);
        QFETCH(int, language);
        QFETCH(int, checkedTheme);
        QFETCH(int, checkedLanguage);
        StatusMenu::State state;
        state.locale = english;
        state.themeMode = theme;
        state.selectedLanguage = AppLanguage(AppLanguage::Value(language));
        Recorded recorded;
        std::unique_ptr<QMenu> menu(StatusMenu::build(state, recordingActions(recorded)));
        const auto themeItems = menu->actions()[0]->menu()->actions();
        const auto languageItems = menu->actions()[1]->menu()->actions();
        // Looks at the unchecked entries too, not just the expected one. For "dark" the index is
        // 2, so entry 2 must be checked and entries 0 and 1 must not be.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(themeItems[i]->isChecked(), i == checkedTheme);
            QCOMPARE(languageItems[i]->isChecked(), i == checkedLanguage);
        }
    }

    void enabledRules_data()
    {
        // The two flags are independent, and the four rows cover their four combinations. This
        // catches a rule that lets one flag affect the other's entry.
        QTest::addColumn<bool>("languageAllowed");
        QTest::addColumn<bool>("checking");
        QTest::newRow("idle") << true << false;
        QTest::newRow("scanning") << false << false;
        QTest::newRow("update check running") << true << true;
        QTest::newRow("cleaning while checking") << false << true;
    }
    void enabledRules()
    {
        QFETCH(bool, languageAllowed);
        QFETCH(bool, checking);
        StatusMenu::State state;
        state.locale = english;
        state.languageChangeAllowed = languageAllowed;
        state.isCheckingForUpdates = checking;
        Recorded recorded;
        std::unique_ptr<QMenu> menu(StatusMenu::build(state, recordingActions(recorded)));
        const auto top = entries(menu.get());
        QVERIFY(top[0]->isEnabled()); // theme
        QCOMPARE(top[1]->isEnabled(), languageAllowed);
        // Each action has its own enabled flag, and disabling the entry that opens a submenu does
        // not change the actions inside it. So the language entries are checked one by one, and
        // the theme entries must stay enabled throughout.
        for (QAction *item : top[1]->menu()->actions())
            QCOMPARE(item->isEnabled(), languageAllowed);
        for (QAction *item : top[0]->menu()->actions())
            QVERIFY(item->isEnabled());
        // The flag works in reverse here: a running check turns the update entry off.
        QCOMPARE(top[2]->isEnabled(), !checking);
        QVERIFY(top[3]->isEnabled()); // about
        QVERIFY(top[4]->isEnabled()); // quit
    }

    void entriesCallTheirActions()
    {
        StatusMenu::State state;
        state.locale = english;
        Recorded recorded;
        std::unique_ptr<QMenu> menu(StatusMenu::build(state, recordingActions(recorded)));
        const auto top = entries(menu.get());
        // Index 1 of the themes is light and index 2 of the languages is English, which gives the
        // first two strings in the expected log.
        top[0]->menu()->actions()[1]->trigger();
        top[1]->menu()->actions()[2]->trigger();
        top[2]->trigger();
        top[3]->trigger();
        top[4]->trigger();
        QCOMPARE(recorded.calls,
                 (QStringList{u"theme:light"_qs, u"language:english"_qs, u"update"_qs, u"about"_qs, u"quit"_qs}));
    }

    void disabledEntriesDoNotFire()
    {
        StatusMenu::State state;
        state.locale = english;
        state.languageChangeAllowed = false;
        state.isCheckingForUpdates = true;
        Recorded recorded;
        std::unique_ptr<QMenu> menu(StatusMenu::build(state, recordingActions(recorded)));
        const auto top = entries(menu.get());
        // trigger() does nothing on an action that was explicitly disabled, so the empty log shows
        // that the disabled state alone holds back both callbacks.
        top[1]->menu()->actions()[1]->trigger();
        top[2]->trigger();
        QVERIFY(recorded.calls.isEmpty());
    }
};

int main(int argc, char **argv)
{
    // QMenu is a widget and needs a QApplication. The bundle root is set after that and before the
    // tests run, so it is in place when the first menu looks up its titles.
    QApplication app(argc, argv);
    L10n::setBundleRoot(QString());
    TestStatusMenu test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_StatusMenu.moc"
