/*
 * Builds a throwaway home folder on disk and a CleanerService wired to it, so that a test can lay
 * out files, run the routine scan and inspect what it found. A test sets fields and writes files,
 * calls engine(), passes the result to scan(), then searches the returned Scan. Several providers
 * capture the fixture by pointer, so it must outlive the engine, and later changes to those fields
 * still reach it. By contrast minimum, fileManager, trash and systemProcesses are read once,
 * inside engine(). The free functions at the end measure and date files without the engine.
 */
#pragma once

#include "Models/CleanupEvent.h"
#include "Platform/FileStat.h"
#include "Platform/ProcessTable.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Shared/LinuxApplicationProcesses.h"
#include "support/FixtureDir.h"

#include <QDateTime>
#include <QTest>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

// The machine's process table, narrowed to the programs this test started: tests running beside
// it start browsers of their own, and a developer's machine may run a real one.
class OwnChildProcesses final : public ProcessTable
{
public:
    // The requested kind of list is ignored: the answer comes from the children of this test
    // process. The queries below are not narrowed and pass their pid straight through.
    std::optional<std::vector<int32_t>> processIDs(ProcessListKind) const override { return system().childProcessIDs(::getpid()); }
    std::optional<std::string> commandLine(int32_t pid) const override { return system().commandLine(pid); }
    std::optional<std::string> environment(int32_t pid) const override { return system().environment(pid); }
    std::optional<std::string> workingDirectory(int32_t pid) const override { return system().workingDirectory(pid); }
    std::vector<int> descriptors(int32_t pid) const override { return system().descriptors(pid); }
    std::optional<std::string> descriptorTarget(int32_t pid, int fd) const override { return system().descriptorTarget(pid, fd); }
    std::vector<int32_t> childProcessIDs(int32_t pid) const override { return system().childProcessIDs(pid); }
    std::optional<std::string> executablePath(int32_t pid) const override { return system().executablePath(pid); }
    std::optional<std::string> commandName(int32_t pid) const override { return system().commandName(pid); }
};

// A home folder, a temporary folder beside it and an engine whose system sources are the
// fixture's: running applications, package runner, installed applications, boot time.
struct DeepCleanupFixture
{
    // Must stay the first member: the initialisers of the three paths below call it, and members
    // are initialised in declaration order.
    FixtureDir dir;
    std::string home = dir.makeDir("home");
    std::string scratch = dir.makeDir("scratch");   // the one temporary folder
    // Lies inside home, and installApp() writes to the same place by its relative path, so the two
    // spellings must change together.
    std::string applications = dir.makeDir("home/Applications");
    // Bundle identifiers reported as running; not consulted when systemProcesses is true.
    std::set<QString> running;
    bool systemProcesses = false;                   // this test's own child programs, as the machine shows them, instead of `running`
    bool npxRunning = false;
    ProjectBuildActivity buildActivity;
    // Filled by installApp(), or directly by a test that wants an application path outside
    // `applications`.
    std::map<QString, std::string> installed;       // bundle identifier -> application path
    CleanerService::DisplayNameOwners displayNameOwners;
    double bootDate = 0;                             // seconds since 2001
    int64_t minimum = 1'048'576;
    std::shared_ptr<FileManager> fileManager;
    std::shared_ptr<TrashService> trash;             // absent: the freedesktop Trash of `home`
    UnifiedScanContext context;

    std::unique_ptr<CleanerService> engine()
    {
        CleanerService::Options options;
        options.homeDirectory = FileURL::fromPath(home);
        options.temporaryDirectoryURLs = std::vector<FileURL>{FileURL::fromPath(scratch)};
        options.installedApplicationRoots = std::vector<FileURL>{FileURL::fromPath(applications)};
        options.minimumReclaimCandidateBytes = minimum;
        options.fileManager = fileManager;
        // The source is chosen here, when the engine is made; flipping systemProcesses afterwards
        // has no effect on it.
        if (systemProcesses)
            options.runningBundleIdentifiersProvider = [] { return LinuxApplicationProcesses::runningOwners(OwnChildProcesses()); };
        else
            options.runningBundleIdentifiersProvider = [this] { return running; };
        options.runningApplicationsProvider = [] { return std::vector<RunningApplicationLocation>(); };
        options.npxRunningProvider = [this] { return npxRunning; };
        options.activeProjectBuildActivity = [this] { return buildActivity; };
        options.bootDateProvider = [this] { return bootDate; };
        // An unknown identifier gives nullopt. A known one gives the stored path without a look at
        // the disk, so the map decides what counts as installed.
        options.installedApplicationURLProvider = [this](const QString &id) -> std::optional<FileURL> {
            const auto found = installed.find(id);
            return found == installed.end() ? std::nullopt : std::optional(FileURL::fromPath(found->second));
        };
        // A constant, so no result depends on how full the machine's disk is.
        options.availableBytesSource = [] { return std::optional<int64_t>(1); };
        // The real user id is kept but the home folder is the fixture's, which keeps the default
        // trash out of the developer's own home.
        TrashEnvironment environment;
        environment.homeDirectory = home;
        environment.uid = ::getuid();
        options.trashService = trash ? trash : std::make_shared<FreedesktopTrashService>(environment);
        auto made = std::make_unique<CleanerService>(std::move(options));
        // Set on the finished engine rather than through the options, and therefore before any
        // scan. It ignores the cancellation token and reports one stage if a callback was given.
        made->installedApplicationDisplayNameOwnersSource = [this](const CancellationToken &, const std::function<void()> &stage) {
            if (stage)
                stage();
            return displayNameOwners;
        };
        return made;
    }

    // A bundle in the installed roots with an Info.plist naming it.
    std::string installApp(const QString &bundleIdentifier, const std::string &fileName, const std::string &displayName = {})
    {
        const std::string bundle = applications + "/" + fileName;
        // Identifier and display name are joined into the XML as given, so they must hold no
        // markup characters such as & or <.
        std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>CFBundleIdentifier</key><string>" + bundleIdentifier.toStdString() + "</string>";
        // Without a display name the key is left out entirely, and the scan has to take the name
        // from elsewhere: Alpha.app is then expected to show as "Alpha".
        if (!displayName.empty())
            plist += "<key>CFBundleDisplayName</key><string>" + displayName + "</string>";
        plist += "</dict></plist>\n";
        dir.writeFile("home/Applications/" + fileName + "/Contents/Info.plist", plist);
        // Installing the same identifier twice replaces the path here, while the first bundle
        // stays on disk.
        installed[bundleIdentifier] = bundle;
        return bundle;
    }

    struct Scan
    {
        // The list the scan filled in, as opposed to `discovered`, which collects the candidates
        // announced through events while it ran.
        std::vector<CleanupCandidate> candidates;
        std::vector<ScanDiagnostic> diagnostics;
        std::vector<CleanupCandidate> discovered;
    };

    Scan scan(CleanerService &engine, CancellationToken &token)
    {
        Scan result;
        const CleanupEventSink sink = [&result](const CleanupEvent &event) {
            // The kind is tested first because std::get throws when the payload holds another
            // type.
            if (event.kind() == CleanupEvent::Kind::candidateDiscovered)
                result.discovered.push_back(std::get<CleanupCandidate>(event.payload));
        };
        ScanCounter counter(CleanupProvider::deepCleanup, CleanupCategory::routine, {});
        engine.scanRoutine(result.candidates, result.diagnostics, token, sink, counter, context);
        return result;
    }

    Scan scan(CleanerService &engine)
    {
        CancellationToken token;
        return scan(engine, token);
    }

    // Matches the whole path exactly and returns null when there is none. The pointer leads into
    // scan.candidates, so it is good only while that Scan lives unchanged.
    static const CleanupCandidate *find(const Scan &scan, const std::string &path)
    {
        for (const CleanupCandidate &candidate : scan.candidates) {
            if (candidate.url && candidate.url->path() == path)
                return &candidate;
        }
        return nullptr;
    }

    static size_t warnings(const Scan &scan)
    {
        return size_t(std::count_if(scan.diagnostics.begin(), scan.diagnostics.end(), [](const ScanDiagnostic &d) { return d.isWarning; }));
    }
};

// Allocated bytes of every non-folder item below `root` (or of `root` itself when a file), links by their own size: the sum
// the scan must report, counted here without the engine.
inline int64_t independentAllocatedSum(const std::string &root)
{
    struct stat self {};
    // st_blocks counts units of 512 bytes whatever the file system's block size, so 8 blocks make
    // 4096 bytes. If lstat fails, control falls through to the iterator below, which throws for a
    // missing root.
    if (::lstat(root.c_str(), &self) == 0 && !S_ISDIR(self.st_mode))
        return int64_t(self.st_blocks) * 512;
    int64_t total = 0;
    // By default the iterator does not enter linked folders, so a link adds its own blocks and
    // nothing from its target.
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        if (!S_ISDIR(st.st_mode))
            total += int64_t(st.st_blocks) * 512;
    }
    return total;
}

// Sets a file's modification time, in seconds since 2001, without following a link.
inline void setModified(const std::string &path, double referenceSeconds)
{
    const double unix = referenceSeconds + kReferenceDateOffset;
    struct timeval times[2];
    times[0].tv_sec = time_t(unix);
    // Fractions of a second are dropped, and the access time is set to the same moment as the
    // modification time.
    times[0].tv_usec = 0;
    times[1] = times[0];
    // A failed QVERIFY marks the test as failed but returns only from this helper; the calling
    // test runs on.
    QVERIFY(::lutimes(path.c_str(), times) == 0);
}

inline double nowReference()
{
    return double(QDateTime::currentSecsSinceEpoch()) - kReferenceDateOffset;
}
