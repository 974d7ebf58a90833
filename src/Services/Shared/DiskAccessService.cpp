#include "Services/Shared/DiskAccessService.h"

#include "Platform/FileStat.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

DiskAccessService::DiskAccessService(const FileURL &startupVolumeURL, const FileURL &fullDiskAccessProbeURL,
                                     CapacitySource capacitySource)
    : m_startupVolumeURL(startupVolumeURL.standardized())
    , m_fullDiskAccessProbeURL(fullDiskAccessProbeURL.standardized())
    , m_capacitySource(capacitySource ? std::move(capacitySource) : CapacitySource(&SystemProbes::volumeCapacities))
{
}

DiskAccessStatus DiskAccessService::accessStatus() const
{
    const std::string &path = m_fullDiskAccessProbeURL.path();
    // The existence test follows links, as the read below does.
    if (!FileStatReader::statPathFollowing(path))
        return DiskAccessStatus::limited;
    // Non-blocking open: a FIFO put at the probe path must not hang the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return DiskAccessStatus::limited;
    // Read to the end and discard: only whether the whole file reads matters.
    char buffer[64 * 1024];
    bool readable = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            readable = false;
            break;
        }
    }
    ::close(fd);
    return readable ? DiskAccessStatus::full : DiskAccessStatus::limited;
}

std::optional<int64_t> DiskAccessService::availableBytes() const
{
    const auto capacities = m_capacitySource(m_startupVolumeURL.path());
    if (!capacities)
        return std::nullopt;
    if (capacities->available)
        return capacities->available;
    return capacities->availableForImportantUsage;
}

void DiskAccessService::openSettings()
{
}
