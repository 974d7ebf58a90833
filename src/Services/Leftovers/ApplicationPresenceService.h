#pragma once

#include "Models/ApplicationIdentity.h"
#include "Models/ApplicationPresence.h"
#include "Models/CancellationToken.h"
#include "Models/FileURL.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/FileManager.h"
#include "Platform/MachOSignatureReader.h"
#include "Platform/MountedVolumes.h"
#include "Services/Leftovers/ApplicationIdentityHistoryEntry.h"
#include "Services/Leftovers/ApplicationPathClassifier.h"
#include "Services/Leftovers/ApplicationSpotlightService.h"
#include "Services/Leftovers/ApplicationVolumeInventory.h"

#include <QString>

#include <functional>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

// The inventory of the applications present on the machine: installed, on mounted volumes,
// running, found by the metadata search, named by launch items, in the Trash. Used on the
// worker of one scan or clean at a time; it keeps nothing between calls but its settings.
// Whatever lies on a volume that may not answer (MountedVolumes::mayNotAnswer) is read by a
// child process, one per volume and question (ApplicationVolumeInventory); one that does not
// answer in time leaves the inventory incomplete, never waited for.
class ApplicationPresenceService
{
public:
    using RunningApplicationsProvider = std::function<std::vector<RunningApplicationDescriptor>()>;
    using InstalledApplicationURLProvider = std::function<std::optional<FileURL>(const QString &bundleIdentifier)>;
    using SpotlightProvider = std::function<ApplicationSearchResult(const CancellationToken &, bool fresh)>;
    using URLListProvider = std::function<std::vector<FileURL>()>;
    using ScanStage = std::function<void()>;
    // The entries the search looked at since the last call, while it is waited for.
    using SearchProgress = std::function<void(uint64_t entries)>;
    using SearchProgressProvider = std::function<uint64_t()>;
    using Issues = std::vector<ApplicationPresenceCoverageIssue>;

    struct Options
    {
        FileURL homeDirectory;
        std::shared_ptr<FileManager> fileManager;                  // empty: the Linux layer
        std::vector<FileURL> installedApplicationRoots;
        std::optional<std::vector<FileURL>> launchItemRoots;       // absent: the launchd folders
        bool includesRunningApplicationIdentities = true;
        RunningApplicationsProvider runningApplicationsProvider;   // empty: the process table
        InstalledApplicationURLProvider installedApplicationURLProvider; // empty: search the installed roots
        ApplicationClock clock;                                    // empty: the system clock
        SpotlightProvider spotlightProvider;                       // empty: no search, complete
        // The entries the searches have looked at so far, a count that only grows (empty: not told).
        SearchProgressProvider searchProgressProvider;
        URLListProvider mountedVolumeRootsProvider;                // empty: the volumes' "Applications"
        URLListProvider trashRootsProvider;                        // empty: the Trash folders
        // ---- Linux layers ----
        std::shared_ptr<CodeSigningReader> codeSigningReader;      // empty: the Mach-O reader
        std::shared_ptr<MountedVolumes> mountedVolumes;            // empty: /proc/self/mountinfo
    };

    ApplicationPresenceService() : ApplicationPresenceService(Options{}) {}
    explicit ApplicationPresenceService(Options options);
    ~ApplicationPresenceService();
    ApplicationPresenceService(const ApplicationPresenceService &) = delete;
    ApplicationPresenceService &operator=(const ApplicationPresenceService &) = delete;

    // ---- settings ----
    const FileURL &homeDirectory() const { return m_homeDirectory; }
    const std::vector<FileURL> &installedApplicationRoots() const { return m_installedApplicationRoots; }
    const std::vector<FileURL> &launchItemRoots() const { return m_launchItemRoots; }
    bool includesRunningApplicationIdentities() const { return m_includesRunningApplicationIdentities; }
    const RunningApplicationsProvider &runningApplicationsProvider() const { return m_runningApplicationsProvider; }
    const URLListProvider &mountedVolumeRootsProvider() const { return m_mountedVolumeRootsProvider; }
    const URLListProvider &trashRootsProvider() const { return m_trashRootsProvider; }
    static const std::set<std::string> &runtimeComponentDirectoryNames();
    static const std::set<std::string> &skippedRuntimePayloadDirectories();
    double now() const { return m_clock(); }

    // ---- runs ----
    // Starts a scan or clean: from here until the next one, the mount table is read once (each
    // device probed once), and one search answers every inventory of the run (a clean
    // re-checks each candidate against the same search). With `searchAhead` the search is
    // begun at once on a thread of its own, so that it runs while the run's other steps do;
    // without, only once an inventory needs it. `runCancellation`, when given, is the run's own
    // token: its cancel ends the search, and the helpers it started, at once, wherever the run
    // is then. It must outlive the run, which endRun() (or the next beginRun) ends.
    void beginRun(bool searchAhead = true, const CancellationToken *runCancellation = nullptr) const;
    // Ends the run: a search still under way is ended, its helpers with it; the run's token is
    // let go of.
    void endRun() const;

    // ---- the inventory ----
    // `onSearchProgress` tells what the search looked at while it is waited for.
    ApplicationPresenceIndex buildIndex(const CancellationToken &cancellation, const ScanStage &onScanStage = {},
                                        bool fresh = false, const SearchProgress &onSearchProgress = {}) const;

    // Canonical display name to the normalised bundle identifiers of the installed and running
    // applications shown under it. `onScanStage` is called once per entry the walk examines.
    using DisplayNameOwners = std::map<QString, std::set<QString>>;
    DisplayNameOwners installedApplicationDisplayNameOwners(const CancellationToken &cancellation,
                                                            const std::function<void()> &onScanStage) const;

    // The mount point of the volume holding `url` when it may not answer (from the run's table
    // alone): nothing there is read by this process.
    std::optional<std::string> unansweringMountOf(const FileURL &url) const;

    // ---- registered owners ----
    std::set<QString> mountedVolumeUUIDs() const;
    void resolveRegisteredHistoricalOwners(const std::map<QString, ApplicationIdentityHistoryEntry> &history,
                                           ApplicationPresenceIndex &index) const;
    void resolveRegisteredOwners(const std::set<QString> &namespaceKeys, const std::set<QString> &additionalOwners,
                                 ApplicationPresenceIndex &index) const;

    // ---- the readers the passes share ----
    ApplicationPathClassifier makeClassifier(const std::vector<FileURL> &mountedVolumeRoots,
                                             const std::vector<FileURL> &trashRoots) const;
    // The bundles below `root`; links are never followed. `linkedBundles`, when given, receives
    // the links named "*.app" met on the way.
    std::vector<FileURL> applicationBundleURLs(const FileURL &root, const CancellationToken &cancellation,
                                               ApplicationPresenceIndex &index, const ScanStage &onScanStage, bool inTrash,
                                               std::vector<FileURL> *linkedBundles = nullptr) const;
    std::pair<std::optional<ApplicationIdentity>, Issues>
    installedApplicationIdentity(const FileURL &bundle, const std::optional<QString> &rootBundleIdentifierOverride,
                                 const ScanStage &onScanStage) const;
    std::set<QString> applicationDisplayNames(const FileURL &bundle) const;
    // As above, from a dictionary already read (each is read once per inventory).
    std::set<QString> applicationDisplayNames(const FileURL &bundle, const std::optional<ApplicationBundle> &opened) const;
    SignedApplicationIdentity signedApplicationIdentity(const FileURL &bundle) const;
    static std::optional<FileURL> containingBundleURL(const std::string &executablePath);

    // ---- predicates ----
    bool isDirectory(const FileURL &url) const;
    bool isSymbolicLink(const FileURL &url) const;
    bool itemExists(const FileURL &url) const;
    static bool isMissingFile(int error);
    static bool isSystemApplicationPath(const FileURL &url);
    bool isAppSuffixDataDirectory(const FileURL &url, ApplicationLocationKind kind) const;
    static bool isSystemBundleIdentifier(const QString &identifier);
    static bool isComponentBundle(const FileURL &url);

    // A folder walked twice through a bind mount is walked once: the guard of every walk.
    struct RuntimeComponents
    {
        std::set<std::string> packages;
        std::set<std::string> unreadablePaths;
        std::set<std::pair<uint64_t, uint64_t>> visitedFolders;
    };
    void collectRuntimeComponents(const FileURL &bundle, RuntimeComponents &components, const ScanStage &onScanStage) const;

private:
    struct Child
    {
        std::string name;
        FileURL url;
        int error = 0; // flags could not be read
        bool isDirectory = false;
        bool isSymbolicLink = false;
        uint64_t device = 0;
        uint64_t inode = 0;
    };
    // 0 and the children, or the errno of the listing. `self` receives the folder's identity.
    int listFolder(const FileURL &folder, bool skipHidden, std::vector<Child> &children,
                   std::pair<uint64_t, uint64_t> *self = nullptr) const;
    int readStatus(const FileURL &url, FileStat &stat) const;

    void mergeRegisteredApplication(const QString &bundleIdentifier, ApplicationPresenceIndex &index) const;
    void mergeDiscoveredApplication(const ApplicationIdentity &identity, const FileURL &bundle,
                                    const ApplicationPathClassifier &classifier, const Issues &issues, double now,
                                    ApplicationPresenceIndex &index) const;
    void mergeLinkedApplication(const FileURL &link, const ApplicationPathClassifier &classifier, double now,
                                ApplicationPresenceIndex &index) const;
    static bool keepsDisplayNames(ApplicationLocationKind kind);
    static QStringList infoDisplayNames(const QVariantMap &info);
    static std::set<QString> foldedDisplayNames(const QStringList &candidates);
    static ApplicationIdentity identityWithDisplayNames(const ApplicationIdentity &identity, bool include);
    ApplicationPresencePath presencePath(const FileURL &bundle, ApplicationLocationKind kind, double now) const;
    void mergeLaunchItems(ApplicationPresenceIndex &index, const ApplicationPathClassifier &classifier, double now) const;
    void mergeTrashItems(const std::vector<FileURL> &trashRoots, ApplicationPresenceIndex &index, double now,
                         const CancellationToken &cancellation) const;
    void collectFrameworkRuntimeComponents(const FileURL &framework, RuntimeComponents &components, const ScanStage &onScanStage) const;
    std::optional<std::vector<FileURL>> runtimeChildDirectories(const FileURL &folder, bool allowsMissing,
                                                                RuntimeComponents &components, const ScanStage &onScanStage) const;
    void scanRuntimeDirectory(const FileURL &folder, bool allowsMissing, RuntimeComponents &components,
                              const ScanStage &onScanStage) const;

    FileURL m_homeDirectory;
    std::shared_ptr<FileManager> m_fileManager;
    std::vector<FileURL> m_installedApplicationRoots;
    std::vector<FileURL> m_launchItemRoots;
    bool m_includesRunningApplicationIdentities;
    RunningApplicationsProvider m_runningApplicationsProvider;
    InstalledApplicationURLProvider m_installedApplicationURLProvider;
    ApplicationClock m_clock;
    SpotlightProvider m_spotlightProvider;
    SearchProgressProvider m_searchProgressProvider;
    URLListProvider m_mountedVolumeRootsProvider;
    URLListProvider m_trashRootsProvider;
    std::shared_ptr<CodeSigningReader> m_codeSigningReader;
    std::shared_ptr<MountedVolumes> m_mountedVolumes;

    // The search of one run, on its own thread.
    struct RunSearch
    {
        CancellationToken cancellation;
        std::mutex lock;
        std::condition_variable done;
        std::optional<ApplicationSearchResult> result;
        uint64_t progressBefore = 0; // the searches' count as this one began
        uint64_t told = 0;           // of its count, what the run's inventory told (on its thread)
        std::thread thread;
        // The run's token, watched while the search runs; let go of (under `lock`) before the
        // run ends.
        const CancellationToken *runCancellation = nullptr;
        bool ending = false;
        std::thread watch;
    };
    struct Run
    {
        std::shared_ptr<MountedVolumes> volumes;
        std::shared_ptr<RunSearch> search;
    };
    void endRunSearch() const;
    // The mount table of the current run, or the live one outside a run.
    std::shared_ptr<MountedVolumes> volumes() const;
    static void mergeWalkIssues(const ApplicationVolumeInventory::Result &answer, ApplicationPresenceIndex &index);
    // The given bundles of each volume (by mount point) read by one helper per volume, side by
    // side; the answers in the volumes' order.
    std::vector<ApplicationVolumeInventory::Result> askVolumes(const std::map<std::string, std::vector<std::string>> &bundlesByVolume,
                                                               const CancellationToken &cancellation, ApplicationPresenceIndex &index) const;
    // The first item of each path in a child's answer.
    static std::unordered_map<std::string, const ApplicationVolumeInventory::Item *>
    itemsByPath(const ApplicationVolumeInventory::Result &answer);
    ApplicationSearchResult search(const CancellationToken &cancellation, bool fresh, const SearchProgress &onProgress) const;
    std::shared_ptr<RunSearch> startRunSearch(const CancellationToken *runCancellation = nullptr) const;
    // The run's search, when one is under way or done.
    std::shared_ptr<RunSearch> runSearch() const;
    // What the run's search looked at since it was last told.
    void tellSearchProgress(RunSearch &search, const SearchProgress &onProgress) const;
    mutable std::mutex m_runLock;
    mutable std::optional<Run> m_run;
};
