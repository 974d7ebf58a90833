#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// A ".strings" table in the OpenStep text form: `"key" = "value";` entries with C-style
// escapes and comments, in UTF-8 (with or without a byte-order mark) or UTF-16 with a mark.
namespace StringsTable {

// The entries of a table. Absent, with the reason and line in `error`, when the bytes are not
// a well-formed table; a table is read whole or not at all.
std::optional<QHash<QString, QString>> parse(const QByteArray &bytes, QString *error = nullptr);

// Reads and parses a file (also a Qt resource path). Absent when it cannot be read or parsed.
std::optional<QHash<QString, QString>> load(const QString &path, QString *error = nullptr);

} // namespace StringsTable
