/*
 * Gives a path one label according to the root folder it lies under. The constructor brings all
 * roots to standardized form, and `classify` does the same with the path, so that the prefix
 * comparison in `contains` sees like with like. The roots are tried in a fixed order and the first
 * match decides, so that order is part of the meaning.
 */
#include "Services/Leftovers/ApplicationPathClassifier.h"

namespace {

// A root left with a trailing or doubled slash or a ".." would miss the paths below it.
std::vector<FileURL> standardizedAll(const std::vector<FileURL> &urls)
{
    std::vector<FileURL> result;
    result.reserve(urls.size());
    for (const FileURL &url : urls)
        result.push_back(url.standardized());
    return result;
}

} // namespace

ApplicationPathClassifier::ApplicationPathClassifier(const FileURL &home, const std::vector<FileURL> &standard,
                                                     const std::vector<FileURL> &mounted,
                                                     const std::optional<std::vector<FileURL>> &trash)
    : homeDirectory(home.standardized()),
      standardRoots(standardizedAll(standard)),
      mountedVolumeRoots(standardizedAll(mounted)),
      trashRoots(standardizedAll(trash ? *trash : std::vector<FileURL>{home.appending(".Trash")}))
{
    // Built from the member, which is already standardized, and not from the `home` argument.
    for (const std::string &relative : applicationDataRelativeRoots())
        m_applicationDataRoots.push_back(homeDirectory.appending(relative).standardized());
}

const std::vector<std::string> &ApplicationPathClassifier::applicationDataRelativeRoots()
{
    // Nested entries such as "Library/Preferences/ByHost" change nothing for `classify`, as the
    // parent covers them.
    static const std::vector<std::string> roots{
        "Library/Application Support", "Library/Preferences",     "Library/Preferences/ByHost",      "Library/Caches",
        "Library/WebKit",              "Library/HTTPStorages",    "Library/Cookies",                 "Library/Saved Application State",
        "Library/Containers",          "Library/Group Containers", "Library/Application Scripts",    "Library/LaunchAgents",
        "Library/Logs"};
    return roots;
}

bool ApplicationPathClassifier::contains(const std::string &path, const std::vector<FileURL> &roots)
{
    for (const FileURL &root : roots) {
        // The root itself counts as contained, not just what lies below it.
        if (Paths::isEqualOrUnder(path, root.path()))
            return true;
    }
    return false;
}

ApplicationLocationKind ApplicationPathClassifier::classify(const FileURL &url) const
{
    const std::string path = url.standardized().path();
    // Order matters where roots overlap. An application folder that also lies below a
    // mounted-volume root is a standard install, and a bundle inside "Library/Caches" is
    // application data even if its path contains "/build/".
    if (contains(path, standardRoots))
        return ApplicationLocationKind::standardInstall;
    if (contains(path, mountedVolumeRoots))
        return ApplicationLocationKind::mountedVolume;
    if (contains(path, trashRoots))
        return ApplicationLocationKind::trashed;
    if (contains(path, m_applicationDataRoots))
        return ApplicationLocationKind::applicationData;
    // The slashes on both sides make these whole folder names: "/x/build/y" matches and
    // "/x/rebuild/y" does not.
    if (path.find("/build/") != std::string::npos || path.find("/.build/") != std::string::npos
        || path.find("/DerivedData/") != std::string::npos || path.starts_with("/private/tmp/") || path.starts_with("/tmp/"))
        return ApplicationLocationKind::buildDirectory;
    return ApplicationLocationKind::unknown;
}

// `customApproved` is accepted although `classify` does not return it.
bool ApplicationPathClassifier::isValidInstallLocation(ApplicationLocationKind kind)
{
    return kind == ApplicationLocationKind::standardInstall || kind == ApplicationLocationKind::mountedVolume
        || kind == ApplicationLocationKind::customApproved;
}
