/*
 * Runs the developer scan over home folders written for the test and checks which build outputs
 * and dependency folders it proposes, protects, measures and warns about. A fixture writes the
 * projects, builds an engine whose outside sources are replaced by fixed answers, and gathers
 * candidates, diagnostics, context, events and the entry count of one scan into a plain result for
 * the test to read. The file layer, the size floor and the home path are read when the engine is
 * built, so a test sets them before it scans. The later tests swap the file layer to refuse some
 * listings, or to hold one back while other threads work.
 */
#include "Models/CleanupEvent.h"
#include "Platform/FileManager.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Projects/ProjectArtifactScanner.h"
#include "Services/Projects/ProjectBuildProcessService.h"
#include "support/FileProbes.h"
#include "support/FixtureDir.h"
#include "support/UnlistableFileManager.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr long long kBig = 1'200'000; // above the default floor on its own

// What `du` would count for the files of a tree: st_blocks*512 of every non-folder, each
// inode once, links by their own blocks.
int64_t allocatedBytesOfFiles(const std::string &root)
{
    // Device and inode together identify a file, since inode numbers repeat across file systems.
    std::set<std::pair<dev_t, ino_t>> seen;
    int64_t total = 0;
    // The iterator does not go into linked folders by default, so .venv/lib64, a link to lib, does
    // not bring the same files in twice.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st {};
        // lstat describes the link itself, so a dangling link is measured like any other. A
        // failure gives up the whole sum rather than returning a partial one.
        if (::lstat(entry.path().c_str(), &st) != 0)
            return -1;
        // A failed insert means the inode was already met under another name, as with Cargo's
        // hard-linked binary, and adds nothing.
        if (S_ISDIR(st.st_mode) || !seen.insert({st.st_dev, st.st_ino}).second)
            continue;
        // st_blocks is in units of 512 bytes whatever the file system's block size. This is the
        // space taken on disk, which may differ from the file's length.
        total += int64_t(st.st_blocks) * 512;
    }
    return total;
}

// The part of a path after its "Documents/" folder.
QString underDocuments(const std::string &path)
{
    // The path must contain this folder, as the search result is used unchecked. A path ending in
    // "home/Documents/App/obj" gives "App/obj", and the same comes out when the home is reached
    // through "linked-home".
    const std::string marker = "/Documents/";
    return QString::fromStdString(path.substr(path.find(marker) + marker.size()));
}

// All that one scan produced, kept after the engine is gone so that a test can look at it in any
// order.
struct ScanRun
{
    std::vector<CleanupCandidate> candidates;
    std::vector<ScanDiagnostic> diagnostics;
    UnifiedScanContext context;
    std::vector<CleanupEvent> events;
    int64_t counted = 0;

    // Returns the first candidate with this display name, or null. The pointer leads into the
    // vector of this object, so the result of the scan has to stay alive while it is used.
    const CleanupCandidate *named(const QString &name) const
    {
        for (const CleanupCandidate &candidate : candidates) {
            if (candidate.displayName == name)
                return &candidate;
        }
        return nullptr;
    }
    // Keeps the order of candidates and of the targets within them. Tests compare the list
    // directly, so the order of the findings is checked along with the paths.
    std::vector<std::string> targetPaths() const
    {
        std::vector<std::string> paths;
        for (const CleanupCandidate &candidate : candidates) {
            for (const CleanupTarget &target : candidate.targets)
                paths.push_back(target.url.path());
        }
        return paths;
    }
    int warnings() const
    {
        // Remarks that are not warnings are left out, so a scan that merely found nothing counts
        // zero here.
        return int(std::count_if(diagnostics.begin(), diagnostics.end(), [](const ScanDiagnostic &d) { return d.isWarning; }));
    }
};

// Owns the temporary tree and the settings of the scan. Each call of scan builds a new engine, so
// repeated scans of one fixture share the files but no engine state.
struct ScanFixture
{
    FixtureDir dir;
    // Initialised from dir, which therefore has to be declared before it.
    std::string home = dir.makeDir("home");
    std::shared_ptr<FileManager> fileManager;
    // One mebibyte. A file of kBig bytes is 151'424 bytes longer than this, so a single one lifts
    // its folder over the floor.
    int64_t floor = 1'048'576;

    // Paths relative to the fixture, inside the home's Documents folder.
    static std::string docs(const std::string &relative) { return "home/Documents/" + relative; }
    std::string abs(const std::string &relative) const { return dir / relative; }

    // Answers for running applications, temporary folders, boot time and free space are fixed
    // here, so that the machine running the test has no part in the result. Without an activity
    // argument the engine is told that no build is running.
    std::unique_ptr<CleanerService> engine(std::function<ProjectBuildActivity()> activity = {}) const
    {
        CleanerService::Options options;
        options.homeDirectory = FileURL::fromPath(home);
        options.temporaryDirectoryURLs = std::vector<FileURL>{};
        options.minimumReclaimCandidateBytes = floor;
        options.fileManager = fileManager;
        options.runningBundleIdentifiersProvider = [] { return std::set<QString>(); };
        options.runningApplicationsProvider = [] { return std::vector<RunningApplicationLocation>(); };
        options.npxRunningProvider = [] { return false; };
        options.activeProjectBuildActivity = activity ? activity : [] { return ProjectBuildActivity{}; };
        options.bootDateProvider = [] { return 0.0; };
        options.availableBytesSource = [] { return std::optional<int64_t>(0); };
        return std::make_unique<CleanerService>(std::move(options));
    }

    ScanRun scan(const std::set<std::string> &outputsInUse = {}, CancellationToken *token = nullptr) const
    {
        ScanRun run;
        // Outputs in use are put straight into the context because scanDeveloper is called on its
        // own here. The way from the engine's activity source to this field is covered by
        // inUseThroughTheEngineScan, which runs the full scan.
        run.context.activeProjectOutputs = outputsInUse;
        auto service = engine();
        CancellationToken own;
        // The sink refers to the local result and keeps a copy of each event in the order it
        // arrives. It is used only during the call below, while that result is in place.
        const CleanupEventSink sink = [&run](const CleanupEvent &event) { run.events.push_back(event); };
        ScanCounter counter(CleanupProvider::projectArtifacts, CleanupCategory::developer, sink);
        service->scanDeveloper(run.candidates, run.diagnostics, token ? *token : own, sink, counter, run.context);
        // Read after the scan has returned, when the count is final.
        run.counted = counter.count();
        return run;
    }
};

// Each builder lays out a project as its tool leaves it and names the folders to propose.
using Layout = std::function<std::vector<std::string>(const ScanFixture &)>;

// The table is built once, on first use, and is ordered by name, so rows run and trees are written
// in the same order every time. A builder returns paths relative to Documents, in the order the
// scan is expected to list its targets.
const std::map<QString, Layout> &layouts()
{
    static const std::map<QString, Layout> table{
        {"npm", [](const ScanFixture &f) {
             f.dir.writeFile(f.docs("web/package.json"), "{\"name\": \"web\"}");
             f.dir.writeFile(f.docs("web/node_modules/tool/package.json"), "{\"name\": \"tool\"}");
             f.dir.writeSizedFile(f.docs("web/node_modules/tool/cli.js"), kBig);
             // From .bin this leads back to cli.js in the same tree. Following it would count the
             // big file a second time; it has to be measured by its own blocks.
             f.dir.makeSymlink(f.docs("web/node_modules/.bin/tool"), "../tool/cli.js");
             f.dir.writeFile(f.docs("web/node_modules/.package-lock.json"), "{}");
             f.dir.writeFile(f.docs("web/dist/index.js"), "x"); // no bundler manifest: not an output
             return std::vector<std::string>{"web/node_modules"};
         }},
        {"cmake", [](const ScanFixture &f) {
             f.dir.writeFile(f.docs("engine/CMakeLists.txt"), "project(engine)\n");
             f.dir.writeFile(f.docs("engine/build/CMakeCache.txt"), "CMAKE_BUILD_TYPE:STRING=Debug\n");
             f.dir.writeSizedFile(f.docs("engine/build/CMakeFiles/engine.dir/main.cpp.o"), kBig);
             // The target does not exist, yet the folder must still be measured in full, without a
             // warning.
             f.dir.makeSymlink(f.docs("engine/build/compile_commands.json"), "/nonexistent/compile_commands.json");
             return std::vector<std::string>{"engine/build"};
         }},
        {"cargo", [](const ScanFixture &f) {
             f.dir.writeFile(f.docs("crate/Cargo.toml"), "[package]\nname = \"crate\"\n");
             f.dir.writeFile(f.docs("crate/target/.rustc_info.json"), "{}");
             // The file gets a second name below but keeps one inode, so its 1'200'000 bytes must
             // enter the size of target once and not twice.
             const std::string built = f.dir.writeSizedFile(f.docs("crate/target/debug/deps/crate-1a2b"), kBig);
             // Cargo links the final binary under a second name.
             if (::link(built.c_str(), f.abs(f.docs("crate/target/debug/crate")).c_str()) != 0)
                 QTest::qFail("hard link", __FILE__, __LINE__);
             return std::vector<std::string>{"crate/target"};
         }},
        {"maven", [](const ScanFixture &f) {
             f.dir.writeFile(f.docs("svc/pom.xml"), "<project><artifactId>svc</artifactId></project>");
             // This file is the evidence that makes target acceptable; the jar after it supplies
             // the size.
             f.dir.writeFile(f.docs("svc/target/maven-archiver/pom.properties"), "artifactId=svc\n");
             f.dir.writeSizedFile(f.docs("svc/target/svc-1.0.jar"), kBig);
             f.dir.writeFile(f.docs("svc/target/classes/App.class"), "cafebabe");
             return std::vector<std::string>{"svc/target"};
         }},
        {"python venv", [](const ScanFixture &f) {
             f.dir.writeFile(f.docs("ml/pyproject.toml"), "[project]\nname = \"ml\"\n");
             f.dir.writeFile(f.docs("ml/.venv/pyvenv.cfg"), "home = /usr/bin\n");
             f.dir.makeSymlink(f.docs("ml/.venv/bin/python"), "/usr/bin/python3");
             // A link to a sibling folder: going through it would measure the whole of lib again.
             f.dir.makeSymlink(f.docs("ml/.venv/lib64"), "lib");
             f.dir.writeSizedFile(f.docs("ml/.venv/lib/python3.11/site-packages/numpy/core/_multiarray.so"), kBig);
             // An artefact inside a dependency folder belongs to the folder: never proposed alone.
             f.dir.writeFile(f.docs("ml/.venv/lib/python3.11/site-packages/pkg/setup.py"), "");
             f.dir.writeFile(f.docs("ml/.venv/lib/python3.11/site-packages/pkg/build/CMakeCache.txt"), "");
             // Not proposed by itself, but part of what .venv occupies, so the expected size of
             // that folder includes this file as well as the one under numpy.
             f.dir.writeSizedFile(f.docs("ml/.venv/lib/python3.11/site-packages/pkg/build/big.o"), kBig);
             return std::vector<std::string>{"ml/.venv"};
         }},
        {"dotnet", [](const ScanFixture &f) {
             f.dir.writeFile(f.docs("App/App.csproj"), "<Project Sdk=\"Microsoft.NET.Sdk\"></Project>");
             f.dir.writeSizedFile(f.docs("App/bin/Debug/net8.0/App.dll"), kBig);
             // Both outputs are above the floor separately. They belong to one project, so the
             // scan has to give one candidate with two targets, bin before obj.
             f.dir.writeSizedFile(f.docs("App/obj/project.assets.json"), kBig);
             f.dir.writeFile(f.docs("App/Program.cs"), "class P {}");
             return std::vector<std::string>{"App/bin", "App/obj"};
         }},
    };
    return table;
}

} // namespace

// Each test makes its own ScanFixture, so no files or settings pass from one to the next. What
// they share is the constant table of layouts.
class TestProjectArtifactScan : public QObject
{
    Q_OBJECT

private slots:
    void proposesWhatRealToolsLeave_data();
    void proposesWhatRealToolsLeave();
    void groupsWorkspaceMembersUnderTheWorkspace();
    void sizeFloorDecidesWhetherTheWalkGoesOn_data();
    void sizeFloorDecidesWhetherTheWalkGoesOn();
    void outputsInUseAreProtected_data();
    void outputsInUseAreProtected();
    void inUseThroughTheEngineScan();
    void linksAndManagedFoldersAreNeverEntered();
    void unreadableFoldersWarnAndTheWalkGoesOn();
    void sameFindingsOnEveryThreadAsOnOne();
    void progressIsToldWhileTheThreadsSearch();
    void nothingFoundGivesOneRemark_data();
    void nothingFoundGivesOneRemark();
};

void TestProjectArtifactScan::proposesWhatRealToolsLeave_data()
{
    QTest::addColumn<QString>("layout");
    // A row carries just the name, and the test looks the builder up by it in the same table. A
    // layout added there is thus tested without a change here.
    for (const auto &[name, layout] : layouts())
        QTest::newRow(name.toUtf8().constData()) << name;
}

void TestProjectArtifactScan::proposesWhatRealToolsLeave()
{
    QFETCH(QString, layout);
    ScanFixture f;
    QVERIFY(isNeutralFixturePath(f.home));
    // The builder both writes the project and says what should be found, so it has to run before
    // the scan.
    std::vector<std::string> expected = layouts().at(layout)(f);
    for (std::string &relative : expected)
        relative = f.abs(ScanFixture::docs(relative));

    const ScanRun run = f.scan();
    QCOMPARE(run.warnings(), 0);
    // One candidate stands for the whole project, also for the dotnet layout with its two folders.
    QCOMPARE(run.candidates.size(), size_t(1));
    const CleanupCandidate &candidate = run.candidates.front();
    QCOMPARE(run.targetPaths(), expected);
    QCOMPARE(candidate.provider, CleanupProvider::projectArtifacts);
    QCOMPARE(candidate.category, CleanupCategory::developer);
    QCOMPARE(candidate.risk, RiskLevel::review);
    // The finding is offered for review and not ticked beforehand, so nothing is chosen unless the
    // user does so.
    QVERIFY(!candidate.isSelected);
    QVERIFY(!candidate.protectionReason);

    int64_t total = 0;
    for (const CleanupTarget &target : candidate.targets) {
        // The size is what the folder occupies on disk, each file once.
        QCOMPARE(target.byteSize.value_or(-1), allocatedBytesOfFiles(target.url.path()));
        QCOMPARE(target.fileIdentity, identityOf(target.url.path()));
        QCOMPARE(target.buildOutputMatchPath, std::optional<std::string>(target.url.path()));
        QVERIFY(target.modifiedAt.has_value());
        // Space analysis reuses the measurement, except where it never looks (dependency trees).
        QCOMPARE(run.context.coveredDirectories.contains(target.url.path()),
                 !f.engine()->isSpaceAnalysisProtectedPath(target.url));
        total += *target.byteSize;
    }
    QCOMPARE(candidate.byteSize, std::optional<int64_t>(total));
    // With a single target the candidate stands for that very folder and takes over its URL and
    // identity. The workspace test shows the other case, where the URL is the project folder and
    // there is no identity.
    if (expected.size() == 1) {
        QCOMPARE(candidate.url, std::optional<FileURL>(candidate.targets.front().url));
        QCOMPARE(candidate.fileIdentity, candidate.targets.front().fileIdentity);
    }
    // Only the project itself is a project folder: nothing inside a proposed folder was examined.
    QCOMPARE(run.context.recognizedProjectRoots.size(), size_t(1));
    // Had node_modules been entered in the npm layout, the package.json of its tool would have
    // added a second project root. One root with the output strictly below it shows that the walk
    // stopped at the output.
    QVERIFY(Paths::isStrictlyUnder(expected.front(), *run.context.recognizedProjectRoots.begin()));
    const auto discovered = std::count_if(run.events.begin(), run.events.end(), [](const CleanupEvent &e) {
        return e.kind() == CleanupEvent::Kind::candidateDiscovered;
    });
    // The event is sent per candidate and not per target: the dotnet layout has two targets and
    // still sends one.
    QCOMPARE(discovered, 1);
}

// The members have package files and dependency folders of their own, yet are reported under the
// folder whose "workspaces" pattern covers them.
void TestProjectArtifactScan::groupsWorkspaceMembersUnderTheWorkspace()
{
    ScanFixture f;
    f.dir.writeFile(f.docs("mono/package.json"), "{\"name\": \"mono\", \"workspaces\": [\"packages/*\"]}");
    // Written b first, so that the order a, b expected below cannot come from the order of
    // creation.
    for (const char *member : {"b", "a"}) {
        const std::string base = f.docs(std::string("mono/packages/") + member);
        f.dir.writeFile(base + "/package.json", std::string("{\"name\": \"") + member + "\"}");
        f.dir.writeSizedFile(base + "/node_modules/dep/index.js", kBig);
    }
    f.dir.writeFile(f.docs("solo/package.json"), "{\"name\": \"solo\"}");
    f.dir.writeSizedFile(f.docs("solo/node_modules/dep/index.js"), kBig);

    const ScanRun run = f.scan();
    QCOMPARE(run.candidates.size(), size_t(2));
    const CleanupCandidate *mono = run.named("mono");
    QVERIFY(mono);
    QCOMPARE(mono->url, std::optional(FileURL::fromPath(f.abs(f.docs("mono")))));
    // The URL names the workspace folder, which is not itself a target, so the candidate carries
    // no file identity for it. The two targets are what would be removed.
    QVERIFY(!mono->fileIdentity);
    QCOMPARE(mono->targets.size(), size_t(2));
    QCOMPARE(mono->targets[0].url.path(), f.abs(f.docs("mono/packages/a/node_modules")));
    QCOMPARE(mono->targets[1].url.path(), f.abs(f.docs("mono/packages/b/node_modules")));
    QCOMPARE(*mono->byteSize, *mono->targets[0].byteSize + *mono->targets[1].byteSize);
    // A project beside the workspace keeps its own candidate and is not drawn into the group.
    QVERIFY(run.named("solo"));
}

void TestProjectArtifactScan::sizeFloorDecidesWhetherTheWalkGoesOn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int64_t>("floorOverSize");
    QTest::addColumn<bool>("proposed");
    QTest::addColumn<bool>("innerProjectSeen");

    // The floor is inclusive: an output of exactly that size is proposed, and then not entered.
    QTest::newRow("output at the floor") << "build" << int64_t(0) << true << false;
    // One byte below the floor the output is not worth proposing as a whole, so the walk goes on
    // inside it and meets the project in _deps/lib.
    QTest::newRow("output one byte short: walked into") << "build" << int64_t(1) << false << true;
    // The same shortfall for node_modules gives neither a proposal nor a look inside, since its
    // contents are other people's packages.
    QTest::newRow("dependency folder one byte short: never entered") << "node_modules" << int64_t(1) << false << false;
}

void TestProjectArtifactScan::sizeFloorDecidesWhetherTheWalkGoesOn()
{
    QFETCH(QString, name);
    QFETCH(int64_t, floorOverSize);
    QFETCH(bool, proposed);
    QFETCH(bool, innerProjectSeen);

    ScanFixture f;
    const std::string folder = f.docs("proj/" + name.toStdString());
    // Both markers are written, so the same tree serves either folder name: build has
    // CMakeLists.txt beside it and the cache file inside, and node_modules has package.json beside
    // it.
    f.dir.writeFile(f.docs("proj/CMakeLists.txt"), "");
    f.dir.writeFile(f.docs("proj/package.json"), "{}");
    f.dir.writeFile(folder + "/CMakeCache.txt", "");
    // The probe of the test: this folder is recorded as a project root only if the walk enters the
    // output above it.
    f.dir.writeFile(folder + "/_deps/lib/package.json", "{}");
    f.dir.writeSizedFile(folder + "/_deps/lib/blob", 300'000);
    // The floor is taken from the measured tree, after the last file is written, because the space
    // used depends on the file system. With blocks of 4096 bytes, for instance, the blob of
    // 300'000 bytes takes 74 blocks, or 303'104 bytes. The row then adds 0 or 1.
    f.floor = allocatedBytesOfFiles(f.abs(folder)) + floorOverSize;

    const ScanRun run = f.scan();
    QCOMPARE(run.warnings(), 0);
    QCOMPARE(run.candidates.size(), size_t(proposed ? 1 : 0));
    if (proposed)
        QCOMPARE(run.candidates.front().targets.front().url.path(), f.abs(folder));
    QCOMPARE(run.context.recognizedProjectRoots.contains(f.abs(folder + "/_deps/lib")), innerProjectSeen);
}

void TestProjectArtifactScan::outputsInUseAreProtected_data()
{
    QTest::addColumn<QStringList>("inUse"); // relative to Documents
    QTest::addColumn<bool>("reachedThroughLinkedHome");
    QTest::addColumn<QStringList>("protectedTargets");

    QTest::newRow("nothing running") << QStringList{} << false << QStringList{};
    QTest::newRow("one output of two") << QStringList{"App/obj"} << false << QStringList{"App/obj"};
    // A build writing somewhere inside an output protects the whole output, since removing bin
    // would take bin/Debug with it.
    QTest::newRow("an output inside the folder") << QStringList{"App/bin/Debug"} << false << QStringList{"App/bin"};
    // Given in the order obj, bin but expected as bin, obj: the result follows the order of the
    // targets and not that of the running outputs.
    QTest::newRow("every output") << QStringList{"App/obj", "App/bin"} << false << QStringList{"App/bin", "App/obj"};
    QTest::newRow("home reached through a link") << QStringList{"App/obj"} << true << QStringList{"App/obj"};
    // "App/objects" begins with the text "App/obj" but is another folder. A comparison of bare
    // strings without regard to the path separator would wrongly protect obj.
    QTest::newRow("a sibling with a common prefix") << QStringList{"App/objects"} << false << QStringList{};
}

void TestProjectArtifactScan::outputsInUseAreProtected()
{
    QFETCH(QStringList, inUse);
    QFETCH(bool, reachedThroughLinkedHome);
    QFETCH(QStringList, protectedTargets);

    ScanFixture f;
    layouts().at("dotnet")(f);
    // Running builds name outputs by their canonical path.
    std::set<std::string> outputs;
    for (const QString &relative : inUse)
        outputs.insert(ProjectBuildProcessService::canonical(FileURL::fromPath(f.abs(f.docs(relative.toStdString())))));
    // Comes after the outputs were made canonical, so they name the real home while the scan walks
    // through the link. The target paths then differ in text from the paths in use, and the match
    // must still be found.
    if (reachedThroughLinkedHome)
        f.home = f.dir.makeSymlink("linked-home", f.home);

    const ScanRun run = f.scan(outputs);
    QCOMPARE(run.candidates.size(), size_t(1));
    const CleanupCandidate &candidate = run.candidates.front();
    QStringList found;
    int64_t freeBytes = 0;
    for (const CleanupTarget &target : candidate.targets) {
        QVERIFY(target.buildOutputMatchPath.has_value());
        if (target.protectionReason) {
            QCOMPARE(*target.protectionReason, LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse));
            found << underDocuments(target.url.path());
        } else {
            // The candidate's size is what can still be freed, so targets in use add nothing. When
            // every output is in use the size is zero, not absent.
            freeBytes += *target.byteSize;
        }
    }
    QCOMPARE(found, protectedTargets);
    QCOMPARE(candidate.byteSize, std::optional<int64_t>(freeBytes));
    // One free output is enough to keep the candidate eligible. With App/obj in use and App/bin
    // free, 1 is not 2, so the risk stays at review; with both in use the candidate itself becomes
    // protected and carries the reason.
    const bool allInUse = protectedTargets.size() == qsizetype(candidate.targets.size());
    QCOMPARE(candidate.risk, allInUse ? RiskLevel::protected_ : RiskLevel::review);
    QCOMPARE(candidate.isEligible(), !allInUse);
    if (allInUse)
        QCOMPARE(candidate.protectionReason, std::optional(LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse)));
}

void TestProjectArtifactScan::inUseThroughTheEngineScan()
{
    ScanFixture f;
    layouts().at("cargo")(f);
    const std::string target = f.abs(f.docs("crate/target"));
    // The activity source is the one the full scan asks, unlike the context filled by hand in the
    // tests above. It names target/debug, which lies inside the output, so target as a whole has
    // to be protected. The path is captured by reference and is declared before the engine, so it
    // outlives it.
    auto engine = f.engine([&target] { return ProjectBuildActivity{{target + "/debug"}, {}}; });
    CancellationToken token;
    const UnifiedScanResult result = engine->scanUnified(token, {});

    std::vector<CleanupCandidate> projects;
    // A full scan also runs the other providers, whose findings are of no interest here.
    std::copy_if(result.candidates.begin(), result.candidates.end(), std::back_inserter(projects),
                 [](const CleanupCandidate &c) { return c.provider == CleanupProvider::projectArtifacts; });
    QCOMPARE(projects.size(), size_t(1));
    QCOMPARE(projects.front().risk, RiskLevel::protected_);
    QCOMPARE(projects.front().byteSize, std::optional<int64_t>(0));
    QCOMPARE(projects.front().targets.front().protectionReason,
             std::optional(LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse)));
    // Protecting an output is a normal result and must not mark the scan as incomplete.
    QVERIFY(!result.isPartial);
}

void TestProjectArtifactScan::linksAndManagedFoldersAreNeverEntered()
{
    ScanFixture f;
    // A real artefact outside the project folders, reached only through links.
    f.dir.writeFile("elsewhere/package.json", "{}");
    // Large enough to pass the floor, like the other dependency and build files in this test, so
    // that size cannot be the reason why nothing is proposed.
    f.dir.writeSizedFile("elsewhere/node_modules/dep/index.js", kBig);
    f.dir.writeFile(f.docs("web/package.json"), "{}");
    // Name and marker are right, with package.json beside it, but the folder is a link. The next
    // link offers the whole outside project, package.json included, as a subfolder.
    f.dir.makeSymlink(f.docs("web/node_modules"), f.abs("elsewhere/node_modules"));
    f.dir.makeSymlink(f.docs("web/shared"), f.abs("elsewhere"));
    // Version control and disk-image bundles are the tools' own business.
    f.dir.writeFile(f.docs("web/.git/modules/sub/package.json"), "{}");
    f.dir.writeSizedFile(f.docs("web/.git/modules/sub/node_modules/dep/index.js"), kBig);
    f.dir.writeFile(f.docs("Disk.sparsebundle/proj/package.json"), "{}");
    f.dir.writeSizedFile(f.docs("Disk.sparsebundle/proj/node_modules/dep/index.js"), kBig);
    // A dependency folder with no project around it is not proposed, and not entered either.
    f.dir.writeFile(f.docs("loose/node_modules/inner/package.json"), "{}");
    f.dir.writeFile(f.docs("loose/node_modules/inner/build/CMakeCache.txt"), "");
    f.dir.writeSizedFile(f.docs("loose/node_modules/inner/build/x.o"), kBig);
    // The Desktop folder itself is a link: nothing under it is examined.
    f.dir.makeSymlink("home/Desktop", f.abs("elsewhere"));

    const ScanRun run = f.scan();
    QCOMPARE(run.targetPaths(), std::vector<std::string>{});
    QCOMPARE(run.warnings(), 0);
    // The web folder is a project even though it yields nothing. The packages under .git, the disk
    // image, the loose node_modules and the linked folder must not appear, which shows that they
    // were not entered, not merely that their outputs were left out.
    const std::set<std::string> roots{f.abs(f.docs("web"))};
    QCOMPARE(run.context.recognizedProjectRoots, roots);
}

void TestProjectArtifactScan::unreadableFoldersWarnAndTheWalkGoesOn()
{
    ScanFixture f;
    // The test keeps its own pointer of the concrete type, because the paths to refuse are set on
    // it after the fixture has received it.
    auto files = std::make_shared<UnlistableFileManager>();
    f.fileManager = files;
    layouts().at("npm")(f);
    layouts().at("maven")(f);
    f.dir.writeFile(f.docs("web/src/locked/a.js"), "");
    f.dir.writeFile(f.docs("svc/target/classes/more/B.class"), "");
    // One folder lies in the project's sources, where the walk meets it, and the other inside an
    // output, where the measurement meets it. The two cases have different results below.
    files->unlistable = {f.abs(f.docs("web/src/locked")), f.abs(f.docs("svc/target/classes/more"))};

    const ScanRun run = f.scan();
    // The project walk goes on past the folder; the artefact that cannot be measured
    // completely is left out, with its own path in the warning.
    QCOMPARE(run.targetPaths(), std::vector<std::string>{f.abs(f.docs("web/node_modules"))});
    // Exactly two: the inner folder classes/more gets no warning of its own besides the one for
    // svc/target.
    QCOMPARE(run.diagnostics.size(), size_t(2));
    for (const std::string &unreadable : {f.docs("svc/target"), f.docs("web/src/locked")}) {
        const LocalizedMessage expected = LocalizedMessage::unreadableDirectory(QString::fromStdString(f.abs(unreadable)));
        QVERIFY2(std::any_of(run.diagnostics.begin(), run.diagnostics.end(),
                             [&](const ScanDiagnostic &d) {
                                 return d.isWarning && d.category == CleanupCategory::developer && d.message == expected;
                             }),
                 unreadable.c_str());
    }
    // An incomplete measurement must not be passed on to space analysis as if the folder were
    // covered.
    QVERIFY(!run.context.coveredDirectories.contains(f.abs(f.docs("svc/target"))));
}

// The search shares the project folders out among threads, each measuring the artefacts it
// meets; what it proposes, warns of and records must be what the search on one thread gives,
// in the same order, however the threads share the work out.
void TestProjectArtifactScan::sameFindingsOnEveryThreadAsOnOne()
{
    ScanFixture f;
    auto files = std::make_shared<UnlistableFileManager>();
    f.fileManager = files;
    // The layouts use different project folders, so all of them fit into one Documents folder and
    // are searched together.
    for (const auto &[name, layout] : layouts())
        layout(f);
    f.dir.writeFile(f.docs("web/src/locked/a.js"), "");
    files->unlistable.insert(f.abs(f.docs("web/src/locked")));
    for (int copy = 0; copy < 24; ++copy) {
        const std::string project = "p" + std::to_string(copy) + "/";
        f.dir.writeFile(f.docs(project + "package.json"), "{}");
        for (int dep = 0; dep < 8; ++dep) {
            const std::string package = project + "node_modules/d" + std::to_string(dep) + "/";
            f.dir.writeFile(f.docs(package + "package.json"), "{}");
            // Eight files of 1'200'000 bytes put every third node_modules far above the floor,
            // while eight of 5000 bytes leave the others far below, so the threads meet both
            // outcomes.
            f.dir.writeSizedFile(f.docs(package + "index.js"), copy % 3 == 0 ? kBig : 5000);
        }
        for (int i = 0; i < 12; ++i)
            f.dir.writeFile(f.docs(project + "src/s" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".js"), "x");
        // Small outputs are entered: what lies inside is found as well.
        f.dir.writeFile(f.docs(project + "tool/CMakeLists.txt"), "project(tool)\n");
        f.dir.writeFile(f.docs(project + "tool/build/CMakeCache.txt"), "x");
        f.dir.writeFile(f.docs(project + "tool/build/sub/package.json"), "{}");
        // In even copies this file lifts tool/build over the floor, so build is taken whole. In
        // odd copies build stays small and is entered: sub is then recorded as a project, while
        // its own node_modules, at 3000 bytes, is too small to propose.
        f.dir.writeSizedFile(f.docs(project + "tool/build/sub/node_modules/d/big.js"), copy % 2 == 0 ? kBig : 3000);
        // Copies 0, 5, 10, 15 and 20 get one unreadable folder among the sources and one inside
        // node_modules, so that warnings come from the walk and from the measurement alike. Copies
        // 0 and 15 would otherwise have had a proposal, as their dependencies are large.
        if (copy % 5 == 0) {
            f.dir.writeFile(f.docs(project + "src/hidden/x.js"), "");
            files->unlistable.insert(f.abs(f.docs(project + "src/hidden")));
            f.dir.writeFile(f.docs(project + "node_modules/d1/more/y.js"), "");
            files->unlistable.insert(f.abs(f.docs(project + "node_modules/d1/more")));
        }
    }
    // Turns a run into lines of text, so that one comparison covers proposals, warnings, project
    // roots, covered folders and the count. Candidates and diagnostics are written in the order
    // reported, which makes a change of order a failure too.
    auto summary = [](const ScanRun &run) {
        std::vector<std::string> lines;
        for (const CleanupCandidate &candidate : run.candidates) {
            for (const CleanupTarget &target : candidate.targets)
                lines.push_back(candidate.displayName.toStdString() + " " + target.url.path() + " "
                                + std::to_string(target.byteSize.value_or(-1)));
        }
        for (const ScanDiagnostic &diagnostic : run.diagnostics)
            lines.push_back("diagnostic " + std::to_string(int(diagnostic.message.kind())) + " " + diagnostic.message.text().toStdString());
        for (const std::string &root : run.context.recognizedProjectRoots)
            lines.push_back("project " + root);
        for (const auto &[path, metrics] : run.context.coveredDirectories)
            lines.push_back("covered " + path + " " + std::to_string(metrics.allocatedBytes) + " "
                            + std::to_string(metrics.analysisObservations ? metrics.analysisObservations->size() : 0));
        // The total of entries counted has to agree as well: a folder counted twice or skipped by
        // the threads would show up here even if the proposals were equal.
        lines.push_back("counted " + std::to_string(run.counted));
        return lines;
    };
    // The reference run comes first, with the threads switched off. The switch is on the file
    // layer, which is shared by the engines of all the scans that follow.
    files->onThreads = false;
    const std::vector<std::string> expected = summary(f.scan());
    // Guards against a comparison of nearly empty results, which would agree without showing
    // anything.
    QVERIFY(expected.size() > 40);
    files->onThreads = true;
    // How the threads share the work can differ from run to run, so one agreement would prove
    // little. The files stay the same and every round uses a new engine.
    for (int round = 0; round < 5; ++round)
        QCOMPARE(summary(f.scan()), expected);
}

namespace {

// The real file layer, on threads, telling each listing's number on the thread that lists.
class CountedListings final : public FileManager
{
public:
    // Called on the thread that is about to list. It is set between two scans, when no thread is
    // searching, because it is read without a lock.
    std::function<void(int)> onListing;
    int openDirectory(int parentFd, const char *name, int &fd) override { return m_real->openDirectory(parentFd, name, fd); }
    int readDirectory(int fd, DirectoryListing &listing) override
    {
        // Listings are numbered from the moment a hook is set: the first scan has none and leaves
        // the counter at zero. fetch_add returns the old value, hence the one added, and gives
        // each thread a number of its own.
        if (onListing)
            onListing(m_listings.fetch_add(1) + 1);
        // The hook comes first, so a hook that waits holds back this listing and the entries it
        // would bring.
        return m_real->readDirectory(fd, listing);
    }
    int statAt(int dirFd, const char *name, ItemStatus &status) override { return m_real->statAt(dirFd, name, status); }
    void closeDirectory(int fd) override { m_real->closeDirectory(fd); }
    bool readsAheadOnThreads() const override { return true; }

private:
    std::shared_ptr<FileManager> m_real = FileManager::defaultManager();
    // Atomic because several threads list at the same time.
    std::atomic<int> m_listings = 0;
};

} // namespace

// What the threads count reaches the project line while they search and measure, on the scan's
// thread: a thread that stops until some count has been told would otherwise wait for ever.
// The count at the end is the same as ever.
void TestProjectArtifactScan::progressIsToldWhileTheThreadsSearch()
{
    ScanFixture f;
    auto files = std::make_shared<CountedListings>();
    f.fileManager = files;
    // Each project has 28 folders: itself, node_modules with 20 packages, and src with 5
    // subfolders. The six together have 168, with 1326 files, so there is plenty left to search
    // around the 80th listing.
    for (int copy = 0; copy < 6; ++copy) {
        const std::string project = "p" + std::to_string(copy) + "/";
        f.dir.writeFile(f.docs(project + "package.json"), "{}");
        for (int dep = 0; dep < 20; ++dep) {
            for (int i = 0; i < 10; ++i)
                f.dir.writeFile(f.docs(project + "node_modules/d" + std::to_string(dep) + "/f" + std::to_string(i) + ".js"), "x");
        }
        for (int i = 0; i < 20; ++i)
            f.dir.writeFile(f.docs(project + "src/s" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".js"), "x");
    }
    // Scanned without the hook, to learn the count that the held-up scan has to reach as well.
    const int64_t expected = f.scan().counted;
    QVERIFY(expected > 1000);

    // The flags are atomic because they are written on one thread and read on another: told is set
    // by the sink and watched by the listing thread.
    std::atomic<bool> told = false;
    std::atomic<bool> toldWhileHeld = false;
    files->onListing = [&](int listing) {
        // A single listing is held back. The other threads go on counting, and it is their
        // progress that has to be told meanwhile.
        if (listing != 80)
            return;
        // A bound only against a search that never tells: a correct one tells within moments.
        for (int waited = 0; waited < 2000 && !told.load(); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Taken when the wait ends, after at most 2000 steps of 10 milliseconds, or about 20
        // seconds. Looking at told after the scan would prove nothing, since progress told at the
        // very end would set it too.
        toldWhileHeld = told.load();
    };
    // Remembered before the scan starts, so that the sink can tell whether an event arrives on a
    // searching thread. The answer is kept once it is true, so one stray event is enough to fail
    // the test.
    const std::thread::id scanThread = std::this_thread::get_id();
    std::atomic<bool> elsewhere = false;
    const CleanupEventSink sink = [&](const CleanupEvent &event) {
        elsewhere = elsewhere || std::this_thread::get_id() != scanThread;
        // Progress with a count of zero does not release the waiting thread: it says that the scan
        // began, not that the threads' counts came through.
        if (event.kind() == CleanupEvent::Kind::scanProgress && std::get<ScanProgress>(event.payload).processedEntries > 0)
            told = true;
    };
    // The scan is put together by hand rather than through the fixture, because the test needs its
    // own sink, called while the scan is still running.
    auto service = f.engine();
    ScanCounter counter(CleanupProvider::projectArtifacts, CleanupCategory::developer, sink);
    std::vector<CleanupCandidate> candidates;
    std::vector<ScanDiagnostic> diagnostics;
    UnifiedScanContext context;
    CancellationToken token;
    service->scanDeveloper(candidates, diagnostics, token, sink, counter, context);
    QVERIFY(toldWhileHeld.load());
    QVERIFY(!elsewhere.load());
    // Progress told along the way must not be added again at the end, and the held listing must
    // not be lost.
    QCOMPARE(counter.count(), expected);
}

void TestProjectArtifactScan::nothingFoundGivesOneRemark_data()
{
    // Without folders the home is empty, so there is no Documents to look into. With them there is
    // a real project, but none of its folders is an artefact. Both have to end in the same remark.
    QTest::addColumn<bool>("withFolders");
    QTest::newRow("no project folders") << false;
    QTest::newRow("folders without artefacts") << true;
}

void TestProjectArtifactScan::nothingFoundGivesOneRemark()
{
    QFETCH(bool, withFolders);
    ScanFixture f;
    if (withFolders) {
        f.dir.writeFile(f.docs("notes/todo.txt"), "milk");
        f.dir.writeFile(f.docs("web/package.json"), "{}");
        f.dir.writeFile("home/Downloads/photo.jpg", "x");
    }
    const ScanRun run = f.scan();
    QVERIFY(run.candidates.empty());
    // One remark for the whole scan, not one for each folder searched or missing.
    QCOMPARE(run.diagnostics.size(), size_t(1));
    // Finding nothing is a normal result, so it is told as a remark and not as a warning.
    QVERIFY(!run.diagnostics.front().isWarning);
    QCOMPARE(run.diagnostics.front().category, CleanupCategory::developer);
    QCOMPARE(run.diagnostics.front().message, LocalizedMessage::key(L10nKey::scanNoProjectArtifacts));
}

// Gives this file its own main function, so it is built as a test program separate from the one
// for the recognizer.
QTEST_GUILESS_MAIN(TestProjectArtifactScan)
#include "tst_ProjectArtifactScan.moc"
