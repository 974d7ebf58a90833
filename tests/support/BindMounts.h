#pragma once

#include "Models/FileURL.h"
#include "Platform/BoundedFileReader.h"
#include "Platform/MountedVolumes.h"

#include <QString>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mount.h>

// Every mount point at or under `folder`.
inline std::vector<std::string> mountsUnder(const std::string &folder)
{
    std::vector<std::string> points;
    const auto table = BoundedFileReader::readRegularFile("/proc/self/mountinfo", 16 * 1024 * 1024);
    if (!table)
        return points;
    const std::string real = Paths::realPath(folder).value_or(folder);
    for (const MountedVolume &mount : MountedVolumes::parseMountInfo(*table)) {
        if (Paths::isEqualOrUnder(mount.mountPoint, real))
            points.push_back(mount.mountPoint);
    }
    return points;
}

// The mounts one test makes, detached wherever they lie by then (a clean may have moved one),
// deepest first. Declared after the FixtureDir, so that they are gone before it is removed.
class BindMounts
{
public:
    explicit BindMounts(std::string under) : m_under(std::move(under)) {}
    ~BindMounts()
    {
        std::vector<std::string> points = mountsUnder(m_under);
        std::sort(points.begin(), points.end(), [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
        for (const std::string &point : points)
            ::umount2(point.c_str(), MNT_DETACH);
    }
    BindMounts(const BindMounts &) = delete;
    BindMounts &operator=(const BindMounts &) = delete;

    // Empty when it worked, else why mounting was refused.
    QString bind(const std::string &source, const std::string &target)
    {
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0)
            return {};
        return QString::fromUtf8(std::strerror(errno));
    }
    // The same, the mount then made read-only.
    QString bindReadOnly(const std::string &source, const std::string &target)
    {
        if (QString refused = bind(source, target); !refused.isEmpty())
            return refused;
        if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
            return {};
        return QString::fromUtf8(std::strerror(errno));
    }

private:
    std::string m_under;
};

#define BIND_OR_SKIP(mounts, source, target) BIND_WITH_OR_SKIP(mounts, bind, source, target)
#define BIND_WITH_OR_SKIP(mounts, how, source, target)                                                                 \
    do {                                                                                                               \
        const QString refused = (mounts).how((source), (target));                                                      \
        if (!refused.isEmpty())                                                                                        \
            QSKIP(qPrintable(u"bind mounts are refused here: "_qs + refused));                                         \
    } while (false)
