/*
 * Builds an index of the applications that are present: installed, on mounted volumes, running,
 * found by the metadata search, named by launch items or lying in the Trash. Each source yields
 * bundles, `installedApplicationIdentity` turns a bundle into identifiers, groups and names, and
 * the index merges these with a status and a place. Bundles on a volume that may not answer are
 * set aside by the mount table and read by helper processes, whose answers go through the same
 * merging. Between `beginRun` and `endRun` one volume snapshot and one search are shared through
 * `m_run` under `m_runLock`.
 */
#include "Services/Leftovers/ApplicationPresenceService.h"

#include "Platform/ApplicationBundle.h"
#include "Platform/ApplicationLookup.h"
#include "Platform/ApplicationSystemFolders.h"
#include "Platform/MountPoints.h"
#include "Platform/BoundedFileReader.h"
#include "Platform/PropertyListReader.h"
#include "Platform/RunningApplications.h"
#include "Services/Engine/StartFolders.h"
#include "Services/Leftovers/ApplicationVolumeInventory.h"
#include "Services/Shared/CleanupScanRules.h"

#include <QVariantList>

#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unordered_set>

namespace {

using Scope = ApplicationPresenceCoverageIssue::Scope;

// The Trash is the only walk with a limit: a Trash that large stops the leftover scan.
constexpr std::size_t kTrashEntryLimit = 10'000;
// Bound for the reader in `mergeLaunchItems`; a launch item that yields no bytes is noted there as
// unread.
constexpr qsizetype kMaximumLaunchItemBytes = 4 * 1024 * 1024;

// Used for both Info.plist and the localized tables. The display name is asked for before the
// bundle name, and that order decides which spelling `foldedDisplayNames` keeps.
const QString kInfoPlistTable = QStringLiteral("InfoPlist");
const QString kDisplayNameKey = QStringLiteral("CFBundleDisplayName");
const QString kBundleNameKey = QStringLiteral("CFBundleName");

QString pathText(const FileURL &url)
{
    return QString::fromUtf8(url.path().data(), qsizetype(url.path().size()));
}

// Folds ASCII letters alone, so "Tool.APP" gives "app" whatever the locale of the process.
std::string lowerExtension(const FileURL &url)
{
    std::string extension = url.pathExtension();
    for (char &c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return extension;
}

// For these three kinds the signature is read too, and a missing identifier counts as a gap. Other
// component bundles may lack one without any issue.
bool isRuntimeComponent(const FileURL &url)
{
    const std::string extension = lowerExtension(url);
    return extension == "app" || extension == "appex" || extension == "xpc";
}

// Callers without progress to show pass an empty stage, and calling an empty std::function would
// throw.
void call(const ApplicationPresenceService::ScanStage &onScanStage)
{
    if (onScanStage)
        onScanStage();
}

QString trimmed(const QString &text)
{
    return text.trimmed();
}

} // namespace

// Every outside source can be injected; the body fills in the system's own where none was given.
// The order in the body matters once: the default application lookup copies
// `m_installedApplicationRoots`, so the roots have to be filled first.
ApplicationPresenceService::ApplicationPresenceService(Options options)
    : m_homeDirectory(options.homeDirectory.standardized()),
      m_fileManager(options.fileManager ? options.fileManager : FileManager::defaultManager()),
      m_includesRunningApplicationIdentities(options.includesRunningApplicationIdentities),
      m_runningApplicationsProvider(std::move(options.runningApplicationsProvider)),
      m_installedApplicationURLProvider(std::move(options.installedApplicationURLProvider)),
      m_clock(options.clock ? std::move(options.clock) : ApplicationClock(&systemApplicationNow)),
      m_spotlightProvider(std::move(options.spotlightProvider)),
      m_searchProgressProvider(std::move(options.searchProgressProvider)),
      m_mountedVolumeRootsProvider(std::move(options.mountedVolumeRootsProvider)),
      m_trashRootsProvider(std::move(options.trashRootsProvider)),
      m_codeSigningReader(options.codeSigningReader ? options.codeSigningReader : CodeSigningReader::defaultReader()),
      m_mountedVolumes(options.mountedVolumes ? options.mountedVolumes : MountedVolumes::system())
{
    for (const FileURL &root : options.installedApplicationRoots)
        m_installedApplicationRoots.push_back(root.standardized());
    m_launchItemRoots = options.launchItemRoots ? *options.launchItemRoots
                                                : ApplicationSystemFolders::defaultLaunchItemRoots(options.homeDirectory);
    if (!m_runningApplicationsProvider)
        m_runningApplicationsProvider = [] { return RunningApplications::current(); };
    if (!m_installedApplicationURLProvider) {
        // Captures copies of the roots and the file manager, so this lookup does not depend on the
        // service object itself.
        m_installedApplicationURLProvider = [roots = m_installedApplicationRoots, files = m_fileManager](const QString &identifier) {
            return ApplicationLookup::applicationURL(*files, identifier, roots);
        };
    }
    if (!m_spotlightProvider)
        m_spotlightProvider = [](const CancellationToken &, bool) { return ApplicationSearchResult(); };
    if (!m_mountedVolumeRootsProvider) {
        // Captures `this` in order to go through `volumes()`: inside a run the roots come from the
        // run's snapshot and agree with the other answers of that run.
        m_mountedVolumeRootsProvider = [this] { return ApplicationSystemFolders::mountedVolumeApplicationRoots(*volumes()); };
    }
    if (!m_trashRootsProvider) {
        m_trashRootsProvider = [home = options.homeDirectory] { return ApplicationSystemFolders::currentTrashFileRoots(home); };
    }
}

// Folders inside a bundle's "Contents" that may hold further bundles. "MacOS" is missing because
// `collectRuntimeComponents` treats it by a rule of its own.
const std::set<std::string> &ApplicationPresenceService::runtimeComponentDirectoryNames()
{
    static const std::set<std::string> names{"Frameworks", "PlugIns", "XPCServices", "Library", "Helpers", "SharedFrameworks"};
    return names;
}

// Skipped by name at whatever depth they occur: payload that is large or carries no running code
// of the application, so walking it would cost time without adding an identifier.
const std::set<std::string> &ApplicationPresenceService::skippedRuntimePayloadDirectories()
{
    static const std::set<std::string> names{"Resources", "_CodeSignature", "SharedSupport", "Documentation",
                                             "Developer", "SDKs",           "Toolchains",    "Platforms"};
    return names;
}

// ---- file access through the injected file layer ----

int ApplicationPresenceService::readStatus(const FileURL &url, FileStat &stat) const
{
    // `stat` is written on success only, so a caller has to look at the returned error first.
    // Links are reported as themselves, which `isSymbolicLink` depends on.
    FileManager::ItemStatus status;
    const int error = m_fileManager->statAt(AT_FDCWD, url.path().c_str(), status);
    if (error == 0)
        stat = status.stat;
    return error;
}

// Two levels of failure are kept apart. The return value speaks for the folder as a whole, while
// an entry that cannot be examined stays in `children` with its own `error`, so that callers can
// name it.
int ApplicationPresenceService::listFolder(const FileURL &folder, bool skipHidden, std::vector<Child> &children,
                                           std::pair<uint64_t, uint64_t> *self) const
{
    children.clear();
    int fd = -1;
    int error = m_fileManager->openDirectory(AT_FDCWD, folder.path().c_str(), fd);
    if (error != 0)
        return error;
    // Closes the descriptor on each of the returns below, the failing ones included.
    struct Closer
    {
        FileManager &manager;
        int fd;
        ~Closer() { manager.closeDirectory(fd); }
    } closer{*m_fileManager, fd};
    // Examined through the open descriptor, so the device and inode belong to the folder that is
    // really being listed, even if the path names another one by now.
    if (self) {
        FileManager::ItemStatus status;
        if ((error = m_fileManager->statAt(fd, "", status)) != 0)
            return error;
        *self = {status.stat.device, status.stat.inode};
    }
    DirectoryListing listing;
    if ((error = m_fileManager->readDirectory(fd, listing)) != 0)
        return error;
    children.reserve(listing.size());
    // A folder holding the mount of a file system that may not answer names it, and no more:
    // it counts as not read.
    const std::shared_ptr<const MountPoints> mounts = MountPoints::current();
    // With no such mount in the table, the test for each name is skipped altogether.
    const bool watch = mounts->hasUnanswering();
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const std::string_view name = listing.nameView(i);
        if (skipHidden && name.starts_with('.'))
            continue;
        Child child;
        child.name = std::string(name);
        child.url = folder.appending(name);
        // Examining a mount point would already call on its file system, so the entry is given
        // ETIMEDOUT without being touched. `mergeLaunchItems` recognises this value; the other
        // walks treat it like any failed entry.
        if (watch && mounts->isMountPointIn(fd, name) && mounts->unansweringMountOf(child.url.standardized().path(), {})) {
            child.error = ETIMEDOUT;
            children.push_back(std::move(child));
            continue;
        }
        FileManager::ItemStatus status;
        // Relative to the open folder, which spares resolving the full path again for each entry.
        child.error = m_fileManager->statAt(fd, listing.name(i), status);
        if (child.error == 0) {
            child.isDirectory = status.stat.isDirectory();
            child.isSymbolicLink = status.stat.isSymbolicLink();
            child.device = status.stat.device;
            child.inode = status.stat.inode;
        }
        children.push_back(std::move(child));
    }
    return 0;
}

// A link to a folder answers false, since the status is that of the link. This is why a linked
// bundle is refused by `installedApplicationIdentity` and has `mergeLinkedApplication` instead.
bool ApplicationPresenceService::isDirectory(const FileURL &url) const
{
    FileStat stat;
    return readStatus(url, stat) == 0 && stat.isDirectory();
}

bool ApplicationPresenceService::isSymbolicLink(const FileURL &url) const
{
    FileStat stat;
    return readStatus(url, stat) == 0 && stat.isSymbolicLink();
}

bool ApplicationPresenceService::itemExists(const FileURL &url) const
{
    FileStat stat;
    return readStatus(url, stat) == 0;
}

// ENOTDIR belongs here because a parent of the path is then a plain file, and nothing can exist
// below it. Other errors mean that something may be there unseen.
bool ApplicationPresenceService::isMissingFile(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// "/usr/bin/x" counts as part of the system and "/usr/local/bin/x" does not, since the latter is
// where users install software.
bool ApplicationPresenceService::isSystemApplicationPath(const FileURL &url)
{
    const std::string path = url.standardized().path();
    return path.starts_with("/System/") || path.starts_with("/Library/Apple/")
        || (path.starts_with("/usr/") && !path.starts_with("/usr/local/"));
}

// Some applications name a data folder with an application suffix. In a data location, a folder
// without "Contents" is taken for that, so failing to read an identity from it is no gap. A
// permission error on "Contents" leaves the question open and answers false.
bool ApplicationPresenceService::isAppSuffixDataDirectory(const FileURL &url, ApplicationLocationKind kind) const
{
    if (kind != ApplicationLocationKind::applicationData)
        return false;
    FileStat stat;
    return isMissingFile(readStatus(url.appending("Contents"), stat));
}

// The trailing dots matter: "com.apple.x" matches, while an identifier that merely begins with the
// same letters, such as "com.applesauce.x", does not.
bool ApplicationPresenceService::isSystemBundleIdentifier(const QString &identifier)
{
    const QString normalized = ApplicationIdentity::normalizedBundleIdentifier(identifier);
    return normalized.startsWith(u"com.apple.") || normalized.startsWith(u"group.com.apple.");
}

bool ApplicationPresenceService::isComponentBundle(const FileURL &url)
{
    return CleanupScanRules::ApplicationLeftovers::installedComponentBundleExtensions().count(lowerExtension(url)) > 0;
}

// The Trash roots are passed as a present value, so an empty list stays empty here and does not
// fall back to the home folder's Trash.
ApplicationPathClassifier ApplicationPresenceService::makeClassifier(const std::vector<FileURL> &mountedVolumeRoots,
                                                                     const std::vector<FileURL> &trashRoots) const
{
    return ApplicationPathClassifier(m_homeDirectory, m_installedApplicationRoots, mountedVolumeRoots, trashRoots);
}

// ---- runs ----

ApplicationPresenceService::~ApplicationPresenceService()
{
    // Joins the search threads; a std::thread destroyed while still joinable would end the
    // process.
    endRunSearch();
}

// Any earlier search is stopped first. The new run is prepared before the lock is taken and only
// moved in under it. `runCancellation` is kept as a bare pointer for the watching thread, so the
// token has to live until the search has been ended.
void ApplicationPresenceService::beginRun(bool searchAhead, const CancellationToken *runCancellation) const
{
    endRunSearch();
    Run run;
    run.volumes = m_mountedVolumes->snapshot();
    if (searchAhead)
        run.search = startRunSearch(runCancellation);
    std::lock_guard lock(m_runLock);
    m_run = std::move(run);
}

// The search is ended before the lock is taken here, because `endRunSearch` takes the same lock
// itself and its joins may last a while.
void ApplicationPresenceService::endRun() const
{
    endRunSearch();
    std::lock_guard lock(m_runLock);
    m_run.reset();
}

std::shared_ptr<ApplicationPresenceService::RunSearch> ApplicationPresenceService::startRunSearch(const CancellationToken *runCancellation) const
{
    auto search = std::make_shared<RunSearch>();
    // The provider's counter runs on across searches. This start value lets `tellSearchProgress`
    // report the share of this search alone.
    search->progressBefore = m_searchProgressProvider ? m_searchProgressProvider() : 0;
    search->runCancellation = runCancellation;
    // The search ends within its own time limit whatever the file systems do, so ending a run
    // never waits longer than that.
    search->thread = std::thread([search, provider = m_spotlightProvider] {
        ApplicationSearchResult result = provider(search->cancellation, true);
        std::lock_guard lock(search->lock);
        search->result = std::move(result);
        search->done.notify_all();
    });
    // A cancelled run asks its shares nothing more, whichever of its steps it was in.
    if (runCancellation) {
        // A second thread, since the first is busy inside the provider. It ends on a result, on
        // `ending` or after passing on a cancel. The 50 ms limit is needed because a cancelled
        // token does not notify `done`.
        search->watch = std::thread([search] {
            std::unique_lock lock(search->lock);
            while (!search->result && !search->ending) {
                if (search->runCancellation && search->runCancellation->isCancelled()) {
                    search->cancellation.cancel();
                    return;
                }
                search->done.wait_for(lock, std::chrono::milliseconds(50));
            }
        });
    }
    return search;
}

void ApplicationPresenceService::endRunSearch() const
{
    std::shared_ptr<RunSearch> search;
    {
        std::lock_guard lock(m_runLock);
        // Taking the pointer out under the lock gives it to one caller alone, so two that end the
        // search at once cannot both join its threads.
        if (m_run)
            search = std::exchange(m_run->search, nullptr);
    }
    if (!search)
        return;
    {
        std::lock_guard lock(search->lock);
        // Cleared under the lock that the watching thread holds when it reads the pointer. Once
        // this block is left, the caller's token may go away.
        search->runCancellation = nullptr;
        search->ending = true;
        search->done.notify_all();
    }
    // The joins run without the search lock, because both threads need it to finish. The cancel
    // comes before them so that the wait is short.
    search->cancellation.cancel();
    if (search->watch.joinable())
        search->watch.join();
    if (search->thread.joinable())
        search->thread.join();
}

std::shared_ptr<ApplicationPresenceService::RunSearch> ApplicationPresenceService::runSearch() const
{
    std::lock_guard lock(m_runLock);
    return m_run ? m_run->search : nullptr;
}

// Reports the growth since the last call. With a start value of 1000, 200 already told and a
// counter at 1500, `reached` is 500 and 300 is passed on. A counter below the start value counts
// as 0 so the subtraction cannot wrap. `told` lives in the search, so `buildIndex` and `search` do
// not count the same entries twice.
void ApplicationPresenceService::tellSearchProgress(RunSearch &search, const SearchProgress &onProgress) const
{
    if (!onProgress || !m_searchProgressProvider)
        return;
    const uint64_t total = m_searchProgressProvider();
    const uint64_t reached = total > search.progressBefore ? total - search.progressBefore : 0;
    if (reached > search.told) {
        onProgress(reached - search.told);
        search.told = reached;
    }
}

// Inside a run this is the snapshot taken at its start, so a volume mounted or removed meanwhile
// does not make two answers of one run disagree.
std::shared_ptr<MountedVolumes> ApplicationPresenceService::volumes() const
{
    std::lock_guard lock(m_runLock);
    return m_run ? m_run->volumes : m_mountedVolumes;
}

// Within a run the stored search answers and `fresh` has no effect; outside one, the provider is
// called directly on the caller's thread and the progress callback is not used.
ApplicationSearchResult ApplicationPresenceService::search(const CancellationToken &cancellation, bool fresh,
                                                           const SearchProgress &onProgress) const
{
    std::shared_ptr<RunSearch> search;
    {
        std::lock_guard lock(m_runLock);
        if (m_run) {
            // A run that did not search ahead searches now, once for the rest of the run.
            if (!m_run->search)
                m_run->search = startRunSearch();
            // The pointer is copied under the lock and then keeps the search alive for this wait,
            // even if another thread ends the run in the meantime. A search ended earlier in the
            // run left null here and is started anew.
            search = m_run->search;
        }
    }
    if (!search)
        return m_spotlightProvider(cancellation, fresh);
    // What the search looked at, told as it goes: a long search never looks stood still.
    const auto tell = [&] { tellSearchProgress(*search, onProgress); };
    // The run's own search, waited for here, while the cancel is watched.
    std::unique_lock lock(search->lock);
    while (!search->result) {
        // The cancel is handed to the search itself, which serves the whole run. The empty answer
        // is marked incomplete so that nobody takes it for "no applications found".
        if (cancellation.isCancelled()) {
            search->cancellation.cancel();
            return ApplicationSearchResult{{}, false};
        }
        // The callback runs without the lock, so that it cannot hold up the search thread as it
        // delivers its result.
        lock.unlock();
        tell();
        lock.lock();
        // Checked again because the result may have arrived while the lock was open. Its
        // notification would then be gone and the wait would last a full step for nothing.
        if (!search->result)
            search->done.wait_for(lock, std::chrono::duration<double>(ApplicationSpotlightService::kPollStepSeconds));
    }
    // Copied and not moved: later calls in the same run are answered from it too.
    ApplicationSearchResult result = *search->result;
    lock.unlock();
    tell();
    return result;
}

// ---- building the index ----

ApplicationPresenceIndex ApplicationPresenceService::buildIndex(const CancellationToken &cancellation, const ScanStage &onScanStage,
                                                                bool fresh, const SearchProgress &onSearchProgress) const
{
    // On a cancel this is returned as far as it got. Callers have to look at the token before
    // using it, since absence from a partial index proves nothing.
    ApplicationPresenceIndex index;
    // A cancelled run asks its shares nothing more: its search ends with the inventory.
    struct EndSearchOnCancel
    {
        const ApplicationPresenceService &service;
        const CancellationToken &cancellation;
        ~EndSearchOnCancel()
        {
            if (cancellation.isCancelled())
                service.endRunSearch();
        }
    } endSearchOnCancel{*this, cancellation};
    // One time for the whole build, so places found minutes apart carry the same sighting time.
    const double now = m_clock();
    const std::vector<FileURL> mountedRoots = m_mountedVolumeRootsProvider();
    const std::vector<FileURL> trashRoots = m_trashRootsProvider();
    const ApplicationPathClassifier classifier = makeClassifier(mountedRoots, trashRoots);
    const ApplicationClock clock = m_clock;

    // What lies on a volume that may not answer is read by a child process, one per volume.
    std::map<std::string, ApplicationVolumeInventory::Request> unanswering;
    // Indexing creates the request on first use. Application and Trash roots on one volume
    // therefore collect in a single request and need one helper.
    const auto requestFor = [&](const std::string &mountPoint) -> ApplicationVolumeInventory::Request & {
        ApplicationVolumeInventory::Request &request = unanswering[mountPoint];
        request.volume = mountPoint;
        request.homeDirectory = m_homeDirectory.path();
        return request;
    };

    // Installed and mounted-volume bundles.
    std::vector<FileURL> roots = m_installedApplicationRoots;
    for (const FileURL &root : mountedRoots)
        roots.push_back(root.standardized());
    for (const FileURL &root : roots) {
        // Comes before `itemExists`, because even a status call on such a volume could hang this
        // process.
        if (const std::optional<std::string> mountPoint = unansweringMountOf(root)) {
            requestFor(*mountPoint).applicationRoots.push_back(root.standardized().path());
            continue;
        }
        // A root that does not exist is ordinary and leaves no issue.
        if (!itemExists(root))
            continue;
        for (const FileURL &bundle : applicationBundleURLs(root, cancellation, index, onScanStage, false)) {
            if (cancellation.isCancelled())
                return index;
            const auto [identity, issues] = installedApplicationIdentity(bundle, std::nullopt, onScanStage);
            // The bundle is there but nobody can say whose it is, so the inventory is incomplete:
            // some data judged later might belong to it.
            if (!identity) {
                index.markIncomplete(pathText(bundle));
                continue;
            }
            index.merge(*identity, ApplicationPresenceStatus::installed,
                        presencePath(bundle, classifier.classify(bundle), now), clock);
            // Issues of a bundle that was identified are added next to its identity and do not
            // withdraw it.
            for (const ApplicationPresenceCoverageIssue &issue : issues)
                index.markCoverageIssue(issue);
        }
    }

    // The Applications and Trash folders of volumes that may not answer.
    std::vector<ApplicationVolumeInventory::Item> unansweringTrash;
    for (const FileURL &root : trashRoots) {
        if (const std::optional<std::string> mountPoint = unansweringMountOf(root))
            requestFor(*mountPoint).trashRoots.push_back(root.standardized().path());
    }
    std::vector<ApplicationVolumeInventory::Request> volumeRequests;
    // Requests are in the order of the map, and the answers are read back below by the same index.
    for (const auto &[mountPoint, request] : unanswering)
        volumeRequests.push_back(request);
    // While the volumes' helpers read, the line counts what they and the run's search look at.
    const std::shared_ptr<RunSearch> runningSearch = onSearchProgress ? runSearch() : nullptr;
    const std::vector<ApplicationVolumeInventory::Result> volumeAnswers =
        ApplicationVolumeInventory::runEach(volumeRequests, cancellation, [&](uint64_t entries) {
            if (entries > 0 && onSearchProgress)
                onSearchProgress(entries);
            if (runningSearch)
                tellSearchProgress(*runningSearch, onSearchProgress);
        });
    // Helpers stopped by a cancel would look like failed ones below, so their answers are not
    // read.
    if (cancellation.isCancelled())
        return index;
    for (std::size_t volume = 0; volume < volumeRequests.size(); ++volume) {
        const ApplicationVolumeInventory::Request &request = volumeRequests[volume];
        const ApplicationVolumeInventory::Result &answer = volumeAnswers[volume];
        for (const ApplicationVolumeInventory::Item &item : answer.items) {
            const FileURL bundle = FileURL::fromPath(item.path);
            // Trash items are put aside and merged at the end of the build, after the bundles of
            // the live sources.
            if (item.source == ApplicationVolumeInventory::Item::Source::trash) {
                unansweringTrash.push_back(item);
            } else if (!item.identity) {
                index.markIncomplete(pathText(bundle));
            } else {
                index.merge(*item.identity, ApplicationPresenceStatus::installed, presencePath(bundle, classifier.classify(bundle), now), clock);
                for (const ApplicationPresenceCoverageIssue &issue : item.issues)
                    index.markCoverageIssue(issue);
            }
        }
        mergeWalkIssues(answer, index);
        // The helper stopped early, so bundles may be missing from its list. Each root it was
        // asked about is marked, besides whatever it managed to report.
        if (!answer.finished) {
            for (const std::string &root : request.applicationRoots)
                index.markIncomplete(pathText(FileURL::fromPath(root)));
            for (const std::string &root : request.trashRoots)
                index.markCoverageIssue({Scope::trash, pathText(FileURL::fromPath(root))});
        }
    }

    // Running applications.
    if (m_includesRunningApplicationIdentities) {
        std::map<std::string, std::vector<std::pair<RunningApplicationDescriptor, std::optional<QString>>>> unansweringRunning;
        // Used for bundles read here and for those a helper read, so that both are weighed alike.
        const auto mergeRunning = [&](const FileURL &bundle, const std::optional<QString> &identifier,
                                      const std::optional<ApplicationIdentity> &identity, const Issues &issues) {
            if (!identity) {
                // A running application that cannot be read is still known by its claimed
                // identifier. Marking that as unresolved keeps its data from being judged.
                if (identifier && !identifier->isEmpty())
                    index.markUnresolved(*identifier, *identifier);
                return;
            }
            // Names are protected wherever the application runs from, but they enter the index as
            // its own only for an install location or the Trash. An application run from a build
            // folder thus shields a name without claiming it.
            index.protectNames(identity->displayNames);
            const ApplicationLocationKind kind = classifier.classify(bundle);
            const bool keepsNames = ApplicationPathClassifier::isValidInstallLocation(kind) || kind == ApplicationLocationKind::trashed;
            index.merge(identityWithDisplayNames(*identity, keepsNames), ApplicationPresenceStatus::running,
                        presencePath(bundle, ApplicationLocationKind::running, now), clock);
            for (const ApplicationPresenceCoverageIssue &issue : issues)
                index.markCoverageIssue(issue);
        };
        for (const RunningApplicationDescriptor &descriptor : m_runningApplicationsProvider()) {
            if (cancellation.isCancelled())
                return index;
            std::optional<QString> identifier;
            if (descriptor.bundleIdentifier)
                identifier = ApplicationIdentity::normalizedBundleIdentifier(*descriptor.bundleIdentifier);
            if (identifier && isSystemBundleIdentifier(*identifier))
                continue;
            if (descriptor.bundleURL && isSystemApplicationPath(*descriptor.bundleURL))
                continue;
            // A process without a bundle still proves that its identifier is in use. It is merged
            // without a place, since there is no path to record.
            if (!descriptor.bundleURL) {
                if (identifier && !identifier->isEmpty()) {
                    ApplicationIdentity identity;
                    identity.rootBundleIdentifier = *identifier;
                    identity.bundleIdentifiers = {*identifier};
                    index.merge(identity, ApplicationPresenceStatus::running, std::nullopt, clock);
                }
                continue;
            }
            const FileURL &bundle = *descriptor.bundleURL;
            // The descriptor is kept with its identifier, because the helper knows paths alone and
            // the claim is needed again when its answer is merged.
            if (const std::optional<std::string> mountPoint = unansweringMountOf(bundle)) {
                unansweringRunning[*mountPoint].emplace_back(descriptor, identifier);
                continue;
            }
            // The process's own identifier goes in as the override, so a bundle whose dictionary
            // gives none can still be identified.
            const auto [identity, issues] = installedApplicationIdentity(bundle, identifier, onScanStage);
            mergeRunning(bundle, identifier, identity, issues);
        }
        std::map<std::string, std::vector<std::string>> runningBundles;
        for (const auto &[mountPoint, running] : unansweringRunning) {
            for (const auto &[descriptor, identifier] : running)
                runningBundles[mountPoint].push_back(descriptor.bundleURL->standardized().path());
        }
        // Both maps have the same keys in the same order, so the counter below pairs each volume
        // with its answer.
        const std::vector<ApplicationVolumeInventory::Result> runningAnswers = askVolumes(runningBundles, cancellation, index);
        std::size_t volume = 0;
        for (const auto &[mountPoint, running] : unansweringRunning) {
            const ApplicationVolumeInventory::Result &answer = runningAnswers[volume++];
            const auto items = itemsByPath(answer);
            for (const auto &[descriptor, identifier] : running) {
                const FileURL bundle = descriptor.bundleURL->standardized();
                const auto found = items.find(bundle.path());
                if (found == items.end()) {
                    // If the helper did not finish, `askVolumes` has already marked the whole
                    // volume, and a second mark for the bundle would repeat it.
                    if (answer.finished)
                        index.markIncomplete(pathText(bundle));
                    continue;
                }
                const ApplicationVolumeInventory::Item *item = found->second;
                // The running application's own claim is weighed as it is for a bundle read here.
                std::optional<ApplicationIdentity> identity = item->identity;
                if (identity) {
                    // The helper was given no claim, so the root identifier is resolved again with
                    // it here. An additional identifier is inserted and the ones read from the
                    // bundle stay.
                    if (const std::optional<QString> root = ApplicationIdentity::resolvedRootBundleIdentifier(
                            identity->rootBundleIdentifier, std::nullopt, identifier)) {
                        identity->rootBundleIdentifier = *root;
                        identity->bundleIdentifiers.insert(*root);
                    }
                }
                mergeRunning(bundle, identifier, identity, item->issues);
            }
        }
    }

    // Metadata search hits.
    const ApplicationSearchResult search = this->search(cancellation, fresh, onSearchProgress);
    // When the search can name the mounts it did not read, each gets an issue of its own below.
    // The general text is left for an incomplete search that names none.
    if (!search.isComplete && search.unreadMounts.empty())
        index.markCoverageIssue({Scope::spotlight, QStringLiteral("Spotlight incomplete")});
    for (const std::string &mountPoint : search.isComplete ? std::vector<std::string>() : search.unreadMounts)
        index.markCoverageIssue({Scope::spotlight, QString::fromUtf8(mountPoint.data(), qsizetype(mountPoint.size()))});
    std::vector<FileURL> hits;
    std::unordered_set<std::string> seenHits;
    for (const FileURL &url : search.urls) {
        // Hits are compared in standardized form, so two spellings of one path are read once.
        FileURL standardized = url.standardized();
        if (seenHits.insert(standardized.path()).second)
            hits.push_back(std::move(standardized));
    }
    std::map<std::string, std::vector<FileURL>> unansweringHits;
    for (const FileURL &hit : hits) {
        if (cancellation.isCancelled()) {
            index.markIncomplete(QStringLiteral("cancelled"));
            return index;
        }
        // Again the mount table is asked before the file system is.
        if (const std::optional<std::string> mountPoint = unansweringMountOf(hit)) {
            unansweringHits[*mountPoint].push_back(hit);
            continue;
        }
        // A hit gone since the search (renamed, say) may be a present application elsewhere.
        FileStat stat;
        if (readStatus(hit, stat) != 0) {
            index.markIncomplete(pathText(hit));
            continue;
        }
        // The status is that of the link, so the ordinary reader would refuse it; the linked
        // bundle has its own way in.
        if (stat.isSymbolicLink()) {
            mergeLinkedApplication(hit, classifier, now, index);
            continue;
        }
        const ApplicationLocationKind kind = classifier.classify(hit);
        const auto [identity, issues] = installedApplicationIdentity(hit, std::nullopt, {});
        // A hit without an identity leaves a gap unless it is a data folder that merely carries an
        // application suffix.
        if (identity)
            mergeDiscoveredApplication(*identity, hit, classifier, issues, now, index);
        else if (!isAppSuffixDataDirectory(hit, kind))
            index.markIncomplete(pathText(hit));
    }
    std::map<std::string, std::vector<std::string>> hitBundles;
    for (const auto &[mountPoint, found] : unansweringHits) {
        for (const FileURL &hit : found)
            hitBundles[mountPoint].push_back(hit.path());
    }
    const std::vector<ApplicationVolumeInventory::Result> hitAnswers = askVolumes(hitBundles, cancellation, index);
    std::size_t hitVolume = 0;
    for (const auto &[mountPoint, found] : unansweringHits) {
        // Paired with its volume by position, as for the running applications above.
        const ApplicationVolumeInventory::Result &answer = hitAnswers[hitVolume++];
        const auto items = itemsByPath(answer);
        for (const FileURL &hit : found) {
            const auto entry = items.find(hit.path());
            const ApplicationVolumeInventory::Item *item = entry == items.end() ? nullptr : entry->second;
            if (!item) {
                // An unfinished helper is already marked for its volume. A finished one that says
                // nothing about a bundle it was asked for leaves a gap of its own.
                if (answer.finished)
                    index.markIncomplete(pathText(hit));
            } else if (item->state == ApplicationVolumeInventory::Item::State::missing
                       || item->state == ApplicationVolumeInventory::Item::State::link) {
                // A bundle linked in there is not followed from here: what it is stays unknown.
                index.markIncomplete(pathText(hit));
            } else if (item->identity) {
                mergeDiscoveredApplication(*item->identity, hit, classifier, item->issues, now, index);
            } else if (!(classifier.classify(hit) == ApplicationLocationKind::applicationData && item->contentsMissing)) {
                index.markIncomplete(pathText(hit));
            }
        }
    }

    // Late in the build because `mergeRegisteredApplication` skips identifiers that are already
    // active, so what the sources above found spares a lookup here.
    mergeLaunchItems(index, classifier, now);
    mergeTrashItems(classifier.trashRoots, index, now, cancellation);
    for (const ApplicationVolumeInventory::Item &item : unansweringTrash) {
        const FileURL bundle = FileURL::fromPath(item.path);
        // An unreadable bundle in the Trash is an issue of the Trash scope, not of the installed
        // inventory, just as in `mergeTrashItems`.
        if (!item.identity) {
            index.markCoverageIssue({Scope::trash, pathText(bundle)});
            continue;
        }
        index.merge(*item.identity, ApplicationPresenceStatus::trashed, presencePath(bundle, ApplicationLocationKind::trashed, now), m_clock);
        for (const ApplicationPresenceCoverageIssue &issue : item.issues)
            index.markCoverageIssue(issue);
    }
    return index;
}

// Answers come back in the order of the map, and callers walk a map with the same keys to pair
// them. The request asks for named bundles and gives no roots, so the helper has no folder to
// search.
std::vector<ApplicationVolumeInventory::Result>
ApplicationPresenceService::askVolumes(const std::map<std::string, std::vector<std::string>> &bundlesByVolume,
                                       const CancellationToken &cancellation, ApplicationPresenceIndex &index) const
{
    std::vector<ApplicationVolumeInventory::Request> requests;
    for (const auto &[mountPoint, bundles] : bundlesByVolume) {
        // The reference is used up before the next `emplace_back`, which may move the vector's
        // elements.
        ApplicationVolumeInventory::Request &request = requests.emplace_back();
        request.volume = mountPoint;
        request.homeDirectory = m_homeDirectory.path();
        request.bundles = bundles;
    }
    std::vector<ApplicationVolumeInventory::Result> answers = ApplicationVolumeInventory::runEach(requests, cancellation);
    // A helper that did not answer in full is one warning for its volume, not one per bundle.
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (!answers[i].finished)
            index.markIncomplete(pathText(FileURL::fromPath(requests[i].volume)));
    }
    return answers;
}

// The map points into `answer.items`, so the answer has to outlive it and stay unchanged. If a
// path occurs twice, the first item is kept.
std::unordered_map<std::string, const ApplicationVolumeInventory::Item *>
ApplicationPresenceService::itemsByPath(const ApplicationVolumeInventory::Result &answer)
{
    std::unordered_map<std::string, const ApplicationVolumeInventory::Item *> items;
    for (const ApplicationVolumeInventory::Item &item : answer.items)
        items.try_emplace(item.path, &item);
    return items;
}

// Answers from the table of mounts, so it can be asked before the path itself is touched. Within a
// run the table is the run's snapshot.
std::optional<std::string> ApplicationPresenceService::unansweringMountOf(const FileURL &url) const
{
    return volumes()->unansweringMountPointOf(url.standardized().path());
}

// An inventory gap is passed through `markIncomplete`, as it is when a folder is read in this
// process; the other scopes are recorded as they stand.
void ApplicationPresenceService::mergeWalkIssues(const ApplicationVolumeInventory::Result &answer, ApplicationPresenceIndex &index)
{
    for (const ApplicationPresenceCoverageIssue &issue : answer.issues) {
        if (issue.scope == Scope::installedInventory)
            index.markIncomplete(issue.detail);
        else
            index.markCoverageIssue(issue);
    }
}

// Walks with an explicit stack and treats each ".app" folder as a leaf. Applications nested inside
// one are components of it and are found by `collectRuntimeComponents`. The result can be partial:
// a folder that fails is recorded in the index and the walk goes on with the rest.
std::vector<FileURL> ApplicationPresenceService::applicationBundleURLs(const FileURL &root, const CancellationToken &cancellation,
                                                                       ApplicationPresenceIndex &index, const ScanStage &onScanStage,
                                                                       bool inTrash, std::vector<FileURL> *linkedBundles) const
{
    // The same failure weighs differently by place, so the scope follows the kind of walk: the
    // Trash, or the installed inventory.
    const auto walkIssue = [&](const FileURL &url) {
        if (inTrash)
            index.markCoverageIssue({Scope::trash, pathText(url)});
        else
            index.markIncomplete(pathText(url));
    };
    FileURL start = root.standardized();
    // A root that is itself a link (an "Applications" folder kept elsewhere) is walked where
    // it leads; links below it are never followed.
    if (isSymbolicLink(start)) {
        if (const std::optional<std::string> resolved = Paths::realPath(start.path()))
            start = FileURL::fromPath(*resolved);
    }
    std::vector<FileURL> result;
    std::vector<FileURL> stack{start};
    // Device and inode together identify a folder; an inode number alone can repeat on another
    // volume.
    std::set<std::pair<uint64_t, uint64_t>> visited;
    std::size_t entryCount = 0;
    std::vector<Child> children;
    while (!stack.empty()) {
        const FileURL folder = std::move(stack.back());
        stack.pop_back();
        // The folder that was about to be read is recorded, so the index shows that the walk broke
        // off.
        if (cancellation.isCancelled()) {
            walkIssue(folder);
            return result;
        }
        std::pair<uint64_t, uint64_t> identity;
        const int error = listFolder(folder, false, children, &identity);
        if (error != 0) {
            // A Trash folder that is missing or that the user cannot reach (a volume mounted
            // 0700 for another user) holds nothing this user trashed.
            if (!(inTrash && folder == start && (isMissingFile(error) || error == EACCES || error == EPERM)))
                walkIssue(folder);
            continue;
        }
        // A bind mount can show a folder inside itself: what was listed once is not listed again.
        if (!visited.insert(identity).second)
            continue;
        if (inTrash) {
            // Counts over the whole root, not per folder: 6,000 entries and then 5,000 make 11,000
            // and stop the walk, while exactly 10,000 still pass. The bundles found up to then are
            // returned along with the issue.
            entryCount += children.size();
            if (entryCount > kTrashEntryLimit) {
                index.markCoverageIssue({Scope::trash, pathText(folder)});
                return result;
            }
        }
        for (const Child &child : children) {
            call(onScanStage);
            if (cancellation.isCancelled()) {
                walkIssue(folder);
                return result;
            }
            // The entry may be an application or a folder full of them, so it counts as a gap even
            // though its kind is unknown.
            if (child.error != 0) {
                walkIssue(child.url);
                continue;
            }
            // Linked applications are not walked, but a caller that passes a list gets them named.
            // The links of other kinds are passed over.
            if (linkedBundles && child.isSymbolicLink && lowerExtension(child.url) == "app")
                linkedBundles->push_back(child.url.standardized());
            if (child.isSymbolicLink || !child.isDirectory)
                continue;
            const std::string extension = lowerExtension(child.url);
            if (extension == "app") {
                result.push_back(child.url.standardized());
                continue;
            }
            // Frameworks, plug-ins and the like are not applications and are not searched for any.
            // This test follows the one for "app", so an application cannot be lost to it.
            if (CleanupScanRules::ApplicationLeftovers::installedComponentBundleExtensions().count(extension))
                continue;
            stack.push_back(child.url);
        }
    }
    return result;
}

// Returns no identity when the path is not a real folder or when no source gives a root
// identifier. Anything less is an identity with issues, and the caller decides how to record both.
// Reading goes from the bundle's own dictionary and signature to the components inside it, whose
// identifiers and groups are added to the application's.
std::pair<std::optional<ApplicationIdentity>, ApplicationPresenceService::Issues>
ApplicationPresenceService::installedApplicationIdentity(const FileURL &bundleURL, const std::optional<QString> &rootBundleIdentifierOverride,
                                                         const ScanStage &onScanStage) const
{
    if (!isDirectory(bundleURL))
        return {std::nullopt, {}};
    const std::optional<ApplicationBundle> bundle = ApplicationBundle::open(bundleURL.path());
    const SignedApplicationIdentity signedIdentity = signedApplicationIdentity(bundleURL);
    // The dictionary, the signature and the caller's override are weighed in one place, so a
    // bundle with a damaged dictionary may still be known by its signature.
    const std::optional<QString> root = ApplicationIdentity::resolvedRootBundleIdentifier(
        bundle ? bundle->bundleIdentifier() : std::nullopt, signedIdentity.bundleIdentifier, rootBundleIdentifierOverride);
    if (!root)
        return {std::nullopt, {}};

    RuntimeComponents components;
    collectRuntimeComponents(bundleURL, components, onScanStage);

    ApplicationIdentity identity;
    identity.rootBundleIdentifier = *root;
    identity.bundleIdentifiers = {*root};
    identity.applicationIdentifiers = signedIdentity.applicationIdentifiers;
    identity.applicationGroups = signedIdentity.applicationGroups;
    // A set, because a component can fail for two reasons, no identifier and an incomplete
    // signature, and should still give one issue.
    std::set<std::string> unreadable = components.unreadablePaths;
    const std::string self = bundleURL.standardized().path();
    for (const std::string &package : components.packages) {
        // `collectRuntimeComponents` enters the bundle itself first, and its identifier and
        // signature have been read already.
        if (package == self)
            continue;
        call(onScanStage);
        const FileURL packageURL = FileURL::fromPath(package);
        const bool runtime = isRuntimeComponent(packageURL);
        std::optional<SignedApplicationIdentity> nested;
        if (runtime)
            nested = signedApplicationIdentity(packageURL);
        std::optional<QString> identifier;
        if (const std::optional<ApplicationBundle> packageBundle = ApplicationBundle::open(package))
            identifier = packageBundle->bundleIdentifier();
        // The signature's identifier stands in only where the component's dictionary gives none.
        if (!identifier && nested)
            identifier = nested->bundleIdentifier;
        if (identifier && !identifier->isEmpty())
            identity.bundleIdentifiers.insert(ApplicationIdentity::normalizedBundleIdentifier(*identifier));
        else if (runtime)
            unreadable.insert(package);
        if (nested) {
            if (!nested->isComplete)
                unreadable.insert(package);
            // Taken over even from an incomplete signature, as one more known identifier or group
            // can only keep more data.
            identity.applicationIdentifiers.insert(nested->applicationIdentifiers.begin(), nested->applicationIdentifiers.end());
            identity.applicationGroups.insert(nested->applicationGroups.begin(), nested->applicationGroups.end());
        }
    }
    Issues issues;
    for (const std::string &path : unreadable)
        issues.push_back({Scope::nestedComponent, QString::fromUtf8(path.data(), qsizetype(path.size()))});
    // The root's signature has a scope of its own. Groups may be missing from the identity in this
    // case, but the application counts as found.
    if (!signedIdentity.isComplete)
        issues.push_back({Scope::rootSigning, pathText(bundleURL)});
    identity.displayNames = applicationDisplayNames(bundleURL, bundle);
    identity.teamIdentifier = signedIdentity.teamIdentifier;
    return {identity, issues};
}

std::set<QString> ApplicationPresenceService::applicationDisplayNames(const FileURL &bundleURL) const
{
    return applicationDisplayNames(bundleURL, ApplicationBundle::open(bundleURL.path()));
}

QStringList ApplicationPresenceService::infoDisplayNames(const QVariantMap &info)
{
    QStringList names;
    // Values of another type than text are ignored, so a malformed entry gives no name and no
    // error.
    for (const QString &key : {kDisplayNameKey, kBundleNameKey}) {
        const QVariant value = info.value(key);
        if (value.typeId() == QMetaType::QString)
            names.push_back(value.toString());
    }
    return names;
}

// Reduces names to one spelling per canonical form. The first candidate wins, so callers list the
// preferred sources first: dictionary, file name, then localizations. Texts that look like bundle
// identifiers are dropped, as they would tell the user nothing and could be mistaken for keys.
std::set<QString> ApplicationPresenceService::foldedDisplayNames(const QStringList &candidates)
{
    std::map<QString, QString> spellings;
    for (const QString &candidate : candidates) {
        const QString text = trimmed(candidate);
        if (text.isEmpty() || ApplicationIdentity::looksLikeBundleIdentifier(text))
            continue;
        const QString canonical = ApplicationIdentity::canonicalDisplayName(text);
        if (!canonical.isEmpty())
            spellings.try_emplace(canonical, text);
    }
    std::set<QString> names;
    for (const auto &[canonical, spelling] : spellings)
        names.insert(spelling);
    return names;
}

std::set<QString> ApplicationPresenceService::applicationDisplayNames(const FileURL &bundleURL,
                                                                      const std::optional<ApplicationBundle> &bundle) const
{
    // Bundles of the system have no names here, which keeps common system names from being claimed
    // as an application's own.
    if (isSystemApplicationPath(bundleURL))
        return {};
    QStringList candidates;
    if (bundle)
        candidates = infoDisplayNames(bundle->infoDictionary());
    // "/Applications/Tool.app" gives "Tool". This candidate exists even when the dictionary cannot
    // be read.
    const std::string stem = bundleURL.deletingPathExtension().lastPathComponent();
    candidates.push_back(QString::fromUtf8(stem.data(), qsizetype(stem.size())));

    std::vector<Child> children;
    // A missing or unreadable resource folder only means fewer names and leaves no issue. Hidden
    // entries are skipped.
    if (listFolder(bundleURL.appending("Contents/Resources"), true, children) == 0) {
        for (const Child &child : children) {
            if (lowerExtension(child.url) != "lproj")
                continue;
            const std::optional<ApplicationBundle> localization = ApplicationBundle::open(child.url.path());
            if (!localization)
                continue;
            for (const QString &key : {kDisplayNameKey, kBundleNameKey}) {
                // A lookup without a translation hands back the key, so a value equal to
                // "CFBundleName" means that nothing was found.
                const QString value = trimmed(localization->localizedString(key, kInfoPlistTable));
                if (!value.isEmpty() && value != key)
                    candidates.push_back(value);
            }
        }
    }
    return foldedDisplayNames(candidates);
}

// ---- code signing, components, registered owners ----

SignedApplicationIdentity ApplicationPresenceService::signedApplicationIdentity(const FileURL &bundleURL) const
{
    // `isComplete` tells "has no signature" from "could not be read". The first is a full answer
    // with empty fields, the second becomes a coverage issue in the caller.
    SignedApplicationIdentity identity;
    const int folderStatus = m_codeSigningReader->signatureFolderStatus(bundleURL.path());
    if (folderStatus != 0) {
        // A missing signature folder means unsigned code, so the answer is complete. Any other
        // error leaves the question open.
        identity.isComplete = isMissingFile(folderStatus);
        return identity;
    }
    const std::optional<CodeSigningInformation> information = m_codeSigningReader->signingInformation(bundleURL.path());
    if (!information) {
        identity.isComplete = false;
        return identity;
    }
    if (information->identifier)
        identity.bundleIdentifier = ApplicationIdentity::normalizedBundleIdentifier(*information->identifier);
    if (information->teamIdentifier)
        identity.teamIdentifier = ApplicationIdentity::normalizedBundleIdentifier(*information->teamIdentifier);
    // The entitlement occurs with the system's prefix and without it. Both are read, and a value
    // that is not text is passed over.
    for (const char *key : {"com.apple.application-identifier", "application-identifier"}) {
        const QVariant value = information->entitlements.value(QString::fromLatin1(key));
        if (value.typeId() == QMetaType::QString)
            identity.applicationIdentifiers.insert(ApplicationIdentity::normalizedBundleIdentifier(value.toString()));
    }
    for (const char *key : {"com.apple.security.application-groups", "application-groups"}) {
        const QVariant value = information->entitlements.value(QString::fromLatin1(key));
        if (value.typeId() != QMetaType::QVariantList)
            continue;
        const QVariantList list = value.toList();
        // One element of another type discards the whole list, so groups are not taken from an
        // entry whose form is unexpected.
        const bool allTexts = std::all_of(list.begin(), list.end(), [](const QVariant &item) { return item.typeId() == QMetaType::QString; });
        if (!allTexts)
            continue;
        for (const QVariant &item : list)
            identity.applicationGroups.insert(ApplicationIdentity::normalizedBundleIdentifier(item.toString()));
    }
    identity.isComplete = true;
    return identity;
}

// Goes down into a bundle and the bundles inside it, collecting their paths in
// `components.packages`. Inserting the path first is what ends the recursion: a bundle reached a
// second time returns at once.
void ApplicationPresenceService::collectRuntimeComponents(const FileURL &bundle, RuntimeComponents &components,
                                                          const ScanStage &onScanStage) const
{
    if (!components.packages.insert(bundle.standardized().path()).second)
        return;
    // Frameworks keep their contents under "Versions" and not under "Contents", so they are walked
    // by a rule of their own.
    if (lowerExtension(bundle) == "framework") {
        collectFrameworkRuntimeComponents(bundle, components, onScanStage);
        return;
    }
    // A missing "Contents" is accepted here, since a flat bundle has none; other failures are
    // recorded by the callee.
    const std::optional<std::vector<FileURL>> children = runtimeChildDirectories(bundle.appending("Contents"), true, components, onScanStage);
    if (!children)
        return;
    for (const FileURL &child : *children) {
        const std::string name = child.lastPathComponent();
        // Next to the executables, this folder is searched for helper bundles one level deep. Its
        // ordinary subfolders are not entered.
        if (name == "MacOS") {
            const std::optional<std::vector<FileURL>> executables = runtimeChildDirectories(child, false, components, onScanStage);
            if (!executables)
                continue;
            for (const FileURL &candidate : *executables) {
                if (isComponentBundle(candidate))
                    collectRuntimeComponents(candidate, components, onScanStage);
            }
        } else if (isComponentBundle(child)) {
            collectRuntimeComponents(child, components, onScanStage);
        } else if (runtimeComponentDirectoryNames().count(name)) {
            scanRuntimeDirectory(child, false, components, onScanStage);
        }
    }
}

// Without a readable "Versions" folder the framework itself is taken as the single version, which
// suits flat frameworks. The usual "Current" link is not among the versions, because
// `runtimeChildDirectories` drops links, so no version is walked twice.
void ApplicationPresenceService::collectFrameworkRuntimeComponents(const FileURL &framework, RuntimeComponents &components,
                                                                   const ScanStage &onScanStage) const
{
    std::vector<FileURL> versions;
    if (const auto listed = runtimeChildDirectories(framework.appending("Versions"), true, components, onScanStage))
        versions = *listed;
    else
        versions = {framework};
    for (const FileURL &version : versions) {
        // Most frameworks lack some or all of these folders, hence the `true` that lets them be
        // missing.
        for (const char *name : {"Helpers", "XPCServices", "Library", "PlugIns"})
            scanRuntimeDirectory(version.appending(name), true, components, onScanStage);
    }
}

// Descends until it meets a bundle, which is then handed back to `collectRuntimeComponents`.
// `allowsMissing` holds for the first folder alone: the ones below were just listed, so one that
// has vanished counts as unread.
void ApplicationPresenceService::scanRuntimeDirectory(const FileURL &folder, bool allowsMissing, RuntimeComponents &components,
                                                      const ScanStage &onScanStage) const
{
    const std::optional<std::vector<FileURL>> children = runtimeChildDirectories(folder, allowsMissing, components, onScanStage);
    if (!children)
        return;
    for (const FileURL &child : *children) {
        if (child.lastPathComponent() == "MacOS")
            continue;
        if (isComponentBundle(child))
            collectRuntimeComponents(child, components, onScanStage);
        else
            scanRuntimeDirectory(child, false, components, onScanStage);
    }
}

// The two empty answers differ. No value means the folder was absent or unreadable, and
// `collectFrameworkRuntimeComponents` then falls back to the framework itself; an empty list means
// it was looked at and adds nothing.
std::optional<std::vector<FileURL>> ApplicationPresenceService::runtimeChildDirectories(const FileURL &folder, bool allowsMissing,
                                                                                      RuntimeComponents &components,
                                                                                      const ScanStage &onScanStage) const
{
    const auto failed = [&](int error) -> std::optional<std::vector<FileURL>> {
        // The folder is recorded as unreadable unless it is merely missing and the caller allows
        // that.
        if (!(allowsMissing && isMissingFile(error)))
            components.unreadablePaths.insert(folder.standardized().path());
        return std::nullopt;
    };
    FileStat stat;
    const int statError = readStatus(folder, stat);
    if (statError != 0)
        return failed(statError);
    // A link is neither followed nor taken as a failure. Its target, if it lies inside the bundle,
    // is reached by its real path.
    if (stat.isSymbolicLink())
        return std::vector<FileURL>();
    std::vector<Child> children;
    std::pair<uint64_t, uint64_t> identity;
    const int error = listFolder(folder, false, children, &identity);
    if (error != 0)
        return failed(error);
    // A folder met again through a bind mount adds nothing new.
    if (!components.visitedFolders.insert(identity).second)
        return std::vector<FileURL>();
    std::vector<FileURL> kept;
    for (const Child &child : children) {
        call(onScanStage);
        // Tested before the entry's error, so an unreadable payload folder such as "Resources"
        // does not count as a gap.
        if (skippedRuntimePayloadDirectories().count(child.name))
            continue;
        if (child.error != 0) {
            components.unreadablePaths.insert(child.url.standardized().path());
            continue;
        }
        if (child.isSymbolicLink || !child.isDirectory)
            continue;
        kept.push_back(child.url);
    }
    return kept;
}

// Climbs from the path towards the root and returns the first component bundle, the path itself
// included. For an executable in a helper inside an application that is the helper, not the
// application around it.
std::optional<FileURL> ApplicationPresenceService::containingBundleURL(const std::string &executablePath)
{
    FileURL current = FileURL::fromPath(executablePath).standardized();
    // Program arguments are passed here too, so relative texts such as "--daemon" are common and
    // simply have no bundle.
    if (current.path() == "/" || !current.isAbsolute())
        return std::nullopt;
    while (true) {
        if (isComponentBundle(current))
            return current;
        current = current.deletingLastPathComponent().standardized();
        if (current.path() == "/" || current.isEmpty())
            return std::nullopt;
    }
}

// When the table cannot list all volumes, the startup volume alone is returned. Places on other
// volumes then look unmounted, which keeps the data of applications seen there.
std::set<QString> ApplicationPresenceService::mountedVolumeUUIDs() const
{
    const std::shared_ptr<MountedVolumes> table = volumes();
    if (const std::optional<std::set<QString>> identities = table->mountedIdentities())
        return *identities;
    std::set<QString> identifiers;
    if (const std::optional<QString> uuid = table->volumeUUID("/"))
        identifiers.insert(*uuid);
    return identifiers;
}

// Asks the system's registry for one identifier and merges the bundle it names. Identifiers
// already active or unresolved are skipped, so repeated calls for the same owner during a scan
// cost little. Afterwards the identifier is active, unresolved, or untouched because nothing
// stands behind it.
void ApplicationPresenceService::mergeRegisteredApplication(const QString &bundleIdentifier, ApplicationPresenceIndex &index) const
{
    const QString identifier = ApplicationIdentity::normalizedBundleIdentifier(bundleIdentifier);
    if (identifier.isEmpty() || isSystemBundleIdentifier(identifier) || index.isActive(identifier) || index.isUnresolved(identifier))
        return;
    const std::optional<FileURL> registered = m_installedApplicationURLProvider(identifier);
    if (!registered)
        return;
    const FileURL url = registered->standardized();
    // The bundle is probably there but will not be read from this process, so the identifier is
    // left open and not treated as absent.
    if (unansweringMountOf(url)) {
        index.markUnresolved(identifier, identifier);
        return;
    }
    // The registry can still name a bundle that was deleted. Nothing at that path means no
    // presence and no issue.
    if (!itemExists(url))
        return;
    // Built here because callers also come outside `buildIndex`, where no classifier is at hand.
    const ApplicationPathClassifier classifier = makeClassifier(m_mountedVolumeRootsProvider(), m_trashRootsProvider());
    const auto [identity, issues] = installedApplicationIdentity(url, std::nullopt, {});
    if (!identity) {
        // Something is at the registered place but has no readable identity. Unless it is a plain
        // data folder, the identifier stays unresolved.
        if (!isAppSuffixDataDirectory(url, classifier.classify(url)))
            index.markUnresolved(identifier, identifier);
        return;
    }
    mergeDiscoveredApplication(*identity, url, classifier, issues, m_clock(), index);
    // The registry pointed at a bundle that claims another root.
    if (identity->rootBundleIdentifier != identifier)
        index.markUnresolved(identifier, identifier);
}

// Merges a bundle that turned up outside the regular roots' walk, with a status derived from its
// location. Places that are neither an install location nor the Trash, build and data folders
// among them, give `unknown`: the sighting is recorded without being called an installation.
void ApplicationPresenceService::mergeDiscoveredApplication(const ApplicationIdentity &identity, const FileURL &bundle,
                                                            const ApplicationPathClassifier &classifier, const Issues &issues,
                                                            double now, ApplicationPresenceIndex &index) const
{
    const ApplicationLocationKind kind = classifier.classify(bundle);
    ApplicationPresenceStatus status = ApplicationPresenceStatus::unknown;
    bool keepsNames = false;
    if (kind == ApplicationLocationKind::trashed) {
        status = ApplicationPresenceStatus::trashed;
    } else if (ApplicationPathClassifier::isValidInstallLocation(kind)) {
        status = ApplicationPresenceStatus::installed;
    }
    keepsNames = keepsDisplayNames(kind);
    // All names are protected before the identity is stripped of them. A copy in a build folder
    // thus keeps its names from being matched to leftovers without offering them as names to show.
    index.protectNames(identity.displayNames);
    index.merge(identityWithDisplayNames(identity, keepsNames), status, presencePath(bundle, kind, now), m_clock);
    for (const ApplicationPresenceCoverageIssue &issue : issues)
        index.markCoverageIssue(issue);
}

void ApplicationPresenceService::mergeLinkedApplication(const FileURL &link, const ApplicationPathClassifier &classifier, double now,
                                                        ApplicationPresenceIndex &index) const
{
    // A bundle linked in from elsewhere is present. Only its dictionary is read, through the
    // link and the bounded reader; nothing inside the target is walked.
    std::optional<QVariantMap> info;
    if (const auto bytes = BoundedFileReader::readRegularFile(Paths::join(link.path(), "Contents/Info.plist"), ApplicationBundle::kMaximumFileBytes))
        info = PropertyListReader::parseDictionary(*bytes);
    // Without a dictionary this is an invalid value, whose type is not text, so one test covers a
    // missing dictionary, a missing key and a wrong type.
    const QVariant declared = info ? info->value(QStringLiteral("CFBundleIdentifier")) : QVariant();
    const QString root = declared.typeId() == QMetaType::QString ? ApplicationIdentity::normalizedBundleIdentifier(declared.toString()) : QString();
    // The link has to lead somewhere real, because the volume of the target is needed below. A
    // dangling link or one without an identifier leaves a gap under the link's path.
    const std::optional<std::string> target = Paths::realPath(link.path());
    if (root.isEmpty() || !target) {
        index.markIncomplete(pathText(link));
        return;
    }
    if (isSystemBundleIdentifier(root))
        return;
    ApplicationIdentity identity;
    identity.rootBundleIdentifier = root;
    identity.bundleIdentifiers = {root};
    // The dictionary exists at this point, since `root` could not have been filled without it.
    QStringList candidates = infoDisplayNames(*info);
    const std::string stem = link.deletingPathExtension().lastPathComponent();
    candidates.push_back(QString::fromUtf8(stem.data(), qsizetype(stem.size())));
    identity.displayNames = foldedDisplayNames(candidates);
    // Status and names follow the place of the link, so a link in an application folder counts as
    // an installation there.
    const ApplicationLocationKind kind = classifier.classify(link);
    ApplicationPresenceStatus status = ApplicationPresenceStatus::unknown;
    if (kind == ApplicationLocationKind::trashed)
        status = ApplicationPresenceStatus::trashed;
    else if (ApplicationPathClassifier::isValidInstallLocation(kind))
        status = ApplicationPresenceStatus::installed;
    index.protectNames(identity.displayNames);
    // Its data is kept while the target's volume is away, not the link's.
    ApplicationPresencePath place = presencePath(FileURL::fromPath(*target), kind, now);
    // Replaced after the volume has been looked up from the target: the index shows the link, but
    // the volume is the target's.
    place.url = link.standardized();
    index.merge(identityWithDisplayNames(identity, keepsDisplayNames(kind)), status, place, m_clock);
}

bool ApplicationPresenceService::keepsDisplayNames(ApplicationLocationKind kind)
{
    // A bundle anywhere in the home (a download, a linked bundle) shows its own names too.
    return ApplicationPathClassifier::isValidInstallLocation(kind) || kind == ApplicationLocationKind::unknown;
}

// Works on a copy, so the caller's identity keeps its names for protecting them.
ApplicationIdentity ApplicationPresenceService::identityWithDisplayNames(const ApplicationIdentity &identity, bool include)
{
    if (include)
        return identity;
    ApplicationIdentity copy = identity;
    copy.displayNames.clear();
    return copy;
}

// Describes where an application was seen and on which volume. The volume has three outcomes: its
// identity, a marker for a volume that cannot be named, or nothing for a place on the home
// folder's own device.
ApplicationPresencePath ApplicationPresenceService::presencePath(const FileURL &bundle, ApplicationLocationKind kind, double now) const
{
    ApplicationPresencePath place;
    place.url = bundle.standardized();
    place.kind = kind;
    place.volumeUUID = volumes()->volumeUUID(place.url.path());
    // A volume that cannot be named could be unplugged later without anyone knowing: the
    // place is marked with a name no mounted volume ever has, so the data of what was seen
    // there is kept. The home folder's own volume is never unplugged under it.
    if (!place.volumeUUID && unansweringMountOf(place.url)) {
        place.volumeUUID = QStringLiteral("unknown-volume:") + pathText(place.url);
    } else if (!place.volumeUUID) {
        // No share is involved at this point, so status calls can be made. If either one fails or
        // the devices differ, the place gets the marker; on the same device the volume stays
        // empty.
        FileStat bundle;
        FileStat home;
        if (readStatus(place.url, bundle) != 0 || readStatus(m_homeDirectory, home) != 0 || bundle.device != home.device)
            place.volumeUUID = QStringLiteral("unknown-volume:") + pathText(place.url);
    }
    // Both times are the same, as a place describes a single sighting; joining it with earlier
    // ones is left to the index.
    place.firstSeenAt = now;
    place.lastSeenAt = now;
    return place;
}

// Owners are collected in a set first, because many history entries share one and each should be
// looked up once.
void ApplicationPresenceService::resolveRegisteredHistoricalOwners(const std::map<QString, ApplicationIdentityHistoryEntry> &history,
                                                                   ApplicationPresenceIndex &index) const
{
    std::set<QString> owners;
    for (const auto &[key, entry] : history)
        owners.insert(entry.owners.begin(), entry.owners.end());
    for (const QString &owner : owners) {
        // Asked at this moment and not beforehand, since merging one owner's bundle can make
        // further owners of the list active.
        if (!index.isActive(owner))
            mergeRegisteredApplication(owner, index);
    }
}

// Finds owners hidden in namespace keys: "bundle:com.example.tool" and "script:com.example.tool"
// both give "com.example.tool", as each prefix is seven characters long. Keys of other kinds name
// no bundle and are skipped, as are values that do not look like an identifier.
void ApplicationPresenceService::resolveRegisteredOwners(const std::set<QString> &namespaceKeys, const std::set<QString> &additionalOwners,
                                                         ApplicationPresenceIndex &index) const
{
    std::set<QString> owners = additionalOwners;
    for (const QString &key : namespaceKeys) {
        QString value;
        if (key.startsWith(u"bundle:"))
            value = key.mid(7);
        else if (key.startsWith(u"script:"))
            value = key.mid(7);
        else
            continue;
        if (ApplicationIdentity::looksLikeBundleIdentifier(value))
            owners.insert(value);
    }
    for (const QString &owner : owners)
        mergeRegisteredApplication(owner, index);
}

// ---- launch items and the Trash ----

void ApplicationPresenceService::mergeLaunchItems(ApplicationPresenceIndex &index, const ApplicationPathClassifier &classifier,
                                                  double now) const
{
    // The label of a launch item is free text but is often a bundle identifier, so it is tested
    // along with the keys that are meant to hold one.
    static const std::array<QString, 3> kIdentifierKeys{QStringLiteral("Label"), QStringLiteral("BundleIdentifier"),
                                                        QStringLiteral("AssociatedBundleIdentifiers")};
    static const std::array<QString, 2> kProgramKeys{QStringLiteral("Program"), QStringLiteral("ProgramArguments")};
    for (const FileURL &root : m_launchItemRoots) {
        // A share that may not answer is never asked: what it holds stays unknown.
        if (StartFolders::unansweringMountOf(m_homeDirectory, root)) {
            index.markCoverageIssue({Scope::launchItems, pathText(root)});
            continue;
        }
        FileStat stat;
        const int statError = readStatus(root, stat);
        // A launch item folder that does not exist holds none, so there is no gap. Anything else
        // that prevents listing it is recorded for the whole folder.
        if (statError != 0 && isMissingFile(statError))
            continue;
        if (statError != 0 || !stat.isDirectory()) {
            index.markCoverageIssue({Scope::launchItems, pathText(root)});
            continue;
        }
        std::vector<Child> children;
        if (listFolder(root, true, children) != 0) {
            index.markCoverageIssue({Scope::launchItems, pathText(root)});
            continue;
        }
        for (const Child &child : children) {
            // Links are skipped, but the link flag is only meaningful when the status call
            // succeeded. An entry with an error goes on, so that it can be recorded below.
            if (lowerExtension(child.url) != "plist" || (child.error == 0 && child.isSymbolicLink))
                continue;
            // `listFolder` gives this value to a mount point it did not touch. Reading the file
            // would make the very call that was avoided.
            if (child.error == ETIMEDOUT) {
                index.markCoverageIssue({Scope::launchItems, pathText(child.url)});
                continue;
            }
            std::optional<QVariantMap> dictionary;
            if (const auto bytes = BoundedFileReader::readRegularFile(child.url.path(), kMaximumLaunchItemBytes))
                dictionary = PropertyListReader::parseDictionary(*bytes);
            // An unreadable item might belong to any application. The leftover scan answers by
            // leaving launch agents alone as long as this scope has an issue.
            if (!dictionary) {
                index.markCoverageIssue({Scope::launchItems, pathText(child.url)});
                continue;
            }
            for (const QString &key : kIdentifierKeys) {
                // A property may hold one text or a list; `strings` brings both to one form.
                for (const QString &text : PropertyListReader::strings(dictionary->value(key))) {
                    if (ApplicationIdentity::looksLikeBundleIdentifier(text))
                        mergeRegisteredApplication(text, index);
                }
            }
            for (const QString &key : kProgramKeys) {
                // All arguments are looked at, not just the first, because the program may be a
                // launcher that receives the real application as an argument.
                for (const QString &text : PropertyListReader::strings(dictionary->value(key))) {
                    const std::optional<FileURL> bundle = containingBundleURL(text.toStdString());
                    if (bundle && unansweringMountOf(*bundle)) {
                        index.markCoverageIssue({Scope::launchItems, pathText(*bundle)});
                        continue;
                    }
                    if (!bundle || !itemExists(*bundle) || isSystemApplicationPath(*bundle))
                        continue;
                    // The identifier is read alone first, so that a bundle of the system is
                    // dropped before its components and signatures are read.
                    const std::optional<ApplicationBundle> opened = ApplicationBundle::open(bundle->path());
                    const std::optional<QString> declared = opened ? opened->bundleIdentifier() : std::nullopt;
                    if (declared && isSystemBundleIdentifier(*declared))
                        continue;
                    const auto [identity, issues] = installedApplicationIdentity(*bundle, std::nullopt, {});
                    // Three outcomes: an identity is merged; a bundle that at least declares an
                    // identifier leaves that one unresolved; a bundle that declares none leaves an
                    // issue, as there is no name to hold on to.
                    if (identity)
                        mergeDiscoveredApplication(*identity, *bundle, classifier, issues, now, index);
                    else if (!declared)
                        index.markCoverageIssue({Scope::launchItems, pathText(*bundle)});
                    else
                        index.markUnresolved(*declared, *declared);
                }
            }
        }
    }
}

// The same reading as for installed bundles, but failures go to the Trash scope and identities get
// the status `trashed`. The places carry the kind `trashed` directly, since the roots being walked
// already settle it.
void ApplicationPresenceService::mergeTrashItems(const std::vector<FileURL> &trashRoots, ApplicationPresenceIndex &index, double now,
                                                 const CancellationToken &cancellation) const
{
    for (const FileURL &root : trashRoots) {
        // Read by the volume's own child process (buildIndex).
        if (unansweringMountOf(root))
            continue;
        for (const FileURL &bundle : applicationBundleURLs(root, cancellation, index, {}, true)) {
            // A walk broken off by the cancel has recorded that in the index itself, so returning
            // here hides nothing.
            if (cancellation.isCancelled())
                return;
            const auto [identity, issues] = installedApplicationIdentity(bundle, std::nullopt, {});
            if (!identity) {
                index.markCoverageIssue({Scope::trash, pathText(bundle)});
                continue;
            }
            index.merge(*identity, ApplicationPresenceStatus::trashed, presencePath(bundle, ApplicationLocationKind::trashed, now), m_clock);
            for (const ApplicationPresenceCoverageIssue &issue : issues)
                index.markCoverageIssue(issue);
        }
    }
}

// ---- display-name owners ----

ApplicationPresenceService::DisplayNameOwners
ApplicationPresenceService::installedApplicationDisplayNameOwners(const CancellationToken &cancellation,
                                                                  const std::function<void()> &onScanStage) const
{
    // Maps a canonical name to all identifiers that use it. Two applications with the same name
    // stay visible as two owners, so a caller can tell that the name is not unique.
    DisplayNameOwners owners;
    // The walk needs an index to record its failures in. This one is thrown away, so the result
    // does not say which folders went unread.
    ApplicationPresenceIndex scratch;
    // Reads the dictionary and names alone, without signatures or components, which is much
    // cheaper than a full identity. A bundle without an identifier cannot be an owner and is
    // passed over.
    const auto record = [&](const FileURL &bundleURL) {
        if (cancellation.isCancelled())
            return;
        const std::optional<ApplicationBundle> bundle = ApplicationBundle::open(bundleURL.path());
        const std::optional<QString> declared = bundle ? bundle->bundleIdentifier() : std::nullopt;
        if (!declared)
            return;
        const QString owner = ApplicationIdentity::normalizedBundleIdentifier(*declared);
        if (owner.isEmpty() || owner.startsWith(u"com.apple."))
            return;
        for (const QString &name : applicationDisplayNames(bundleURL)) {
            const QString canonical = ApplicationIdentity::canonicalDisplayName(name);
            if (!canonical.isEmpty())
                owners[canonical].insert(owner);
        }
    };
    for (const FileURL &root : m_installedApplicationRoots) {
        // One on a volume that may not answer is not read from here: its names stay unknown.
        if (unansweringMountOf(root) || !itemExists(root))
            continue;
        for (const FileURL &bundle : applicationBundleURLs(root, cancellation, scratch, onScanStage, false)) {
            if (cancellation.isCancelled())
                return owners;
            record(bundle);
        }
    }
    // Adds applications run from outside the installed roots. One that was met above as well
    // changes nothing, because names and owners are kept in a map of sets.
    for (const RunningApplicationDescriptor &descriptor : m_runningApplicationsProvider()) {
        // One run from a volume that may not answer is not read from here.
        if (descriptor.bundleURL && !unansweringMountOf(*descriptor.bundleURL))
            record(*descriptor.bundleURL);
    }
    return owners;
}
