#pragma once

#include "Models/FileURL.h"
#include "Platform/FileManager.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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
    // What the user's processes held at that moment, as the kernel names it (links resolved):
    // working folders, executables, open and mapped files. Shared between copies, since a long
    // clean asks one snapshot for every item. Absent: nothing was read.
    std::shared_ptr<const std::set<std::string>> heldPaths = nullptr;
    // The user's process list could not be read: any process may hold any item, so every item
    // counts as held. A default activity knows of nothing held.
    bool processesUnknown = false;

    void formUnion(const ProjectBuildActivity &other);

    // Whether a process holds `path` itself or something inside it. A process working in the
    // folder around it holds nothing of it: a terminal left open in a project keeps nothing.
    bool holdsWithin(const std::string &canonicalPath) const;
    // The same for an item, its links resolved first.
    bool holds(const FileURL &url) const;

    // The outputs together with every held path as an output at its "." entry. Under the
    // build-output match rule exactly the items that are a held path or hold one overlap such
    // an entry, and nothing inside a held folder does; so one set carries both to the scans.
    // Where the processes are unknown it holds "/" as well, which every item matches.
    std::set<std::string> matchablePaths() const;
    static std::string heldPathEntry(const std::string &heldPath);
    static bool isHeldPathEntry(std::string_view entry);

    // Whether an item must not be moved now: a process holds it or something inside it, it is,
    // contains or lies inside an output in use, or (while a package-manager build writes to a folder that was not found) it may be that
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

    friend bool operator==(const ProjectBuildActivity &a, const ProjectBuildActivity &b)
    {
        const auto held = [](const ProjectBuildActivity &activity) {
            return activity.heldPaths ? *activity.heldPaths : std::set<std::string>{};
        };
        return a.outputPaths == b.outputPaths && a.unresolvedSwiftPMOutputSuffixes == b.unresolvedSwiftPMOutputSuffixes
            && held(a) == held(b) && a.processesUnknown == b.processesUnknown;
    }
};
