#include "Models/L10nKey.h"

namespace {

struct KeyEntry
{
    L10nKey key;
    const char16_t *raw;
};

// Indexed by the enumerator's value: both come from the one list in the header.
constexpr KeyEntry keyTable[] = {
#define PURLEX_L10N_ENTRY(name, raw) {L10nKey::name, u"" raw},
    PURLEX_L10N_KEYS(PURLEX_L10N_ENTRY)
#undef PURLEX_L10N_ENTRY
};
static_assert(std::size(keyTable) == l10nKeyCount);

const QHash<QString, L10nKey> &keysByRawValue()
{
    static const QHash<QString, L10nKey> table = [] {
        QHash<QString, L10nKey> byRaw;
        byRaw.reserve(qsizetype(l10nKeyCount));
        for (const KeyEntry &entry : keyTable)
            byRaw.insert(QString::fromUtf16(entry.raw), entry.key);
        return byRaw;
    }();
    return table;
}

} // namespace

QString rawValue(L10nKey key)
{
    const auto index = static_cast<std::size_t>(key);
    if (index >= l10nKeyCount)
        return {};
    return QString::fromUtf16(keyTable[index].raw);
}

std::optional<L10nKey> l10nKeyFromRawValue(const QString &raw)
{
    const auto &table = keysByRawValue();
    const auto found = table.constFind(raw);
    if (found == table.constEnd())
        return std::nullopt;
    return *found;
}
