#include "Platform/ApplicationBundle.h"

#include "Models/FileURL.h"
#include "Models/StringsTable.h"
#include "Platform/BoundedFileReader.h"
#include "Platform/FileStat.h"
#include "Platform/PropertyListReader.h"

#include <QHash>

#include <array>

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
        if (const auto bytes = BoundedFileReader::readRegularFile(infoPath, kMaximumFileBytes)) {
            if (auto dictionary = PropertyListReader::parseDictionary(*bytes))
                bundle.m_info = std::move(*dictionary);
        }
        break;
    }
    return bundle;
}

std::optional<QString> ApplicationBundle::infoText(const QString &key) const
{
    const auto found = m_info.constFind(key);
    if (found == m_info.constEnd() || found->typeId() != QMetaType::QString)
        return std::nullopt;
    return found->toString();
}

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
    const std::array<std::string, 3> candidates{Paths::join(m_path, "Contents/MacOS/" + name), Paths::join(m_path, name),
                                                Paths::join(m_path, "Versions/Current/" + name)};
    for (const std::string &candidate : candidates) {
        const std::optional<FileStat> stat = FileStatReader::statPath(candidate);
        if (stat && stat->isRegularFile())
            return candidate;
    }
    return std::nullopt;
}

QString ApplicationBundle::localizedString(const QString &key, const QString &table) const
{
    auto found = m_tables.find(table);
    if (found == m_tables.end()) {
        const std::string tablePath = Paths::join(m_path, (table + QStringLiteral(".strings")).toStdString());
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
    while (start < bytes->size() && QChar::isSpace(uchar(bytes->at(start))))
        ++start;
    if (!bytes->startsWith("bplist") && (start >= bytes->size() || bytes->at(start) != '<'))
        return StringsTable::parse(*bytes);
    const std::optional<QVariantMap> dictionary = PropertyListReader::parseDictionary(*bytes);
    if (!dictionary)
        return std::nullopt;
    QHash<QString, QString> entries;
    for (auto it = dictionary->constBegin(); it != dictionary->constEnd(); ++it) {
        if (it->typeId() == QMetaType::QString)
            entries.insert(it.key(), it->toString());
    }
    return entries;
}
