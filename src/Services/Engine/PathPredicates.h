#pragma once

#include "Models/CleanupEnums.h"
#include "Models/FileIdentity.h"
#include "Models/FileURL.h"
#include "Services/Shared/RunningApplicationLocation.h"

#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The questions every scanner, the walker and the clean-time checks ask about a path,
// answered one way for all of them. Nothing here changes the file system or throws; a
// value that cannot be read gives a fixed answer: the one that protects where the test
// guards data, the refusal where the test admits something.
//
// Immutable after construction but for a guarded memo of parsed application dictionaries,
// so any thread may ask at any time. The per-entry tests
// (isAnalysisExcludedPath, analysisFileKind) do their text work without allocating and
// touch the disk only after every text test has passed.
class PathPredicates
{
public:
    // Whether the volume holding `path` compares names case-sensitively; absent when unknown.
    using CaseSensitivityProbe = std::function<std::optional<bool>(const std::string &path)>;

    struct Configuration
    {
        std::string homeDirectory;                              // standardized
        std::vector<std::string> standardLargeFileRootPaths;    // Downloads ... Movies under home
        std::vector<std::string> analysisProtectedMediaDirectoryPaths;
        std::vector<std::string> foldedProtectedMediaDirectoryPaths;
        std::vector<std::string> analysisExcludedHomePaths;
        std::vector<std::string> diagnosticLogRootPaths;
        CaseSensitivityProbe volumeSupportsCaseSensitiveNames;  // empty: the statfs probe

        // Every list built from the rule tables for this home folder.
        static Configuration forHome(std::string_view homeDirectory);
    };

    explicit PathPredicates(std::string_view homeDirectory);
    explicit PathPredicates(Configuration configuration);

    const std::string &homeDirectory() const { return m_config.homeDirectory; }
    const std::vector<std::string> &standardLargeFileRootPaths() const { return m_config.standardLargeFileRootPaths; }
    const std::vector<std::string> &analysisProtectedMediaDirectoryPaths() const { return m_config.analysisProtectedMediaDirectoryPaths; }
    const std::vector<std::string> &foldedProtectedMediaDirectoryPaths() const { return m_config.foldedProtectedMediaDirectoryPaths; }
    const std::vector<std::string> &analysisExcludedHomePaths() const { return m_config.analysisExcludedHomePaths; }
    const std::vector<std::string> &diagnosticLogRootPaths() const { return m_config.diagnosticLogRootPaths; }

    // Single values of the item itself (a final symbolic link is never followed).
    bool isDirectory(const FileURL &url) const;
    bool isSymbolicLink(const FileURL &url) const;
    std::optional<double> modificationDate(const FileURL &url) const;
    std::optional<FileIdentity> fileIdentity(const FileURL &url) const;
    bool isRegularProjectFile(const FileURL &url) const;
    bool canMoveToTrash(const FileURL &url) const;
    bool hasQuarantineAttribute(const FileURL &url) const;
    std::optional<QVariantMap> propertyListDictionary(const FileURL &url) const;

    // Home components and the locations named by them.
    std::vector<std::string> analysisPathComponents(const FileURL &url) const;
    bool isManagedAnalysisLocation(const FileURL &url) const;
    std::optional<FileURL> updaterRoot(const FileURL &url) const;

    // Table tests.
    bool isDiagnosticLogPath(const FileURL &url) const;
    bool isProtectedPath(const FileURL &url) const;
    bool isProtectedMediaPath(const FileURL &url) const;
    bool isProtectedMediaPath(std::string_view path) const;
    bool isAnalysisExcludedPath(const FileURL &url) const;
    bool isAnalysisExcludedPath(std::string_view path) const;
    // Whether isAnalysisExcludedPath of each entry of the folder `folderPath` (standardized, not
    // itself excluded) turns on the entry's name alone: no path of the rules lies at, above or
    // below the folder, in any case (a temporary folder, say). isAnalysisExcludedName then
    // gives the same answer without the entry's path.
    bool analysisExclusionTurnsOnNameAlone(std::string_view folderPath) const;
    // The one rule of isAnalysisExcludedPath that asks about a single name.
    static bool isAnalysisExcludedName(std::string_view name);

    // Space-analysis protection and file kinds.
    bool isInsideMachineManagedBundle(std::string_view path) const;
    bool hasAnalysisAppBundleStructure(const FileURL &url) const;
    bool isTopLevelInstallerAppBundle(const FileURL &url) const;
    bool isSpaceAnalysisProtectedPath(const FileURL &url) const;

    // What a folder that space analysis entered says of its entries. Found once per folder,
    // so that an entry's own name decides isSpaceAnalysisProtectedPath without testing the
    // folder's path again for every entry.
    struct AnalysisFolder
    {
        std::string path;          // standardized
        bool isHome = false;
        // A table path lies directly in it, it is inside a protected-media spelling of another
        // case, or it is an installer application: each entry gets the whole test.
        bool needsFullTest = true;
    };
    // `folderPath` must be a folder for which isSpaceAnalysisProtectedPath is false.
    AnalysisFolder analysisFolder(std::string_view folderPath) const;
    // isSpaceAnalysisProtectedPath of the entry `name` of `folder`, for a name as a listing
    // gives it (one component, never "." or "..").
    bool isSpaceAnalysisProtectedEntry(const AnalysisFolder &folder, std::string_view name) const;

    // The largest logical size that never has a file kind.
    static constexpr int64_t kAnalysisFileSizeFloor = 10'000'000;
    std::optional<SpaceAnalysisCandidateKind> analysisFileKind(const FileURL &url, int64_t logicalSize,
                                                               bool isKnownUpdatePayload) const;
    std::optional<SpaceAnalysisCandidateKind> analysisFileKind(std::string_view path, int64_t logicalSize,
                                                               bool isKnownUpdatePayload) const;

    // Structure and reachability.
    static bool isPathFreeOfSymbolicLinks(const FileURL &url, const FileURL &root, bool checkRoot);
    // The root's st_dev (the full 64-bit Linux device number).
    std::optional<uint64_t> routineDevice(const FileURL &url, const FileURL &root) const;
    bool isOwnedByEarlierProvider(const FileURL &url, const std::set<std::string> &ownedCandidatePaths) const;

    bool isRunningApplication(const FileURL &bundleURL,
                              const std::vector<RunningApplicationLocation> &runningApplications) const;

private:
    bool isManagedAnalysisLocation(std::string_view path) const;
    bool isProtectedPath(std::string_view path) const;
    bool hasAnalysisAppBundleStructure(const std::string &standardBundlePath) const;
    bool isTopLevelInstallerAppBundle(std::string_view path) const;
    bool isSpaceAnalysisProtectedPath(std::string_view path) const;

    // What an application's information dictionary says, as far as these tests ask.
    struct ApplicationInfo
    {
        bool isInstallerApplication = false;   // an "APPL" package with an identifier
        std::optional<QString> bundleIdentifier; // lower-cased
    };
    // The dictionary at `plistPath`, read with the bundle reader's cap and parsed once for as
    // long as the file stays the same; absent when it cannot be read as a dictionary.
    std::optional<ApplicationInfo> applicationInfo(const std::string &plistPath) const;

    Configuration m_config;
    std::vector<std::string> m_userProtectedPaths;  // home joined with each protected entry

    // The only state that changes: dictionaries already parsed, keyed by path and checked
    // against the file's identity, size and change time before each use.
    struct CachedInfo
    {
        std::string key;
        std::optional<ApplicationInfo> info;
    };
    mutable std::mutex m_infoMutex;
    mutable std::map<std::string, CachedInfo> m_infoCache;
};
