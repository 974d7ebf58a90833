/*
 * Checks that cleaning looks at an item again instead of relying on what the scan saw. A test lays
 * out files, scans, keeps the candidate, changes the disk or the fixture's lists, and then cleans
 * with the now outdated candidate. The outcome tells which rule stopped it: a failure carries an
 * error with the item's path, while something in use is skipped. The forged cases leave the scan
 * out and build a candidate by hand, with true measurements of a place or size that space analysis
 * does not propose.
 */
#include "SpaceAnalysisFixture.h"

#include "Services/Engine/CleanerError.h"
#include "Services/Engine/CleanupErrorMessage.h"
#include "support/BindMounts.h"
#include "support/FileProbes.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>

#include <filesystem>
#include <functional>
#include <map>

namespace {

using Change = std::function<void(SpaceAnalysisFixture &)>;

// The items of the fixture: a large file in a standard folder, a marked disk image outside
// them, and an installer application in Downloads.
const std::string kFile = "Documents/old/holiday.mov";
const std::string kImage = "stuff/fetched.iso";
const std::string kApp = "Downloads/Tool.app";

// Lays out one item of each sort. The two large files have 12,000,000 logical bytes but a single
// written byte, and the bundle's payload has 1,200,000 bytes, so a scan of the untouched layout
// proposes the three of them.
void lay(SpaceAnalysisFixture &f)
{
    f.large(kFile);
    f.large(kImage);
    f.quarantine(kImage);
    f.installerApplication(kApp, 1'200'000);
}

// Renaming within the home keeps the inode, so the file at the new name is still the one that was
// scanned.
void rename(SpaceAnalysisFixture &f, const std::string &from, const std::string &to)
{
    std::filesystem::rename(f.path(from), f.path(to));
}

// The changes by name, each applied between scan and cleaning. The names are the keys that the
// rows of changeBetweenScanAndClean_data use, so the two must match letter for letter.
const std::map<QString, Change> &changes()
{
    static const std::map<QString, Change> table{
        {"unchanged", [](SpaceAnalysisFixture &) {}},
        {"moved away", [](SpaceAnalysisFixture &f) { rename(f, kFile, "Documents/holiday.mov"); }},
        {"replaced by another of the same size", [](SpaceAnalysisFixture &f) {
             // The old file is moved aside and not deleted: while it exists, the new file cannot
             // be given the same inode number, so the two differ in identity although path and
             // size agree.
             rename(f, kFile, "Documents/old/previous.mov");
             f.large(kFile);
         }},
        {"grew by one byte", [](SpaceAnalysisFixture &f) {
             // From 12,000,000 to 12,000,001 bytes. The last block is part of a hole, so the
             // growth shows in the logical size and not in the blocks.
             std::filesystem::resize_file(f.path(kFile), std::filesystem::file_size(f.path(kFile)) + 1);
         }},
        {"shrank by one byte", [](SpaceAnalysisFixture &f) {
             std::filesystem::resize_file(f.path(kFile), std::filesystem::file_size(f.path(kFile)) - 1);
         }},
        {"blocks allocated since", [](SpaceAnalysisFixture &f) {
             // Same logical size, more blocks: written into the hole.
             FILE *file = std::fopen(f.path(kFile).c_str(), "r+");
             // Mode "r+" keeps the content and length. Only the first byte was ever written, so
             // offset 6,000,000 lies in the hole, and four bytes there allocate space while the
             // file stays 12,000,000 bytes long.
             std::fseek(file, 6'000'000, SEEK_SET);
             std::fputs("data", file);
             std::fclose(file);
         }},
        {"a folder on the way is now a link", [](SpaceAnalysisFixture &f) {
             // The link's relative target is resolved beside it, so the old path still leads to
             // the very same file, with the same inode and size. Just a check of the folders on
             // the way can tell the difference.
             rename(f, "Documents/old", "Documents/old-real");
             std::filesystem::create_directory_symlink("old-real", f.path("Documents/old"));
         }},
        {"the item is now a link", [](SpaceAnalysisFixture &f) {
             // Following the link would find the scanned file unchanged, so the item itself has to
             // be examined without following it.
             rename(f, kFile, "Documents/old/real.mov");
             std::filesystem::create_symlink("real.mov", f.path(kFile));
         }},
        {"a project was made around it", [](SpaceAnalysisFixture &f) { f.dir.writeFile("home/Documents/old/Cargo.toml", "[package]"); }},
        {"a build started using it", [](SpaceAnalysisFixture &f) { f.use(kFile); }},
        {"a build started using its folder", [](SpaceAnalysisFixture &f) { f.use("Documents/old"); }},
        {"download mark removed", [](SpaceAnalysisFixture &f) { f.unquarantine(kImage); }},
        {"application grew by a file", [](SpaceAnalysisFixture &f) { f.dir.writeFile("home/" + kApp + "/Contents/extra", "x"); }},
        {"application cannot be listed", [](SpaceAnalysisFixture &f) { f.files->unlistable.insert(f.path(kApp + "/Contents/MacOS")); }},
        {"application lost its download mark", [](SpaceAnalysisFixture &f) { f.unquarantine(kApp); }},
        {"application replaced by a copy", [](SpaceAnalysisFixture &f) {
             // The copy has the same content and is marked again, so it is still an installer
             // application; what differs is that the bundle is another folder than the one
             // scanned.
             rename(f, kApp, "Downloads/Old.app");
             std::filesystem::copy(f.path("Downloads/Old.app"), f.path(kApp), std::filesystem::copy_options::recursive);
             f.quarantine(kApp);
         }},
    };
    return table;
}

} // namespace

class TestSpaceAnalysisRecheck : public QObject
{
    Q_OBJECT

private slots:
    void changeBetweenScanAndClean_data();
    void changeBetweenScanAndClean();
    void runningApplicationIsKeptAtCleanTime();
    void itemNowReachedThroughAMountStays();
    void updaterPayloadGoesOnlyWhileItsChecksumHolds_data();
    void updaterPayloadGoesOnlyWhileItsChecksumHolds();
    void forgedCandidatesAreRefused_data();
    void forgedCandidatesAreRefused();
};

void TestSpaceAnalysisRecheck::changeBetweenScanAndClean_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("error"); // a CleanerError::Kind, or -1 when the item may go

    using K = CleanerError::Kind;
    // The row's name joins item and change, which keeps the three "unchanged" rows apart.
    const auto row = [](const char *change, const std::string &item, int error) {
        QTest::addRow("%s: %s", item.c_str(), change) << QString::fromUtf8(change) << QString::fromStdString(item) << error;
    };
    row("unchanged", kFile, -1);
    row("unchanged", kImage, -1);
    row("unchanged", kApp, -1);
    // The errors fall into groups: a missing item, a changed measurement or identity, a path that
    // is no longer acceptable, an output in use, and a bundle that cannot be measured again.
    row("moved away", kFile, int(K::missingPath));
    row("replaced by another of the same size", kFile, int(K::candidateChanged));
    row("grew by one byte", kFile, int(K::candidateChanged));
    row("shrank by one byte", kFile, int(K::candidateChanged));
    row("blocks allocated since", kFile, int(K::candidateChanged));
    row("a folder on the way is now a link", kFile, int(K::invalidPath));
    row("the item is now a link", kFile, int(K::invalidPath));
    row("a project was made around it", kFile, int(K::invalidPath));
    row("a build started using it", kFile, int(K::projectArtifactInUse));
    row("a build started using its folder", kFile, int(K::projectArtifactInUse));
    // Outside the standard folders a disk image is proposed for its download mark, so without the
    // mark it no longer qualifies.
    row("download mark removed", kImage, int(K::candidateChanged));
    row("application grew by a file", kApp, int(K::candidateChanged));
    row("application cannot be listed", kApp, int(K::unreadableDirectory));
    // No longer an installer, it is an application bundle, which space analysis protects.
    row("application lost its download mark", kApp, int(K::invalidPath));
    row("application replaced by a copy", kApp, int(K::candidateChanged));
}

void TestSpaceAnalysisRecheck::changeBetweenScanAndClean()
{
    QFETCH(QString, change);
    QFETCH(QString, item);
    QFETCH(int, error);

    SpaceAnalysisFixture f;
    QVERIFY(isNeutralFixturePath(f.home));
    lay(f);
    const std::string target = f.path(item.toStdString());
    std::optional<CleanupCandidate> candidate;
    // Picks the item by its full path, since the layout yields other proposals as well.
    for (const CleanupCandidate &c : f.scan()) {
        if (c.url->path() == target)
            candidate = c;
    }
    QVERIFY2(candidate, "the scan proposes the item");

    // Looking up with at() throws on a name that is not in the table, so a misspelt row cannot
    // pass as an unchanged item.
    changes().at(change)(f);
    const CandidateResult result = f.clean(*candidate);

    if (error < 0) {
        QCOMPARE(result.outcome, CandidateOutcome::movedToTrash);
        QVERIFY(!exists(target));
        // The fixture's Trash starts out empty, so the item keeps its own name there.
        QVERIFY(exists(f.trashFiles() + "/" + candidate->url->lastPathComponent()));
        return;
    }
    const auto kind = CleanerError::Kind(error);
    // An output in use is held back and not treated as an error: the candidate is skipped, with a
    // message that carries no path.
    if (kind == CleanerError::Kind::projectArtifactInUse) {
        QCOMPARE(result.outcome, CandidateOutcome::skipped);
        QCOMPARE(result.message, LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse));
    } else {
        // The error is rebuilt with the target's path, so the comparison covers the path in the
        // message as well as the kind.
        const CleanerError expected = kind == CleanerError::Kind::invalidPath ? CleanerError::invalidPath(target)
            : kind == CleanerError::Kind::missingPath                         ? CleanerError::missingPath(target)
            : kind == CleanerError::Kind::unreadableDirectory                 ? CleanerError::unreadableDirectory(target)
                                                                              : CleanerError::candidateChanged(target);
        QCOMPARE(result.outcome, CandidateOutcome::failed);
        QCOMPARE(result.message, LocalizedMessage::failure(CleanupErrorMessage::message(expected)));
    }
    // Reached by the refused rows alone: whatever the reason, nothing may have gone to the Trash.
    QCOMPARE(entriesIn(f.trashFiles()), size_t(0));
}

void TestSpaceAnalysisRecheck::runningApplicationIsKeptAtCleanTime()
{
    SpaceAnalysisFixture f;
    lay(f);
    std::optional<CleanupCandidate> app;
    for (const CleanupCandidate &c : f.scan()) {
        if (c.spaceAnalysisKind == SpaceAnalysisCandidateKind::applicationBundle)
            app = c;
    }
    QVERIFY(app);
    // Added after the scan, so the candidate was proposed while the application was not running.
    // Cleaning has to ask for the running applications again.
    f.running.push_back({FileURL::fromPath(f.path(kApp)), QStringLiteral("org.example.tool")});
    const CandidateResult result = f.clean(*app);
    QCOMPARE(result.outcome, CandidateOutcome::skipped);
    QVERIFY(exists(f.path(kApp + "/Contents/MacOS/tool")));
}

// The same file, reached since the scan through a bind mount of its folder onto itself: the
// item is no longer on the home's mount, so it stays where it is.
void TestSpaceAnalysisRecheck::itemNowReachedThroughAMountStays()
{
    SpaceAnalysisFixture f;
    // Declared after the fixture and so destroyed before it, while the fixture's folder still
    // exists.
    BindMounts mounts(f.dir.path());
    lay(f);
    const std::string target = f.path(kFile);
    std::optional<CleanupCandidate> candidate;
    for (const CleanupCandidate &c : f.scan()) {
        if (c.url->path() == target)
            candidate = c;
    }
    QVERIFY(candidate);
    const std::string folder = f.path("Documents/old");
    // Mounted after the scan. Path, inode and size stay what they were, so the mount is the one
    // thing that can give the change away.
    BIND_OR_SKIP(mounts, folder, folder);
    const CandidateResult result = f.clean(*candidate);
    QCOMPARE(result.outcome, CandidateOutcome::failed);
    QCOMPARE(result.message, LocalizedMessage::failure(CleanupErrorMessage::message(CleanerError::invalidPath(target))));
    QVERIFY(exists(target));
    QCOMPARE(entriesIn(f.trashFiles()), size_t(0));
}

void TestSpaceAnalysisRecheck::updaterPayloadGoesOnlyWhileItsChecksumHolds_data()
{
    QTest::addColumn<bool>("rewriteDigest");
    QTest::newRow("still described") << false;
    QTest::newRow("described by another digest") << true;
}

void TestSpaceAnalysisRecheck::updaterPayloadGoesOnlyWhileItsChecksumHolds()
{
    QFETCH(bool, rewriteDigest);
    SpaceAnalysisFixture f;
    const std::string pending = "Library/Caches/org.example.tool-updater/pending";
    // A disk image in this folder counts as an updater payload when update-info.json beside it
    // names the file and gives its digest.
    const std::string payload = f.large(pending + "/Tool.dmg");
    QFile file(QString::fromStdString(payload));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Taken from the file as it reads, including the zeros of its hole, and written as base64 of
    // the SHA-512 hash.
    const QByteArray digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha512).toBase64();
    // Rewrites the description alone. The payload keeps its bytes, size and identity, so a refusal
    // afterwards comes from the digest.
    const auto describe = [&](const QByteArray &sha512) {
        f.dir.writeFile("home/" + pending + "/update-info.json",
                        "{\"fileName\": \"Tool.dmg\", \"sha512\": \"" + sha512.toStdString() + "\"}");
    };
    describe(digest);

    const std::vector<CleanupCandidate> found = f.scan();
    QCOMPARE(found.size(), size_t(1));
    QCOMPARE(found.front().url->path(), payload);
    QCOMPARE(found.front().spaceAnalysisKind, std::optional(SpaceAnalysisCandidateKind::installer));

    // The digest of other bytes is well formed but does not match the payload.
    if (rewriteDigest)
        describe(QCryptographicHash::hash("other", QCryptographicHash::Sha512).toBase64());
    const CandidateResult result = f.clean(found.front());
    if (!rewriteDigest) {
        QCOMPARE(result.outcome, CandidateOutcome::movedToTrash);
        QVERIFY(!exists(payload));
        return;
    }
    // No longer a payload, it is a file of the Library folder, which has no kind.
    QCOMPARE(result.outcome, CandidateOutcome::failed);
    QCOMPARE(result.message, LocalizedMessage::failure(CleanupErrorMessage::message(CleanerError::candidateChanged(payload))));
    QVERIFY(exists(payload));
}

// Each row names a place or size that a scan would not propose. Path rules answer with
// invalidPath; a file that is acceptable by place but has no kind, or is too small, answers with
// candidateChanged.
void TestSpaceAnalysisRecheck::forgedCandidatesAreRefused_data()
{
    QTest::addColumn<QString>("path"); // home-relative, or absolute when it starts with "/"
    QTest::addColumn<int>("error");
    using K = CleanerError::Kind;
    QTest::newRow("the home folder itself") << "" << int(K::invalidPath);
    QTest::newRow("outside the home folder") << "/etc/hostname" << int(K::invalidPath);
    QTest::newRow("inside Library") << "Library/Caches/big.mov" << int(K::candidateChanged);
    QTest::newRow("in the Trash") << ".Trash/big.mov" << int(K::invalidPath);
    QTest::newRow("in a version-control folder") << "Documents/repo/.git/big.mov" << int(K::invalidPath);
    QTest::newRow("a small file") << "Documents/small.mov" << int(K::candidateChanged);
}

void TestSpaceAnalysisRecheck::forgedCandidatesAreRefused()
{
    QFETCH(QString, path);
    QFETCH(int, error);
    SpaceAnalysisFixture f;
    const std::string relative = path.toStdString();
    // An empty path stands for the home folder, an absolute one is taken as it is, and the rest is
    // placed below home.
    std::string target = relative.starts_with('/') ? relative : relative.empty() ? f.home : f.path(relative);
    // Files are created below home only; the home folder and the absolute path must exist already.
    if (!relative.empty() && !relative.starts_with('/')) {
        // Four bytes, far below the size floor; the other files get the usual 12,000,000 logical
        // bytes.
        if (relative.ends_with("small.mov"))
            f.dir.writeFile("home/" + relative, "tiny");
        else
            f.large(relative);
    }
    const auto status = FileStatReader::statPath(target);
    QVERIFY(status);
    CleanupCandidate::Init init;
    init.url = FileURL::fromPath(target);
    // Identity and both sizes come from the real item, so the recheck finds nothing outdated and
    // has to refuse on the rules for place and size.
    init.fileIdentity = FileIdentity{QString::fromStdString(status->identityText())};
    init.provider = CleanupProvider::spaceAnalysis;
    init.category = CleanupCategory::analysis;
    init.displayName = QStringLiteral("forged");
    init.byteSize = status->allocatedBytes();
    init.logicalByteSize = status->size;
    // Claims an ordinary large file, even for the home folder, which is a directory.
    init.spaceAnalysisKind = SpaceAnalysisCandidateKind::file;
    const CandidateResult result = f.clean(CleanupCandidate(std::move(init)));
    const auto kind = CleanerError::Kind(error);
    const CleanerError expected = kind == CleanerError::Kind::invalidPath ? CleanerError::invalidPath(target)
                                                                          : CleanerError::candidateChanged(target);
    QCOMPARE(result.outcome, CandidateOutcome::failed);
    QCOMPARE(result.message, LocalizedMessage::failure(CleanupErrorMessage::message(expected)));
    // A refusal leaves the item where it was, which matters most for the home folder and the
    // system file.
    QVERIFY(exists(target));
}

QTEST_GUILESS_MAIN(TestSpaceAnalysisRecheck)
#include "tst_SpaceAnalysisRecheck.moc"
