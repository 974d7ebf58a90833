/*
 * Checks that what a scan found is examined again before it is cleaned, and stays in place when it
 * has changed or its owner has started. The tests lay out files, make an engine, scan, and only
 * then alter the disk or the fixture's state, since the scan result must describe the earlier
 * situation. From there they take one of two ways: recheck() asks for the verdict on a single
 * target, while a plan given to execute() shows the outcome per candidate and what remains on
 * disk. Changes to the fixture made after the engine exists must still reach it.
 */
#include "DeepCleanupFixture.h"

#include "Services/DeepCleanup/RoutineScanner.h"
#include "Services/Engine/CleanerError.h"
#include "support/FileProbes.h"
#include "support/RunningProgram.h"

#include <QTest>

#include <fstream>

#include <sys/socket.h>
#include <sys/un.h>

using Fixture = DeepCleanupFixture;

namespace {

// Gives the kind of error with which the engine refuses one target, or nothing when the target
// passes. Exceptions other than CleanerError are not caught, so they fail the test instead of
// looking like a verdict.
std::optional<CleanerError::Kind> recheck(CleanerService &engine, const CleanupCandidate &candidate, size_t target = 0)
{
    // After narrowing, the chosen target is the only one, which is why the next line reads index 0
    // whatever target was asked for.
    const CleanupCandidate narrowed = candidate.using_(candidate.targets.at(target));
    const FileURL url = narrowed.targets[0].url.standardized();
    CancellationToken token;
    try {
        engine.validate(narrowed, url, token);
    } catch (const CleanerError &error) {
        return error.kind();
    }
    return std::nullopt;
}

// The reference points into the scan, so the scan has to outlive it. Callers copy the candidate;
// with a temporary scan the copy is made before the temporary ends.
const CleanupCandidate &candidateAt(const Fixture::Scan &scan, const std::string &path)
{
    const CleanupCandidate *found = Fixture::find(scan, path);
    // QVERIFY cannot be used here, since it leaves with a plain return and this function must
    // return a reference. Without a candidate the whole program ends.
    if (!found)
        qFatal("no candidate at %s", path.c_str());
    return *found;
}

// Builds a plan in which the given candidates are all selected, so both lists are equal. The loop
// works on copies, and the caller's candidates keep their own selection state.
CleanupPlan planOf(const std::vector<CleanupCandidate> &candidates)
{
    CleanupPlan plan;
    for (CleanupCandidate candidate : candidates) {
        candidate.isSelected = true;
        plan.selectedCandidates.push_back(candidate);
    }
    plan.allCandidates = plan.selectedCandidates;
    return plan;
}

} // namespace

class TestRoutineRecheck : public QObject
{
    Q_OBJECT

private slots:
    // What may change between scan and clean, and what the folder re-check then says.
    void cacheFolderChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("expected"); // -1: passes
        QTest::newRow("untouched") << u"none"_qs << -1;
        // A new modification time alone does not count as a change for a cache folder.
        QTest::newRow("files only touched") << u"touch"_qs << -1;
        QTest::newRow("a new file") << u"write"_qs << int(CleanerError::Kind::candidateChanged);
        // A socket or a database makes the folder refuse to be measured, so these two rows expect
        // unreadableDirectory and not the candidateChanged of an ordinary new file.
        QTest::newRow("a socket appeared") << u"socket"_qs << int(CleanerError::Kind::unreadableDirectory);
        QTest::newRow("a database appeared") << u"database"_qs << int(CleanerError::Kind::unreadableDirectory);
        QTest::newRow("replaced by a copy") << u"replace"_qs << int(CleanerError::Kind::candidateChanged);
        QTest::newRow("became a file") << u"file"_qs << int(CleanerError::Kind::candidateChanged);
        QTest::newRow("reached through a link") << u"link"_qs << int(CleanerError::Kind::invalidPath);
    }
    void cacheFolderChanges()
    {
        QFETCH(QString, change);
        QFETCH(int, expected);
        Fixture f;
        const std::string root = f.home + "/Library/Caches/Homebrew";
        const std::string blob = f.dir.writeSizedFile("home/Library/Caches/Homebrew/api/blob", 1'100'000);
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate candidate = candidateAt(scan, root);

        if (change == u"touch") {
            setModified(blob, 100);
        } else if (change == u"write") {
            f.dir.writeFile("home/Library/Caches/Homebrew/new", "n");
        } else if (change == u"socket") {
            const std::string item = root + "/s";
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, item.c_str());
            // Binding creates the socket file, and closing the handle afterwards leaves it in the
            // folder. The path has to fit into sun_path together with its ending zero.
            QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
            ::close(fd);
        } else if (change == u"database") {
            // An empty file adds no content, so it is the name that marks it as a database.
            f.dir.writeFile("home/Library/Caches/Homebrew/api.sqlite", "");
        } else if (change == u"replace") {
            // The original is moved aside instead of deleted. While it exists its inode stays
            // taken, so the copy is certain to have another identity although its content is the
            // same.
            std::filesystem::rename(root, f.home + "/Library/Caches/old");
            std::filesystem::copy(f.home + "/Library/Caches/old", root, std::filesystem::copy_options::recursive);
        } else if (change == u"file") {
            std::filesystem::remove_all(root);
            f.dir.writeFile("home/Library/Caches/Homebrew", "x");
        } else if (change == u"link") {
            // The folder itself is untouched and keeps its identity, but its path now leads
            // through a link, and that alone makes it invalid.
            std::filesystem::rename(f.home + "/Library/Caches", f.home + "/Library/Elsewhere");
            f.dir.makeSymlink("home/Library/Caches", f.home + "/Library/Elsewhere");
        }
        const auto failure = recheck(*engine, candidate);
        if (expected < 0)
            QVERIFY(!failure);
        else
            QCOMPARE(int(failure.value_or(CleanerError::Kind::unknown)), expected);
    }

    // Reaches the step behind the identity check. The "became a file" row above ends with
    // candidateChanged because the identity differs; here the recorded identity is made to fit,
    // and the measurement has to refuse the file.
    void folderThatBecameAFileIsUnreadable()
    {
        Fixture f;
        const std::string root = f.home + "/Library/Caches/Homebrew";
        f.dir.writeSizedFile("home/Library/Caches/Homebrew/blob", 1'100'000);
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        CleanupCandidate candidate = candidateAt(scan, root);
        std::filesystem::remove_all(root);
        f.dir.writeFile("home/Library/Caches/Homebrew", "x");
        // Same identity as recorded, so only the measurement can tell.
        candidate.targets[0].fileIdentity = identityOf(root);
        QCOMPARE(recheck(*engine, candidate), std::optional(CleanerError::Kind::unreadableDirectory));
    }

    // A missing identity counts as a change, not as a check that can be left out. The folder on
    // disk is not touched here.
    void candidateWithoutIdentityIsChanged()
    {
        Fixture f;
        const std::string root = f.home + "/Library/Caches/Homebrew";
        f.dir.writeSizedFile("home/Library/Caches/Homebrew/blob", 1'100'000);
        auto engine = f.engine();
        CleanupCandidate candidate = candidateAt(f.scan(*engine), root);
        candidate.targets[0].fileIdentity.reset();
        QCOMPARE(recheck(*engine, candidate), std::optional(CleanerError::Kind::candidateChanged));
    }

    void temporaryFileChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("expected");
        QTest::newRow("unchanged") << u"none"_qs << -1;
        QTest::newRow("replaced, same name and size") << u"replace"_qs << int(CleanerError::Kind::candidateChanged);
        QTest::newRow("parent now a link") << u"link"_qs << int(CleanerError::Kind::invalidPath);
        QTest::newRow("grown") << u"grow"_qs << int(CleanerError::Kind::candidateChanged);
    }
    void temporaryFileChanges()
    {
        QFETCH(QString, change);
        QFETCH(int, expected);
        Fixture f;
        // A boot time one hour ahead makes the file written next older than the boot, which is
        // what lets the scan offer it as a temporary file.
        f.bootDate = nowReference() + 3600;
        const std::string file = f.dir.writeFile("scratch/sub/old.log", "0123456789");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        // The candidate is the scratch folder and the files in it are its targets. With a single
        // file, the default index 0 of recheck() is old.log.
        const CleanupCandidate candidate = candidateAt(scan, f.scratch);
        if (change == u"replace") {
            std::filesystem::remove(file);
            // Both texts have ten characters, so the size does not give the replacement away.
            f.dir.writeFile("scratch/sub/old.log", "9876543210");
        } else if (change == u"link") {
            std::filesystem::rename(f.scratch + "/sub", f.scratch + "/moved");
            // The link leads to the very same file, so its identity and size still fit and only
            // the path can be refused.
            f.dir.makeSymlink("scratch/sub", f.scratch + "/moved");
        } else if (change == u"grow") {
            f.dir.writeSizedFile("scratch/sub/old.log", 100'000);
        }
        const auto failure = recheck(*engine, candidate);
        if (expected < 0)
            QVERIFY(!failure);
        else
            QCOMPARE(int(failure.value_or(CleanerError::Kind::unknown)), expected);
    }

    // The identity is correct and the file is unchanged, so the refusal rests on its place alone:
    // it lies in the home and not below a temporary root. The candidate is put together by hand to
    // get such a target into it.
    void temporaryTargetOutsideEveryRootIsInvalid()
    {
        Fixture f;
        auto engine = f.engine();
        const std::string file = f.dir.writeFile("home/not-temporary", "x");
        CleanupTarget target;
        target.url = FileURL::fromPath(file);
        target.fileIdentity = identityOf(file);
        CleanupCandidate candidate({.url = FileURL::fromPath(f.scratch), .source = LocalizedMessage::key(L10nKey::sourceTemporaryFiles),
                                    .deepCleanupKind = DeepCleanupKind::temporaryFiles, .targets = std::vector<CleanupTarget>{target}});
        QVERIFY_THROWS_EXCEPTION(CleanerError, DeepCleanupScanner::recheckRoutineIdentity(*engine, candidate.using_(target), target.url));
        // The macro above proves the type of the exception but does not hand it over, so the call
        // is repeated to read its kind.
        try {
            DeepCleanupScanner::recheckRoutineIdentity(*engine, candidate.using_(target), target.url);
        } catch (const CleanerError &error) {
            QCOMPARE(error.kind(), CleanerError::Kind::invalidPath);
        }
    }

    // The whole road: scan, confirm, clean. What moved is in the Trash and listed by the
    // desktop's own tools; what changed or whose owner now runs stays.
    void cleanMovesWhatIsUnchangedAndKeepsTheRest()
    {
        Fixture f;
        f.bootDate = nowReference() + 3600;
        const std::string npm = f.home + "/.npm/_cacache";
        f.dir.writeSizedFile("home/.npm/_cacache/content-v2/sha512/aa/bb/cc", 1'200'000);
        f.dir.writeSizedFile("home/Library/Caches/com.example.editor/blob", 10'100'000);
        // Gives the editor cache an installed owner, whose start after the scan is what later
        // keeps it.
        f.installApp(u"com.example.editor"_qs, "Editor.app");
        const std::string touched = f.dir.writeFile("scratch/touched", "t");
        const std::string old = f.dir.writeFile("scratch/old", "o");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        // The npm cache, the editor's cache and the scratch folder, which holds both temporary
        // files as its targets.
        QCOMPARE(scan.candidates.size(), size_t(3));

        f.running = {u"com.example.editor"_qs};     // started after the scan
        // Counted in seconds from the start of the test, the boot moves from 3600 to about 1800.
        // touched is then set to 1810, after the new boot, and stays; old is set to 1790, before
        // it, and may go. Both files get a new time after the scan, so what counts is the
        // comparison with the boot and not the change itself.
        f.bootDate = nowReference() + 1800;          // the machine restarted
        setModified(touched, f.bootDate + 10);       // changed since that boot
        setModified(old, f.bootDate - 10);           // still older than the new boot

        CancellationToken token;
        const CleanupSummary summary = engine->execute(planOf(scan.candidates), token, {});
        // Results are looked up by path, so the test does not depend on the order in which
        // candidates are cleaned.
        std::map<std::string, CandidateResult> byPath;
        for (const CandidateResult &result : summary.results)
            byPath[result.path.toStdString()] = result;

        QCOMPARE(byPath[npm].outcome, CandidateOutcome::movedToTrash);
        QVERIFY(!exists(npm));
        // The freedesktop.org Trash keeps an item in files and its origin in info under the same
        // name. Both are needed for desktop tools to list and restore it.
        QVERIFY(exists(f.home + "/.local/share/Trash/files/_cacache"));
        QVERIFY(exists(f.home + "/.local/share/Trash/info/_cacache.trashinfo"));

        const std::string app = f.home + "/Library/Caches/com.example.editor";
        QCOMPARE(byPath[app].outcome, CandidateOutcome::skipped);
        QCOMPARE(byPath[app].message, LocalizedMessage::key(L10nKey::cleanupAppCacheRunning));
        QVERIFY(exists(app));

        // The targets of one candidate are judged separately: one was moved and one was kept,
        // which makes the outcome partial.
        QCOMPARE(byPath[f.scratch].outcome, CandidateOutcome::partiallyCompleted);
        QVERIFY(exists(touched));
        QVERIFY(!exists(old));
    }

    // Owners that start after the scan keep their caches in place; an updater payload
    // rewritten since the scan stays too.
    void ownersStartedAfterTheScanAndChangedPayloads()
    {
        Fixture f;
        f.dir.writeSizedFile("home/.npm/_npx/1a2b/node_modules/pkg/index.js", 1'200'000);
        f.dir.writeSizedFile("home/Library/Caches/Firefox/Profiles/x/cache2/entries/AB12", 1'200'000);
        const std::string payload = f.dir.writeSizedFile("home/Library/Caches/com.example.app.ShipIt/update.abc123/update.zip", 1'200'000);
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        // The plan must hold all of the caches, otherwise the checks below would pass on files
        // that were never up for cleaning.
        QCOMPARE(scan.candidates.size(), size_t(3));

        f.npxRunning = true;
        f.running = {u"org.mozilla.firefox"_qs};
        {
            // The inner block closes the stream, so the added text is on disk before the clean
            // starts. The file grows from 1,200,000 to 1,200,004 bytes; with 4096-byte blocks both
            // fit into 293 blocks, so the allocated size may stay the same and the change must be
            // noticed otherwise.
            std::ofstream append(payload, std::ios::app);
            append << "more";
        }
        CancellationToken token;
        const CleanupSummary summary = engine->execute(planOf(scan.candidates), token, {});
        std::map<std::string, CandidateResult> byPath;
        for (const CandidateResult &result : summary.results)
            byPath[result.path.toStdString()] = result;
        QCOMPARE(byPath[f.home + "/.npm/_npx"].message, LocalizedMessage::key(L10nKey::cleanupNpxRunning));
        QCOMPARE(byPath[f.home + "/Library/Caches/Firefox"].message, LocalizedMessage::key(L10nKey::cleanupAppCacheRunning));
        // Changed content is reported as failed, whereas a running owner gives a message that
        // names the reason.
        QCOMPARE(byPath[f.home + "/Library/Caches/com.example.app.ShipIt"].outcome, CandidateOutcome::failed);
        QVERIFY(exists(f.home + "/.npm/_npx"));
        QVERIFY(exists(f.home + "/Library/Caches/Firefox"));
        QVERIFY(exists(payload));
    }

    // Settings written into a cache folder after the scan keep it at clean time, though the
    // rest of the folder is unchanged.
    void settingsWrittenAfterTheScanKeepTheFolder()
    {
        Fixture f;
        const std::string root = f.home + "/.ccache";
        f.dir.writeSizedFile("home/.ccache/0/1/blobR", 1'200'000);
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate candidate = candidateAt(scan, root);
        // The scan offered the folder before the settings existed, so the refusal below is due to
        // the rename alone.
        QCOMPARE(candidate.risk, RiskLevel::review);
        // The same allocated and logical size as the scan saw: only the name tells.
        std::filesystem::rename(root + "/0/1/blobR", root + "/ccache.conf");
        // Asking first for the verdict changes nothing on disk, so execute() afterwards meets the
        // same state and shows how candidateChanged ends up as a failed outcome.
        QCOMPARE(int(recheck(*engine, candidate).value_or(CleanerError::Kind::unknown)), int(CleanerError::Kind::candidateChanged));
        CancellationToken token;
        const CleanupSummary summary = engine->execute(planOf({candidate}), token, {});
        QCOMPARE(summary.results.front().outcome, CandidateOutcome::failed);
        QVERIFY(exists(root + "/ccache.conf"));
    }

    // A browser started between scan and clean keeps its cache: the clean asks the machine's
    // programs again.
    void browserStartedAfterTheScanKeepsItsCache()
    {
        Fixture f;
        // The running programs are to be taken from the machine here, since the test starts a real
        // process instead of filling in f.running.
        f.systemProcesses = true;
        const std::string root = f.home + "/.cache/mozilla/firefox";
        f.dir.writeSizedFile("home/.cache/mozilla/firefox/x1.default/cache2/entries/AB12", 1'200'000);
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate candidate = candidateAt(scan, root);
        QCOMPARE(candidate.risk, RiskLevel::review);
        // Started only after the scan, and held by the test until after execute(), because the
        // program has to be running while the clean asks for it.
        RunningProgram firefox(f.dir / "bin/firefox", "firefox");
        QVERIFY(firefox.started());
        CancellationToken token;
        const CleanupSummary summary = engine->execute(planOf({candidate}), token, {});
        QCOMPARE(summary.results.front().outcome, CandidateOutcome::skipped);
        QCOMPARE(summary.results.front().message, LocalizedMessage::key(L10nKey::cleanupAppCacheRunning));
        QVERIFY(exists(root + "/x1.default/cache2/entries/AB12"));
    }

    // A row's checks come from the row that made it: a candidate whose text reads otherwise
    // (a renamed text) is kept all the same.
    void checksFollowTheRowNotItsText_data()
    {
        QTest::addColumn<QString>("folder"); // under home: the candidate
        QTest::addColumn<QString>("message"); // why it stays, once its keeper runs
        // Holds the raw text of the localization key, which shows exactly which check kept the
        // candidate.
        QTest::newRow("package runner cache") << ".npm/_npx" << "cleanup.npxRunning";
        QTest::newRow("Application Support cache") << "Library/Application Support/com.example.chat/Cache"
                                                   << "cleanup.appCacheRunning";
        QTest::newRow("build products") << "Library/Developer/Xcode/DerivedData" << "cleanup.projectArtifactInUse";
    }
    void checksFollowTheRowNotItsText()
    {
        QFETCH(QString, folder);
        QFETCH(QString, message);
        Fixture f;
        const std::string path = f.home + "/" + folder.toStdString();
        // The subfolder a is needed by the build products row, where it stands for the output of a
        // running build.
        f.dir.writeSizedFile("home/" + folder.toStdString() + "/a/blob", 10'100'000);
        f.installApp(u"com.example.chat"_qs, "Chat.app");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *found = Fixture::find(scan, path);
        QVERIFY(found);
        CleanupCandidate candidate = *found;
        // Only the shown text changes. The rest of the candidate is as the scan made it, and the
        // checks have to be chosen from that.
        candidate.source = LocalizedMessage::raw(u"Renamed"_qs);

        // All three keepers are active in every row. The expected message therefore proves that
        // the row's own check was chosen, and not merely that something stopped the clean.
        f.npxRunning = true;
        f.running = {u"com.example.chat"_qs};
        // The output lies inside the candidate and not at its top: a build that writes to
        // DerivedData/a keeps the whole DerivedData folder. The path is resolved first, so links
        // in the test's location do not spoil the comparison.
        f.buildActivity.outputPaths = {Paths::resolvedOrStandardized(path + "/a")};
        CancellationToken token;
        const CleanupSummary summary = engine->execute(planOf({candidate}), token, {});
        QCOMPARE(summary.results.front().outcome, CandidateOutcome::skipped);
        QCOMPARE(rawValue(*summary.results.front().message.l10nKey()), message);
        QVERIFY(exists(path + "/a/blob"));
    }

    // A row read back from its stored form has lost the kind that chooses its checks.
    void rowWithoutItsKindIsKept()
    {
        Fixture f;
        const std::string path = f.home + "/.npm/_npx";
        f.dir.writeSizedFile("home/.npm/_npx/a/blob", 10'100'000);
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *found = Fixture::find(scan, path);
        QVERIFY(found);
        // The round trip through JSON is what drops the kind. The files stay as they were, and the
        // test starts no owner, so nothing else gives a reason to keep the row.
        const std::optional<CleanupCandidate> stored = CleanupCandidate::fromJson(found->toJson());
        QVERIFY(stored);
        CancellationToken token;
        const CleanupSummary summary = engine->execute(planOf({*stored}), token, {});
        QCOMPARE(summary.results.front().outcome, CandidateOutcome::skipped);
        // Without a kind it is unknown which checks apply, so the row is skipped as changed
        // instead of being cleaned with fewer checks.
        QCOMPARE(rawValue(*summary.results.front().message.l10nKey()), u"cleanup.candidateChanged"_qs);
        QVERIFY(exists(path + "/a/blob"));
    }
};

QTEST_GUILESS_MAIN(TestRoutineRecheck)
#include "tst_RoutineRecheck.moc"
