#include "DeepCleanupFixture.h"

#include "Services/DeepCleanup/TemporaryFiles.h"
#include "support/BindMounts.h"

#include <QTest>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <thread>

using Fixture = DeepCleanupFixture;

namespace {

// The real file layer, where folders of the given names belong to another user and cannot be
// listed, like a service's private folder in /tmp seen by an ordinary user.
class ForeignFoldersFileManager final : public FileManager
{
public:
    explicit ForeignFoldersFileManager(std::set<std::string> names) : m_names(std::move(names)) {}

    std::set<std::string> listed;  // every folder whose listing was asked for

    int openDirectory(int parentFd, const char *name, int &fd) override { return m_real->openDirectory(parentFd, name, fd); }
    int readDirectory(int fd, DirectoryListing &listing) override
    {
        const std::string path = pathOf(fd);
        listed.insert(path);
        if (m_names.contains(path.substr(path.rfind('/') + 1)))
            return EACCES;
        return m_real->readDirectory(fd, listing);
    }
    int statAt(int dirFd, const char *name, ItemStatus &status) override
    {
        const int error = m_real->statAt(dirFd, name, status);
        if (error == 0 && m_names.contains(name))
            status.stat.uid = ::getuid() + 1;
        return error;
    }
    void closeDirectory(int fd) override { m_real->closeDirectory(fd); }

private:
    static std::string pathOf(int fd)
    {
        char link[64];
        char target[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        return std::string(target, n > 0 ? std::size_t(n) : 0);
    }

    std::set<std::string> m_names;
    std::shared_ptr<FileManager> m_real = FileManager::defaultManager();
};

// A Trash that no item of any volume can use.
class NoTrash final : public TrashService
{
public:
    TrashResult trashItem(const FileURL &, const std::optional<FileIdentity> &) override
    {
        return TrashResult::failed(TrashFailure::noUsableTrash, EXDEV);
    }
    bool hasUsableTrash(const FileURL &) const override { return false; }
};

double changeDateOf(const std::string &path)
{
    const std::optional<FileStat> stat = FileStatReader::statPath(path);
    return double(stat->ctimeSec) + double(stat->ctimeNsec) / 1e9 - kReferenceDateOffset;
}

} // namespace

class TestTemporaryFiles : public QObject
{
    Q_OBJECT

private:
    static const CleanupCandidate *temporaryCandidate(const Fixture::Scan &scan)
    {
        for (const CleanupCandidate &candidate : scan.candidates) {
            if (candidate.source == LocalizedMessage::key(L10nKey::sourceTemporaryFiles))
                return &candidate;
        }
        return nullptr;
    }

    static std::set<std::string> targetPaths(const CleanupCandidate &candidate)
    {
        std::set<std::string> paths;
        for (const CleanupTarget &target : candidate.targets)
            paths.insert(target.url.path());
        return paths;
    }

private slots:
    // Strictly before the boot: a file written at the very second of the boot may belong to
    // something running now.
    void onlyFilesOlderThanTheBootQualify()
    {
        Fixture f;
        // After every file's status change (now), so the modification dates decide.
        f.bootDate = nowReference() + 3600;
        const std::string before = f.dir.writeFile("scratch/before", "a");
        const std::string atBoot = f.dir.writeFile("scratch/at-boot", "b");
        const std::string hidden = f.dir.writeFile("scratch/sub/.hidden", "c");
        setModified(before, f.bootDate - 1);
        setModified(atBoot, f.bootDate);
        setModified(hidden, f.bootDate - 500);
        setModified(f.dir.writeFile("scratch/new", "d"), f.bootDate + 10);
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = temporaryCandidate(scan);
        QVERIFY(candidate);
        QCOMPARE(targetPaths(*candidate), (std::set<std::string>{before, hidden}));
        QCOMPARE(candidate->url->path(), f.scratch);
        QCOMPARE(candidate->risk, RiskLevel::review);
        QVERIFY(!candidate->isSelected && !candidate->isReviewVisible && !candidate->fileIdentity);
        QCOMPARE(*candidate->displayNameMessage, LocalizedMessage::key(L10nKey::sourceTemporaryFilesUser));
        // The oldest file dates the row.
        QCOMPARE(*candidate->modifiedAt, f.bootDate - 500);
    }

    // An archive unpacked after the boot keeps its members' old modification dates; the
    // status-change time, which nothing can set back, tells that they are new.
    void filesWrittenAfterTheBootDoNotQualify()
    {
        Fixture f;
        const std::string before = f.dir.writeFile("scratch/before-boot", "a");
        setModified(before, 0);  // 2001, and its change time is now
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string unpacked = f.dir.writeFile("scratch/pkg/unpacked.js", "b");
        setModified(unpacked, -500'000'000);  // 1985
        const double changedBefore = changeDateOf(before);
        const double changedAfter = changeDateOf(unpacked);
        QVERIFY(changedBefore < changedAfter);
        f.bootDate = (changedBefore + changedAfter) / 2;
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = temporaryCandidate(scan);
        QVERIFY(candidate);
        QCOMPARE(targetPaths(*candidate), (std::set<std::string>{before}));

        // The clean-time test asks the same.
        CleanupTarget target;
        target.url = FileURL::fromPath(unpacked);
        QVERIFY(!DeepCleanupScanner::temporaryTargetIsStillEligible(*engine, target));
        target.url = FileURL::fromPath(before);
        QVERIFY(DeepCleanupScanner::temporaryTargetIsStillEligible(*engine, target));
    }

    // What was moved to a temporary volume's own Trash is never proposed again; a folder
    // that only looks alike is walked as usual.
    void trashFoldersAreNotEntered()
    {
        Fixture f;
        f.bootDate = nowReference() + 3600;
        const std::string uid = std::to_string(::getuid());
        f.dir.writeFile("scratch/.Trash-" + uid + "/files/old.log", "t");
        f.dir.writeFile("scratch/.Trash-" + uid + "/info/old.log.trashinfo", "i");
        f.dir.writeFile("scratch/.Trash/" + uid + "/files/other.log", "s");
        const std::string lookalike = f.dir.writeFile("scratch/.Trash-notes/kept.txt", "k");
        const std::string plain = f.dir.writeFile("scratch/plain", "p");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = temporaryCandidate(scan);
        QVERIFY(candidate);
        QCOMPARE(targetPaths(*candidate), (std::set<std::string>{lookalike, plain}));
    }

    // Another user's folder is passed by without a listing, so without a warning.
    void otherUsersFoldersAreNotListed()
    {
        Fixture f;
        f.bootDate = nowReference() + 3600;
        f.dir.writeFile("scratch/systemd-private-0a1b-colord.service-XyZ/tmp/x", "x");
        const std::string own = f.dir.writeFile("scratch/mine/y", "y");
        auto files = std::make_shared<ForeignFoldersFileManager>(std::set<std::string>{"systemd-private-0a1b-colord.service-XyZ"});
        f.fileManager = files;
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        QCOMPARE(Fixture::warnings(scan), size_t(0));
        QVERIFY(!files->listed.contains(f.scratch + "/systemd-private-0a1b-colord.service-XyZ"));
        const CleanupCandidate *candidate = temporaryCandidate(scan);
        QVERIFY(candidate);
        QCOMPARE(targetPaths(*candidate), (std::set<std::string>{own}));
    }

    // Without a Trash this user may use on the root's volume, no file could ever be moved:
    // the row is shown protected with the reason, never offered.
    void rootWithoutUsableTrashIsProtected()
    {
        Fixture f;
        f.bootDate = nowReference() + 3600;
        const std::string file = f.dir.writeFile("scratch/old", "o");
        f.trash = std::make_shared<NoTrash>();
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = temporaryCandidate(scan);
        QVERIFY(candidate);
        QCOMPARE(candidate->risk, RiskLevel::protected_);
        QCOMPARE(candidate->protectionReason, std::optional(LocalizedMessage::key(L10nKey::cleanupNoTrashPermission)));
        QVERIFY(!candidate->isSelected && !candidate->isEligible());
        QCOMPARE(targetPaths(*candidate), (std::set<std::string>{file}));
    }

    // A temporary folder bind-mounted on the home's own disk (as hardened machines bind
    // /var/tmp to /tmp) shares the home's device but not its mount: its files go to the Trash
    // at the mount's top, and a read-only bind, which has none, is shown protected.
    void boundTemporaryFolderUsesTheTrashOfItsMount_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("writable bind") << false;
        QTest::newRow("read-only bind") << true;
    }
    void boundTemporaryFolderUsesTheTrashOfItsMount()
    {
        QFETCH(bool, readOnly);
        Fixture f;
        BindMounts mounts(f.dir.path());
        f.bootDate = nowReference() + 3600;
        f.dir.writeFile("shared-tmp/old", "o");
        if (readOnly)
            BIND_WITH_OR_SKIP(mounts, bindReadOnly, f.dir / "shared-tmp", f.scratch);
        else
            BIND_OR_SKIP(mounts, f.dir / "shared-tmp", f.scratch);
        const std::string file = f.scratch + "/old";
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = temporaryCandidate(scan);
        QVERIFY(candidate);
        QCOMPARE(targetPaths(*candidate), (std::set<std::string>{file}));
        if (readOnly) {
            QCOMPARE(candidate->risk, RiskLevel::protected_);
            QCOMPARE(candidate->protectionReason, std::optional(LocalizedMessage::key(L10nKey::cleanupNoTrashPermission)));
            return;
        }
        QCOMPARE(candidate->risk, RiskLevel::review);
        CleanupCandidate selected = *candidate;
        selected.isSelected = true;
        CancellationToken token;
        const CleanupSummary summary = engine->execute(CleanupPlan{{selected}, {selected}, 0}, token, {});
        QCOMPARE(summary.results.front().outcome, CandidateOutcome::movedToTrash);
        QVERIFY(!FileStatReader::statPath(file));
        QVERIFY(FileStatReader::statPath(f.scratch + "/.Trash-" + std::to_string(::getuid()) + "/files/old"));
    }

    void sizesAreSummedOverTargets()
    {
        Fixture f;
        f.bootDate = nowReference() + 3600;
        f.dir.writeSizedFile("scratch/a", 4096);
        f.dir.writeSizedFile("scratch/b", 8192);
        f.dir.writeFile("scratch/c", "");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = temporaryCandidate(scan);
        QVERIFY(candidate);
        QCOMPARE(*candidate->byteSize, int64_t(12'288));
        QCOMPARE(*candidate->logicalByteSize, int64_t(12'288));
    }

    // A linked folder is not followed, a link is not a file, and a special file never qualifies.
    void linksAndSpecialFilesAreLeftOut()
    {
        Fixture f;
        f.bootDate = nowReference() + 3600;
        f.dir.writeFile("outside/secret", "s");
        f.dir.makeSymlink("scratch/linked", f.dir / "outside");
        f.dir.makeSymlink("scratch/link-file", f.dir / "outside/secret");
        QVERIFY(::mkfifo((f.scratch + "/fifo").c_str(), 0600) == 0);
        const std::string kept = f.dir.writeFile("scratch/kept", "k");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = temporaryCandidate(scan);
        QVERIFY(candidate);
        QCOMPARE(targetPaths(*candidate), (std::set<std::string>{kept}));
    }

    void otherUsersFilesAreLeftOut()
    {
        if (::geteuid() != 0)
            QSKIP("only the superuser can give a file to another user");
        Fixture f;
        f.bootDate = nowReference() + 3600;
        const std::string foreign = f.dir.writeFile("scratch/foreign", "f");
        QVERIFY(::lchown(foreign.c_str(), 65534, 65534) == 0);
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        QVERIFY(!temporaryCandidate(scan));
        // And at clean time a file given away since the scan no longer qualifies.
        CleanupTarget target;
        target.url = FileURL::fromPath(foreign);
        QVERIFY(!DeepCleanupScanner::temporaryTargetIsStillEligible(*engine, target));
    }

    void missingRootIsSkipped()
    {
        Fixture f;
        f.bootDate = nowReference() + 3600;
        auto engine = f.engine();
        std::filesystem::remove_all(f.scratch);
        const auto scan = f.scan(*engine);
        QVERIFY(!temporaryCandidate(scan));
        QCOMPARE(Fixture::warnings(scan), size_t(0));
    }

    // The boot date is read again at clean time: a file touched after the scan fails until
    // the next restart.
    void eligibilityIsJudgedAgainAtCleanTime()
    {
        Fixture f;
        f.bootDate = nowReference() + 3600;
        const std::string file = f.dir.writeFile("scratch/old", "o");
        setModified(file, f.bootDate - 10);
        auto engine = f.engine();
        CleanupTarget target;
        target.url = FileURL::fromPath(file);
        QVERIFY(DeepCleanupScanner::temporaryTargetIsStillEligible(*engine, target));
        setModified(file, f.bootDate + 10);
        QVERIFY(!DeepCleanupScanner::temporaryTargetIsStillEligible(*engine, target));
        f.bootDate += 20;
        QVERIFY(DeepCleanupScanner::temporaryTargetIsStillEligible(*engine, target));
        std::filesystem::remove(file);
        std::filesystem::create_directory(file);
        QVERIFY(!DeepCleanupScanner::temporaryTargetIsStillEligible(*engine, target));
    }
};

QTEST_GUILESS_MAIN(TestTemporaryFiles)
#include "tst_TemporaryFiles.moc"
