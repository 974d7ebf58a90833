#pragma once

#include <QByteArray>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <string>

// XML and binary property lists, read by our own bounded decoders. Values become QVariants: text as
// QString, integers as qint64, reals as double, Booleans, data as QByteArray, dates as UTC
// QDateTime, arrays as QVariantList, dictionaries as QVariantMap, keyed-archive UIDs as quint64.
namespace PropertyListReader {

// Absent when the bytes are not a property list.
std::optional<QVariant> parse(const QByteArray &data);
std::optional<QVariantMap> parseDictionary(const QByteArray &data);

// Reads a regular file (a final link is followed, as any reader of the file would) and
// parses it. Absent on any failure; a FIFO or device is never opened for a blocking read.
std::optional<QVariant> readFile(const std::string &path);
// The top level must be a dictionary.
std::optional<QVariantMap> readDictionary(const std::string &path);

// A value that may be one text or a list of texts: a text gives itself, a list made only of
// texts gives them in order, anything else nothing.
QStringList strings(const QVariant &value);

} // namespace PropertyListReader
