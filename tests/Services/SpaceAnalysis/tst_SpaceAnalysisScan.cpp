/*
 * Checks what space analysis proposes from a home folder and how its walk behaves when the disk
 * gets in the way. Most tests lay out sparse files, run a scan and compare home-relative paths,
 * going through the whole engine when earlier providers matter. Others call the scanner directly,
 * which gives them its own diagnostics, counter and cancellation token. Substitute file managers
 * inject faults or count open folders below the scanner. The last tests compare walks with and
 * without reading ahead, which the PURLEX_PLAIN_WALK environment variable switches, so that
 * variable must not leak from one scan into the next.
 */
#include "SpaceAnalysisFixture.h"

#include "Services/SpaceAnalysis/SpaceAnalysisScanner.h"
#include "Services/SpaceAnalysis/SpaceAnalysisSources.h"
#include "support/BindMounts.h"
#include "support/FixtureTree.h"
#include "support/HandleFixtures.h"
#include "Platform/HeldDirectory.h"

#include <QFileInfo>
#include <QTest>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using Kind = SpaceAnalysisCandidateKind;
using Expected = std::vector<std::pair<std::string, Kind>>;

// How to lay out one case: large (sparse) files, marked downloads, plain files and folders.
struct Layout
{
    // Home-relative path and logical size. Just one byte is written, so the size on disk stays
    // small.
    std::vector<std::pair<std::string, long long>> large;
    // Paths that get the download mark; they must exist by the time the marks are set.
    std::vector<std::string> marked;
    // Small files by content; a content starting with "->" makes a link to the path after it.
    FixtureTree tree;
};

// Deeper than the walk holds folders open: a folder stays open while a sibling of the way down
// waits, so every level gets siblings, and the lowest levels are opened by their paths.
constexpr int kDeepLevels = 400;
// "stuff", then 400 times "/d", then the file name: 814 characters below home, short enough to be
// created by its path.
const std::string kDeepFile = [] {
    std::string path = "stuff";
    for (int level = 0; level < kDeepLevels; ++level)
        path += "/d";
    return path + "/clip.mov";
}();

// The cases by name, each a layout with the proposals it must give. Expected paths are listed in
// byte order, because the test sorts what it finds by path: "Desktop" comes before "Documents",
// then "Downloads". An empty list means that nothing may be proposed. Some cases need more than a
// layout can say; proposals() adds that by looking at the start of the name, so renaming a case
// can silently drop its extra setup.
const std::map<QString, std::pair<Layout, Expected>> &proposalCases()
{
    static const std::map<QString, std::pair<Layout, Expected>> table{
        {"size floor is exclusive",
         {{{{"Downloads/exactly.bin", 10'000'000}, {"Downloads/above.bin", 10'000'001}}, {}, {}},
          {{"Downloads/above.bin", Kind::file}}}},
        {"installer extensions in a standard folder",
         {{{{"Downloads/tool.dmg", 12'000'000}, {"Desktop/pkg.DEB", 12'000'000}, {"Documents/os.iso", 12'000'000},
            {"Music/set.bin", 12'000'000}},
           {}, {}},
          {{"Desktop/pkg.DEB", Kind::installer}, {"Documents/os.iso", Kind::installer},
           {"Downloads/tool.dmg", Kind::installer}, {"Music/set.bin", Kind::file}}}},
        {"outside the standard folders only media and marked installers",
         {{{{"stuff/clip.mov", 12'000'000}, {"stuff/blob.bin", 12'000'000}, {"stuff/plain.iso", 12'000'000},
            {"stuff/fetched.iso", 12'000'000}, {"stuff/fetched.bin", 12'000'000}},
           {"stuff/fetched.iso", "stuff/fetched.bin"}, {}},
          {{"stuff/clip.mov", Kind::file}, {"stuff/fetched.iso", Kind::installer}}}},
        {"managed locations of the home folder are never descended",
         {{{{"Library/clip.mov", 12'000'000}, {".hidden/clip.mov", 12'000'000}, {"_bazel_me/clip.mov", 12'000'000},
            {"Documents/.hidden/clip.mov", 12'000'000}, {"stuff/.hidden/clip.mov", 12'000'000}},
           {}, {}},
          {{"Documents/.hidden/clip.mov", Kind::file}, {"stuff/.hidden/clip.mov", Kind::file}}}},
        {"protected places",
         {{{{"Pictures/Photos Library.photoslibrary/originals/clip.mov", 12'000'000},
            {"Documents/tools/node_modules/blob.bin", 12'000'000}, {"Documents/repo/.git/objects/pack.bin", 12'000'000},
            {"Documents/vm.sparsebundle/bands/0", 12'000'000}, {".Trash/clip.mov", 12'000'000},
            {"Downloads/Tool.app/Contents/Resources/data.bin", 12'000'000}},
           {},
           {{"Downloads/Tool.app/Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>"}}},
          {}}},
        {"a recognised project is skipped whole",
         {{{{"Documents/site/clip.mov", 12'000'000}, {"Documents/site/docs/big.iso", 12'000'000}},
           {},
           {{"Documents/site/package.json", "{\"name\": \"site\"}"}}},
          {}}},
        {"a standard folder reached through a link is not walked",
         {{{{"elsewhere/clip.bin", 12'000'000}}, {}, {{"Movies", "->elsewhere"}}}, {}}},
        {"updater payloads with an installer extension",
         {{{{"Library/Caches/com.example.app/org.sparkle-project.Sparkle/PersistentDownloads/a/b/Tool.dmg", 12'000'000},
            {"Library/Caches/com.example.app/org.sparkle-project.Sparkle/PersistentDownloads/a/b/Tool.zip", 12'000'000},
            {"Library/Caches/com.example.app/org.sparkle-project.Sparkle/PersistentDownloads/a/Loose.dmg", 12'000'000}},
           {}, {}},
          {{"Library/Caches/com.example.app/org.sparkle-project.Sparkle/PersistentDownloads/a/b/Tool.dmg", Kind::installer}}}},
        {"a tree deeper than the folders held open",
         {{{{kDeepFile, 12'000'000}, {"stuff/d/d/near.mov", 12'000'000}}, {}, {}},
          {{kDeepFile, Kind::file}, {"stuff/d/d/near.mov", Kind::file}}}},
        {"nothing allocated: a file of holes only",
         {{{{"Downloads/written.bin", 12'000'000}}, {}, {}}, {{"Downloads/written.bin", Kind::file}}}},
        {"hard links give one proposal, the one a person put in a standard folder",
         {{{{"stuff/original.mov", 12'000'000}}, {}, {}}, {{"Downloads/copy.mov", Kind::file}}}},
    };
    return table;
}

// The real file layer with two faults a test may set: cancelling a run when it lists one
// folder, and opening another folder in place of one named (what a mount put on the name, or
// a swap, between the parent's listing and the open would give).
class FaultingFileManager final : public FileManager
{
public:
    // While this is null no listing cancels anything.
    CancellationToken *token = nullptr;
    // The absolute path of the folder whose listing cancels the token.
    std::string cancelAt;
    // A folder name without slashes; empty leaves every open as it is.
    std::string swappedName;
    std::string openedInstead;

    // Opens the substitute when the requested folder has the swapped name. The caller gets a valid
    // descriptor and no error, so it can notice the swap only by comparing the opened folder with
    // what the parent listed.
    int openDirectory(int parentFd, const char *name, int &fd) override
    {
        const std::string given = name;
        // The folder may be asked for by its bare name, relative to the parent, or by a longer
        // path ending in that name. The substitute is opened from AT_FDCWD, so the parent's
        // descriptor plays no part.
        if (!swappedName.empty() && (given == swappedName || given.ends_with("/" + swappedName)))
            return m_real->openDirectory(AT_FDCWD, openedInstead.c_str(), fd);
        return m_real->openDirectory(parentFd, name, fd);
    }
    // Receives a descriptor and no path, so the path is regained from the process's own descriptor
    // links.
    int readDirectory(int fd, DirectoryListing &listing) override
    {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        // readlink adds no terminating zero; the returned length marks the end of the path.
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        // Cancels just before the real listing, which still succeeds, so the walk meets the
        // cancellation in the middle of its work and not as a read error.
        if (token && n > 0 && std::string(target, size_t(n)) == cancelAt)
            token->cancel();
        return m_real->readDirectory(fd, listing);
    }
    int statAt(int dirFd, const char *name, ItemStatus &status) override { return m_real->statAt(dirFd, name, status); }
    void closeDirectory(int fd) override { m_real->closeDirectory(fd); }

private:
    std::shared_ptr<FileManager> m_real = FileManager::defaultManager();
};

} // namespace

class TestSpaceAnalysisScan : public QObject
{
    Q_OBJECT

private slots:
    void proposals_data();
    void proposals();
    void proposalIsAReviewItemWithItsMeasurements();
    void namesThatAreNotUtf8ReadApart();
    void equalSizesAreOrderedNaturallyByNameAndAnnouncedOnce();
    void pathsEarlierProvidersClaimedAreSkipped();
    void coveredFolderIsReusedNotListed();
    void installerApplications_data();
    void installerApplications();
    void readFailuresAreCappedAndCancellationIsStillReported();
    void malformedUpdateInfoIsReportedOncePerScan();
    void noAnalysisVolume_data();
    void noAnalysisVolume();
    void sameFindingsInTheSameOrderWithOrWithoutReadingAhead_data();
    void foldersOnAnotherMountAreNotEntered_data();
    void foldersOnAnotherMountAreNotEntered();
    void folderSwappedBeforeItOpensIsNotRead();
    void pathsLongerThanTheKernelTakesAreWalkedWithinTheBudget_data();
    void pathsLongerThanTheKernelTakesAreWalkedWithinTheBudget();
    void sameFindingsInTheSameOrderWithOrWithoutReadingAhead();
};

void TestSpaceAnalysisScan::proposals_data()
{
    QTest::addColumn<QString>("name");
    // The row carries the case's name alone; proposals() looks the layout up again by that key.
    for (const auto &[name, _] : proposalCases())
        QTest::newRow(name.toUtf8().constData()) << name;
}

void TestSpaceAnalysisScan::proposals()
{
    QFETCH(QString, name);
    const auto &[layout, expected] = proposalCases().at(name);
    SpaceAnalysisFixture f;
    QVERIFY(isNeutralFixturePath(f.home));
    for (const auto &[relative, size] : layout.large)
        f.large(relative, size);
    // Marks come after the files, since an attribute needs an existing file.
    for (const std::string &relative : layout.marked)
        f.quarantine(relative);
    FixtureTree tree;
    for (const auto &[relative, content] : layout.tree)
        tree.push_back({"home/" + relative, content});
    buildTree(f.dir, tree);
    // Both names share one inode, so the 12,000,000 bytes exist once. The name in Downloads wins
    // although the file was first made in "stuff".
    if (name.startsWith(u"hard links"))
        std::filesystem::create_hard_link(f.path("stuff/original.mov"), f.dir.makeDir("home/Downloads") + "/copy.mov");

    // Four empty siblings on each of 400 levels, starting at "stuff", make 1,600 folders that wait
    // while the walk goes down.
    if (name.startsWith(u"a tree deeper")) {
        std::string level = "home/stuff";
        for (int i = 0; i < kDeepLevels; ++i, level += "/d") {
            for (const char *sibling : {"e1", "e2", "e3", "e4"})
                f.dir.makeDir(level + "/" + sibling);
        }
    }

    // Extended from empty without writing, so the logical size passes the floor while no block is
    // allocated. Its neighbour written.bin differs by one written byte and is proposed.
    if (name.startsWith(u"nothing allocated")) {
        const std::string hole = f.dir.writeFile("home/Downloads/hole.bin", "");
        QVERIFY(::truncate(hole.c_str(), 12'000'000) == 0);
    }

    std::vector<CleanupCandidate> found = f.scan();
    // The scanner has its own order, tested elsewhere; sorting by path makes these cases
    // independent of it.
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.url->path() < b.url->path(); });
    Expected proposed;
    for (size_t i = 0; i < found.size(); ++i)
        proposed.push_back({f.relativePaths(found)[i], *found[i].spaceAnalysisKind});
    QCOMPARE(proposed, expected);
}

void TestSpaceAnalysisScan::proposalIsAReviewItemWithItsMeasurements()
{
    SpaceAnalysisFixture f;
    // Really written and not sparse, so the size on disk is a meaningful figure here too.
    const std::string file = f.dir.writeSizedFile("home/Movies/holiday.mkv", 10'500'000);
    const std::vector<CleanupCandidate> found = f.scan();
    QCOMPARE(found.size(), size_t(1));
    const CleanupCandidate &c = found.front();
    const auto status = FileStatReader::statPath(file);
    QCOMPARE(c.url->path(), file);
    QCOMPARE(c.displayName, QStringLiteral("holiday.mkv"));
    QCOMPARE(c.category, CleanupCategory::analysis);
    // A proposal is for the user to judge, so it starts at review risk and neither selected nor
    // shown in the review.
    QCOMPARE(c.risk, RiskLevel::review);
    QVERIFY(!c.isSelected);
    QVERIFY(!c.isReviewVisible);
    QCOMPARE(c.source, LocalizedMessage::key(L10nKey::scanStartupDiskLargeFile));
    // Two sizes are kept: the space allocated on disk and the length of the file. They agree for
    // few files and differ widely for sparse ones.
    QCOMPARE(c.byteSize, std::optional<int64_t>(status->allocatedBytes()));
    QCOMPARE(c.logicalByteSize, std::optional<int64_t>(10'500'000));
    QCOMPARE(c.modifiedAt, std::optional(status->modificationDate()));
    QCOMPARE(c.fileIdentity, std::optional(FileIdentity{QString::fromStdString(status->identityText())}));
    QCOMPARE(c.addedAt, status->birthDate());
    QCOMPARE(c.targets.size(), size_t(1));
    // The single target repeats the candidate's size, so a sum over targets gives the same figure.
    QCOMPARE(c.targets.front().byteSize, c.byteSize);
}

// Two files whose names differ only in a byte that is not UTF-8: each is named after its own
// bytes, and each keeps the path that moves.
void TestSpaceAnalysisScan::namesThatAreNotUtf8ReadApart()
{
    SpaceAnalysisFixture f;
    // The hexadecimal escape ends at the dot, so the name holds the single byte 0xFF, which cannot
    // occur in UTF-8.
    const std::string first = f.dir.writeSizedFile("home/Downloads/twin\xff.iso", 10'500'000);
    const std::string second = f.dir.writeSizedFile("home/Downloads/twin\xfe.iso", 10'500'000);
    std::vector<CleanupCandidate> found = f.scan();
    QCOMPARE(found.size(), size_t(2));
    // Strings compare as unsigned bytes, so 0xFE sorts before 0xFF and the file written second
    // comes first.
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.url->path() < b.url->path(); });
    QCOMPARE(found[0].url->path(), second);
    // The byte is spelled out as a backslash, "x" and two digits. A common replacement character
    // would give both files the same visible name.
    QCOMPARE(found[0].displayName, QStringLiteral("twin\\xFE.iso"));
    QCOMPARE(found[1].url->path(), first);
    QCOMPARE(found[1].displayName, QStringLiteral("twin\\xFF.iso"));
}

void TestSpaceAnalysisScan::equalSizesAreOrderedNaturallyByNameAndAnnouncedOnce()
{
    SpaceAnalysisFixture f;
    // Created out of order, and with equal sizes on disk, so that the name has to decide.
    for (const char *name : {"take10.mov", "take2.mov", "take1.mov"})
        f.large(std::string("Movies/") + name);
    // Shorter than the clips, 10,100,000 against 12,000,000 logical bytes, but fully written.
    // Coming first shows that the order goes by allocated size.
    f.dir.writeSizedFile("home/Movies/bigger.bin", 10'100'000);

    std::vector<CleanupCandidate> announced;
    CancellationToken token;
    ScanCounter counter(CleanupProvider::spaceAnalysis, CleanupCategory::analysis, {});
    const ScanResult result = SpaceAnalysisScanner::scanHomeForSpaceCandidates(
        *f.engine, token,
        [&announced](const CleanupEvent &event) {
            if (event.kind() == CleanupEvent::Kind::candidateDiscovered)
                announced.push_back(std::get<CleanupCandidate>(event.payload));
        },
        counter, UnifiedScanContext{}, {}, {});
    // Natural order compares the numbers in the names, so take2 precedes take10; plain character
    // order would put take10 before it.
    QCOMPARE(f.relativePaths(result.candidates),
             (std::vector<std::string>{"Movies/bigger.bin", "Movies/take1.mov", "Movies/take2.mov", "Movies/take10.mov"}));
    // The events must match the final result in content, number and order, so a listener may build
    // the same list.
    QCOMPARE(announced, result.candidates);
    QVERIFY(!result.isPartial);
    QCOMPARE(result.scannedCount, counter.count());
    // At least the four files were counted; folders may add to that.
    QVERIFY(result.scannedCount >= 4);
}

void TestSpaceAnalysisScan::pathsEarlierProvidersClaimedAreSkipped()
{
    // Sets up two ways for an earlier provider to claim a place: a candidate it found, and a root
    // it declares without proposing anything. A build output in use, added below, is the third
    // reason to skip a folder.
    SpaceAnalysisFixture f([](CleanerService::Options &options) {
        options.providers.scanRoutine = [](CleanerService &engine, std::vector<CleanupCandidate> &into,
                                           std::vector<ScanDiagnostic> &, CancellationToken &, const CleanupEventSink &,
                                           ScanCounter &, UnifiedScanContext &) {
            // The candidate is the folder alone. The file inside it is not named anywhere, so it
            // is skipped for lying below a claimed path.
            CleanupCandidate::Init init;
            init.url = FileURL::fromPath(engine.homeDirectory().path() + "/Downloads/claimed");
            init.provider = CleanupProvider::deepCleanup;
            init.displayName = QStringLiteral("claimed");
            into.push_back(CleanupCandidate(std::move(init)));
        };
        options.providers.claimedRoots = [](const CleanerService &engine) {
            return std::vector<FileURL>{FileURL::fromPath(engine.homeDirectory().path() + "/Documents/cache")};
        };
    });
    f.large("Downloads/claimed/inside.mov");
    f.large("Documents/cache/measured.mov");
    f.large("Downloads/free.mov");
    f.large("Documents/build-out/used.mov");
    f.use("Documents/build-out");
    // Each of the four files is large enough to be proposed; three of them lie in a skipped
    // folder.
    QCOMPARE(f.relativePaths(f.scan()), std::vector<std::string>{"Downloads/free.mov"});
}

void TestSpaceAnalysisScan::coveredFolderIsReusedNotListed()
{
    // The provider runs inside the scan: what it could not observe is told afterwards.
    auto observed = std::make_shared<std::atomic<bool>>(false);
    SpaceAnalysisFixture f([observed](CleanerService::Options &options) {
        options.providers.scanDeveloper = [observed](CleanerService &engine, std::vector<CleanupCandidate> &,
                                                     std::vector<ScanDiagnostic> &, CancellationToken &,
                                                     const CleanupEventSink &, ScanCounter &, UnifiedScanContext &context) {
            const std::string folder = engine.homeDirectory().path() + "/Documents/measured";
            // Measures the file through the engine's file layer, as an earlier provider would
            // while walking the folder, and turns the values into an observation. An empty result
            // means the file is of no interest to space analysis.
            const auto values = AnalysisItemValues::read(*engine.fileManager(), FileURL::fromPath(folder + "/seen.mov"));
            const auto observation = values
                ? SpaceAnalysisSources::analysisObservation(engine, FileURL::fromPath(folder + "/seen.mov"), *values, false)
                : std::nullopt;
            if (!observation)
                return;
            observed->store(true);
            DirectoryScanMetrics metrics;
            metrics.fileCount = 7;
            // The list is optional, so it has to be created before the observation goes in.
            metrics.analysisObservations.emplace();
            metrics.analysisObservations->push_back(*observation);
            // Registers the folder as measured, which lets space analysis take the observations
            // from the context.
            context.register_(FileURL::fromPath(folder), metrics);
        };
    });
    f.large("Documents/measured/seen.mov");
    // Absent from the registered measurement. If it were proposed, the folder would have been
    // listed after all.
    f.large("Documents/measured/added-after-the-measurement.mov");
    // Listing it would fail loudly: the measurement stands in for it.
    f.files->unlistable.insert(f.path("Documents/measured"));
    const UnifiedScanResult result = f.scanUnified();
    QVERIFY2(observed->load(), "the measured file is one space analysis observes (over the large-file threshold)");
    QVERIFY(!result.isPartial);
    QVERIFY(std::none_of(result.diagnostics.begin(), result.diagnostics.end(), [](const ScanDiagnostic &d) { return d.isWarning; }));
    // Takes the candidates of all providers, so the measured folder may not turn up under another
    // one either.
    std::vector<std::string> proposed;
    for (const CleanupCandidate &c : result.candidates)
        proposed.push_back(c.url->path().substr(f.home.size() + 1));
    QCOMPARE(proposed, std::vector<std::string>{"Documents/measured/seen.mov"});
}

void TestSpaceAnalysisScan::installerApplications_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("proposed");
    QTest::newRow("downloaded and large enough") << "plain" << true;
    QTest::newRow("without the download mark") << "unmarked" << false;
    QTest::newRow("below the minimum size") << "small" << false;
    QTest::newRow("running") << "running" << false;
    QTest::newRow("a build output in use") << "in use" << false;
    QTest::newRow("one level deeper") << "nested" << false;
}

void TestSpaceAnalysisScan::installerApplications()
{
    QFETCH(QString, situation);
    QFETCH(bool, proposed);
    SpaceAnalysisFixture f;
    // One folder further down, the same bundle is no longer directly in Downloads and is not
    // proposed.
    const std::string bundle = situation == u"nested" ? "Downloads/tools/Tool.app" : "Downloads/Tool.app";
    // Payloads of 100,000 and 1,200,000 bytes lie on either side of the minimum for applications,
    // which is far lower than the 10,000,000 bytes for plain files.
    f.installerApplication(bundle, situation == u"small" ? 100'000 : 1'200'000, situation != u"unmarked");
    if (situation == u"running")
        f.running.push_back({FileURL::fromPath(f.path(bundle)), QStringLiteral("org.example.tool")});
    // Names a folder inside the bundle, so a build using a part holds back the whole.
    if (situation == u"in use")
        f.use(bundle + "/Contents");

    const UnifiedScanResult result = f.scanUnified();
    // An application that does not qualify is passed over without a warning.
    QVERIFY(std::none_of(result.diagnostics.begin(), result.diagnostics.end(), [](const ScanDiagnostic &d) { return d.isWarning; }));
    std::vector<CleanupCandidate> found;
    for (const CleanupCandidate &c : result.candidates) {
        if (c.provider == CleanupProvider::spaceAnalysis)
            found.push_back(c);
    }
    QCOMPARE(found.size(), size_t(proposed ? 1 : 0));
    if (!proposed)
        return;
    const CleanupCandidate &app = found.front();
    QCOMPARE(app.url->path(), f.path(bundle));
    QCOMPARE(app.spaceAnalysisKind, std::optional(Kind::applicationBundle));
    QCOMPARE(app.source, LocalizedMessage::key(L10nKey::sourceInstallers));
    // Allocated space is rounded up to blocks, so it is checked from below; the logical size is
    // exact, the payload plus the property list.
    QVERIFY(*app.byteSize >= 1'200'000);
    QCOMPARE(app.logicalByteSize, std::optional<int64_t>(1'200'000 + int64_t(QFileInfo(QString::fromStdString(f.path(bundle + "/Contents/Info.plist"))).size())));
}

void TestSpaceAnalysisScan::readFailuresAreCappedAndCancellationIsStillReported()
{
    SpaceAnalysisFixture f;
    // 105 folders that cannot be listed, five more than the number of diagnostics the scan keeps.
    for (int i = 0; i < 105; ++i)
        f.files->unlistable.insert(f.dir.makeDir("home/stuff/locked-" + std::to_string(i)));
    f.large("Downloads/kept.mov");

    CancellationToken token;
    ScanCounter counter(CleanupProvider::spaceAnalysis, CleanupCategory::analysis, {});
    const ScanResult full = SpaceAnalysisScanner::scanHomeForSpaceCandidates(*f.engine, token, {}, counter, {}, {}, {});
    QVERIFY(full.isPartial);
    QCOMPARE(full.diagnostics.size(), size_t(100));
    QCOMPARE(full.diagnostics.front().message.kind(), LocalizedMessage::Kind::unreadableDirectory);
    // Failures elsewhere do not cost a finding: the scan is partial, but the file in Downloads is
    // still proposed.
    QCOMPARE(full.candidates.size(), size_t(1));

    // Cancelled while the rest of the home folder is read, after Downloads: what was found
    // stays, and the last word says so even past the cap.
    CancellationToken cancelling;
    auto cancellingFiles = std::make_shared<FaultingFileManager>();
    cancellingFiles->token = &cancelling;
    cancellingFiles->cancelAt = f.path("stuff");
    // The second fixture's engine is pointed at the first one's home, so it walks the same tree,
    // but through the file layer that cancels.
    SpaceAnalysisFixture g([&](CleanerService::Options &options) {
        options.homeDirectory = FileURL::fromPath(f.home);
        options.fileManager = cancellingFiles;
    });
    ScanCounter cancelCounter(CleanupProvider::spaceAnalysis, CleanupCategory::analysis, {});
    const ScanResult cut = SpaceAnalysisScanner::scanHomeForSpaceCandidates(*g.engine, cancelling, {}, cancelCounter, {}, {}, {});
    QVERIFY(cancelling.isCancelled());
    QVERIFY(cut.isPartial);
    QCOMPARE(cut.candidates.size(), size_t(1));
    // A cancelled scan hands over its finding without the date added, a detail that a finished
    // scan fills in from the birth date.
    QVERIFY(!cut.candidates.front().addedAt);
    QCOMPARE(cut.diagnostics.back().message, LocalizedMessage::key(L10nKey::scanCancelledPreserved));
}

void TestSpaceAnalysisScan::malformedUpdateInfoIsReportedOncePerScan()
{
    // Deep cleanup reads the same updater folders earlier in every unified scan and reports them.
    SpaceAnalysisFixture f;
    f.dir.writeFile("home/Library/Caches/com.example.app-updater/pending/update-info.json", "{not json");
    const UnifiedScanResult result = f.scanUnified();
    // Counts by the file name in the message text, whichever provider reported it, so a second
    // report of the same file would make two.
    const auto reports = std::count_if(result.diagnostics.begin(), result.diagnostics.end(), [](const ScanDiagnostic &d) {
        return d.message.text().contains(u"update-info.json");
    });
    QCOMPARE(reports, 1);
}

void TestSpaceAnalysisScan::noAnalysisVolume_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("startup volume elsewhere") << "elsewhere";
    QTest::newRow("home folder is a link") << "linked home";
}

void TestSpaceAnalysisScan::noAnalysisVolume()
{
    QFETCH(QString, situation);
    // Declared before the fixture, because the callback uses it during construction, and it has to
    // outlive the engine that is given its path.
    FixtureDir other;
    std::string linkedHome;
    SpaceAnalysisFixture f([&](CleanerService::Options &options) {
        if (situation == u"elsewhere") {
            // /proc is another, local file system: neither the home's nor "/".
            options.startupVolumeURL = FileURL::fromPath("/proc");
        } else {
            // Points at the fixture's real home. Files are still written there, since the helpers
            // do not go through the engine's options.
            linkedHome = other.makeSymlink("home-link", options.homeDirectory.path());
            options.homeDirectory = FileURL::fromPath(linkedHome);
            options.startupVolumeURL = FileURL::fromPath(other.path());
        }
    });
    f.large("Downloads/big.mov");
    CancellationToken token;
    ScanCounter counter(CleanupProvider::spaceAnalysis, CleanupCategory::analysis, {});
    const ScanResult result = SpaceAnalysisScanner::scanHomeForSpaceCandidates(*f.engine, token, {}, counter, {}, {}, {});
    QVERIFY(result.candidates.empty());
    QVERIFY(result.isPartial);
    // Nothing was counted and the counter reported nothing, so the scan gave up before walking,
    // with one warning as its explanation.
    QCOMPARE(result.scannedCount, int64_t(0));
    QCOMPARE(result.diagnostics.size(), size_t(1));
    QCOMPARE(result.diagnostics.front().message, LocalizedMessage::key(L10nKey::scanInvalidStartupDisk));
    QVERIFY(result.diagnostics.front().isWarning);
    QVERIFY(!counter.hasReported());
}

void TestSpaceAnalysisScan::sameFindingsInTheSameOrderWithOrWithoutReadingAhead_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("deep chain with files and siblings on every level") << u"deep"_s;
    QTest::newRow("wide folders read in batches") << u"wide"_s;
    QTest::newRow("unreadable folders in many places, past the cap") << u"unreadable"_s;
    QTest::newRow("installer applications among large files") << u"installers"_s;
}

// Folders read ahead on other threads are taken up in the walk's own order: the proposals,
// the reports (capped, so their order decides which are kept) and the count are those of the
// walk that reads every folder itself.
void TestSpaceAnalysisScan::sameFindingsInTheSameOrderWithOrWithoutReadingAhead()
{
    QFETCH(QString, shape);
    SpaceAnalysisFixture f;
    if (shape == u"deep") {
        // 300 levels with three small files beside the way down. A clip lies on every 37th level
        // from 0 to 296, nine in all.
        std::string level = "stuff";
        for (int i = 0; i < 300; ++i, level += "/d") {
            for (const char *sibling : {"e1", "e2", "e3"})
                f.dir.writeFile("home/" + level + "/" + sibling + "/small.txt", "x");
            if (i % 37 == 0)
                f.large(level + "/clip" + std::to_string(i) + ".mov", 12'000'000 + i);
        }
    } else if (shape == u"wide") {
        // Twelve folders of 41 files each, so that folders and not depth make up the work.
        for (int i = 0; i < 12; ++i) {
            for (int j = 0; j < 40; ++j)
                f.dir.writeFile("home/stuff/w" + std::to_string(i) + "/f" + std::to_string(j) + ".txt", "x");
            f.large("stuff/w" + std::to_string(i) + "/clip.mov", 12'000'000 + i);
        }
    } else if (shape == u"unreadable") {
        // 120 unreadable folders at two depths in two trees. With at most 100 reports kept, a walk
        // that took them in another order would keep other ones.
        for (int i = 0; i < 60; ++i) {
            f.files->unlistable.insert(f.dir.makeDir("home/stuff/a" + std::to_string(i) + "/locked"));
            f.files->unlistable.insert(f.dir.makeDir("home/more/b" + std::to_string(i) + "/c/locked"));
        }
        f.large("stuff/a7/clip.mov");
    } else {
        // Bundles and large files in one folder, so that two kinds of finding mix in the results.
        for (int i = 0; i < 4; ++i) {
            f.installerApplication("Downloads/Tool" + std::to_string(i) + ".app", 1'200'000 + i);
            f.large("Downloads/clip" + std::to_string(i) + ".mov", 12'000'000 + i);
        }
    }

    // Runs one scan and flattens all that must agree into a list of strings: proposals with sizes,
    // reports, count and completeness. The order of the first two is part of the comparison. The
    // variable is set before the scan and removed after it, whichever way it ran.
    const auto scan = [&f](bool readAhead) {
        if (readAhead)
            ::unsetenv("PURLEX_PLAIN_WALK");
        else
            ::setenv("PURLEX_PLAIN_WALK", "1", 1);
        CancellationToken token;
        ScanCounter counter(CleanupProvider::spaceAnalysis, CleanupCategory::analysis, {});
        ScanResult result = SpaceAnalysisScanner::scanHomeForSpaceCandidates(*f.engine, token, {}, counter, {}, {}, {});
        ::unsetenv("PURLEX_PLAIN_WALK");
        QStringList seen;
        for (const CleanupCandidate &candidate : result.candidates)
            seen << QString::fromStdString(candidate.url->path()) + u' ' + QString::number(*candidate.byteSize);
        for (const ScanDiagnostic &diagnostic : result.diagnostics)
            seen << diagnostic.message.text();
        seen << QString::number(result.scannedCount) << (result.isPartial ? u"partial"_s : u"whole"_s);
        return seen;
    };
    const QStringList plain = scan(false);
    // The count and the completeness always take two entries; more than that means the scan found
    // or reported something to compare.
    QVERIFY(plain.size() > 2);
    // Repeated because the threads' timing differs from run to run, and a wrong order might show
    // up in just some of them.
    for (int run = 0; run < 3; ++run)
        QCOMPARE(scan(true), plain);
}

// A folder bind-mounted into the home from elsewhere on the same disk keeps the home's device
// number; its files cannot move to the home's Trash and are not the home's to propose.
void TestSpaceAnalysisScan::foldersOnAnotherMountAreNotEntered_data()
{
    QTest::addColumn<QString>("mountedAt");
    QTest::newRow("under Downloads") << u"Downloads/shared"_s;
    QTest::newRow("deep in a plain folder") << u"stuff/a/b/shared"_s;
    QTest::newRow("a standard folder itself") << u"Movies"_s;
}

void TestSpaceAnalysisScan::foldersOnAnotherMountAreNotEntered()
{
    QFETCH(QString, mountedAt);
    SpaceAnalysisFixture f;
    BindMounts mounts(f.dir.path());
    f.dir.writeSizedFile("outside/clip.mov", 12'000'000);
    // The mount point has to exist first. In the last row it is the standard folder Movies itself.
    const std::string target = f.dir.makeDir("home/" + mountedAt.toStdString());
    // Lies outside the mounted folder, so finding it shows that the walk went on past the mount.
    f.large("Downloads/own.mov");
    BIND_OR_SKIP(mounts, f.dir / "outside", target);
    const auto shownStatus = FileStatReader::statPath(target + "/clip.mov");
    const auto homeStatus = FileStatReader::statPath(f.home);
    QVERIFY(shownStatus && homeStatus);
    // Makes sure the case is the hard one: the mounted file has the home's device number, so
    // comparing devices cannot tell the two apart.
    QCOMPARE(shownStatus->device, homeStatus->device);

    QCOMPARE(f.relativePaths(f.scan()), std::vector<std::string>{"Downloads/own.mov"});
}

// The folder opened must be the one its parent listed: another in its place is not read.
void TestSpaceAnalysisScan::folderSwappedBeforeItOpensIsNotRead()
{
    auto files = std::make_shared<FaultingFileManager>();
    SpaceAnalysisFixture f([&files](CleanerService::Options &options) { options.fileManager = files; });
    f.dir.writeSizedFile("outside/clip.mov", 12'000'000);
    f.large("Downloads/box/own.mov");
    // The parent still lists the real "box", but opening that name yields the folder outside.
    files->swappedName = "box";
    files->openedInstead = f.dir / "outside";
    const std::vector<std::string> found = f.relativePaths(f.scan());
    // Neither file may appear: clip.mov would be foreign content under a path where it does not
    // exist, and own.mov could not be seen through the folder that was opened.
    QVERIFY(std::find(found.begin(), found.end(), "Downloads/box/clip.mov") == found.end());
    QVERIFY(std::find(found.begin(), found.end(), "Downloads/box/own.mov") == found.end());
}

void TestSpaceAnalysisScan::pathsLongerThanTheKernelTakesAreWalkedWithinTheBudget_data()
{
    QTest::addColumn<bool>("readAhead");
    QTest::addColumn<int>("fileLimit"); // 0: the process's own
    QTest::newRow("one reader, more folders waiting than the budget keeps open") << false << 0;
    QTest::newRow("one reader under a low limit on open files") << false << 64;
    QTest::newRow("reading ahead under a low limit on open files") << true << 64;
}

// Every folder below a start folder is opened by its name, so a path past PATH_MAX is no
// read failure, and no more folders are open at once than the walk's budget.
void TestSpaceAnalysisScan::pathsLongerThanTheKernelTakesAreWalkedWithinTheBudget()
{
    QFETCH(bool, readAhead);
    QFETCH(int, fileLimit);
    auto files = std::make_shared<CountingFileManager>();
    SpaceAnalysisFixture f([&files](CleanerService::Options &options) { options.fileManager = files; });
    // Side folders on every level keep their level waiting while the levels below are walked.
    LongPathTree tree(f.path("stuff"), 400, 4);
    // Confirms that the tree is deep enough. With a shorter path this test would pass without
    // opening folders by name.
    QVERIFY(tree.bottom().size() > PATH_MAX);
    tree.writeAtBottom("clip.mov", 12'000'000);

    // Optional, so that the limit can be lifted as soon as the scan is done, before the checks
    // need files of their own.
    std::optional<OpenFileLimit> limit;
    if (fileLimit > 0)
        limit.emplace(rlim_t(fileLimit));
    // Asked for once the limit is in force, since the budget depends on how many files the process
    // may open.
    const int budget = DirectoryHandles::budgetForThisProcess();
    CancellationToken token;
    ScanCounter counter(CleanupProvider::spaceAnalysis, CleanupCategory::analysis, {});
    if (!readAhead)
        ::setenv("PURLEX_PLAIN_WALK", "1", 1);
    const ScanResult result = SpaceAnalysisScanner::scanHomeForSpaceCandidates(*f.engine, token, {}, counter, {}, {}, {});
    ::unsetenv("PURLEX_PLAIN_WALK");
    limit.reset();

    QStringList diagnostics;
    // The messages can contain paths of several thousand characters; the start is enough to read a
    // failure.
    for (const ScanDiagnostic &diagnostic : result.diagnostics)
        diagnostics << diagnostic.message.text().left(120);
    // Comparing with an empty list and not just its size prints the unexpected messages when this
    // fails.
    QCOMPARE(diagnostics, QStringList());
    QVERIFY(!result.isPartial);
    // The tree's own files plus the clip at the bottom, so no level was left out.
    QCOMPARE(result.scannedCount, int64_t(tree.fileCount() + 1));
    QCOMPARE(result.candidates.size(), std::size_t(1));
    QCOMPARE(result.candidates.front().url->path(), tree.bottom() + "/clip.mov");
    // The highest number of folders open at one moment during the scan, not the number at the end.
    QVERIFY2(files->mostOpen() <= budget, qPrintable(QString::number(files->mostOpen())));
    // What was opened has been closed again, so the walk leaves no descriptor behind.
    QCOMPARE(files->openNow(), 0);
}

QTEST_GUILESS_MAIN(TestSpaceAnalysisScan)
#include "tst_SpaceAnalysisScan.moc"
