#pragma once

#include "Models/AppLanguage.h"
#include "Models/AppLocale.h"

#include <QString>

#include <functional>

class QMenu;
class QWidget;

// The tray icon's right-click menu. Built anew for every opening, so that its titles, checks
// and enabled states are those of that moment.
namespace StatusMenu {

struct State
{
    QString themeMode = QStringLiteral("system"); // the stored raw value
    AppLanguage selectedLanguage;
    AppLocale locale;                  // the language store's locale now
    bool languageChangeAllowed = true; // a view model exists and its state allows it
    bool isCheckingForUpdates = false;
};

struct Actions
{
    std::function<void(const QString &themeRawValue)> changeTheme;
    std::function<void(const QString &languageRawValue)> changeLanguage;
    std::function<void()> checkForUpdates;
    std::function<void()> showAbout;
    std::function<void()> exitApp;
};

// Object names of the entries, for tests and screenshots.
inline constexpr char themeMenuName[] = "menu.theme";
inline constexpr char languageMenuName[] = "menu.language";

// The theme choices in menu order, by raw value.
inline constexpr const char *themeRawValues[] = {"system", "light", "dark"};

QMenu *build(const State &state, const Actions &actions, QWidget *parent = nullptr);

} // namespace StatusMenu
