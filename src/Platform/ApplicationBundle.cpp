/*
 * Opens an application bundle folder and answers questions about its information dictionary, its
 * executable and its strings tables. `open` picks the dictionary by trying known places, and
 * `readInfoDictionary` parses it or takes it from a process-wide cache keyed by the file's
 * identity. Strings tables are read only when first asked for and then kept with the bundle. Files
 * are read through a reader with a size limit.
 */
#include "Platform/ApplicationBundle.h"

#include "Models/FileURL.h"
#include "Models/StringsTable.h"
#include "Platform/BoundedFileReader.h"
#include "Platform/FileStat.h"
#include "Platform/PropertyListReader.h"

#include <QHash>

#include <array>
#include <list>
#include <mutex>

// Fails only when the path is not a directory. A bundle without a readable dictionary still opens,
// with empty information.
std::optional<ApplicationBundle> ApplicationBundle::open(const std::string &path)
{
    const std::optional<FileStat> stat = FileStatReader::statPathFollowing(path);
    if (!stat || !stat->isDirectory())
        return std::nullopt;
    ApplicationBundle bundle;
    bundle.m_path = Paths::standardize(path);
    static constexpr std::array<std::string_view, 4> kInfoLocations{"Contents/Info.plist", "Resources/Info.plist",
                                                                    "Versions/Current/Resources/Info.plist", "Info.plist"};
    for (const std::string_view relative : kInfoLocations) {
        const std::string infoPath = Paths::join(bundle.m_path, relative);
        if (!FileStatReader::statPath(infoPath))
            continue;
        if (auto dictionary = readInfoDictionary(infoPath))
            bundle.m_info = std::move(*dictionary);
        // The first place that exists settles the search, even if its file cannot be parsed; later
        // places are not tried as a substitute.
        break;
    }
    return bundle;
}

namespace {

// Dictionaries already parsed, the most recently used last, within a bound on the bytes they
// came from.
class InfoDictionaryCache
{
public:
    static InfoDictionaryCache &instance()
    {
        static InfoDictionaryCache cache;
        return cache;
    }

    // Both path and key must match, so a changed file misses here, and its old entry stays until
    // `store` replaces it or it is pushed out.
    std::optional<QVariantMap> find(const std::string &path, const std::string &key)
    {
        std::lock_guard lock(m_lock);
        for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
            if (entry->path == path && entry->key == key) {
                // Moves the entry to the recently used end without copying it; the lookup returns
                // at once, so the loop does not go on from the moved position.
                m_entries.splice(m_entries.end(), m_entries, entry);
                return m_entries.back().dictionary;
            }
        }
        return std::nullopt;
    }

    void store(const std::string &path, const std::string &key, const QVariantMap &dictionary, int64_t bytes)
    {
        std::lock_guard lock(m_lock);
        // Drops older versions of the same file first, which leaves one entry per path and keeps
        // the byte total right.
        m_entries.remove_if([&](const Entry &entry) {
            if (entry.path != path)
                return false;
            m_bytes -= entry.bytes;
            return true;
        });
        m_entries.push_back(Entry{path, key, dictionary, bytes});
        m_bytes += bytes;
        // Evicts from the least recently used end: a 65th entry pushes out the first. The size
        // test spares the last entry, so a single dictionary above the byte bound is still kept
        // until another one is stored.
        while (m_entries.size() > kMaximumEntries || (m_bytes > kMaximumBytes && m_entries.size() > 1)) {
            m_bytes -= m_entries.front().bytes;
            m_entries.pop_front();
        }
    }

private:
    struct Entry
    {
        std::string path;
        std::string key;
        QVariantMap dictionary;
        int64_t bytes = 0;
    };
    static constexpr std::size_t kMaximumEntries = 64;
    static constexpr int64_t kMaximumBytes = 32 * 1024 * 1024;
    std::mutex m_lock;
    std::list<Entry> m_entries;
    int64_t m_bytes = 0;
};

// Builds a text that changes when the file is replaced or modified. The change time is included
// because a program can set the modification time back, but not the change time by the same means.
// `size` is written only on success.
std::optional<std::string> fileKey(const std::string &path, int64_t *size)
{
    const std::optional<FileStat> stat = FileStatReader::statPath(path);
    if (!stat || !stat->isRegularFile())
        return std::nullopt;
    *size = stat->size;
    return std::to_string(stat->device) + ':' + std::to_string(stat->inode) + ':' + std::to_string(stat->size) + ':'
        + std::to_string(stat->ctimeSec) + '.' + std::to_string(stat->ctimeNsec) + ':' + std::to_string(stat->mtimeSec) + '.'
        + std::to_string(stat->mtimeNsec);
}

} // namespace

std::optional<QVariantMap> ApplicationBundle::readInfoDictionary(const std::string &path)
{
    int64_t size = 0;
    const std::optional<std::string> before = fileKey(path, &size);
    if (before) {
        if (std::optional<QVariantMap> cached = InfoDictionaryCache::instance().find(path, *before))
            return cached;
    }
    const std::optional<QByteArray> bytes = BoundedFileReader::readRegularFile(path, kMaximumFileBytes);
    std::optional<QVariantMap> dictionary = bytes ? PropertyListReader::parseDictionary(*bytes) : std::nullopt;
    // Kept only when the file stayed the same while it was read.
    int64_t sizeAfter = 0;
    // Storing a dictionary read during a change would tie old contents to a key they do not belong
    // to. The caller still gets the dictionary; it is just not cached. Failed parses are not
    // cached either.
    if (dictionary && before && fileKey(path, &sizeAfter) == before)
        InfoDictionaryCache::instance().store(path, *before, *dictionary, size);
    return dictionary;
}

std::optional<QString> ApplicationBundle::infoText(const QString &key) const
{
    const auto found = m_info.constFind(key);
    // A value of another type, such as a number, counts as absent and is not converted to text.
    if (found == m_info.constEnd() || found->typeId() != QMetaType::QString)
        return std::nullopt;
    return found->toString();
}

// Uses the declared name, or the bundle folder's name without its extension when none is declared.
// A declared name that is empty or unusable gives no result and does not fall back to the folder
// name.
std::optional<std::string> ApplicationBundle::executablePath() const
{
    std::string name;
    if (const std::optional<QString> declared = infoText(QStringLiteral("CFBundleExecutable"))) {
        name = declared->toStdString();
    } else {
        const FileURL url = FileURL::fromPath(m_path);
        name = url.deletingPathExtension().lastPathComponent();
    }
    // A name from the bundle's own dictionary must not lead the reader elsewhere.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return std::nullopt;
    // Tried in this order, and the first regular file wins.
    const std::array<std::string, 3> candidates{Paths::join(m_path, "Contents/MacOS/" + name), Paths::join(m_path, name),
                                                Paths::join(m_path, "Versions/Current/" + name)};
    for (const std::string &candidate : candidates) {
        const std::optional<FileStat> stat = FileStatReader::statPath(candidate);
        if (stat && stat->isRegularFile())
            return candidate;
    }
    return std::nullopt;
}

// `table` is a path relative to the bundle's root, without the ".strings" ending. The key itself
// is returned when the table or the entry is missing.
QString ApplicationBundle::localizedString(const QString &key, const QString &table) const
{
    auto found = m_tables.find(table);
    if (found == m_tables.end()) {
        const std::string tablePath = Paths::join(m_path, (table + QStringLiteral(".strings")).toStdString());
        // A failed read is kept as an empty optional, so the file is not tried again for this
        // bundle.
        found = m_tables.emplace(table, readStringsTable(tablePath)).first;
    }
    if (!found->second)
        return key;
    return found->second->value(key, key);
}

std::optional<QHash<QString, QString>> ApplicationBundle::readStringsTable(const std::string &path)
{
    const std::optional<QByteArray> bytes = BoundedFileReader::readRegularFile(path, kMaximumFileBytes);
    if (!bytes)
        return std::nullopt;
    // The text form never starts with "<"; the XML form may after a mark or blank lines.
    qsizetype start = bytes->startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // The `uchar` cast keeps bytes from 0x80 up from turning negative where `char` is signed.
    while (start < bytes->size() && QChar::isSpace(uchar(bytes->at(start))))
        ++start;
    // Binary and XML property lists go on to the reader below. All else is parsed as text,
    // including UTF-16 and an empty file, which gives an empty table.
    if (!bytes->startsWith("bplist") && (start >= bytes->size() || bytes->at(start) != '<'))
        return StringsTable::parse(*bytes);
    const std::optional<QVariantMap> dictionary = PropertyListReader::parseDictionary(*bytes);
    if (!dictionary)
        return std::nullopt;
    QHash<QString, QString> entries;
    for (auto it = dictionary->constBegin(); it != dictionary->constEnd(); ++it) {
        // Entries whose value is not a string are left out, so looking them up gives back the key.
        if (it->typeId() == QMetaType::QString)
            entries.insert(it.key(), it->toString());
    }
    return entries;
}
