#pragma once

#include "Models/LocalizedMessage.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

// How the children of a cache root become candidates of their own.
enum class ChildExpansion {
    version,          // per-version device-support folders, named with the platform
    iosDeviceBackup,  // device backups, named by the backup's own name
};

// One cache root of the deep-cleanup scanner.
struct CacheRootPolicy
{
    std::string relativePath;  // under the home folder
    LocalizedMessage source;   // always a key message
    bool isSelectedByDefault = false;
    std::optional<ChildExpansion> expansion;
    std::optional<QString> deviceSupportPlatform;
    // While this application runs the cache is protected; the owner of a path is the owner
    // of the most specific root that contains it.
    std::optional<QString> bundleIdentifier;
    // Names the candidate after this application without making it the owner.
    std::optional<QString> displayNameBundleIdentifier;
    // Protected while the package runner runs, in place of an owner.
    bool protectWhenNPXRuns = false;
    // Build products: protected while a running build uses them.
    bool guardsRunningBuilds = false;
    // A Linux form of a row whose own folder lies among the Library's application data: the
    // same guard against user state inside.
    bool guardsAppData = false;
    // The tool's own settings file, which the tool may keep in the cache folder itself: while
    // the folder holds it, the folder is kept.
    std::optional<std::string> settingsFileName;
    // What the tool itself writes into its folder under names the guard above would take for
    // user state (a "trim.txt", the READMEs of the package trees it unpacked): paths relative
    // to the folder, one pattern per component ("*" and "?" as in a shell), a last "**"
    // standing for the item and all below it. Anything else of such a name still keeps the
    // folder.
    std::vector<std::string> toolFiles;

    friend bool operator==(const CacheRootPolicy &, const CacheRootPolicy &) = default;
};
