/*
 * Turns the language choice into the locale used for text lookup and back and forth between its
 * stored text. A fixed choice maps straight to a cached locale, while the system choice asks
 * preferredLanguages and passes the first entry to localeFor. The replaceable source behind that
 * list is shared by the whole process and guarded by a lock.
 */
#include "Models/AppLanguage.h"

#include "Models/L10n.h"

#include <QLocale>

#include <mutex>

namespace {

struct PreferredLanguagesSource
{
    std::mutex lock;
    std::function<QStringList()> source;
};

// Built on the first call, so it is ready even when another unit's static initialiser asks for a
// locale.
PreferredLanguagesSource &preferredSource()
{
    static PreferredLanguagesSource instance;
    return instance;
}

// Built on first use: other units' static initialisers may already ask for a locale.
AppLocale simplifiedChineseLocale()
{
    static const AppLocale locale = AppLocale::fromIdentifier(QStringLiteral("zh-Hans"));
    return locale;
}

AppLocale englishLocale()
{
    static const AppLocale locale = AppLocale::fromIdentifier(QStringLiteral("en"));
    return locale;
}

} // namespace

QString AppLanguage::rawValue() const
{
    switch (m_value) {
    case system: return QStringLiteral("system");
    case simplifiedChinese: return QStringLiteral("simplifiedChinese");
    case english: return QStringLiteral("english");
    }
    return QStringLiteral("system");
}

std::optional<AppLanguage> AppLanguage::fromRawValue(const QString &raw)
{
    for (AppLanguage language : allAppLanguages) {
        if (language.rawValue() == raw)
            return language;
    }
    return std::nullopt;
}

AppLocale AppLanguage::locale() const
{
    switch (m_value) {
    case simplifiedChinese: return simplifiedChineseLocale();
    case english: return englishLocale();
    case system: break;
    }
    // An empty list becomes an empty text, which localeFor answers with "zh-Hans".
    const QStringList preferred = preferredLanguages();
    return localeFor(preferred.isEmpty() ? QString() : preferred.first());
}

AppLocale AppLanguage::localeFor(const QString &preferredLanguage)
{
    // Only the beginning counts, in any case: "EN-gb" gives "en", while "fr-FR" matches neither
    // test and falls through to "zh-Hans".
    const QString lowered = preferredLanguage.toLower();
    if (lowered.startsWith(u"zh"))
        return simplifiedChineseLocale();
    if (lowered.startsWith(u"en"))
        return englishLocale();
    return simplifiedChineseLocale();
}

AppLanguage AppLanguage::load(const QSettings &defaults)
{
    const QVariant stored = defaults.value(settingsKey());
    // A missing key yields an invalid variant, which fails this test just as a stored number does;
    // without it, toString could convert other types.
    if (stored.typeId() != QMetaType::QString)
        return system;
    return fromRawValue(stored.toString()).value_or(system);
}

QString AppLanguage::displayTitle(const AppLocale &locale) const
{
    switch (m_value) {
    case simplifiedChinese: return L10n::resolve(L10nKey::menuLanguageSimplifiedChineseName, simplifiedChineseLocale());
    case english: return L10n::resolve(L10nKey::menuLanguageEnglishName, englishLocale());
    case system: break;
    }
    return L10n::resolve(L10nKey::menuLanguageSystemName, locale);
}

QStringList AppLanguage::preferredLanguages()
{
    // Copy the function under the lock and call it after release: the mutex is not recursive, so a
    // source that itself replaced the source would otherwise deadlock.
    std::function<QStringList()> source;
    {
        PreferredLanguagesSource &s = preferredSource();
        std::lock_guard guard(s.lock);
        source = s.source;
    }
    return source ? source() : QLocale::system().uiLanguages();
}

void AppLanguage::setPreferredLanguagesSource(std::function<QStringList()> source)
{
    PreferredLanguagesSource &s = preferredSource();
    std::lock_guard guard(s.lock);
    s.source = std::move(source);
}
