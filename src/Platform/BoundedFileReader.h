#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>

namespace BoundedFileReader {
// A regular file opened for reading, not through a final symbolic link, and checked with
// fstat on the open descriptor, so a file swapped for a link or a FIFO between checks is
// never read. Not open for anything else. Closed with the object.
class RegularFile
{
public:
    explicit RegularFile(const std::string &path);
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    uint64_t size() const { return m_size; }

private:
    int m_fd = -1;
    uint64_t m_size = 0;
};

// The bytes of a regular file that is not a symbolic link and holds at most `limit` bytes.
// Anything else (a link, a folder, a device, a larger file, a read error, an empty file)
// gives nothing. The descriptor is opened without following a final link and is checked
// with fstat, so a file swapped for a link between checks is not read either.
std::optional<QByteArray> readRegularFile(const std::string &path, qsizetype limit);
} // namespace BoundedFileReader
