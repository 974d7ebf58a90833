#pragma once

#include <QByteArray>

#include <optional>
#include <string>

namespace BoundedFileReader {
// The bytes of a regular file that is not a symbolic link and holds at most `limit` bytes.
// Anything else (a link, a folder, a device, a larger file, a read error, an empty file)
// gives nothing. The descriptor is opened without following a final link and is checked
// with fstat, so a file swapped for a link between checks is not read either.
std::optional<QByteArray> readRegularFile(const std::string &path, qsizetype limit);
} // namespace BoundedFileReader
