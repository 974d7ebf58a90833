#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <map>
#include <optional>
#include <string>

// A folder read as an application, component or localisation bundle: its information
// dictionary ("Contents/Info.plist", XML or binary; "Resources/Info.plist" for a framework;
// "Info.plist" for a shallow bundle), its main executable and its ".strings" tables.
// Every read is bounded and answers "nothing" on any failure.
class ApplicationBundle
{
public:
    // Absent when the path is not a folder (a final link is followed, as for any bundle).
    static std::optional<ApplicationBundle> open(const std::string &path);

    const std::string &path() const { return m_path; }
    // Empty when there is no readable dictionary.
    const QVariantMap &infoDictionary() const { return m_info; }
    // The value of a key, only when it is text.
    std::optional<QString> infoText(const QString &key) const;
    std::optional<QString> bundleIdentifier() const { return infoText(QStringLiteral("CFBundleIdentifier")); }
    // The main executable file, when one of the usual places holds a regular file. The name
    // comes from the dictionary and must be a single path component.
    std::optional<std::string> executablePath() const;
    // For a localisation folder opened as a bundle: the entry `key` of "<table>.strings"
    // inside it; the key itself when the table or the entry is missing.
    QString localizedString(const QString &key, const QString &table) const;

    // A ".strings" table in any of its three forms (text, XML or binary property list, the
    // last as compiled bundles ship it), read through the bounded reader; only text values
    // are kept. Absent when the file is not a regular file within the limit or not a table.
    static std::optional<QHash<QString, QString>> readStringsTable(const std::string &path);

    // The dictionary of an information file, through the bounded reader, parsed once for as
    // long as the file stays the same (identity, size, change and modification times): a large
    // installer's dictionary is read once, whoever asks. Absent when it is not a dictionary.
    static std::optional<QVariantMap> readInfoDictionary(const std::string &path);

    // Largest information dictionary or string table that is read.
    static constexpr qsizetype kMaximumFileBytes = 4 * 1024 * 1024;

private:
    std::string m_path;
    QVariantMap m_info;
    mutable std::map<QString, std::optional<QHash<QString, QString>>> m_tables;
};
