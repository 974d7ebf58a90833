/*
 * Runs the engine's execute step against small file trees in a throwaway home folder and checks
 * what was moved, what stayed and what was reported. A test writes files, describes them as
 * targets with the identity they have at that moment, then changes the files, the re-check hooks
 * or the process state before calling execute. Hooks, trash and options must be set before the
 * engine is built, because it receives them at construction. Assertions read both the returned
 * summary and the disk, so a right message with a wrongly moved file still fails.
 */
#include "Models/CleanupEvent.h"
#include "Services/Engine/CleanerError.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Engine/CleanupErrorMessage.h"
#include "Services/Projects/ProjectBuildProcessService.h"
#include "support/EngineFixture.h"
#include "support/FakeProcessTable.h"
#include "support/FileProbes.h"
#include "support/FixtureDir.h"

#include <QDateTime>
#include <QTest>

#include <cerrno>
#include <filesystem>
#include <unistd.h>

namespace {

// A fake Trash that fails every move with the given error and touches nothing.
class FailingTrash final : public TrashService
{
public:
    FailingTrash(TrashFailure failure, int code, QString description)
        : m_failure(failure), m_code(code), m_description(std::move(description))
    {
    }
    // Ignores both arguments, so the reported failure depends only on what the constructor was
    // given, whatever item or identity the engine passes in.
    TrashResult trashItem(const FileURL &, const std::optional<FileIdentity> &) override
    {
        return TrashResult::failed(m_failure, m_code, m_description);
    }

private:
    TrashFailure m_failure;
    int m_code;
    QString m_description;
};

// A home folder with a real freedesktop Trash at home/.local/share/Trash, and an engine whose
// re-checks are fakes that pass unless a test says otherwise.
struct CleanFixture
{
    // Must stay the first member: home is initialised by calling makeDir on it, and members are
    // initialised in declaration order. The lambdas below capture this, so a copied or moved
    // fixture would leave them pointing at the old object.
    FixtureDir dir;
    std::string home = dir.makeDir("home");
    std::string trashFiles() const { return home + "/.local/share/Trash/files"; }
    // Like activity below, this is read through a lambda whenever the engine asks, so a change
    // made after engine() still reaches it. The providers are different: they are copied when
    // engine() runs.
    std::set<QString> running;
    ProjectBuildActivity activity;
    // Paths seen by the default project re-check, in call order. An empty list proves that the
    // engine stopped before the re-check, but only in tests that leave the default hook in place.
    std::vector<std::string> projectChecks;
    std::shared_ptr<TrashService> trash;
    // Starts from the built-in hooks and replaces the project re-check alone. A hook passes by
    // returning and refuses by throwing a CleanerError. Tests that clean a cache candidate
    // therefore replace the two routine hooks themselves.
    CleanerProviders providers = [this] {
        CleanerProviders p = CleanerProviders::builtIn();
        p.validateProjectArtifact = [this](CleanerService &, const CleanupCandidate &, const FileURL &url, CancellationToken &) {
            projectChecks.push_back(url.path());
        };
        return p;
    }();

    // The providers captured here point back into the fixture, so the fixture must outlive the
    // engine. Tests get this by declaring fx first, since locals are destroyed in reverse order.
    std::unique_ptr<CleanerService> engine()
    {
        CleanerService::Options options;
        options.homeDirectory = FileURL::fromPath(home);
        options.temporaryDirectoryURLs = std::vector<FileURL>{};
        options.runningBundleIdentifiersProvider = [this] { return running; };
        options.runningApplicationsProvider = [] { return std::vector<RunningApplicationLocation>(); };
        options.npxRunningProvider = [] { return false; };
        options.activeProjectBuildActivity = [this] { return activity; };
        options.bootDateProvider = [] { return 0.0; };
        // A fixed figure instead of the real disk's free space, so the summary's
        // beforeAvailableBytes can be compared exactly with 5000.
        options.availableBytesSource = [] { return std::optional<int64_t>(5000); };
        options.providers = providers;
        // A fake counts only if it was assigned before this call. Otherwise items go to a Trash
        // under the fixture's home, which is the folder trashFiles() names and the tests count
        // entries in.
        if (trash) {
            options.trashService = trash;
        } else {
            TrashEnvironment environment;
            environment.homeDirectory = home;
            environment.uid = ::getuid();
            options.trashService = std::make_shared<FreedesktopTrashService>(environment);
        }
        return std::make_unique<CleanerService>(std::move(options));
    }

    // Reads the identity from disk at the time of the call, so the file must be written first and
    // any later swap leaves the target with the old identity. The size is simply the number passed
    // in and need not match the file: a one-byte file still counts as 10 by default.
    CleanupTarget target(const std::string &relative, int64_t size = 10) const
    {
        CleanupTarget t;
        t.url = FileURL::fromPath(home + "/" + relative);
        t.fileIdentity = identityOf(t.url.path());
        t.byteSize = size;
        return t;
    }

    // Builds a project candidate whose size is the sum of its targets and whose URL is that of the
    // first one. Targets of 3, 5 and 7 bytes give 15; an empty list gives no URL and 0 bytes,
    // which is the case of a row with nothing to clean.
    CleanupCandidate project(const QString &name, std::vector<CleanupTarget> targets) const
    {
        CleanupCandidate::Init init;
        init.provider = CleanupProvider::projectArtifacts;
        init.category = CleanupCategory::developer;
        init.displayName = name;
        init.url = targets.empty() ? std::nullopt : std::optional(targets.front().url);
        int64_t total = 0;
        for (const CleanupTarget &t : targets)
            total += t.byteSize.value_or(0);
        init.byteSize = total;
        // Comes after the URL and the total have been taken, because the move empties the
        // parameter they are read from.
        init.targets = std::move(targets);
        init.displayNameMessage = LocalizedMessage::raw(name);
        return CleanupCandidate(init);
    }
};

// Collects what execute sends through its event callback. The sink stores a pointer to this
// object, so it must outlive the execute call and must not be moved in between.
struct Events
{
    std::vector<CleanupEvent> list;
    CleanupEventSink sink()
    {
        return [this](const CleanupEvent &event) { list.push_back(event); };
    }
    // Reduces the events to their kinds in arrival order, so a test can compare a whole sequence,
    // including the absence of an event, in one step.
    std::vector<CleanupEvent::Kind> kinds() const
    {
        std::vector<CleanupEvent::Kind> out;
        for (const CleanupEvent &event : list)
            out.push_back(event.kind());
        return out;
    }
};

QString pathOf(const std::string &path)
{
    return QString::fromStdString(path);
}

} // namespace

// Qt Test runs each private slot as a test and uses the slot with the same name plus _data to
// supply its rows. A row is one separate run of the test, with a new fixture each time, so rows
// cannot affect each other's files.
class TestCleanerServiceExecute : public QObject
{
    Q_OBJECT

private slots:
    void changeBetweenScanAndClean_data();
    void changeBetweenScanAndClean();
    void swapAfterTheRecheckIsNeverMoved_data();
    void swapAfterTheRecheckIsNeverMoved();
    void trashFailuresKeepTheItem_data();
    void trashFailuresKeepTheItem();
    void missingRecheckKeepsTheItem();
    void cancelledPlanSendsNoCandidateEvents();
    void cancelDuringCandidateKeepsWhatMoved();
    void inUseTargetStaysAndOthersMove();
    void heldTargetStaysInUse_data();
    void heldTargetStaysInUse();
    void unreadableProcessListKeepsEverything_data();
    void unreadableProcessListKeepsEverything();
    void candidatesWithoutWork();
    void runningOwnerSkipsCacheBeforeAnyCheck();
    void summaryCategoriesAndHistory();
    void errorMessages_data();
    void errorMessages();
};

// Each row names one change made to the file after its target was recorded. The first row changes
// nothing and is the control: without it, an engine that refused everything would satisfy the
// others.
void TestCleanerServiceExecute::changeBetweenScanAndClean_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("messageKind"); // -1: any
    QTest::newRow("unchanged moves") << "none" << int(CandidateOutcome::movedToTrash) << -1;
    QTest::newRow("deleted") << "deleted" << int(CandidateOutcome::failed) << int(LocalizedMessage::Kind::candidateMissing);
    QTest::newRow("replaced by a link") << "link" << int(CandidateOutcome::failed) << int(LocalizedMessage::Kind::invalidPath);
    QTest::newRow("replaced by another file") << "replaced" << int(CandidateOutcome::failed)
                                              << int(LocalizedMessage::Kind::candidateChanged);
    QTest::newRow("parent folder turned into a link") << "parentLink" << int(CandidateOutcome::failed) << -1;
    QTest::newRow("outside the provider's roots") << "outside" << int(CandidateOutcome::failed)
                                                  << int(LocalizedMessage::Kind::invalidPath);
}

// Plays the scan by building the candidate, applies the row's change, then cleans with the now
// outdated candidate. A second file under Victim is the one the link rows lead to, and it must
// survive in every row.
void TestCleanerServiceExecute::changeBetweenScanAndClean()
{
    QFETCH(QString, change);
    QFETCH(int, outcome);
    QFETCH(int, messageKind);
    CleanFixture fx;
    const std::string relative = change == u"outside" ? "Other/proj/out/a.o" : "Documents/proj/out/a.o";
    fx.dir.writeFile("home/" + relative, "scanned");
    fx.dir.writeFile("home/Victim/proj/out/a.o", "victim");
    const std::string victim = fx.home + "/Victim/proj/out/a.o";
    // Has to come before the changes below, since this is where the original file's identity is
    // recorded. Built afterwards, the candidate would describe the replacement and the engine
    // would have nothing to notice.
    const CleanupCandidate candidate = fx.project("proj", {fx.target(relative)});
    const std::string path = fx.home + "/" + relative;

    if (change == u"deleted") {
        ::unlink(path.c_str());
    } else if (change == u"link") {
        ::unlink(path.c_str());
        fx.dir.makeSymlink("home/" + relative, victim);
    } else if (change == u"replaced") {
        ::unlink(path.c_str());
        fx.dir.writeFile("home/" + relative, "someone else's");
    } else if (change == u"parentLink") {
        // Here the last path component is still an ordinary file and only a folder above it is a
        // link. The path now leads to the victim file, so a check of the final component alone
        // would not reveal the link.
        std::filesystem::remove_all(fx.home + "/Documents/proj");
        fx.dir.makeSymlink("home/Documents/proj", fx.home + "/Victim/proj");
    }

    auto engine = fx.engine();
    CancellationToken token;
    const CleanupSummary summary = engine->execute({{candidate}, {candidate}, 0}, token, {});
    QCOMPARE(summary.results.size(), size_t(1));
    const CandidateResult &result = summary.results[0];
    QCOMPARE(int(result.outcome), outcome);
    // A failed result wraps the real cause in a message of kind failure; the cause is the nested
    // message, and its text is the path. Rows with -1 skip this block, including the successful
    // one, which has no failure to unwrap.
    if (messageKind >= 0) {
        QCOMPARE(result.message.kind(), LocalizedMessage::Kind::failure);
        QCOMPARE(int(result.message.nested()->kind()), messageKind);
        QCOMPARE(result.message.nested()->text(), pathOf(path));
    }
    // The item a link points to is never touched, and nothing else reaches the Trash.
    QVERIFY(exists(victim));
    if (outcome == int(CandidateOutcome::movedToTrash)) {
        QVERIFY(!exists(path));
        QCOMPARE(entriesIn(fx.trashFiles()), size_t(1));
        QCOMPARE(result.movedTargetURLs, std::optional(std::vector<FileURL>{FileURL::fromPath(path)}));
    } else {
        QCOMPARE(entriesIn(fx.trashFiles()), size_t(0));
        // In the two link rows the path still resolves, because it leads to the victim. Only the
        // deleted row has nothing left to find there.
        if (change != u"deleted")
            QVERIFY(exists(path));
    }
}

void TestCleanerServiceExecute::swapAfterTheRecheckIsNeverMoved_data()
{
    QTest::addColumn<bool>("identityFromScan");
    QTest::newRow("identity recorded by the scan") << true;
    QTest::newRow("no identity recorded by the scan") << false;
}

// Covers the gap between a passed re-check and the move. In the second row the target carries no
// identity, so the expected candidateChanged cannot come from comparing with the scan; the engine
// has to rely on what it saw of the item during this run.
void TestCleanerServiceExecute::swapAfterTheRecheckIsNeverMoved()
{
    QFETCH(bool, identityFromScan);
    CleanFixture fx;
    fx.dir.writeFile("home/Documents/p/out/a.o", "checked");
    const std::string path = fx.home + "/Documents/p/out/a.o";
    const std::string aside = fx.home + "/Documents/p/checked.o";
    CleanupTarget target = fx.target("Documents/p/out/a.o");
    if (!identityFromScan)
        target.fileIdentity.reset();
    // The re-check passes on the item it sees; then another file takes that name.
    fx.providers.validateProjectArtifact = [&](CleanerService &, const CleanupCandidate &, const FileURL &, CancellationToken &) {
        QCOMPARE(::rename(path.c_str(), aside.c_str()), 0);
        fx.dir.writeFile("home/Documents/p/out/a.o", "swapped in");
    };
    const CleanupCandidate candidate = fx.project("p", {target});
    auto engine = fx.engine();
    CancellationToken token;
    const CleanupSummary summary = engine->execute({{candidate}, {candidate}, 0}, token, {});
    const CandidateResult &result = summary.results[0];
    QCOMPARE(result.outcome, CandidateOutcome::failed);
    QCOMPARE(*result.message.nested(), LocalizedMessage::candidateChanged(pathOf(path)));
    QCOMPARE(entriesIn(fx.trashFiles()), size_t(0));
    QVERIFY(exists(path));
    QVERIFY(exists(aside));
}

// Permission errors and a missing Trash map to fixed message keys, whereas a read-only file system
// keeps the system's own code and text. The last row checks that not every system failure is
// reported as a permission problem.
void TestCleanerServiceExecute::trashFailuresKeepTheItem_data()
{
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("expectedKey"); // empty: the system's error text
    QTest::newRow("EACCES") << int(TrashFailure::system) << EACCES << "Permission denied" << "cleanup.trashPermissionRetry";
    QTest::newRow("EPERM") << int(TrashFailure::system) << EPERM << "Operation not permitted" << "cleanup.trashPermissionRetry";
    QTest::newRow("other volume without a Trash") << int(TrashFailure::noUsableTrash) << EXDEV
                                                 << "The volume has no usable Trash folder" << "cleanup.noTrashPermission";
    QTest::newRow("read-only file system") << int(TrashFailure::system) << EROFS << "Read-only file system" << "";
}

void TestCleanerServiceExecute::trashFailuresKeepTheItem()
{
    QFETCH(int, failure);
    QFETCH(int, code);
    QFETCH(QString, description);
    QFETCH(QString, expectedKey);
    CleanFixture fx;
    fx.dir.writeFile("home/Documents/p/out/x", "data");
    fx.trash = std::make_shared<FailingTrash>(TrashFailure(failure), code, description);
    const CleanupCandidate candidate = fx.project("p", {fx.target("Documents/p/out/x")});
    auto engine = fx.engine();
    CancellationToken token;
    const CleanupSummary summary = engine->execute({{candidate}, {candidate}, 0}, token, {});
    const CandidateResult &result = summary.results[0];
    QCOMPARE(result.outcome, CandidateOutcome::failed);
    const std::optional<L10nKey> expectedL10nKey = l10nKeyFromRawValue(expectedKey);
    // Stops a row with a misspelt key here, with the key in the output, before the optional is
    // dereferenced below. An empty key is allowed because that branch never reads it.
    QVERIFY2(expectedKey.isEmpty() || expectedL10nKey, qPrintable(expectedKey));
    const LocalizedMessage expected = expectedKey.isEmpty() ? LocalizedMessage::systemError(code, description)
                                                            : LocalizedMessage::key(*expectedL10nKey);
    QVERIFY(result.message.nested());
    QCOMPARE(*result.message.nested(), expected);
    QVERIFY(exists(fx.home + "/Documents/p/out/x"));
}

void TestCleanerServiceExecute::missingRecheckKeepsTheItem()
{
    CleanFixture fx;
    // An empty hook must not count as a passed check. The engine reports the item as unavailable
    // and leaves it in place, although the file itself is unchanged and could be moved.
    fx.providers.validateProjectArtifact = nullptr;
    fx.dir.writeFile("home/Documents/p/out/x", "data");
    const CleanupCandidate candidate = fx.project("p", {fx.target("Documents/p/out/x")});
    auto engine = fx.engine();
    CancellationToken token;
    const CleanupSummary summary = engine->execute({{candidate}, {candidate}, 0}, token, {});
    QCOMPARE(summary.results[0].outcome, CandidateOutcome::failed);
    QCOMPARE(summary.results[0].message.nested()->kind(), LocalizedMessage::Kind::unavailable);
    QVERIFY(exists(fx.home + "/Documents/p/out/x"));
}

// With the token cancelled before the start, the run still reports its phase, finishes, returns a
// result for both rows and writes history. What it leaves out are the candidate events and the
// re-checks. The selected row ends as cancelled, while the one not selected is skipped as usual.
void TestCleanerServiceExecute::cancelledPlanSendsNoCandidateEvents()
{
    CleanFixture fx;
    fx.dir.writeFile("home/Documents/p/out/x", "data");
    const CleanupCandidate selected = fx.project("p", {fx.target("Documents/p/out/x")});
    const CleanupCandidate other = fx.project("q", {});
    auto engine = fx.engine();
    CancellationToken token;
    token.cancel();
    Events events;
    const CleanupSummary summary = engine->execute({{selected}, {selected, other}, 0}, token, events.sink());
    QCOMPARE(events.kinds(), (std::vector{CleanupEvent::Kind::phase, CleanupEvent::Kind::finished}));
    QCOMPARE(summary.results.size(), size_t(2));
    QCOMPARE(summary.results[0].outcome, CandidateOutcome::cancelled);
    QCOMPARE(summary.results[0].message, LocalizedMessage::key(L10nKey::outcomeCancelled));
    QCOMPARE(summary.results[1].outcome, CandidateOutcome::skipped);
    QVERIFY(exists(fx.home + "/Documents/p/out/x"));
    QVERIFY(fx.projectChecks.empty());
    QCOMPARE(engine->loadHistory().size(), size_t(1));
}

// Cancels from inside the re-check of the second of four targets. By then a has moved; b passes
// its check but the token is set before its move, so it stays, and c and d stay too. The first row
// is therefore partial with 10 bytes, one target of the default size, and the second row is
// cancelled.
void TestCleanerServiceExecute::cancelDuringCandidateKeepsWhatMoved()
{
    CleanFixture fx;
    for (const char *name : {"a", "b", "c", "d"})
        fx.dir.writeFile(std::string("home/Documents/p/") + name, name);
    fx.dir.writeFile("home/Documents/q/e", "e");
    CancellationToken token;
    fx.providers.validateProjectArtifact = [&](CleanerService &, const CleanupCandidate &, const FileURL &url, CancellationToken &) {
        if (url.lastPathComponent() == "b")
            token.cancel();
    };
    const CleanupCandidate first = fx.project("p", {fx.target("Documents/p/a"), fx.target("Documents/p/b"),
                                                    fx.target("Documents/p/c"), fx.target("Documents/p/d")});
    const CleanupCandidate second = fx.project("q", {fx.target("Documents/q/e")});
    auto engine = fx.engine();
    const CleanupSummary summary = engine->execute({{first, second}, {first, second}, 0}, token, {});
    QCOMPARE(summary.results[0].outcome, CandidateOutcome::partiallyCompleted);
    QCOMPARE(summary.results[0].byteSize, std::optional<int64_t>(10));
    QCOMPARE(summary.results[0].movedTargetURLs->size(), size_t(1));
    QCOMPARE(summary.results[1].outcome, CandidateOutcome::cancelled);
    QVERIFY(!exists(fx.home + "/Documents/p/a"));
    for (const char *kept : {"Documents/p/b", "Documents/p/c", "Documents/p/d", "Documents/q/e"})
        QVERIFY2(exists(fx.home + "/" + kept), kept);
}

// A refusal for one target does not end the candidate: three is still moved after two has thrown.
// The result counts only what moved, 3 + 7 = 10 of the 15 bytes, and its message gives the reason
// for the target that stayed.
void TestCleanerServiceExecute::inUseTargetStaysAndOthersMove()
{
    CleanFixture fx;
    for (const char *name : {"one", "two", "three"})
        fx.dir.writeFile(std::string("home/Documents/p/") + name + "/obj", name);
    fx.providers.validateProjectArtifact = [](CleanerService &, const CleanupCandidate &, const FileURL &url, CancellationToken &) {
        if (url.lastPathComponent() == "two")
            throw CleanerError::projectArtifactInUse();
    };
    const CleanupCandidate candidate = fx.project("p", {fx.target("Documents/p/one", 3), fx.target("Documents/p/two", 5),
                                                        fx.target("Documents/p/three", 7)});
    auto engine = fx.engine();
    CancellationToken token;
    const CleanupSummary summary = engine->execute({{candidate}, {candidate}, 0}, token, {});
    const CandidateResult &result = summary.results[0];
    QCOMPARE(result.outcome, CandidateOutcome::partiallyCompleted);
    QCOMPARE(result.message, LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse));
    QCOMPARE(result.byteSize, std::optional<int64_t>(10));
    QCOMPARE(*result.movedTargetURLs, (std::vector{FileURL::fromPath(fx.home + "/Documents/p/one"),
                                                   FileURL::fromPath(fx.home + "/Documents/p/three")}));
    QVERIFY(exists(fx.home + "/Documents/p/two/obj"));
    QCOMPARE(summary.categories.size(), size_t(1));
    QCOMPARE(summary.categories[0].affectedBytes, 10);
    // A partly completed row counts neither as moved nor as failed. Since counts are not negative,
    // a sum of zero means both are zero.
    QCOMPARE(summary.categories[0].movedToTrashCount + summary.categories[0].failedCount, 0);
}

// Just before the move, an item that a process holds (a file in it open, its working folder
// inside) stays, skipped as in use; the folder around a process's working folder goes.
void TestCleanerServiceExecute::heldTargetStaysInUse_data()
{
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("isProject");
    QTest::addColumn<bool>("moves");
    QTest::addColumn<QString>("message");
    const QString projectInUse = rawValue(L10nKey::cleanupProjectArtifactInUse);
    const QString inUse = rawValue(L10nKey::candidateInUse);
    // The held path is relative to home and is compared with the item's location. A held path
    // below the item keeps it, as with node_modules/lib under node_modules; a held path above it,
    // such as Documents/p, does not. Rows that move have an empty message, which the test does not
    // look up.
    QTest::newRow("artefact with a file open inside") << "Documents/p/node_modules/lib/x.node" << true << false << projectInUse;
    QTest::newRow("artefact a process works inside") << "Documents/p/node_modules/lib" << true << false << projectInUse;
    QTest::newRow("artefact beside a shell's folder") << "Documents/p" << true << true << QString();
    QTest::newRow("cache with a file open inside") << ".npm/_cacache/index" << false << false << inUse;
    QTest::newRow("cache beside a process's folder") << ".npm" << false << true << QString();
}

void TestCleanerServiceExecute::heldTargetStaysInUse()
{
    QFETCH(QString, held);
    QFETCH(bool, isProject);
    QFETCH(bool, moves);
    QFETCH(QString, message);
    CleanFixture fx;
    fx.dir.writeFile("home/Documents/p/node_modules/lib/x.node", "x");
    fx.dir.writeFile("home/.npm/_cacache/index", "x");
    // The candidate in the cache rows has to get past the routine hooks before the question of who
    // holds it decides the outcome, so both simply pass here.
    fx.providers.recheckRoutineIdentity = [](CleanerService &, const CleanupCandidate &, const FileURL &) {};
    fx.providers.validateRoutineMeasurement = [](CleanerService &, const CleanupCandidate &, const FileURL &, CancellationToken &) {};
    // Resolves links in the fixture's own location, so the held path is a real path even when the
    // temporary folder is reached through a link.
    const std::string home = std::filesystem::canonical(fx.home).string();
    fx.activity.heldPaths = std::make_shared<std::set<std::string>>(std::set<std::string>{home + "/" + held.toStdString()});

    CleanupCandidate candidate = fx.project("p", {fx.target("Documents/p/node_modules")});
    if (!isProject) {
        CleanupCandidate::Init init;
        init.provider = CleanupProvider::deepCleanup;
        init.category = CleanupCategory::routine;
        init.displayName = u"_cacache"_qs;
        init.source = LocalizedMessage::key(L10nKey::sourceAppCache);
        init.deepCleanupKind = DeepCleanupKind::cache;
        // Unlike a project row, this cache row has no target list: location, identity and size sit
        // on the candidate itself.
        init.url = FileURL::fromPath(fx.home + "/.npm/_cacache");
        init.fileIdentity = identityOf(fx.home + "/.npm/_cacache");
        init.byteSize = 10;
        candidate = CleanupCandidate(init);
    }
    auto engine = fx.engine();
    CancellationToken token;
    const CleanupSummary summary = engine->execute({{candidate}, {candidate}, 0}, token, {});
    const CandidateResult &result = summary.results[0];
    const std::string path = candidate.url->path();
    QCOMPARE(exists(path), !moves);
    if (moves) {
        QCOMPARE(result.outcome, CandidateOutcome::movedToTrash);
    } else {
        QCOMPARE(result.outcome, CandidateOutcome::skipped);
        QCOMPARE(result.message, LocalizedMessage::key(*l10nKeyFromRawValue(message)));
    }
}

// Where the user's process list cannot be read, any process may hold any item: each kind the
// engine asks about is shown in use at the scan and, scanned while the list could be read,
// kept as in use just before the move. The same row moves once the list reads again.
void TestCleanerServiceExecute::unreadableProcessListKeepsEverything_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("message");
    const QString projectInUse = rawValue(L10nKey::cleanupProjectArtifactInUse);
    const QString inUse = rawValue(L10nKey::candidateInUse);
    // Items are relative to the fixture folder and not to home, because the temporary file lies in
    // scratch, beside home.
    QTest::newRow("project artefact") << "home/Documents/web/node_modules" << projectInUse;
    QTest::newRow("cache") << "home/.npm/_cacache" << inUse;
    QTest::newRow("temporary file") << "scratch/old.log" << inUse;
    QTest::newRow("large file") << "home/Downloads/big.bin" << inUse;
}

// Goes through three states with one engine: list unreadable at the scan, readable at the scan but
// unreadable at the clean, and readable at both. Unlike the tests above, the candidates come from
// a real scan, so the files must be ones that the scan proposes.
void TestCleanerServiceExecute::unreadableProcessListKeepsEverything()
{
    QFETCH(QString, item);
    QFETCH(QString, message);
    FixtureDir dir;
    const std::string home = dir.makeDir("home");
    const std::string scratch = dir.makeDir("scratch");
    dir.writeFile("home/Documents/web/package.json", "{\"name\": \"web\"}");
    dir.writeSizedFile("home/Documents/web/node_modules/dep/index.js", 1'200'000);
    dir.writeSizedFile("home/.npm/_cacache/content/a", 2'000'000);
    dir.writeFile("scratch/old.log", "x");
    const std::string large = dir.writeFile("home/Downloads/big.bin", "x");
    // Extends the one-byte file to a length of 12,000,000 bytes without writing that much data.
    QCOMPARE(::truncate(large.c_str(), 12'000'000), 0);

    FakeProcessTable table;
    table.add(7, {"bash"});
    const std::set<std::string> noOutputs;
    CleanerService::Options options = fixtureEngineOptions(home, nullptr, noOutputs);
    options.temporaryDirectoryURLs = std::vector<FileURL>{FileURL::fromPath(scratch)};
    options.startupVolumeURL = FileURL::fromPath(home);
    // A boot an hour ahead makes every file in the temporary folder older than it.
    options.bootDateProvider = [] { return double(QDateTime::currentSecsSinceEpoch()) - kReferenceDateOffset + 3600; };
    // The table is captured by reference and read anew on each call, so changing userListing
    // between steps changes what the same engine sees. The table is declared before the engine and
    // so outlives it.
    options.activeProjectBuildActivity = [&table] { return ProjectBuildProcessService::activeOutputs(table); };
    CleanerService engine(std::move(options));

    const std::string path = dir / item.toStdString();
    // Runs a full scan on each call and returns the target whose path equals the item's exactly,
    // along with its row. If none matches, qFatal ends the process, so callers can use the pair
    // without checking it.
    const auto scanned = [&]() -> std::pair<CleanupCandidate, CleanupTarget> {
        CancellationToken token;
        for (const CleanupCandidate &candidate : engine.scanUnified(token, {}).candidates) {
            for (const CleanupTarget &target : candidate.targets) {
                if (target.url.path() == path)
                    return {candidate, target};
            }
        }
        qFatal("nothing proposed at %s", path.c_str());
    };
    // Takes the row by value, so selecting it here leaves the caller's copy as scanned and the
    // same row can be cleaned twice.
    const auto clean = [&](CleanupCandidate candidate) {
        candidate.isSelected = true;
        CancellationToken token;
        return engine.execute({{candidate}, {candidate}, 0}, token, {}).results.front();
    };
    // An optional without a value stands for a list that could not be read, which is not the same
    // as a list with no processes. Assigning it to userListing puts the table in that state;
    // reset() takes it out again.
    const auto unreadable = std::optional<std::vector<int32_t>>();
    const LocalizedMessage expected = LocalizedMessage::key(*l10nKeyFromRawValue(message));

    table.userListing = unreadable;
    const auto [heldRow, heldTarget] = scanned();
    QCOMPARE(heldTarget.protectionReason, std::optional(expected));
    QVERIFY(!heldRow.isEligible());
    QVERIFY(!heldRow.isSelected);

    // The row is scanned while the list is readable, so it carries no protection of its own. The
    // skip that follows can then only come from the check made during the clean.
    table.userListing.reset();
    const CleanupCandidate row = scanned().first;
    QVERIFY(row.isEligible());
    table.userListing = unreadable;
    const CandidateResult kept = clean(row);
    QCOMPARE(kept.outcome, CandidateOutcome::skipped);
    QCOMPARE(kept.message, expected);
    QVERIFY(exists(path));

    table.userListing.reset();
    // Cleans the very row that was just refused. That it now moves shows the refusal left the item
    // as it was and that the row needs no new scan.
    QCOMPARE(clean(row).outcome, CandidateOutcome::movedToTrash);
    QVERIFY(!exists(path));
}

// Two rows end before any file is checked. One without targets or URL fails for lack of a path; a
// protected one is skipped. The target and its row carry different reasons on purpose, and the
// result shows the row's. Its size is reported as 0 although the target says 10.
void TestCleanerServiceExecute::candidatesWithoutWork()
{
    CleanFixture fx;
    fx.dir.writeFile("home/Documents/p/out", "x");
    const CleanupCandidate empty = fx.project("empty", {});
    CleanupTarget guarded = fx.target("Documents/p/out");
    guarded.protectionReason = LocalizedMessage::key(L10nKey::cleanupNoTrashPermission);
    CleanupCandidate protectedRow = fx.project("guarded", {guarded});
    protectedRow.protectionReason = LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse);
    auto engine = fx.engine();
    CancellationToken token;
    const CleanupSummary summary = engine->execute({{empty, protectedRow}, {empty, protectedRow}, 0}, token, {});
    QCOMPARE(summary.results[0].outcome, CandidateOutcome::failed);
    QCOMPARE(summary.results[0].message, LocalizedMessage::failure(LocalizedMessage::key(L10nKey::cleanupMissingFilePath)));
    QCOMPARE(summary.results[1].outcome, CandidateOutcome::skipped);
    QCOMPARE(summary.results[1].message, LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse));
    QCOMPARE(summary.results[1].byteSize, std::optional<int64_t>(0));
    QVERIFY(exists(fx.home + "/Documents/p/out"));
    QVERIFY(fx.projectChecks.empty());
}

// The running identifier is com.example.app and the cache folder is named com.Example.App, so the
// match must ignore case. The skip has to happen before either routine hook runs, which the
// checked flag records.
void TestCleanerServiceExecute::runningOwnerSkipsCacheBeforeAnyCheck()
{
    CleanFixture fx;
    fx.dir.writeFile("home/Library/Caches/com.example.app/blob", "x");
    bool checked = false;
    fx.providers.recheckRoutineIdentity = [&](CleanerService &, const CleanupCandidate &, const FileURL &) { checked = true; };
    fx.providers.validateRoutineMeasurement = [&](CleanerService &, const CleanupCandidate &, const FileURL &, CancellationToken &) {
        checked = true;
    };
    fx.running = {u"com.example.app"_qs};
    CleanupCandidate::Init init;
    init.provider = CleanupProvider::deepCleanup;
    init.category = CleanupCategory::routine;
    init.displayName = u"cache"_qs;
    init.source = LocalizedMessage::key(L10nKey::sourceAppCache);
    init.deepCleanupKind = DeepCleanupKind::applicationCache;
    init.url = FileURL::fromPath(fx.home + "/Library/Caches/com.Example.App");
    init.byteSize = 42;
    const CleanupCandidate cache(init);
    auto engine = fx.engine();
    CancellationToken token;
    const CleanupSummary summary = engine->execute({{cache}, {cache}, 0}, token, {});
    QCOMPARE(summary.results[0].outcome, CandidateOutcome::skipped);
    QCOMPARE(summary.results[0].message, LocalizedMessage::key(L10nKey::cleanupAppCacheRunning));
    QCOMPARE(summary.results[0].byteSize, std::optional<int64_t>(42));
    QVERIFY(!checked);
    // The row was passed in as selected, yet a row skipped for its running owner is not counted as
    // selected. Its 42 bytes are still shown in the result.
    QCOMPARE(summary.selectedCount, 0);
}

// The plan lists the unselected row first, but the results start with the selected one, so results
// must not be matched to the plan by index.
void TestCleanerServiceExecute::summaryCategoriesAndHistory()
{
    CleanFixture fx;
    fx.dir.writeFile("home/Documents/p/out", "x");
    const CleanupCandidate moved = fx.project("p", {fx.target("Documents/p/out", 8)});
    CleanupCandidate::Init init;
    init.provider = CleanupProvider::deepCleanup;
    init.category = CleanupCategory::routine;
    init.displayName = u"cache"_qs;
    init.byteSize = 99;
    init.displayNameMessage = LocalizedMessage::raw(u"Cache"_qs);
    const CleanupCandidate notSelected(init);
    auto engine = fx.engine();
    CancellationToken token;
    Events events;
    const CleanupSummary summary = engine->execute({{moved}, {notSelected, moved}, 0}, token, events.sink());

    QCOMPARE(events.kinds(), (std::vector{CleanupEvent::Kind::phase, CleanupEvent::Kind::candidateStarted,
                                          CleanupEvent::Kind::candidateCompleted, CleanupEvent::Kind::finished}));
    // The finished event carries the same summary that execute returns, so a listener and the
    // caller see equal data.
    QCOMPARE(std::get<CleanupSummary>(events.list.back().payload), summary);
    QCOMPARE(summary.scannedCount, 2);
    QCOMPARE(summary.selectedCount, 1);
    QCOMPARE(summary.beforeAvailableBytes, std::optional<int64_t>(5000));
    QCOMPARE(summary.results[0].outcome, CandidateOutcome::movedToTrash);
    const CandidateResult &skipped = summary.results[1];
    QCOMPARE(skipped.outcome, CandidateOutcome::skipped);
    QCOMPARE(skipped.message, LocalizedMessage::key(L10nKey::cleanupNothingSelected));
    QCOMPARE(skipped.byteSize, std::optional<int64_t>(99));
    // The row was given a display name message, but the result for an unselected row does not
    // carry it over.
    QVERIFY(!skipped.displayNameMessage);

    QCOMPARE(summary.categories.size(), size_t(2)); // no analysis category: nothing of it in the plan
    QCOMPARE(summary.categories[0].category, CleanupCategory::routine);
    QCOMPARE(summary.categories[0].skippedCount, 1);
    QCOMPARE(summary.categories[0].selectedCount, 0);
    QCOMPARE(summary.categories[1].category, CleanupCategory::developer);
    QCOMPARE(summary.categories[1].movedToTrashCount, 1);
    QCOMPARE(summary.categories[1].affectedBytes, 8);

    const std::vector<CleanupHistoryEntry> history = engine->loadHistory();
    QCOMPARE(history.size(), size_t(1));
    // History has its own category order, developer before routine here, the reverse of the
    // summary's.
    QCOMPARE(history[0].categories, (std::vector{CleanupCategory::developer, CleanupCategory::routine}));
    // The row left out is counted, not kept.
    QCOMPARE(history[0].summary.results, std::vector<CandidateResult>{summary.results[0]});
    QCOMPARE(history[0].unselectedCount, 1);
}

// The index selects a case in the switch of the test below, so the two must be changed together.
// The last column holds a key name when the expected kind is key, and otherwise the message text,
// such as the path for a missing item.
void TestCleanerServiceExecute::errorMessages_data()
{
    QTest::addColumn<int>("caseIndex");
    QTest::addColumn<int>("expectedKind");
    QTest::addColumn<QString>("expectedKeyOrText");
    QTest::newRow("missing path") << 0 << int(LocalizedMessage::Kind::candidateMissing) << "/a/b";
    QTest::newRow("unknown") << 1 << int(LocalizedMessage::Kind::key) << "cleanup.unknownError";
    QTest::newRow("in use") << 2 << int(LocalizedMessage::Kind::key) << "cleanup.projectArtifactInUse";
    QTest::newRow("EACCES") << 3 << int(LocalizedMessage::Kind::key) << "cleanup.trashPermissionRetry";
    QTest::newRow("file domain, underlying EPERM") << 4 << int(LocalizedMessage::Kind::key) << "cleanup.trashPermissionRetry";
    QTest::newRow("description says Access") << 5 << int(LocalizedMessage::Kind::key) << "cleanup.trashPermissionRetry";
    QTest::newRow("other system error") << 6 << int(LocalizedMessage::Kind::systemError) << "No space left on device";
}

void TestCleanerServiceExecute::errorMessages()
{
    QFETCH(int, caseIndex);
    QFETCH(int, expectedKind);
    QFETCH(QString, expectedKeyOrText);
    LocalizedMessage message;
    switch (caseIndex) {
    case 0: message = CleanupErrorMessage::message(CleanerError::missingPath("/a/b")); break;
    case 1: message = CleanupErrorMessage::message(CleanerError::unknown()); break;
    case 2: message = CleanupErrorMessage::message(CleanerError::projectArtifactInUse()); break;
    case 3: message = CleanupErrorMessage::message(CleanupSystemError::posix(EACCES)); break;
    // The outer error says nothing of permissions, neither by being a POSIX error nor in its
    // description. The permission message has to come from the EPERM in the underlying error, so
    // the mapping must look inside.
    case 4: {
        CleanupSystemError error;
        error.domain = CleanupSystemError::Domain::file;
        error.code = 4;
        error.localizedDescription = u"The item could not be moved"_qs;
        error.underlying = std::make_shared<CleanupSystemError>(CleanupSystemError::posix(EPERM, u"x"_qs));
        message = CleanupErrorMessage::message(error);
        break;
    }
    // EIO is not a permission code, so here the description alone decides. It is written in
    // capitals to show that the search for the word ignores case.
    case 5: message = CleanupErrorMessage::message(CleanupSystemError::posix(EIO, u"No ACCESS to the volume"_qs)); break;
    default: message = CleanupErrorMessage::message(CleanupSystemError::posix(ENOSPC, u"No space left on device"_qs)); break;
    }
    QCOMPARE(int(message.kind()), expectedKind);
    if (message.kind() == LocalizedMessage::Kind::key)
        QCOMPARE(rawValue(*message.l10nKey()), expectedKeyOrText);
    else
        QCOMPARE(message.text(), expectedKeyOrText);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source file and its generated code needs the
// full definition.
QTEST_GUILESS_MAIN(TestCleanerServiceExecute)
#include "tst_CleanerServiceExecute.moc"
