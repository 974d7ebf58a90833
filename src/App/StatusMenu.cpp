/*
 * Turns a snapshot of the program's state into a ready menu: theme and language submenus, then the
 * update, about and quit entries. Titles, checks and enabled states are set once from `State` and
 * not refreshed later. A triggered entry calls the matching function in `Actions`, handing over
 * the raw value for a theme or language, and changes no setting itself.
 */
#include "App/StatusMenu.h"

#include "Models/L10n.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace StatusMenu {

namespace {

L10nKey themeTitleKey(const QString &raw)
{
    if (raw == u"light")
        return L10nKey::menuLight;
    if (raw == u"dark")
        return L10nKey::menuDark;
    // Covers "system" and also any raw value not handled above, so a new theme choice needs its
    // own case or it will carry this title.
    return L10nKey::menuFollowSystem;
}

} // namespace

// The caller owns the returned menu unless it passes a parent; the submenus and entries go with
// the menu.
QMenu *build(const State &state, const Actions &actions, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setMinimumWidth(180);
    const AppLocale &locale = state.locale;

    auto *theme = menu->addMenu(L10n::resolve(L10nKey::menuTheme, locale));
    theme->setObjectName(QString::fromLatin1(themeMenuName));
    theme->setTitle(L10n::resolve(L10nKey::menuTheme, locale));
    for (const char *rawValue : themeRawValues) {
        const QString raw = QString::fromLatin1(rawValue);
        QAction *item = theme->addAction(L10n::resolve(themeTitleKey(raw), locale));
        item->setData(raw);
        item->setCheckable(true);
        // With a stored value outside `themeRawValues`, no entry is checked.
        item->setChecked(raw == state.themeMode);
        // The lambda copies the callback and the raw value, so `state` and `actions` may be gone
        // by the time of the click. An empty callback is skipped, since calling an empty
        // std::function throws. The entries below follow the same pattern.
        QObject::connect(item, &QAction::triggered, menu, [change = actions.changeTheme, raw] {
            if (change)
                change(raw);
        });
    }

    auto *language = menu->addMenu(L10n::resolve(L10nKey::menuLanguage, locale));
    language->setObjectName(QString::fromLatin1(languageMenuName));
    // Greys out the submenu's own entry, so it cannot be opened; the choices inside are disabled
    // as well.
    language->menuAction()->setEnabled(state.languageChangeAllowed);
    for (AppLanguage choice : allAppLanguages) {
        const QString raw = choice.rawValue();
        QAction *item = language->addAction(choice.displayTitle(locale));
        item->setData(raw);
        item->setCheckable(true);
        item->setChecked(choice == state.selectedLanguage);
        item->setEnabled(state.languageChangeAllowed);
        QObject::connect(item, &QAction::triggered, menu, [change = actions.changeLanguage, raw] {
            if (change)
                change(raw);
        });
    }

    menu->addSeparator();

    QAction *update = menu->addAction(L10n::resolve(L10nKey::menuCheckForUpdates, locale));
    update->setObjectName(QStringLiteral("menu.checkForUpdates"));
    update->setEnabled(!state.isCheckingForUpdates);
    QObject::connect(update, &QAction::triggered, menu, [check = actions.checkForUpdates] {
        if (check)
            check();
    });

    QAction *about = menu->addAction(L10n::resolve(L10nKey::menuAbout, locale));
    about->setObjectName(QStringLiteral("menu.about"));
    QObject::connect(about, &QAction::triggered, menu, [show = actions.showAbout] {
        if (show)
            show();
    });

    QAction *quit = menu->addAction(L10n::resolve(L10nKey::menuQuit, locale));
    quit->setObjectName(QStringLiteral("menu.quit"));
    // PanelWindow handles the same key itself while the panel has the focus, so a change here must
    // be made there too.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quit, &QAction::triggered, menu, [exit = actions.exitApp] {
        if (exit)
            exit();
    });
    return menu;
}

} // namespace StatusMenu
