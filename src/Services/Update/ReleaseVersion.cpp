/*
 * Turns release text into a list of numbers, orders two such lists and writes one back as text.
 * Parsing splits the text at the dots and hands each part to parseDecimal, where one bad part
 * fails the whole. Comparing and displaying then work on the numbers alone, so leading zeros leave
 * no trace.
 */
#include "Services/Update/ReleaseVersion.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

// Decimal digits with an optional sign, within the signed 64-bit range.
std::optional<int64_t> parseDecimal(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    bool negative = false;
    if (text.front() == u'+' || text.front() == u'-') {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Accumulate as a negative number so that the minimum fits as well.
    int64_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Checked before multiplying, because signed overflow is undefined: with
        // -922337203685477580 held, a digit 8 still reaches the minimum, while a 9 is refused.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
    // refused.
    if (value == std::numeric_limits<int64_t>::min())
        return std::nullopt;
    return -value;
}

} // namespace

std::optional<ReleaseVersion> ReleaseVersion::parse(const QString &text)
{
    QString trimmed = text.trimmed();
    if (trimmed.startsWith(u'v') || trimmed.startsWith(u'V'))
        trimmed.remove(0, 1);
    // Empty parts are kept so that "1..2" fails in parseDecimal instead of passing as 1.2.
    const QStringList parts = trimmed.split(u'.', Qt::KeepEmptyParts);
    if (parts.isEmpty() || parts.size() > 3)
        return std::nullopt;
    ReleaseVersion version;
    for (const QString &part : parts) {
        const auto value = parseDecimal(part);
        // parseDecimal lets a sign through, so "-1" has to be refused here; "+1" passes as 1.
        if (!value || *value < 0)
            return std::nullopt;
        version.components.push_back(*value);
    }
    return version;
}

ReleaseVersion::Ordering ReleaseVersion::compare(const ReleaseVersion &other) const
{
    const size_t length = std::max(components.size(), other.components.size());
    for (size_t i = 0; i < length; ++i) {
        const int64_t mine = i < components.size() ? components[i] : 0;
        const int64_t theirs = i < other.components.size() ? other.components[i] : 0;
        // The first differing part decides, by number and not by text: 1.10 is newer than 1.9
        // because 10 > 9.
        if (mine > theirs)
            return Ordering::descending;
        if (mine < theirs)
            return Ordering::ascending;
    }
    return Ordering::same;
}

QString ReleaseVersion::display() const
{
    QStringList parts;
    for (int64_t component : components)
        parts << QString::number(component);
    return parts.join(u'.');
}
