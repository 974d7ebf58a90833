/*
 * Maps the theme choice to its stored text, its title key and an optional fixed colour scheme, and
 * keeps two process-wide numbers for the overlay tint. Both setters pass through clampUnit, so
 * readers get values from 0 to 1 and liftColor can compute its channels from the coolness
 * directly.
 */
#include "Extensions/ThemeMode.h"

#include "Models/L10n.h"

#include <algorithm>
#include <cmath>

QString ThemeMode::rawValue() const
{
    switch (m_value) {
    case system: return QStringLiteral("system");
    case light: return QStringLiteral("light");
    case dark: return QStringLiteral("dark");
    }
    return QStringLiteral("system");
}

std::optional<ThemeMode> ThemeMode::fromRawValue(const QString &raw)
{
    // Compares against rawValue itself, so reading and writing cannot drift apart; a new case must
    // be added to this list as well.
    for (ThemeMode mode : {ThemeMode(system), ThemeMode(light), ThemeMode(dark)}) {
        if (mode.rawValue() == raw)
            return mode;
    }
    return std::nullopt;
}

L10nKey ThemeMode::localizationKey() const
{
    switch (m_value) {
    case system: return L10nKey::menuFollowSystem;
    case light: return L10nKey::menuLight;
    case dark: return L10nKey::menuDark;
    }
    return L10nKey::menuFollowSystem;
}

std::optional<ThemeMode::ColorScheme> ThemeMode::colorScheme() const
{
    switch (m_value) {
    case system: return std::nullopt;
    case light: return ColorScheme::light;
    case dark: return ColorScheme::dark;
    }
    return std::nullopt;
}

QString ThemeMode::displayTitle(const AppLocale &locale) const
{
    return L10n::resolve(localizationKey(), locale);
}

namespace {

double clampUnit(double value)
{
    // std::clamp would hand NaN back unchanged, since comparisons with it are false.
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

double g_whiteAlpha = 0.45;
double g_coolness = 0.6;

} // namespace

namespace SurfaceLift {

double whiteAlpha() { return g_whiteAlpha; }
void setWhiteAlpha(double value) { g_whiteAlpha = clampUnit(value); }
double coolness() { return g_coolness; }
void setCoolness(double value) { g_coolness = clampUnit(value); }

QColor liftColor()
{
    // At the initial coolness of 0.6 this gives about (0.939, 0.960, 0.990).
    const double c = clampUnit(g_coolness);
    return QColor::fromRgbF(float(1 - 0.102 * c), float(1 - 0.067 * c), float(1 - 0.016 * c), 1.0f);
}

} // namespace SurfaceLift
