#pragma once

#include "Models/FileURL.h"
#include "Platform/FileManager.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The build outputs that running builds use, as one snapshot. The scan takes one per scan;
// every removal guard takes a fresh one. The project provider takes it and defines the guard;
// the engine and the other providers only pass it along and ask it.
struct ProjectBuildActivity
{
    // Canonical absolute paths (links resolved, then standardized) of build-output roots in use.
    std::set<std::string> outputPaths;
    // For package-manager builds whose relative build folder could not be placed: the path
    // components of that folder. The empty list stands for the default folder of a package
    // whose location is unknown.
    std::set<std::vector<std::string>> unresolvedSwiftPMOutputSuffixes;

    void formUnion(const ProjectBuildActivity &other);

    // Whether an item must not be moved now: it is, contains or lies inside an output in use,
    // or (while a package-manager build writes to a folder that was not found) it may be that
    // folder, lie inside it or hold it. Errs towards keeping the item. Folders are listed
    // through `files`; without it, through the Linux layer.
    bool protectsBeforeRemoval(const FileURL &url, bool isDirectory) const;
    bool protectsBeforeRemoval(const FileURL &url, bool isDirectory, FileManager &files) const;

    // Whether names in a folder are told apart by case; absent when unknown.
    using CaseSensitivitySource = std::function<std::optional<bool>(const std::string &folderPath)>;
    bool protectsBeforeRemoval(const FileURL &url, bool isDirectory,
                               const CaseSensitivitySource &caseSensitivity) const;
    bool protectsBeforeRemoval(const FileURL &url, bool isDirectory, const CaseSensitivitySource &caseSensitivity,
                               FileManager &files) const;

    // A folder tree is examined entry by entry up to this many entries; a larger one is kept.
    static constexpr size_t kGuardEntryLimit = 10000;

    friend bool operator==(const ProjectBuildActivity &, const ProjectBuildActivity &) = default;
};
