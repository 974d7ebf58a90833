#include "DeepCleanupFixture.h"

#include "Services/DeepCleanup/TemporaryFiles.h"
#include "support/BindMounts.h"
#include "support/HandleFixtures.h"

#include <QTest>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <random>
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

// The real file layer, where the folders of the given names cannot be listed; safe on any thread.
class UnlistableFoldersFileManager final : public FileManager
{
public:
    explicit UnlistableFoldersFileManager(std::set<std::string> names) : m_names(std::move(names)) {}

    int openDirectory(int parentFd, const char *name, int &fd) override { return m_real->openDirectory(parentFd, name, fd); }
    int readDirectory(int fd, DirectoryListing &listing) override
    {
        char link[64];
        char target[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        const std::string path(target, n > 0 ? std::size_t(n) : 0);
        if (m_names.contains(path.substr(path.rfind('/') + 1)))
            return EACCES;
        return m_real->readDirectory(fd, listing);
    }
    int statAt(int dirFd, const char *name, ItemStatus &status) override { return m_real->statAt(dirFd, name, status); }
    void closeDirectory(int fd) override { m_real->closeDirectory(fd); }

private:
    const std::set<std::string> m_names;
    const std::shared_ptr<FileManager> m_real = FileManager::defaultManager();
};

// The real file layer, cancelling the walk as it lists the folder of the given name.
class CancellingFileManager final : public FileManager
{
public:
    CancellingFileManager(CancellationToken &token, std::string name) : m_token(token), m_name(std::move(name)) {}

    int openDirectory(int parentFd, const char *name, int &fd) override
    {
        const int error = m_real->openDirectory(parentFd, name, fd);
        if (error == 0 && std::string_view(name).ends_with("/" + m_name))
            m_token.cancel();
        return error;
    }
    int readDirectory(int fd, DirectoryListing &listing) override { return m_real->readDirectory(fd, listing); }
    int statAt(int dirFd, const char *name, ItemStatus &status) override { return m_real->statAt(dirFd, name, status); }
    void closeDirectory(int fd) override { m_real->closeDirectory(fd); }

private:
    CancellationToken &m_token;
    const std::string m_name;
    const std::shared_ptr<FileManager> m_real = FileManager::defaultManager();
};

bool isTrashName(const std::string &name)
{
    if (name == ".Trash")
        return true;
    return name.starts_with(".Trash-") && name.size() > 7
        && std::all_of(name.begin() + 7, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What the walk must find, told the plain way: one stack of folders by their paths, each
// listed with readdir, each entry looked at by its path.
struct PlainWalk
{
    std::vector<std::string> files;
    std::vector<std::string> unreadable;
    int64_t regularFiles = 0; // old or new
};

PlainWalk plainWalk(const CleanerService &engine, const std::string &root, double bootDate, const std::set<std::string> &unlistable)
{
    PlainWalk out;
    const std::optional<FileStat> rootStat = FileStatReader::statPath(root);
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        DIR *dir = ::opendir(folder.c_str());
        if (!dir || unlistable.contains(folder.substr(folder.rfind('/') + 1))) {
            out.unreadable.push_back(folder);
            if (dir)
                ::closedir(dir);
            continue;
        }
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const std::string path = folder + "/" + name;
            if (name == "." || name == ".." || path.size() >= PATH_MAX || engine.isAnalysisExcludedPath(FileURL::fromPath(path)))
                continue;
            const std::optional<FileStat> stat = FileStatReader::statPath(path);
            if (!stat || stat->isSymbolicLink() || !stat->isOnSameMount(*rootStat))
                continue;
            if (stat->isDirectory()) {
                if (!isTrashName(name) && stat->uid == ::getuid())
                    pending.push_back(path);
            } else if (stat->isRegularFile()) {
                ++out.regularFiles;
                if (DeepCleanupScanner::isOlderThanBoot(*stat, bootDate))
                    out.files.push_back(path);
            }
        }
        ::closedir(dir);
    }
    return out;
}

// A scratch folder as developers leave them: nested sources, logs and build trees, old and new
// files, hidden ones, links, a pipe, Trash folders, names the analysis leaves out, another
// user's folder and file, folders that cannot be listed, a mount, and a chain of folders past
// the longest path.
struct ScratchTree
{
    std::set<std::string> unlistable{"locked-a", "locked-b"};
    std::unique_ptr<LongPathTree> deep;

    ScratchTree(DeepCleanupFixture &f, BindMounts &mounts, int folders)
    {
        std::mt19937 random(7);
        std::vector<std::string> made{""};
        for (int i = 0; i < folders; ++i) {
            const std::string &parent = made[random() % made.size()];
            const std::string folder = (parent.empty() ? "" : parent + "/") + "d" + std::to_string(i);
            f.dir.makeDir("scratch/" + folder);
            made.push_back(folder);
            for (int k = 0, files = int(random() % 12); k < files; ++k) {
                const std::string file = f.dir.writeFile("scratch/" + folder + "/f" + std::to_string(k) + (k % 3 ? ".log" : ".c"), "x");
                // About a third written after the boot.
                setModified(file, random() % 3 ? f.bootDate - 100 : f.bootDate + 100);
            }
        }
        const std::string uid = std::to_string(::getuid());
        setModified(f.dir.writeFile("scratch/top.log", "t"), f.bootDate - 100);
        f.dir.writeFile("scratch/hidden/.hidden", "h");
        f.dir.writeFile("scratch/.Trash-" + uid + "/files/old.log", "t");
        f.dir.writeFile("scratch/trash/.Trash/x", "t");
        f.dir.writeFile("scratch/left-out/com.apple.launchd.Xy/Listeners", "l");
        f.dir.writeFile("scratch/left-out/Editor.app/Contents/Info.plist", "p");
        f.dir.writeFile("scratch/locked-a/inside", "i");
        f.dir.writeFile("scratch/nested/locked-b/inside", "i");
        f.dir.writeFile("outside/secret", "s");
        f.dir.makeSymlink("scratch/links/linked", f.dir / "outside");
        f.dir.makeSymlink("scratch/links/link-file", f.dir / "outside/secret");
        f.dir.makeDir("scratch/pipes");
        ::mkfifo((f.scratch + "/pipe").c_str(), 0600);
        ::mkfifo((f.scratch + "/pipes/pipe").c_str(), 0600);
        if (::geteuid() == 0) {
            f.dir.writeFile("scratch/foreign/theirs/inside", "t");
            const std::string file = f.dir.writeFile("scratch/foreign/their-file", "t");
            QVERIFY(::lchown((f.scratch + "/foreign/theirs").c_str(), 65534, 65534) == 0);
            QVERIFY(::lchown(file.c_str(), 65534, 65534) == 0);
        }
        f.dir.writeFile("mounted/on-another-mount", "m");
        f.dir.makeDir("scratch/mount");
        mounts.bind(f.dir / "mounted", f.scratch + "/mount");
        // 41 bytes a level: the chain passes the longest path about a hundred levels down.
        deep = std::make_unique<LongPathTree>(f.scratch + "/long", int(PATH_MAX / 41) + 8, 3);
    }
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

    // However the folders are shared out, the walk finds what one stack of folders walked by
    // their paths finds, in that order, and tells the folders it could not list in that order.
    void walkFindsWhatOneStackFinds_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("aloneEntries");
        QTest::addColumn<int>("openFileLimit"); // 0: as it is
        QTest::newRow("alone") << 0 << 0 << 0;
        QTest::newRow("threads from the root") << 3 << 0 << 0;
        QTest::newRow("threads after some entries") << 7 << 300 << 0;
        QTest::newRow("many threads") << 16 << 0 << 0;
        QTest::newRow("alone, 64 open files") << 0 << 0 << 64;
        QTest::newRow("threads, 64 open files") << 7 << 0 << 64;
    }
    void walkFindsWhatOneStackFinds()
    {
        QFETCH(int, threads);
        QFETCH(int, aloneEntries);
        QFETCH(int, openFileLimit);
        Fixture f;
        BindMounts mounts(f.dir.path());
        f.bootDate = nowReference() + 3600;
        ScratchTree tree(f, mounts, 400);
        std::shared_ptr<CountingFileManager> counting;
        if (openFileLimit) {
            tree.unlistable.clear();
            f.fileManager = counting = std::make_shared<CountingFileManager>();
        } else {
            f.fileManager = std::make_shared<UnlistableFoldersFileManager>(tree.unlistable);
        }
        auto engine = f.engine();
        const PlainWalk expected = plainWalk(*engine, f.scratch, f.bootDate, tree.unlistable);
        QVERIFY(expected.files.size() > 1000);

        std::optional<OpenFileLimit> limit;
        if (openFileLimit)
            limit.emplace(rlim_t(openFileLimit));
        CancellationToken token;
        std::vector<std::string> unreadable;
        int64_t items = 0;
        const std::vector<DeepCleanupScanner::TemporaryFile> found = DeepCleanupScanner::filesUnder(
            *engine, FileURL::fromPath(f.scratch), f.bootDate, true, token,
            [&](const FileURL &url, int) { unreadable.push_back(url.path()); }, [&] { ++items; },
            DeepCleanupScanner::WalkSharing{std::size_t(threads), aloneEntries});
        limit.reset();

        std::vector<std::string> paths;
        for (const DeepCleanupScanner::TemporaryFile &file : found) {
            paths.push_back(file.url.path());
            // The status it was judged by is the file's own.
            const std::optional<FileStat> now = FileStatReader::statPath(file.url.path());
            QVERIFY(now && now->inode == file.stat.inode && now->size == file.stat.size);
        }
        QCOMPARE(paths, expected.files);
        QCOMPARE(unreadable, expected.unreadable);
        // Progress counts every regular file it could propose, old or new.
        QCOMPARE(items, expected.regularFiles);
        if (counting)
            QVERIFY2(counting->mostOpen() <= openFileLimit / 4, qPrintable(QString::number(counting->mostOpen())));
    }

    // A cancel seen while the root is listed ends the walk with that folder: nothing below it
    // is read, on any way of walking.
    void cancelEndsTheWalkWithTheFolderBeingRead_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("alone") << 0;
        QTest::newRow("threads") << 7;
    }
    void cancelEndsTheWalkWithTheFolderBeingRead()
    {
        QFETCH(int, threads);
        Fixture f;
        BindMounts mounts(f.dir.path());
        f.bootDate = nowReference() + 3600;
        ScratchTree tree(f, mounts, 400);
        CancellationToken token;
        f.fileManager = std::make_shared<CancellingFileManager>(token, "scratch");
        auto engine = f.engine();
        const std::vector<DeepCleanupScanner::TemporaryFile> found = DeepCleanupScanner::filesUnder(
            *engine, FileURL::fromPath(f.scratch), f.bootDate, true, token, {}, {},
            DeepCleanupScanner::WalkSharing{std::size_t(threads), 0});
        QVERIFY(token.isCancelled());
        for (const DeepCleanupScanner::TemporaryFile &file : found)
            QCOMPARE(file.url.path(), f.scratch + "/top.log");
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
