/*
 * Scans a fixture home with the cleaning engine, usually changes something, and then cleans with
 * the candidate from the earlier scan, to check that the engine looks again before it moves
 * anything. CleanFixture owns the home, the engine, and the sets and file layer that the engine
 * consults, so a test can alter running processes or folder access between scan() and clean().
 * Outcomes are read from the CandidateResult and from the disk, including the Trash. Two tests
 * call ProjectArtifactScanner::hasNewProjectAncestor directly and need the fixture only for its
 * folders and engine.
 */
#include "Models/CleanupEvent.h"
#include "Platform/TrashService.h"
#include "Services/Engine/CleanerError.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Engine/CleanupErrorMessage.h"
#include "Services/Projects/ProjectArtifactScanner.h"
#include "Services/Projects/ProjectBuildProcessService.h"
#include "support/EngineFixture.h"
#include "support/FileProbes.h"
#include "support/FixtureDir.h"
#include "support/UnlistableFileManager.h"

#include <QTest>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <unistd.h>

namespace {

constexpr long long kBig = 1'200'000; // above the default floor on its own

// A home folder with its own freedesktop Trash, two projects, and an engine whose running
// builds and file layer the test changes between the scan and the clean.
struct CleanFixture
{
    // The order of these members matters. The home is made inside dir, so dir must come first, and
    // the engine is destroyed before the sets and the file layer it was given because it is
    // declared after them.
    FixtureDir dir;
    std::string home = dir.makeDir("home");
    std::set<std::string> outputsInUse;
    std::set<std::string> heldPaths;
    std::shared_ptr<UnlistableFileManager> files = std::make_shared<UnlistableFileManager>();
    std::unique_ptr<CleanerService> engine;

    CleanFixture()
    {
        // The web project has one artefact folder, node_modules, while App has two, bin and obj.
        // Each of the three passes the size floor by itself, so a scan offers them all.
        dir.writeFile("home/Documents/web/package.json", "{\"name\": \"web\"}");
        dir.writeFile("home/Documents/web/node_modules/dep/package.json", "{\"name\": \"dep\"}");
        dir.writeSizedFile("home/Documents/web/node_modules/dep/index.js", kBig);
        dir.writeFile("home/Documents/App/App.csproj", "<Project/>");
        dir.writeSizedFile("home/Documents/App/bin/Debug/App.dll", kBig);
        dir.writeSizedFile("home/Documents/App/obj/project.assets.json", kBig);

        // Both sets are still empty here. What use() and hold() insert later must reach this same
        // engine, or a build could not start between the scan and the clean.
        engine = std::make_unique<CleanerService>(fixtureEngineOptions(home, files, outputsInUse, &heldPaths));
    }

    std::string path(const std::string &relative) const { return home + "/" + relative; }
    std::string trashFiles() const { return home + "/.local/share/Trash/files"; }
    void use(const std::string &relative) { outputsInUse.insert(ProjectBuildProcessService::canonical(FileURL::fromPath(path(relative)))); }
    // Held paths protect less than build outputs do. With use("Documents/web") the node_modules
    // folder below is kept, but with hold("Documents/web") it may go; only a path at or inside the
    // artefact folder holds it.
    void hold(const std::string &relative) { heldPaths.insert(ProjectBuildProcessService::canonical(FileURL::fromPath(path(relative)))); }

    // Keeps only the candidates of the project artefact provider, so what other providers find in
    // the home cannot disturb a lookup by name.
    std::vector<CleanupCandidate> scan()
    {
        CancellationToken token;
        const UnifiedScanResult result = engine->scanUnified(token, {});
        std::vector<CleanupCandidate> projects;
        for (const CleanupCandidate &candidate : result.candidates) {
            if (candidate.provider == CleanupProvider::projectArtifacts)
                projects.push_back(candidate);
        }
        return projects;
    }

    // Returns a reference into the caller's vector, so it is valid only as long as that vector
    // lives. A missing name ends the program through qFatal, which is why no return follows the
    // loop.
    static const CleanupCandidate &named(const std::vector<CleanupCandidate> &candidates, const QString &name)
    {
        for (const CleanupCandidate &candidate : candidates) {
            if (candidate.displayName == name)
                return candidate;
        }
        qFatal("no candidate named %s", qPrintable(name));
    }

    // Works on a copy, so the caller's scan result stays as it was. The candidate is selected even
    // if the scan protected it, which leaves the refusal to the engine. The plan has one
    // candidate, and front() relies on a result for it.
    CandidateResult clean(CleanupCandidate candidate)
    {
        candidate.isSelected = true;
        CleanupPlan plan{{candidate}, {candidate}, 0};
        CancellationToken token;
        const CleanupSummary summary = engine->execute(plan, token, {});
        return summary.results.front();
    }
};

using Change = std::function<void(CleanFixture &)>;

void moveAside(const std::string &from, const std::string &to)
{
    std::filesystem::rename(from, to);
}

// The keys must equal the row names in changeBetweenScanAndClean_data, since the test looks them
// up with at(), which throws for an unknown name. Each change runs after the scan and before the
// clean.
const std::map<QString, Change> &changes()
{
    static const std::map<QString, Change> table{
        {"unchanged", [](CleanFixture &) {}},
        {"replaced by a link to an identical folder", [](CleanFixture &f) {
             // The link's target is relative and resolves from the web folder, so the old path
             // still leads to the very same files. Only the link itself gives the change away.
             moveAside(f.path("Documents/web/node_modules"), f.path("Documents/web/real_modules"));
             std::filesystem::create_directory_symlink("real_modules", f.path("Documents/web/node_modules"));
         }},
        {"replaced by a copy", [](CleanFixture &f) {
             // The original stays on disk as old_modules, so the new folder has equal contents but
             // consists of different files. Equal names and sizes are not enough to pass the
             // recheck.
             moveAside(f.path("Documents/web/node_modules"), f.path("Documents/web/old_modules"));
             std::filesystem::copy(f.path("Documents/web/old_modules"), f.path("Documents/web/node_modules"),
                                   std::filesystem::copy_options::recursive);
         }},
        {"grew by one file", [](CleanFixture &f) { f.dir.writeFile("home/Documents/web/node_modules/dep/extra.js", "x"); }},
        {"shrank by one file", [](CleanFixture &f) { std::filesystem::remove(f.path("Documents/web/node_modules/dep/package.json")); }},
        {"project folder now a link", [](CleanFixture &f) {
             // The link takes the place of Documents, two levels above the artefact folder, which
             // is itself untouched and still reachable by its old path. A link among the parents
             // must be refused as well.
             moveAside(f.path("Documents"), f.path("Documents-real"));
             std::filesystem::create_directory_symlink("Documents-real", f.path("Documents"));
         }},
        {"project marker removed", [](CleanFixture &f) { std::filesystem::remove(f.path("Documents/web/package.json")); }},
        {"sub-folder unreadable", [](CleanFixture &f) { f.files->unlistable.insert(f.path("Documents/web/node_modules/dep")); }},
        {"build started using it", [](CleanFixture &f) { f.use("Documents/web/node_modules"); }},
        {"build started inside it", [](CleanFixture &f) { f.use("Documents/web/node_modules/.cache"); }},
        {"build started using the project", [](CleanFixture &f) { f.use("Documents/web"); }},
    };
    return table;
}

} // namespace

class TestProjectArtifactRecheck : public QObject
{
    Q_OBJECT

private slots:
    void changeBetweenScanAndClean_data();
    void changeBetweenScanAndClean();
    void buildStartingBetweenScanAndCleanKeepsOnlyItsOutput();
    void outputInUseAtScanTimeIsNeverMoved();
    void heldByAProcess_data();
    void heldByAProcess();
    void hasNewProjectAncestorLooksBetweenItemAndProjectFolder_data();
    void hasNewProjectAncestorLooksBetweenItemAndProjectFolder();
    void hasNewProjectAncestorPassesListingErrorsOn();
    void evidenceSearchesListThroughTheFileLayer_data();
    void evidenceSearchesListThroughTheFileLayer();
};

void TestProjectArtifactRecheck::changeBetweenScanAndClean_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("error"); // a CleanerError::Kind, or -1 when the target may go
    QTest::addColumn<QString>("leftInPlace"); // what must still exist afterwards, under Documents

    // The name serves twice, as the row's title and as the key into changes(). The error travels
    // as an int because -1, for no error, is not a Kind.
    const auto row = [](const char *change, int error, const char *left) {
        QTest::newRow(change) << QString::fromUtf8(change) << error << QString::fromUtf8(left);
    };
    using K = CleanerError::Kind;
    row("unchanged", -1, "");
    row("replaced by a link to an identical folder", int(K::invalidPath), "web/real_modules/dep/index.js");
    row("replaced by a copy", int(K::candidateChanged), "web/node_modules/dep/index.js");
    row("grew by one file", int(K::candidateChanged), "web/node_modules/dep/extra.js");
    row("shrank by one file", int(K::candidateChanged), "web/node_modules/dep/index.js");
    row("project folder now a link", int(K::invalidPath), "web/node_modules/dep/index.js");
    row("project marker removed", int(K::candidateChanged), "web/node_modules/dep/index.js");
    row("sub-folder unreadable", int(K::unreadableDirectory), "web/node_modules/dep/index.js");
    row("build started using it", int(K::projectArtifactInUse), "web/node_modules/dep/index.js");
    row("build started inside it", int(K::projectArtifactInUse), "web/node_modules/dep/index.js");
    row("build started using the project", int(K::projectArtifactInUse), "web/node_modules/dep/index.js");
}

void TestProjectArtifactRecheck::changeBetweenScanAndClean()
{
    QFETCH(QString, change);
    QFETCH(int, error);
    QFETCH(QString, leftInPlace);

    CleanFixture f;
    QVERIFY(isNeutralFixturePath(f.home));
    // The vector needs a name here because web below refers into it and is used until the clean.
    const std::vector<CleanupCandidate> scanned = f.scan();
    const CleanupCandidate &web = CleanFixture::named(scanned, "web");
    QCOMPARE(web.targets.size(), size_t(1));
    const std::string target = f.path("Documents/web/node_modules");
    QCOMPARE(web.targets.front().url.path(), target);

    changes().at(change)(f);
    const CandidateResult result = f.clean(web);

    if (error < 0) {
        QCOMPARE(result.outcome, CandidateOutcome::movedToTrash);
        QVERIFY(!exists(target));
        QVERIFY(exists(f.trashFiles() + "/node_modules/dep/index.js"));
        // The result reports where the target was before the move, not its new place in the Trash.
        QCOMPARE(result.movedTargetURLs, std::optional(std::vector<FileURL>{FileURL::fromPath(target)}));
        return;
    }
    const auto kind = CleanerError::Kind(error);
    // A target in use is skipped with a fixed message, as nothing went wrong. The other changes
    // count as failures, and their message carries the path.
    if (kind == CleanerError::Kind::projectArtifactInUse) {
        QCOMPARE(result.outcome, CandidateOutcome::skipped);
        QCOMPARE(result.message, LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse));
    } else {
        // The error names the artefact folder even when the cause lies deeper: with "dep"
        // unreadable, the path expected is still node_modules.
        const CleanerError expected = kind == CleanerError::Kind::invalidPath ? CleanerError::invalidPath(target)
            : kind == CleanerError::Kind::unreadableDirectory                 ? CleanerError::unreadableDirectory(target)
                                                                              : CleanerError::candidateChanged(target);
        QCOMPARE(result.outcome, CandidateOutcome::failed);
        QCOMPARE(result.message, LocalizedMessage::failure(CleanupErrorMessage::message(expected)));
    }
    // A refusal has to leave the files alone. When Documents has become a link, this path leads
    // through it into Documents-real.
    QVERIFY(exists(f.path("Documents/" + leftInPlace.toStdString())));
    QCOMPARE(entriesIn(f.trashFiles()), size_t(0));
}

void TestProjectArtifactRecheck::buildStartingBetweenScanAndCleanKeepsOnlyItsOutput()
{
    CleanFixture f;
    // The scan's vector is a temporary that lasts until the end of this statement, so the
    // candidate is copied; a reference would dangle.
    const CleanupCandidate app = CleanFixture::named(f.scan(), "App");
    QCOMPARE(app.targets.size(), size_t(2));
    QVERIFY(app.isEligible());

    // The targets are judged one by one: the build claims obj only, so bin still goes and the
    // outcome is partial.
    f.use("Documents/App/obj");
    const CandidateResult result = f.clean(app);
    QCOMPARE(result.outcome, CandidateOutcome::partiallyCompleted);
    QCOMPARE(result.message, LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse));
    QCOMPARE(result.movedTargetURLs, std::optional(std::vector<FileURL>{FileURL::fromPath(f.path("Documents/App/bin"))}));
    // The size reported is that of the one target moved, not of both, although the candidate had
    // two.
    QCOMPARE(result.byteSize, app.targets.front().byteSize);
    QVERIFY(!exists(f.path("Documents/App/bin")));
    QVERIFY(exists(f.path("Documents/App/obj/project.assets.json")));
}

void TestProjectArtifactRecheck::outputInUseAtScanTimeIsNeverMoved()
{
    CleanFixture f;
    // The build runs before the scan here, so the candidate itself comes out protected, not merely
    // refused at the clean.
    f.use("Documents/web/node_modules");
    const CleanupCandidate web = CleanFixture::named(f.scan(), "web");
    QCOMPARE(web.risk, RiskLevel::protected_);
    QVERIFY(!web.isEligible());

    // Still running at clean time, or finished since: the scan's protection holds until the
    // row is re-judged, and a forced plan moves nothing.
    for (bool stillRunning : {true, false}) {
        // With the set empty the engine sees no build any more, so only the protection recorded in
        // the candidate can still cause the skip.
        if (!stillRunning)
            f.outputsInUse.clear();
        const CandidateResult result = f.clean(web);
        QCOMPARE(result.outcome, CandidateOutcome::skipped);
        QVERIFY(exists(f.path("Documents/web/node_modules/dep/index.js")));
    }
    QCOMPARE(entriesIn(f.trashFiles()), size_t(0));
}

// What a running process holds inside a dependency folder keeps it, at the scan (shown in use)
// and at the clean (held since the scan); a process sitting in the project folder keeps nothing.
void TestProjectArtifactRecheck::heldByAProcess_data()
{
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("kept");
    QTest::newRow("a file open inside") << "Documents/web/node_modules/dep/index.js" << true;
    QTest::newRow("working inside") << "Documents/web/node_modules/dep" << true;
    QTest::newRow("the folder itself open") << "Documents/web/node_modules" << true;
    // These last two rows mark the limit: a process at the project folder or on its manifest is
    // outside node_modules, so the folder may go.
    QTest::newRow("a shell in the project") << "Documents/web" << false;
    QTest::newRow("an editor on the manifest") << "Documents/web/package.json" << false;
}

void TestProjectArtifactRecheck::heldByAProcess()
{
    QFETCH(QString, held);
    QFETCH(bool, kept);
    // Each round needs a fresh fixture, because the clean may have moved the folder and the held
    // set would carry over.
    for (bool atScan : {true, false}) {
        CleanFixture f;
        if (atScan)
            f.hold(held.toStdString());
        const CleanupCandidate web = CleanFixture::named(f.scan(), "web");
        // Only a hold that exists at the scan and lies in the folder makes the candidate
        // ineligible. In the second round it is eligible, and the clean has to find the hold
        // itself.
        QCOMPARE(web.isEligible(), !(atScan && kept));
        if (atScan && kept)
            QCOMPARE(web.protectionReason, std::optional(LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse)));
        // In the first round the path is in the set already and the insert changes nothing; in the
        // second it is the first sign of the process.
        f.hold(held.toStdString());
        const CandidateResult result = f.clean(web);
        QCOMPARE(exists(f.path("Documents/web/node_modules/dep/index.js")), kept);
        if (kept) {
            QCOMPARE(result.outcome, CandidateOutcome::skipped);
            QCOMPARE(result.message, LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse));
        } else {
            QCOMPARE(result.outcome, CandidateOutcome::movedToTrash);
        }
    }
}

// The search covers the folders from the item's own up to, but not including, the project folder
// such as Downloads. For Downloads/old/deep/big.iso it looks in deep and old, so Cargo.toml in old
// is found, while a package.json in Downloads itself does not count.
void TestProjectArtifactRecheck::hasNewProjectAncestorLooksBetweenItemAndProjectFolder_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<bool>("expected");

    QTest::newRow("marker beside the item") << "Downloads/old/big.iso" << "Downloads/old/package.json" << true;
    QTest::newRow("marker two folders up") << "Downloads/old/deep/big.iso" << "Downloads/old/Cargo.toml" << true;
    QTest::newRow("marker in the project folder itself") << "Downloads/old/big.iso" << "Downloads/package.json" << false;
    QTest::newRow("item directly in the project folder") << "Downloads/big.iso" << "Downloads/package.json" << false;
    QTest::newRow("outside every project folder") << "Movies/old/big.iso" << "Movies/old/package.json" << false;
    // The trailing slash makes the test create a folder instead of a file, and a folder does not
    // count as a marker.
    QTest::newRow("a folder named like a marker") << "Desktop/old/big.iso" << "Desktop/old/package.json/" << false;
}

void TestProjectArtifactRecheck::hasNewProjectAncestorLooksBetweenItemAndProjectFolder()
{
    QFETCH(QString, item);
    QFETCH(QString, marker);
    QFETCH(bool, expected);
    CleanFixture f;
    f.dir.writeFile("home/" + item.toStdString(), "iso");
    if (marker.endsWith(u'/'))
        f.dir.makeDir("home/" + marker.toStdString());
    else
        f.dir.writeFile("home/" + marker.toStdString(), "{}");
    QCOMPARE(ProjectArtifactScanner::hasNewProjectAncestor(*f.engine, FileURL::fromPath(f.path(item.toStdString()))),
             expected);
}

void TestProjectArtifactRecheck::hasNewProjectAncestorPassesListingErrorsOn()
{
    CleanFixture f;
    f.dir.writeFile("home/Downloads/old/deep/big.iso", "iso");
    // The item's own folder, deep, can be listed and has no marker, so the search has to go on to
    // old, where listing fails. The error must reach the caller, as "false" would claim that there
    // is no project.
    f.files->unlistable = {f.path("Downloads/old")};
    // Without this flag the test would also pass if nothing were thrown, since the check on the
    // code sits in the catch block.
    bool threw = false;
    try {
        ProjectArtifactScanner::hasNewProjectAncestor(*f.engine, FileURL::fromPath(f.path("Downloads/old/deep/big.iso")));
    } catch (const CleanupSystemError &error) {
        threw = true;
        QCOMPARE(error.code, EACCES);
    }
    QVERIFY(threw);
}

// A folder the evidence search cannot list proves nothing: the artefact is refused as changed,
// before its own walk is even tried.
void TestProjectArtifactRecheck::evidenceSearchesListThroughTheFileLayer_data()
{
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("unlistable"); // under Documents
    QTest::addColumn<QString>("firstTarget");
    QTest::newRow("project marker search") << "App" << "App" << "App/bin";
    // The folder that cannot be listed lies inside the artefact folder here, but beside the marker
    // in the row above. Both end as "changed", whereas an unreadable folder in node_modules is
    // reported as unreadable.
    QTest::newRow("generated-file search") << "g" << "g/build/outputs/apk" << "g/build";
}

void TestProjectArtifactRecheck::evidenceSearchesListThroughTheFileLayer()
{
    QFETCH(QString, project);
    QFETCH(QString, unlistable);
    QFETCH(QString, firstTarget);

    CleanFixture f;
    // A third project, present in both rows: its build folder is offered by the scan with an
    // app.apk in it as a generated file.
    f.dir.writeFile("home/Documents/g/build.gradle", "");
    f.dir.writeSizedFile("home/Documents/g/build/outputs/apk/app.apk", kBig);
    const CleanupCandidate candidate = CleanFixture::named(f.scan(), project);

    // The folder is blocked only after the scan, which has to list it to offer the candidate at
    // all.
    f.files->unlistable.insert(f.path("Documents/" + unlistable.toStdString()));
    const CandidateResult result = f.clean(candidate);
    QCOMPARE(result.outcome, CandidateOutcome::failed);
    // App has two targets, bin and obj, and the message names the first of them.
    const CleanerError expected = CleanerError::candidateChanged(f.path("Documents/" + firstTarget.toStdString()));
    QCOMPARE(result.message, LocalizedMessage::failure(CleanupErrorMessage::message(expected)));
    QCOMPARE(entriesIn(f.trashFiles()), size_t(0));
}

QTEST_GUILESS_MAIN(TestProjectArtifactRecheck)
#include "tst_ProjectArtifactRecheck.moc"
