#pragma once

#include "Models/AppLocale.h"
#include "Models/L10nKey.h"

#include <QColor>
#include <QString>

#include <optional>

// The theme choice of the menu, stored under "Purlex.themeMode".
class ThemeMode
{
public:
    enum Value { system, light, dark };
    enum class ColorScheme { light, dark };

    constexpr ThemeMode(Value value = system) : m_value(value) {}
    constexpr Value value() const { return m_value; }

    static QString settingsKey() { return QStringLiteral("Purlex.themeMode"); }
    QString rawValue() const;
    // Only an exact raw value gives a case.
    static std::optional<ThemeMode> fromRawValue(const QString &raw);

    L10nKey localizationKey() const;
    // Absent for `system`: the screens follow the desktop.
    std::optional<ColorScheme> colorScheme() const;
    QString displayTitle(const AppLocale &locale) const;

    friend constexpr bool operator==(ThemeMode a, ThemeMode b) { return a.m_value == b.m_value; }

private:
    Value m_value;
};

// The light overlay of the panel's surface; the shell replaces the two values from the
// settings "Purlex.panelWhiteLift" and "Purlex.panelCool" (clamped to 0…1).
namespace SurfaceLift {
double whiteAlpha();
void setWhiteAlpha(double value);
double coolness();
void setCoolness(double value);
// White tinted towards blue by the coolness: (1 − 0.102c, 1 − 0.067c, 1 − 0.016c).
QColor liftColor();
} // namespace SurfaceLift
