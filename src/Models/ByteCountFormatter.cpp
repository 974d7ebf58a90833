/*
 * Turns a byte count into display text by scaling it in steps of 1000, rounding to one decimal and
 * letting a locale's number rules write the digits. Zero leaves early with a localized text; other
 * counts go to a formatter kept in a process-wide map, created on first use of a locale. One mutex
 * covers lookup, creation and formatting.
 */
#include "Models/ByteCountFormatter.h"

#include "Models/L10n.h"

#include <QLocale>

#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

namespace {

// Number formatting for one locale, built once: QLocale construction parses locale data.
class Formatter
{
public:
    explicit Formatter(const AppLocale &locale)
        : m_locale(locale.qLocale())
        , m_chinese(locale.isChinese())
    {
        // Clearing the omit flag turns digit grouping on. It shows at the top of the range, where
        // the largest 64-bit count is about 9223.4 PB.
        m_locale.setNumberOptions(m_locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    }

    QString format(std::int64_t count) const
    {
        static constexpr std::array<const char *, 6> units{"", "kB", "MB", "GB", "TB", "PB"};
        double value = static_cast<double>(count);
        std::size_t unit = 0;
        // Magnitude decides, so negative counts scale like positive ones. The second condition
        // stops at PB, the last entry, and lets larger values grow there.
        while (std::fabs(value) >= 1000.0 && unit + 1 < units.size()) {
            value /= 1000.0;
            ++unit;
        }
        double rounded = std::round(value * 10.0) / 10.0;
        // 999,960 bytes round to 1000 kB; show them as the next unit instead.
        if (std::fabs(rounded) >= 1000.0 && unit + 1 < units.size()) {
            // Divides the unrounded value again: 999,960 gives 999.96, which rounds to 1000, then
            // 0.99996 MB, shown as "1 MB".
            value /= 1000.0;
            ++unit;
            rounded = std::round(value * 10.0) / 10.0;
        }
        // A whole result drops its decimal: 2,000 gives "2 kB", while 1,540 gives "1.5 kB".
        const bool whole = rounded == std::trunc(rounded);
        const QString number = m_locale.toString(rounded, 'f', whole ? 0 : 1);
        if (unit == 0) {
            if (m_chinese)
                return number + QStringLiteral(" 字节");
            return number + (std::fabs(rounded) == 1.0 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
        }
        return number + u' ' + QLatin1StringView(units[unit]);
    }

private:
    QLocale m_locale;
    bool m_chinese;
};

struct FormatterCache
{
    std::mutex lock;
    std::map<std::pair<QString, QString>, Formatter> formatters;
};

FormatterCache &cache()
{
    // A function-local static is built on first call, and the language makes that initialisation
    // thread-safe.
    static FormatterCache instance;
    return instance;
}

} // namespace

QString formatByteCount(std::int64_t count, const AppLocale &locale)
{
    if (count == 0)
        return L10n::resolve(L10nKey::appZeroKilobytes, locale);
    FormatterCache &c = cache();
    // Held until return, because the formatter is used in place inside the map.
    std::lock_guard guard(c.lock);
    auto it = c.formatters.find({locale.identifier, locale.languageCode});
    if (it == c.formatters.end())
        it = c.formatters.emplace(std::pair(locale.identifier, locale.languageCode), Formatter(locale)).first;
    return it->second.format(count);
}

namespace ByteCountFormatter {

std::size_t cachedFormatterCount()
{
    FormatterCache &c = cache();
    std::lock_guard guard(c.lock);
    return c.formatters.size();
}

} // namespace ByteCountFormatter
