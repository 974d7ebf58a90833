#include "Platform/BoundedFileReader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BoundedFileReader {

RegularFile::RegularFile(const std::string &path)
{
    // O_NONBLOCK keeps a FIFO planted under a manifest's name from stalling the scan.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_size = uint64_t(st.st_size);
}

RegularFile::~RegularFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<QByteArray> readRegularFile(const std::string &path, qsizetype limit)
{
    if (limit < 0)
        return std::nullopt;
    const RegularFile file(path);
    if (!file.isOpen() || file.size() > uint64_t(limit))
        return std::nullopt;
    const int fd = file.fd();

    // One byte more than allowed tells a file that grew since fstat from one that did not.
    QByteArray bytes(limit + 1, Qt::Uninitialized);
    qsizetype total = 0;
    while (total < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + total, size_t(bytes.size() - total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        total += n;
    }
    if (total == 0 || total > limit)
        return std::nullopt;
    bytes.truncate(total);
    return bytes;
}

} // namespace BoundedFileReader
