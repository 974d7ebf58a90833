/*
 * Runs DirectoryWalker over real folder trees built in a FixtureDir and compares its totals with
 * figures obtained another way: an nftw pass, a direct lstat or a count worked out by hand. Where
 * a test needs an error or a change in mid-walk, the walker gets a FaultyFileManager, which
 * forwards to the default manager and alters chosen answers by path. Callbacks in the options
 * record what the walk announces, so a test can check both the result and the reports. The tests
 * tell apart three outcomes: a complete result, an incomplete one with the failed paths reported,
 * and no result at all.
 */
#include "Services/Engine/DirectoryWalker.h"

#include "support/FixtureDir.h"
#include "support/WalkerFixtures.h"

#include <QTest>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <limits.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The real file system, with faults injected by path: folders that cannot be listed, items
// that cannot be read or lack a size, and a hook that runs after an item is examined (to
// change the tree under a running walk).
class FaultyFileManager final : public FileManager
{
public:
    // The fault sets hold full paths in the form descriptorPath returns, so a test has to insert
    // the absolute fixture path and not a name relative to its root.
    std::set<std::string> unlistable;
    std::set<std::string> unreadable;
    std::set<std::string> withoutAllocatedSize;
    std::set<std::string> withoutSize;
    // Left empty by most tests, in which case statAt skips it. The status has already been filled
    // in when it runs, so a change it makes to the tree leaves the walker holding the earlier
    // answer.
    std::function<void(const std::string &path)> afterStat;
    // Folders reported with another folder's identity, as a bind mount shows them.
    std::map<std::string, std::string> sameIdentityAs;
    // Paths in the order they were asked for. An attempt is entered before its outcome is known,
    // so an empty list means that no open was tried.
    std::vector<std::string> opened;
    // Successful opens minus closes. A value of zero after a walk shows that each handle obtained
    // through this manager was given back, on early exits as well.
    int openHandles = 0;
    // High-water mark of openHandles, kept because the final count alone can't show how many
    // handles were held at the same moment.
    int mostOpenHandles = 0;

    // Passes the call on and keeps the counters. The real error code is returned unchanged, so a
    // genuine failure, such as a missing folder, reaches the walker as it is.
    int openDirectory(int parentFd, const char *name, int &fd) override
    {
        opened.push_back(descriptorPath(parentFd, name));
        const int error = m_real->openDirectory(parentFd, name, fd);
        // A failed open yields no handle and so no matching close; counting it would leave
        // openHandles above zero for good.
        if (error == 0)
            mostOpenHandles = std::max(mostOpenHandles, ++openHandles);
        return error;
    }

    // The injected failure comes at the listing, after the open has succeeded. The walker
    // therefore still owns a handle at that point and must close it on its error path.
    int readDirectory(int fd, DirectoryListing &listing) override
    {
        if (unlistable.count(descriptorPath(fd, "")))
            return EACCES;
        return m_real->readDirectory(fd, listing);
    }

    // Applies the faults in a fixed order: an unreadable path fails at once, before the real
    // lookup and the hook. Otherwise the real status is fetched, its identity and size flags are
    // adjusted, and the hook runs last.
    int statAt(int dirFd, const char *name, ItemStatus &status) override
    {
        const std::string path = descriptorPath(dirFd, name);
        if (unreadable.count(path))
            return EIO;
        const int error = m_real->statAt(dirFd, name, status);
        // Device and inode together identify an item, so copying both makes this path look like
        // the other folder while its contents remain its own. The remaining fields keep their real
        // values.
        if (error == 0 && sameIdentityAs.count(path)) {
            ItemStatus other;
            // The other path is looked up from the working directory, not from dirFd, because it
            // is a full path and may lie anywhere in the fixture.
            m_real->statAt(AT_FDCWD, sameIdentityAs.at(path).c_str(), other);
            status.stat.device = other.stat.device;
            status.stat.inode = other.stat.inode;
        }
        if (error == 0) {
            // Both flags are overwritten on success, not just cleared: a path in neither set is
            // reported as having both sizes, whatever the real manager said.
            status.hasAllocatedSize = !withoutAllocatedSize.count(path);
            status.hasSize = !withoutSize.count(path);
        }
        // Calls with an empty name refer to the open folder itself and don't trigger the hook. A
        // failed real lookup does still trigger it.
        if (afterStat && *name)
            afterStat(path);
        return error;
    }

    // Lowers the count without checking the descriptor, so a handle closed twice would drive
    // openHandles below zero and fail the comparisons with zero.
    void closeDirectory(int fd) override
    {
        --openHandles;
        m_real->closeDirectory(fd);
    }

private:
    std::shared_ptr<FileManager> m_real = FileManager::defaultManager();
};

// Sums in the units the walker reports: bytes on disk, bytes of content, and number of items. All
// start at zero, so an empty tree needs no special case.
struct Totals
{
    int64_t allocated = 0;
    int64_t logical = 0;
    int64_t count = 0;
};

// An independent measurement: nftw without following links, each inode once, folders and
// links left out.
Totals uniqueFileTotals(const std::string &root)
{
    // nftw takes a plain function pointer with no argument for user data, so its lambda can't
    // capture anything. These static pointers carry the result and the inode set into it, which
    // means two calls must not overlap.
    static Totals *totals;
    static std::set<std::pair<dev_t, ino_t>> *seen;
    Totals result;
    std::set<std::pair<dev_t, ino_t>> seenItems;
    // The pointers refer to locals of this call and are stale once it returns; each call sets them
    // anew before the walk begins.
    totals = &result;
    seen = &seenItems;
    ::nftw(root.c_str(), [](const char *, const struct stat *st, int type, struct FTW *) {
        // The insertion succeeds just for the first name of an inode, so a file with three names
        // adds its size once. The device is part of the key because inode numbers repeat across
        // file systems.
        if (type == FTW_F && !S_ISLNK(st->st_mode) && seen->insert({st->st_dev, st->st_ino}).second) {
            // st_blocks counts units of 512 bytes, independent of the file system's own block
            // size: a file with 16 blocks occupies 8192 bytes.
            totals->allocated += int64_t(st->st_blocks) * 512;
            totals->logical += st->st_size;
            ++totals->count;
        }
        // A nonzero value would end the nftw walk at this item and leave the totals short.
        return 0;
    }, 32, FTW_PHYS);
    return result;
}

// Describes a link itself, not its target. A failure aborts the whole test program, so callers can
// use the result without checking it.
struct stat lstatOf(const std::string &path)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0)
        qFatal("lstat %s", path.c_str());
    return st;
}

// Turns a file time into the scale of the walker's dates: seconds as a double, shifted by
// kReferenceDateOffset. Tests compare the result inside std::optional, where equality is exact, so
// doing the arithmetic in another order could fail on rounding.
double dateOf(const struct timespec &time)
{
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9 - kReferenceDateOffset;
}

// Sets access and modification time alike, and dates a link rather than its target. Creating an
// entry changes the modification time of its folder, so a folder has to be dated after its
// contents are in place.
void setDate(const std::string &path, time_t seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        qFatal("utimensat %s", path.c_str());
}

// A project-like tree: nested folders, a file with three names in three folders, and links
// to a big file, to a folder full of data and to nothing.
void buildLinkedTree(const FixtureDir &fx)
{
    // The sizes differ widely, so an item missed or counted twice shifts the totals by a
    // recognisable amount.
    fx.writeSizedFile("a/one.bin", 5000);
    fx.writeSizedFile("a/b/two.bin", 70000);
    fx.writeFile("a/b/c/empty", "");
    const std::string shared = fx.writeSizedFile("a/shared.bin", 200000);
    fx.makeDir("d/e");
    hardLink(shared, fx / "d/shared-again.bin");
    hardLink(shared, fx / "d/e/shared-third.bin");
    // Kept outside the folders a and d: a walk of a that followed either link would gain 3000000
    // logical bytes.
    fx.writeSizedFile("outside/big.bin", 3000000);
    fx.makeSymlink("a/link-to-big", fx / "outside/big.bin");
    fx.makeSymlink("a/link-to-folder", fx / "outside");
    fx.makeSymlink("d/dangling", fx / "nowhere");
}

} // namespace

// Qt Test runs each private slot as a test of its own. A slot whose name ends in _data fills a
// table for the slot without that ending, which then runs once per row and reads its columns with
// QFETCH. The column names and types in the two must match.
class TestDirectoryWalker : public QObject
{
    Q_OBJECT

private slots:
    void totalsEqualUniqueAllocatedBlocks()
    {
        FixtureDir fx;
        buildLinkedTree(fx);
        // Folders of their own inside the walked root, away from the link targets.
        const std::string root = fx / "a";
        fx.makeDir("a/d");
        // With these two links all three names of shared.bin lie below the walked root, in three
        // different folders, so counting it once depends on recognising the inode across folders.
        hardLink(fx / "a/shared.bin", fx / "a/d/shared-again.bin");
        hardLink(fx / "a/shared.bin", fx / "a/b/c/shared-third.bin");

        int items = 0;
        DirectoryWalker::Options options;
        // Called once per counted item and not once per name: the two extra names of shared.bin
        // raise neither this counter nor fileCount.
        options.onItem = [&] { ++items; };
        CancellationToken token;
        const auto metrics = DirectoryWalker().aggregateDirectoryMetrics(FileURL::fromPath(root), token, options);
        QVERIFY(metrics);
        const Totals expected = uniqueFileTotals(root);
        // The file with no content adds nothing to either byte total, so just the count below
        // shows that it was seen.
        QCOMPARE(metrics->allocatedBytes, expected.allocated);
        QCOMPARE(metrics->logicalBytes, expected.logical);
        QCOMPARE(metrics->fileCount, expected.count);
        QCOMPARE(metrics->fileCount, 4); // one.bin, two.bin, empty, shared.bin once
        QCOMPARE(items, 4);
        QVERIFY(metrics->isComplete);
        // Dates and observations were not requested, so they must be absent, which is different
        // from being present and empty.
        QVERIFY(!metrics->latestModificationDate);
        QVERIFY(!metrics->analysisObservations);
    }

    // Thousands of files with several names, met in folders far apart: each is counted once,
    // including while the set of names already met grows.
    void manyLinkedFilesCountedOnce()
    {
        FixtureDir fx;
        for (int k = 0; k < 11; ++k)
            fx.makeDir("root/project/" + std::to_string(k));
        fx.makeDir("root/other");
        // The files have 7000 names in all: 3000 in store, 3000 in project and 1000 in other.
        // Splitting by 7 and by 11 sends names that share a store folder to different project
        // folders.
        for (int i = 0; i < 3000; ++i) {
            const std::string name = "f" + std::to_string(i);
            // As i stays below 3000, the sizes are 1 to 3000 with none repeated and add up to
            // 4501500 logical bytes. One file lost or counted twice therefore shows up in the
            // total.
            const std::string first = fx.writeSizedFile("root/store/" + std::to_string(i % 7) + "/" + name, 1 + i % 5000);
            hardLink(first, fx / ("root/project/" + std::to_string(i % 11) + "/" + name));
            if (i % 3 == 0)
                hardLink(first, fx / ("root/other/" + name));
        }
        CancellationToken token;
        const auto metrics = DirectoryWalker().aggregateDirectoryMetrics(FileURL::fromPath(fx / "root"), token, {});
        QVERIFY(metrics);
        const Totals expected = uniqueFileTotals(fx / "root");
        QCOMPARE(metrics->fileCount, 3000);
        QCOMPARE(metrics->fileCount, expected.count);
        QCOMPARE(metrics->allocatedBytes, expected.allocated);
        QCOMPARE(metrics->logicalBytes, expected.logical);
    }

    void symbolicLinks_data()
    {
        QTest::addColumn<bool>("includeSymbolicLinks");
        QTest::newRow("links skipped") << false;
        QTest::newRow("links counted by their own size") << true;
    }
    void symbolicLinks()
    {
        QFETCH(bool, includeSymbolicLinks);
        FixtureDir fx;
        buildLinkedTree(fx);
        fx.makeSymlink("top/link", fx / "outside");
        fx.writeSizedFile("top/file", 100);

        // The nftw totals leave links out, so this is already the expectation for the first row:
        // one file of 100 logical bytes. The second row adds the link by hand.
        Totals expected = uniqueFileTotals(fx / "top");
        if (includeSymbolicLinks) {
            const struct stat link = lstatOf(fx / "top/link");
            expected.allocated += int64_t(link.st_blocks) * 512;
            // The size of a link is the length of the path stored in it, so the data in the folder
            // it points to must not appear here.
            expected.logical += link.st_size;
            ++expected.count;
        }
        DirectoryWalker::Options options;
        options.includeSymbolicLinks = includeSymbolicLinks;
        CancellationToken token;
        const auto metrics = DirectoryWalker().aggregateDirectoryMetrics(FileURL::fromPath(fx / "top"), token, options);
        QVERIFY(metrics);
        QCOMPARE(metrics->allocatedBytes, expected.allocated);
        QCOMPARE(metrics->logicalBytes, expected.logical);
        QCOMPARE(metrics->fileCount, expected.count);
        QVERIFY(metrics->isComplete);
    }

    // A root that is a link is never listed through, whatever the flags.
    void linkedRoot_data()
    {
        QTest::addColumn<bool>("includeSymbolicLinks");
        QTest::newRow("refused where links count") << false;
        QTest::newRow("unreadable otherwise") << true;
    }
    void linkedRoot()
    {
        QFETCH(bool, includeSymbolicLinks);
        FixtureDir fx;
        fx.writeSizedFile("target/data.bin", 50000);
        const std::string link = fx.makeSymlink("root-link", fx / "target");
        std::vector<std::string> failures;
        DirectoryWalker::Options options;
        options.includeSymbolicLinks = includeSymbolicLinks;
        options.onReadFailure = [&](const FileURL &url) { failures.push_back(url.path()); };
        CancellationToken token;
        const auto metrics = DirectoryWalker().aggregateDirectoryMetrics(FileURL::fromPath(link), token, options);
        // The flag changes the outcome. With links included the walk gives no result and reports
        // nothing; with links skipped it gives an incomplete result of zeros and reports the link
        // as unreadable. In neither case may the 50000 bytes behind the link be counted.
        if (includeSymbolicLinks) {
            QVERIFY(!metrics);
            QVERIFY(failures.empty());
        } else {
            QVERIFY(metrics);
            QVERIFY(!metrics->isComplete);
            QCOMPARE(metrics->fileCount, 0);
            QCOMPARE(metrics->allocatedBytes, 0);
            QCOMPARE(failures, std::vector<std::string>{link});
        }
    }

    void rootThatCannotBeListed_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("a file") << QByteArray("file");
        QTest::newRow("missing") << QByteArray("missing");
    }
    void rootThatCannotBeListed()
    {
        QFETCH(QByteArray, kind);
        FixtureDir fx;
        // Both rows lead to the same outcome. The existing file has 9000 bytes, yet as a root it
        // is not measured as an item: the totals stay zero and its path is reported once.
        const std::string root = kind == "file" ? fx.writeSizedFile("plain.bin", 9000) : fx / "missing";
        std::vector<std::string> failures;
        DirectoryWalker::Options options;
        options.onReadFailure = [&](const FileURL &url) { failures.push_back(url.path()); };
        CancellationToken token;
        const auto metrics = DirectoryWalker().aggregateDirectoryMetrics(FileURL::fromPath(root), token, options);
        QVERIFY(metrics);
        QVERIFY(!metrics->isComplete);
        QCOMPARE(metrics->fileCount, 0);
        QCOMPARE(metrics->allocatedBytes, 0);
        QCOMPARE(metrics->logicalBytes, 0);
        QCOMPARE(failures, std::vector<std::string>{root});
    }

    void emptyRootKeepsItsOwnDate()
    {
        FixtureDir fx;
        const std::string root = fx.makeDir("empty");
        // Dated after creation and left untouched afterwards. With no entries inside, the root's
        // own time is the sole candidate for the newest date.
        setDate(root, 1700000000);
        DirectoryWalker::Options options;
        options.collectModificationDate = true;
        options.collectAnalysisObservations = true;
        CancellationToken token;
        // The path ends in a dot component, which still names the same folder and must not change
        // the result.
        const auto metrics = DirectoryWalker().aggregateDirectoryMetrics(FileURL::fromPath(root + "/."), token, options);
        QVERIFY(metrics);
        // The last member is an empty list, not an absent one: observations were requested and
        // none were found.
        QCOMPARE(*metrics, (DirectoryScanMetrics{0, 0, 0, true, 1700000000 - kReferenceDateOffset,
                                                 std::vector<AnalysisFileObservation>{}}));
    }

    // Files and folders count toward the newest date; links do not, since they are never
    // treated as content.
    void latestModificationDate()
    {
        FixtureDir fx;
        const std::string root = fx.makeDir("root");
        setDate(fx.writeFile("root/old.txt", "x"), 1500000000);
        setDate(fx.writeFile("root/sub/newest.txt", "x"), 1650000000);
        // Set after newest.txt has been written, since creating that file would otherwise replace
        // this date with the current time. The root is dated last for the same reason.
        setDate(fx / "root/sub", 1600000000);
        setDate(fx.makeSymlink("root/link", "old.txt"), 1900000000);
        setDate(root, 1400000000);
        DirectoryWalker::Options options;
        options.collectModificationDate = true;
        // Links count as items here, and the link has the latest date of all, 1900000000. The
        // expected answer is still 1650000000, the largest among the files and folders.
        options.includeSymbolicLinks = true;
        CancellationToken token;
        const auto metrics = DirectoryWalker().aggregateDirectoryMetrics(FileURL::fromPath(root), token, options);
        QVERIFY(metrics);
        QCOMPARE(metrics->latestModificationDate, std::optional<double>(1650000000 - kReferenceDateOffset));
    }

    // Every name of a large file is reported, with the same identity, before duplicates are
    // dropped from the totals. Names are bytes and need not be UTF-8.
    void observationsForEveryName()
    {
        FixtureDir fx;
        const std::string root = fx.makeDir("root");
        // The byte 0xff can't occur in UTF-8, so this name survives only if paths are carried as
        // raw bytes from the listing to the observation.
        const std::string big = fx.writeSizedFile("root/big\xff.iso", 40000);
        fx.makeDir("root/other");
        hardLink(big, fx / "root/other/big-again.iso");
        fx.writeSizedFile("root/small.txt", 100);
        // Created empty and then stretched with truncate, which gives it a length of 50000 without
        // writing data.
        fx.writeSizedFile("root/sparse.img", 0);
        ::truncate((fx / "root/sparse.img").c_str(), 50000);
        fx.makeSymlink("root/link.iso", big);

        // Records each query before the size test, so files that turn out to be no candidates are
        // listed as well and the absence of the link can be checked.
        std::vector<std::pair<std::string, int64_t>> asked;
        DirectoryWalker::Predicates predicates;
        predicates.analysisFileKind = [&](const FileURL &url, int64_t size) -> std::optional<SpaceAnalysisCandidateKind> {
            asked.emplace_back(url.path(), size);
            // Separates the two ordinary files: the 100-byte one is turned down and the 40000-byte
            // one accepted.
            if (size <= 10000)
                return std::nullopt;
            return SpaceAnalysisCandidateKind::installer;
        };
        DirectoryWalker::Options options;
        options.collectAnalysisObservations = true;
        options.includeSymbolicLinks = true;
        CancellationToken token;
        const auto metrics = DirectoryWalker(FileManager::defaultManager(), predicates)
                                 .aggregateDirectoryMetrics(FileURL::fromPath(root), token, options);
        QVERIFY(metrics);
        QVERIFY(metrics->analysisObservations);
        const auto &observations = *metrics->analysisObservations;
        // The sparse file has no block to reclaim; the link and the small file are no candidates.
        QCOMPARE(observations.size(), std::size_t(2));
        const struct stat st = lstatOf(big);
        std::set<std::string> names;
        for (const AnalysisFileObservation &o : observations) {
            names.insert(o.url.path());
            QCOMPARE(o.byteSize, int64_t(st.st_blocks) * 512);
            QCOMPARE(o.logicalByteSize, 40000);
            QCOMPARE(o.kind, SpaceAnalysisCandidateKind::installer);
            QCOMPARE(o.modifiedAt, std::optional<double>(dateOf(st.st_mtim)));
            // The device number is expected in decimal text form here, whereas allowsDescendant
            // receives it as an integer.
            QCOMPARE(o.volumeIdentifier, std::optional<QString>(QString::number(st.st_dev)));
            // Checked before the comparison because two absent identities would also compare equal
            // and prove nothing.
            QVERIFY(o.fileIdentity);
            QCOMPARE(o.fileIdentity, observations.front().fileIdentity);
        }
        // Together with the size of two checked above, this shows that each name was observed
        // exactly once.
        QCOMPARE(names, (std::set<std::string>{big, fx / "root/other/big-again.iso"}));
        // Links are never asked about: they are not files.
        for (const auto &[path, size] : asked)
            QVERIFY2(path != fx / "root/link.iso", path.c_str());
        QCOMPARE(metrics->fileCount, 4); // big once, small, sparse, the link
    }

    void entryLimit_data()
    {
        QTest::addColumn<int64_t>("limit");
        QTest::addColumn<bool>("measured");
        // The limit is inclusive: six entries pass with a limit of six, and with five the walk
        // gives no result instead of a partial one.
        QTest::newRow("exactly the listed entries") << int64_t(6) << true;
        QTest::newRow("one fewer") << int64_t(5) << false;
    }
    void entryLimit()
    {
        QFETCH(int64_t, limit);
        QFETCH(bool, measured);
        FixtureDir fx;
        // Six listed entries in all: a, b, link, sub (root) and c, d (sub). The excluded
        // link is skipped but still listed.
        const std::string root = fx.makeDir("root");
        fx.writeFile("root/a", "1");
        fx.writeFile("root/b", "2");
        fx.makeSymlink("root/link", "a");
        fx.writeFile("root/sub/c", "3");
        fx.writeFile("root/sub/d", "4");
        DirectoryWalker::Predicates predicates;
        predicates.isAnalysisExcludedPath = [&](const FileURL &url) { return url.path() == fx / "root/link"; };
        DirectoryWalker::Options options;
        options.entryLimit = limit;
        options.applyAnalysisExclusions = true;
        CancellationToken token;
        const auto metrics = DirectoryWalker(FileManager::defaultManager(), predicates)
                                 .aggregateDirectoryMetrics(FileURL::fromPath(root), token, options);
        QCOMPARE(bool(metrics), measured);
        // The limit counts six entries but fileCount is 4, since the folder sub and the excluded
        // link use up the limit without being counted as files.
        if (metrics)
            QCOMPARE(metrics->fileCount, 4);
    }

    void exclusions_data()
    {
        QTest::addColumn<bool>("apply");
        QTest::addColumn<QByteArray>("excluded");
        QTest::addColumn<bool>("measured");
        QTest::addColumn<int64_t>("count");
        // The tree holds three files, x, y and z. Excluding skip removes z and excluding keep/x
        // removes x, each leaving two. In the last row the count is not used, because no result is
        // expected.
        QTest::newRow("not applied") << false << QByteArray("root/skip") << true << int64_t(3);
        QTest::newRow("excluded folder not entered") << true << QByteArray("root/skip") << true << int64_t(2);
        QTest::newRow("excluded file not counted") << true << QByteArray("root/keep/x") << true << int64_t(2);
        QTest::newRow("excluded root refused") << true << QByteArray("root") << false << int64_t(0);
    }
    void exclusions()
    {
        QFETCH(bool, apply);
        QFETCH(QByteArray, excluded);
        QFETCH(bool, measured);
        QFETCH(int64_t, count);
        FixtureDir fx;
        fx.writeFile("root/keep/x", "x");
        fx.writeFile("root/keep/y", "y");
        fx.writeFile("root/skip/z", "z");
        DirectoryWalker::Predicates predicates;
        // Matches one exact path and nothing below it. The file z is never matched by itself when
        // skip is excluded, so its absence from the count shows that the folder was not entered.
        predicates.isAnalysisExcludedPath = [&](const FileURL &url) { return url.path() == fx / excluded.toStdString(); };
        DirectoryWalker::Options options;
        options.applyAnalysisExclusions = apply;
        CancellationToken token;
        const auto metrics = DirectoryWalker(FileManager::defaultManager(), predicates)
                                 .aggregateDirectoryMetrics(FileURL::fromPath(fx / "root"), token, options);
        QCOMPARE(bool(metrics), measured);
        if (metrics)
            QCOMPARE(metrics->fileCount, count);
    }

    void callerRefusals_data()
    {
        QTest::addColumn<QByteArray>("refusedFolder");
        QTest::addColumn<QByteArray>("refusedEntry");
        QTest::newRow("root folder") << QByteArray("root") << QByteArray();
        QTest::newRow("nested folder") << QByteArray("root/a/b") << QByteArray();
        QTest::newRow("nested entry") << QByteArray() << QByteArray("root/a/b/deep.txt");
    }
    void callerRefusals()
    {
        QFETCH(QByteArray, refusedFolder);
        QFETCH(QByteArray, refusedEntry);
        FixtureDir fx;
        fx.writeFile("root/top.txt", "t");
        fx.writeFile("root/a/b/deep.txt", "d");
        DirectoryWalker::Options options;
        // This callback rules on folders and the next one on entries. A refusal from either is a
        // decision by the caller, not a read error.
        options.canReadDirectory = [&](const FileURL &url) { return url.path() != fx / refusedFolder.toStdString(); };
        options.allowsDescendant = [&](const FileURL &url, const DirectoryWalker::EntryValues &) {
            return url.path() != fx / refusedEntry.toStdString();
        };
        CancellationToken token;
        // One refusal at any depth withdraws the whole result, even though top.txt could have been
        // measured. Unlike a read failure, it does not leave an incomplete total.
        QVERIFY(!DirectoryWalker().aggregateDirectoryMetrics(FileURL::fromPath(fx / "root"), token, options));
    }

    // allowsDescendant sees exactly the values the flags asked for.
    void valuesHandedToAllowsDescendant_data()
    {
        QTest::addColumn<bool>("observations");
        QTest::addColumn<bool>("dates");
        QTest::addColumn<bool>("volume");
        QTest::newRow("nothing extra") << false << false << false;
        QTest::newRow("dates") << false << true << false;
        QTest::newRow("volume") << false << false << true;
        QTest::newRow("observations imply all") << true << false << false;
    }
    void valuesHandedToAllowsDescendant()
    {
        QFETCH(bool, observations);
        QFETCH(bool, dates);
        QFETCH(bool, volume);
        FixtureDir fx;
        const std::string file = fx.writeSizedFile("root/file.bin", 3000);
        const struct stat st = lstatOf(file);
        int calls = 0;
        DirectoryWalker::Options options;
        options.collectAnalysisObservations = observations;
        options.collectModificationDate = dates;
        options.includeVolumeIdentifier = volume;
        // The checks are folded into the return value because QCOMPARE contains a bare return and
        // can't be used in a lambda that returns bool. A mismatch refuses the entry, which leaves
        // the walk without a result and fails the test.
        options.allowsDescendant = [&](const FileURL &url, const DirectoryWalker::EntryValues &values) {
            ++calls;
            if (url.path() != file)
                return false;
            // Sizes, type flags and the resource identifier are expected in all four rows. The
            // regular-file flag, date and volume must be absent unless requested, so an extra
            // value fails as surely as a missing one.
            return values.fileSize() == std::optional<int64_t>(3000)
                && values.fileAllocatedSize() == std::optional<int64_t>(int64_t(st.st_blocks) * 512)
                && !values.isDirectory() && !values.isSymbolicLink() && values.fileResourceIdentifier()
                && values.isRegularFile() == (observations ? std::optional<bool>(true) : std::nullopt)
                && values.contentModificationDate()
                    == (observations || dates ? std::optional<double>(dateOf(st.st_mtim)) : std::nullopt)
                && values.volumeIdentifier()
                    == (observations || volume ? std::optional<uint64_t>(st.st_dev) : std::nullopt);
        };
        CancellationToken token;
        QVERIFY(DirectoryWalker().aggregateDirectoryMetrics(FileURL::fromPath(fx / "root"), token, options));
        // The file is the one entry below the root, and the root itself is not passed in. Without
        // this check a walk that never called the lambda would pass too.
        QCOMPARE(calls, 1);
    }

    // Read problems leave the rest measured and the result incomplete.
    void readFailures_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int64_t>("count");
        QTest::addColumn<bool>("reported");
        // Each count follows from four files, two of them in sub. Losing sub leaves 2 and losing
        // one.bin leaves 3, while a missing allocation loses nothing and is not reported.
        QTest::newRow("unlistable subfolder") << QByteArray("unlistable") << QByteArray("root/sub") << int64_t(2) << true;
        QTest::newRow("unreadable file") << QByteArray("unreadable") << QByteArray("root/one.bin") << int64_t(3) << true;
        QTest::newRow("unreadable folder entry") << QByteArray("unreadable") << QByteArray("root/sub") << int64_t(2) << true;
        QTest::newRow("file without a size") << QByteArray("withoutSize") << QByteArray("root/one.bin") << int64_t(3) << true;
        QTest::newRow("file without an allocation") << QByteArray("withoutAllocatedSize") << QByteArray("root/one.bin")
                                                    << int64_t(4) << false;
    }
    void readFailures()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QByteArray, path);
        QFETCH(int64_t, count);
        QFETCH(bool, reported);
        FixtureDir fx;
        fx.writeSizedFile("root/one.bin", 5000);
        fx.writeSizedFile("root/two.bin", 7000);
        fx.writeSizedFile("root/sub/three.bin", 9000);
        fx.writeSizedFile("root/sub/four.bin", 11000);
        const std::string target = fx / path.toStdString();
        // The test keeps its own reference so that it can read the handle counter after the
        // temporary walker is gone.
        auto files = std::make_shared<FaultyFileManager>();
        // Maps the fault name of a row to the set it fills. The pointers lead into the object held
        // by files, and at() throws on a misspelt name instead of running without a fault.
        std::map<QByteArray, std::set<std::string> *> faults{{"unlistable", &files->unlistable},
                                                             {"unreadable", &files->unreadable},
                                                             {"withoutSize", &files->withoutSize},
                                                             {"withoutAllocatedSize", &files->withoutAllocatedSize}};
        faults.at(fault)->insert(target);

        std::vector<std::string> failures;
        int items = 0;
        DirectoryWalker::Options options;
        options.onReadFailure = [&](const FileURL &url) { failures.push_back(url.path()); };
        options.onItem = [&] { ++items; };
        CancellationToken token;
        const auto metrics = DirectoryWalker(files).aggregateDirectoryMetrics(FileURL::fromPath(fx / "root"), token, options);
        QVERIFY(metrics);
        QCOMPARE(metrics->fileCount, count);
        // A result is incomplete exactly when something was reported, so one flag in the table
        // drives both this check and the next.
        QCOMPARE(metrics->isComplete, !reported);
        QCOMPARE(failures, reported ? std::vector<std::string>{target} : std::vector<std::string>{});
        if (fault == "withoutSize")
            QCOMPARE(items, 4); // announced before its size turned out missing
        if (fault == "withoutAllocatedSize") {
            // Its logical size stands in for the allocation.
            const Totals real = uniqueFileTotals(fx / "root");
            // Takes the real allocation of one.bin out of the total and puts its length in. If the
            // file occupies 8192 bytes on disk, for example, the expected total is 3192 lower than
            // the real one.
            QCOMPARE(metrics->allocatedBytes, real.allocated - int64_t(lstatOf(target).st_blocks) * 512 + 5000);
            QCOMPARE(metrics->logicalBytes, real.logical);
        }
        QCOMPARE(files->openHandles, 0);
    }

    void cancellation_data()
    {
        QTest::addColumn<int>("cancelAfterItems");
        QTest::newRow("before the walk") << 0;
        QTest::newRow("during the walk") << 2;
    }
    void cancellation()
    {
        QFETCH(int, cancelAfterItems);
        FixtureDir fx;
        // Each file sits in a folder of its own, so stopping after the second item means that the
        // token is heeded between folders and not just within one listing.
        for (int i = 0; i < 5; ++i)
            fx.writeFile("root/d" + std::to_string(i) + "/f", "x");
        CancellationToken token;
        if (cancelAfterItems == 0)
            token.cancel();
        int items = 0;
        DirectoryWalker::Options options;
        options.onItem = [&] {
            // In the first row this is never true, because the counter is already 1 at the first
            // call; there the token was cancelled beforehand and no item may be announced.
            if (++items == cancelAfterItems)
                token.cancel();
        };
        auto files = std::make_shared<FaultyFileManager>();
        // A cancelled walk gives no result, not the sums reached so far, and the handles it held
        // must still be closed.
        QVERIFY(!DirectoryWalker(files).aggregateDirectoryMetrics(FileURL::fromPath(fx / "root"), token, options));
        QCOMPARE(items, cancelAfterItems);
        QCOMPARE(files->openHandles, 0);
    }

    // A folder swapped for a link after it was listed is not followed into the link's target.
    void folderReplacedByLinkDuringWalk_data()
    {
        QTest::addColumn<bool>("includeSymbolicLinks");
        QTest::newRow("unreadable") << false;
        QTest::newRow("refused") << true;
    }
    void folderReplacedByLinkDuringWalk()
    {
        QFETCH(bool, includeSymbolicLinks);
        FixtureDir fx;
        fx.writeSizedFile("root/sub/inside.bin", 4000);
        fx.writeSizedFile("root/kept.bin", 4000);
        fx.writeSizedFile("elsewhere/precious.bin", 800000);
        const std::string sub = fx / "root/sub";
        auto files = std::make_shared<FaultyFileManager>();
        // Runs once the walker has been told that sub is a folder, then moves the folder away and
        // puts a link under the same name. The swap happens just once: a second rename would try
        // to put a link over the moved folder, which fails.
        files->afterStat = [&](const std::string &path) {
            if (path == sub && ::rename(sub.c_str(), (fx / "moved").c_str()) == 0)
                fx.makeSymlink("root/sub", fx / "elsewhere");
        };
        std::vector<std::string> failures;
        DirectoryWalker::Options options;
        options.includeSymbolicLinks = includeSymbolicLinks;
        options.onReadFailure = [&](const FileURL &url) { failures.push_back(url.path()); };
        CancellationToken token;
        const auto metrics = DirectoryWalker(files).aggregateDirectoryMetrics(FileURL::fromPath(fx / "root"), token, options);
        // The same swap has two outcomes. With links included there is no result; otherwise
        // kept.bin is counted, sub is reported, and the 800000 bytes behind the link stay out.
        QCOMPARE(bool(metrics), !includeSymbolicLinks);
        if (metrics) {
            QCOMPARE(metrics->fileCount, 1);
            QVERIFY(!metrics->isComplete);
            QCOMPARE(failures, std::vector<std::string>{sub});
        }
    }

    // A folder that is one of its own ancestors (a bind mount of a parent) is not entered.
    void folderShowingItsAncestor()
    {
        FixtureDir fx;
        fx.writeSizedFile("root/a/file.bin", 3000);
        fx.writeSizedFile("root/a/mirror/copy.bin", 3000);
        auto files = std::make_shared<FaultyFileManager>();
        // The folder mirror really exists and holds copy.bin, but claims the identity of root, two
        // levels above it. Entering it would add a second file, so a count of 1 shows that it was
        // left alone.
        files->sameIdentityAs[fx / "root/a/mirror"] = fx / "root";
        std::vector<std::string> failures;
        DirectoryWalker::Options options;
        options.onReadFailure = [&](const FileURL &url) { failures.push_back(url.path()); };
        CancellationToken token;
        const auto metrics = DirectoryWalker(files).aggregateDirectoryMetrics(FileURL::fromPath(fx / "root"), token, options);
        QVERIFY(metrics);
        QCOMPARE(metrics->fileCount, 1);
        QVERIFY(!metrics->isComplete);
        QCOMPARE(failures, std::vector<std::string>{fx / "root/a/mirror"});
    }

    // Deeper than the walker keeps handles open: handles are reopened name by name on the
    // way back up, and the totals stay right.
    void deepTreeWithSiblingsAtEveryLevel()
    {
        FixtureDir fx;
        std::string relative = "root";
        constexpr int kDepth = 150;
        for (int level = 0; level < kDepth; ++level) {
            // Each of the 150 levels adds two files, f and a/g, so the walk has 300 to find. The
            // sizes of f run from 10 to 159, which makes a skipped level visible in the logical
            // total.
            fx.writeSizedFile(relative + "/f", 10 + level);
            // A sibling listed before "z" is read after z's whole subtree (last in, first out).
            fx.writeSizedFile(relative + "/a/g", 1);
            relative += "/z";
        }
        // Taken for the whole process, before the walk. It complements the counters of the file
        // manager, which can't see a descriptor opened or duplicated without going through it.
        const int descriptorsBefore = openDescriptorCount();
        auto files = std::make_shared<FaultyFileManager>();
        CancellationToken token;
        const auto metrics = DirectoryWalker(files).aggregateDirectoryMetrics(FileURL::fromPath(fx / "root"), token,
                                                                              DirectoryWalker::Options{});
        QVERIFY(metrics);
        QVERIFY(metrics->isComplete);
        const Totals expected = uniqueFileTotals(fx / "root");
        QCOMPARE(metrics->fileCount, expected.count);
        QCOMPARE(metrics->allocatedBytes, expected.allocated);
        QCOMPARE(metrics->logicalBytes, expected.logical);
        QVERIFY2(files->mostOpenHandles <= 258, QByteArray::number(files->mostOpenHandles));
        QCOMPARE(files->openHandles, 0);
        QCOMPARE(openDescriptorCount(), descriptorsBefore);
    }

    void directChildren()
    {
        FixtureDir fx;
        // The root gets five entries, one for each way a child is handled: a file, a folder, an
        // excluded file, an unreadable one and a link.
        fx.writeFile("root/file.txt", "x");
        fx.makeDir("root/folder");
        fx.writeFile("root/excluded.txt", "x");
        fx.writeFile("root/unreadable.txt", "x");
        fx.makeSymlink("root/link", fx / "root/folder");
        auto files = std::make_shared<FaultyFileManager>();
        files->unreadable.insert(fx / "root/unreadable.txt");
        DirectoryWalker::Predicates predicates;
        predicates.isAnalysisExcludedPath = [&](const FileURL &url) {
            return url.path() == fx / "root/excluded.txt" || url.path() == fx / "excluded-root";
        };
        const DirectoryWalker walker(files, predicates);

        std::vector<std::pair<std::string, int>> errors;
        int items = 0;
        // The trailing slash must not show in the child paths, which are compared exactly below.
        // The second argument turns exclusions on for the children.
        const auto children = walker.directChildren(
            FileURL::fromPath(fx / "root/"), true, [&](const FileURL &url, int error) { errors.emplace_back(url.path(), error); },
            [&] { ++items; });
        std::set<std::string> names;
        for (const FileURL &child : children)
            names.insert(child.path());
        QCOMPARE(names, (std::set<std::string>{fx / "root/file.txt", fx / "root/folder"}));
        // Just file.txt is announced. The folder is returned as a child without being announced,
        // and the other three entries are not returned at all.
        QCOMPARE(items, 1);
        // The error number injected by statAt reaches the callback unchanged, paired with the
        // child's path and not the folder's.
        QCOMPARE(errors, (std::vector<std::pair<std::string, int>>{{fx / "root/unreadable.txt", EIO}}));

        // Without exclusions the excluded file comes back; links never do.
        QCOMPARE(walker.directChildren(FileURL::fromPath(fx / "root"), false).size(), std::size_t(3));

        // An excluded folder is not even opened.
        fx.writeFile("excluded-root/x", "x");
        // Earlier calls have already recorded opens, so the list is emptied to cover just the next
        // one. That call passes false, which shows that an excluded folder is refused even when
        // its children would not be filtered.
        files->opened.clear();
        QVERIFY(walker.directChildren(FileURL::fromPath(fx / "excluded-root"), false).empty());
        QVERIFY(files->opened.empty());

        // A folder that cannot be listed reports itself with its error.
        files->unlistable.insert(fx / "root/folder");
        errors.clear();
        QVERIFY(walker.directChildren(FileURL::fromPath(fx / "root/folder"), true,
                                      [&](const FileURL &url, int error) { errors.emplace_back(url.path(), error); })
                    .empty());
        QCOMPARE(errors, (std::vector<std::pair<std::string, int>>{{fx / "root/folder", EACCES}}));
        // This includes the last call, whose folder was opened before its listing failed.
        QCOMPARE(files->openHandles, 0);
    }
};

// Starts the tests on a QCoreApplication, so no display is needed. The moc file is included after
// the class because a Q_OBJECT class defined in a source file needs its generated code in the same
// translation unit.
QTEST_GUILESS_MAIN(TestDirectoryWalker)
#include "tst_DirectoryWalker.moc"
