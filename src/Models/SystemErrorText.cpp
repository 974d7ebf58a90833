/*
 * Looks up an English system message in the message catalogues of the wanted language.
 * `translated` walks the candidate folders of the locale, and `catalogFor` supplies each folder's
 * table, reading it from disk on first use and from a process-wide cache afterwards. The cache and
 * its root folder share one lock.
 */
#include "Models/SystemErrorText.h"

#include <QFile>
#include <QHash>
#include <QtEndian>

#include <cstring>
#include <memory>
#include <mutex>

namespace {

struct Catalogs
{
    // Guards both `root` and `byFolder`; hold it for every access to either.
    std::mutex lock;
    QString root = QStringLiteral("/usr/share/locale");
    // Folder name -> msgid -> translation; a null entry is a catalogue that is missing or unreadable.
    QHash<QString, std::shared_ptr<const QHash<QByteArray, QByteArray>>> byFolder;
};

Catalogs &catalogs()
{
    static Catalogs instance;
    return instance;
}

// Copies the bytes because a file offset need not be aligned for a 32-bit read. The caller must
// have checked that four bytes exist at `offset`.
quint32 readWord(const QByteArray &data, qsizetype offset, bool swapped)
{
    quint32 value = 0;
    std::memcpy(&value, data.constData() + offset, 4);
    return swapped ? qbswap(value) : value;
}

// A GNU message catalogue: a header, then two tables of (length, offset) pairs for the
// original and the translated strings. Every offset is checked against the file's size.
std::shared_ptr<const QHash<QByteArray, QByteArray>> readCatalog(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024)
        return nullptr;
    const QByteArray data = file.readAll();
    // Guarantees that the header words read below, the last at bytes 16 to 19, lie inside the
    // data.
    if (data.size() < 28)
        return nullptr;
    quint32 magic = 0;
    std::memcpy(&magic, data.constData(), 4);
    bool swapped = false;
    // The magic number read back to front means the file has the other byte order, so every later
    // word must be swapped.
    if (magic == 0xde120495u)
        swapped = true;
    else if (magic != 0x950412deu)
        return nullptr;
    const quint64 count = readWord(data, 8, swapped);
    const quint64 originals = readWord(data, 12, swapped);
    const quint64 translations = readWord(data, 16, swapped);
    const quint64 size = quint64(data.size());
    // The sums are done in 64 bits. In 32 bits a count of 0x20000000 times 8 would wrap to 0 and
    // pass the check.
    if (originals + count * 8 > size || translations + count * 8 > size)
        return nullptr;
    auto table = std::make_shared<QHash<QByteArray, QByteArray>>();
    table->reserve(qsizetype(count));
    const auto stringAt = [&](quint64 entry, QByteArray *out) {
        const quint64 length = readWord(data, qsizetype(entry), swapped);
        const quint64 offset = readWord(data, qsizetype(entry + 4), swapped);
        if (offset + length > size)
            return false;
        *out = data.mid(qsizetype(offset), qsizetype(length));
        return true;
    };
    for (quint64 i = 0; i < count; ++i) {
        QByteArray original;
        QByteArray translation;
        // A pair with a string outside the file is skipped without giving up the rest. The empty
        // original is the catalogue's own header, not a message.
        if (stringAt(originals + i * 8, &original) && stringAt(translations + i * 8, &translation) && !original.isEmpty())
            table->insert(original, translation);
    }
    return table;
}

// The lock is held while reading, so threads asking for the same folder read it once, and
// `setCatalogRoot` cannot slip in between the read and the insert. The shared pointer keeps a
// table alive for its user even after the cache is cleared.
std::shared_ptr<const QHash<QByteArray, QByteArray>> catalogFor(const QString &folder)
{
    Catalogs &c = catalogs();
    std::lock_guard guard(c.lock);
    const auto found = c.byFolder.constFind(folder);
    if (found != c.byFolder.constEnd())
        return *found;
    auto table = readCatalog(c.root + u'/' + folder + QStringLiteral("/LC_MESSAGES/libc.mo"));
    // A null result is stored too, so a missing catalogue is not looked for again until the root
    // changes.
    c.byFolder.insert(folder, table);
    return table;
}

// The catalogue folders for a locale, most specific first: Simplified Chinese is "zh_CN".
QStringList foldersFor(const AppLocale &locale)
{
    const QString id = locale.identifier.toLower();
    if (locale.isChinese()) {
        if (id.contains(QStringLiteral("hant")) || id.endsWith(QStringLiteral("tw")) || id.endsWith(QStringLiteral("hk")))
            return {QStringLiteral("zh_TW"), QStringLiteral("zh_HK")};
        return {QStringLiteral("zh_CN"), QStringLiteral("zh")};
    }
    QString underscored = locale.identifier;
    underscored.replace(u'-', u'_');
    QStringList folders{underscored};
    // For "pt-BR" with language code "pt" the folders are "pt_BR" and "pt"; for plain "fr" the
    // second would repeat the first and is left out.
    if (!locale.languageCode.isEmpty() && locale.languageCode != underscored)
        folders.append(locale.languageCode);
    return folders;
}

} // namespace

namespace SystemErrorText {

QString translated(const QString &englishText, const AppLocale &locale)
{
    if (englishText.isEmpty() || locale.languageCode == u"en")
        return englishText;
    const QByteArray key = englishText.toUtf8();
    for (const QString &folder : foldersFor(locale)) {
        const auto table = catalogFor(folder);
        if (!table)
            continue;
        const auto found = table->constFind(key);
        // An empty translation counts as none, and the search goes on in the next folder.
        if (found != table->constEnd() && !found->isEmpty())
            return QString::fromUtf8(*found);
    }
    return englishText;
}

void setCatalogRoot(const QString &path)
{
    Catalogs &c = catalogs();
    std::lock_guard guard(c.lock);
    c.root = path.isEmpty() ? QStringLiteral("/usr/share/locale") : path;
    // Tables read under the former root, and the nulls for those not found there, must go along
    // with it.
    c.byFolder.clear();
}

} // namespace SystemErrorText
