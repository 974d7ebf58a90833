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

// The largest table `load` reads.
inline constexpr qsizetype kMaximumLoadBytes = 4 * 1024 * 1024;

// Reads and parses one of the program's own tables (also a Qt resource path). Absent when it
// is not a regular file of at most kMaximumLoadBytes or cannot be read or parsed. Files from
// outside are read through the bounded reader, never through this.
std::optional<QHash<QString, QString>> load(const QString &path, QString *error = nullptr);

} // namespace StringsTable
