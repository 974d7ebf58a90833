#pragma once

#include "Models/FileURL.h"
#include "Models/L10nKey.h"
#include "Models/LocalizedMessage.h"
#include "Services/Shared/CacheRootPolicy.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The fixed tables from which the scanners decide what to look at, what to propose and
// what never to touch. Each table is built once, on first use, and is then shared by every
// thread without a lock. Texts are path bytes, compared exactly as stored unless the reader
// says otherwise; several sets hold lower-case names because their readers lower-case the
// name they test.
namespace CleanupScanRules {

struct TextHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
// Membership by std::string_view as well, so a name need not be copied to be looked up.
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
using TextList = std::vector<std::string>;
using TextListMap = std::map<std::string, TextList, std::less<>>;

namespace CacheCleanup {

// A pattern that yields cache roots found at scan time.
struct RootPattern
{
    enum class Kind {
        cachesSuffix,          // a child of Library/Caches whose name ends with the text
        cachesChildDirectory,  // the folder of that name inside any child of Library/Caches
        homePrefix,            // a child of `folder` (the home folder when empty) whose name begins with the text
    };
    Kind kind = Kind::cachesSuffix;
    std::string text;
    std::string folder;  // home-relative

    static RootPattern cachesSuffix(std::string text) { return {Kind::cachesSuffix, std::move(text), {}}; }
    static RootPattern cachesChildDirectory(std::string text) { return {Kind::cachesChildDirectory, std::move(text), {}}; }
    static RootPattern homePrefix(std::string text, std::string folder = {})
    {
        return {Kind::homePrefix, std::move(text), std::move(folder)};
    }

    friend bool operator==(const RootPattern &, const RootPattern &) = default;
};

struct RootPatternRule
{
    RootPattern pattern;
    LocalizedMessage source;  // a key message
    bool isSelectedByDefault = false;
    // Only the update files an updater downloaded there are proposed, one candidate per root.
    bool holdsUpdaterPayloads = false;

    friend bool operator==(const RootPatternRule &, const RootPatternRule &) = default;
};

const std::vector<CacheRootPolicy> &userPolicies();          // walked first
const std::vector<CacheRootPolicy> &developerPolicyRoots();  // walked after the user rows
const std::vector<RootPatternRule> &rootPatterns();
// Whether `relativePath` (under the row's folder, "/"-separated) is one of the row's tool files.
bool isToolFile(const CacheRootPolicy &policy, std::string_view relativePath);
const TextSet &updatePayloadExtensions();
const TextSet &protectedAppStateNames();                     // lower case
// The Linux programs of the rows' owners that have one: the owner's bundle identifier (lower
// case) to the executables' file names.
const std::map<QString, TextList> &linuxExecutablesByOwner();

// The key that names a temporary-files root: the system key for the shared temporary
// folders (links resolved), the user key for any other.
L10nKey temporaryRootDisplayName(const FileURL &url);

} // namespace CacheCleanup

namespace ProjectArtifacts {

// One kind of project: the markers that make a folder its project, and the folders its tools
// leave in it. The marker sets and the artefact folder names below are these rows together.
struct ProjectKind
{
    std::string name;
    bool isDotNet = false;   // .NET's markers and folders are a family of their own
    TextList markerNames;    // files (".git" also as a folder), any case, spelled as tools write them
    TextList markerSuffixes; // any case: folders (".xcodeproj"), or the files of a .NET kind (".csproj")
    TextList artifactNames;  // folders, exact
};
const std::vector<ProjectKind> &projectKinds();
// Markers of projects whose tools leave no folder of their own: a folder named by a kind
// above is an artefact under them as well.
const TextList &sharedMarkerNames();

const TextSet &directoryNames();
const TextSet &unambiguousNames();
const TextSet &dotNetArtifactNames();
const TextSet &dependencyDirectoryNames();
const TextSet &dotNetMarkerSuffixes();
const TextListMap &generatedMarkerPaths();
const TextList &gradleBuildFiles();
const TextList &gradleSettingsFiles();
const TextSet &markerFileNames();  // lower case
const TextSet &markerSuffixes();
const TextList &scanDirectoryNames();

// Tests of a file name only; whether it must be a file or a folder is the caller's rule.
bool isDotNetMarker(std::string_view fileName);
bool isGeneralMarker(std::string_view fileName);

} // namespace ProjectArtifacts

namespace ApplicationLeftovers {

const TextList &leftoverRelativeDirectoryNames();
const TextList &installedApplicationAbsoluteRoots();
const TextList &installedApplicationHomeRelativeRoots();
const TextSet &installedComponentBundleExtensions();
const TextSet &excludedApplicationBundleIdentifiers();

} // namespace ApplicationLeftovers

namespace SpaceAnalysis {

const TextSet &installerExtensions();
const TextSet &mediaExtensions();
const TextSet &mediaLibraryExtensions();
const TextSet &dependencyTreePathComponents();
const TextSet &excludedComponents();        // lower case
const TextList &excludedComponentPrefixes();
const TextSet &vcsDirectoryNames();
const TextSet &diskImageBundleSuffixes();
const TextList &userContentDirectoryNames();
const TextList &protectedMediaHomeRelativePaths();
const TextList &protectedMediaAbsolutePaths();
const TextList &diagnosticLogHomeRelativePaths();
const TextList &diagnosticLogAbsolutePaths();
const TextList &analysisExcludedHomeRelativePaths();
const TextList &cleanupAbsoluteProtectedPrefixes();
const TextList &userRelativeProtectedPaths();
const TextList &installerAppBundleRootNames();

} // namespace SpaceAnalysis

} // namespace CleanupScanRules
