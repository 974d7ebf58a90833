#pragma once

#include "Models/ApplicationPresence.h"
#include "Models/FileURL.h"

#include <optional>
#include <string>
#include <vector>

// Labels a place where an application was seen. Built fresh for every index build.
struct ApplicationPathClassifier
{
    FileURL homeDirectory;
    std::vector<FileURL> standardRoots;
    std::vector<FileURL> mountedVolumeRoots;
    std::vector<FileURL> trashRoots;

    // Absent Trash roots: home/".Trash" alone.
    ApplicationPathClassifier(const FileURL &home, const std::vector<FileURL> &standard, const std::vector<FileURL> &mounted,
                              const std::optional<std::vector<FileURL>> &trash);

    ApplicationLocationKind classify(const FileURL &url) const;
    static bool isValidInstallLocation(ApplicationLocationKind kind);

    // The thirteen folders whose contents are application data.
    static const std::vector<std::string> &applicationDataRelativeRoots();

private:
    static bool contains(const std::string &path, const std::vector<FileURL> &roots);
    std::vector<FileURL> m_applicationDataRoots;
};
