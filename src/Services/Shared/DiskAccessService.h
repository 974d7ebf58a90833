#pragma once

#include "Models/CleanupEnums.h"
#include "Models/FileURL.h"
#include "Platform/SystemProbes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Whether the program may read everything it scans, and how much space the startup volume
// has free. Nothing is cached: each call asks the system again. Never throws.
class DiskAccessService
{
public:
    // The free-space query of a volume; tests replace it.
    using CapacitySource = std::function<std::optional<SystemProbes::VolumeCapacities>(const std::string &volumePath)>;

    // Both URLs are kept in standardized form. An empty source is the statvfs layer.
    DiskAccessService(const FileURL &startupVolumeURL, const FileURL &fullDiskAccessProbeURL,
                      CapacitySource capacitySource = {});

    // Linux has no Full Disk Access permission: this probe always reads, so the status is full.
    static FileURL alwaysReadableProbeURL() { return FileURL::fromPath("/dev/null"); }

    const FileURL &startupVolumeURL() const { return m_startupVolumeURL; }
    const FileURL &fullDiskAccessProbeURL() const { return m_fullDiskAccessProbeURL; }

    // full when the probe file exists and reads to its end; limited otherwise.
    DiskAccessStatus accessStatus() const;
    // The plain available capacity, else the capacity for important usage; absent when
    // the volume says neither.
    std::optional<int64_t> availableBytes() const;
    // There is no Full Disk Access pane to open on Linux: nothing happens.
    void openSettings();

private:
    FileURL m_startupVolumeURL;
    FileURL m_fullDiskAccessProbeURL;
    CapacitySource m_capacitySource;
};
