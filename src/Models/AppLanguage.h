#pragma once

#include "Models/AppLocale.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

// The interface-language choice of the language menu.
class AppLanguage
{
public:
    enum Value { system, simplifiedChinese, english };

    constexpr AppLanguage(Value value = system) : m_value(value) {}
    constexpr Value value() const { return m_value; }

    // The settings key under which the choice is stored.
    static QString settingsKey() { return QStringLiteral("Purlex.appLanguage"); }

    // "system", "simplifiedChinese" or "english"; also the choice's identifier.
    QString rawValue() const;
    // Only an exact raw value gives a choice.
    static std::optional<AppLanguage> fromRawValue(const QString &raw);

    // The locale in which this choice's texts are looked up. `system` follows the first
    // preferred language, read afresh on every call.
    AppLocale locale() const;
    // The system rule for one preferred-language text: Chinese and anything that is not
    // English read in "zh-Hans", English in "en".
    static AppLocale localeFor(const QString &preferredLanguage);
    // The stored choice; anything but an exact raw value text is `system`.
    static AppLanguage load(const QSettings &defaults);

    // The menu title. Each language's own entry is written in that language, whatever `locale`.
    QString displayTitle(const AppLocale &locale) const;

    // The user's preferred languages, first the most wanted. Tests replace the source (process
    // wide); an empty function restores the system's (QLocale::system().uiLanguages()).
    static QStringList preferredLanguages();
    static void setPreferredLanguagesSource(std::function<QStringList()> source);

    friend constexpr bool operator==(AppLanguage a, AppLanguage b) { return a.m_value == b.m_value; }

private:
    Value m_value;
};

inline constexpr std::array<AppLanguage, 3> allAppLanguages{AppLanguage::system, AppLanguage::simplifiedChinese,
                                                            AppLanguage::english};

inline size_t qHash(AppLanguage language, size_t seed = 0) noexcept
{
    return qHash(language.rawValue(), seed);
}
