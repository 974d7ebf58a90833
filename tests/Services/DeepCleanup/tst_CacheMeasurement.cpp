/*
 * Measures cache folders laid out on disk and checks the sizes, file counts and diagnostics that
 * come back. The tests build a Fixture, create files below its home or scratch folder, obtain an
 * engine from it and hand that engine to the measuring functions. scanCacheDirectory answers
 * through two channels, an optional measurement and a list of diagnostics, so a test has to look
 * at both to tell success, refusal and cancellation apart. Where a substitute file manager is
 * needed, it is put into the fixture before the engine is made.
 */
#include "DeepCleanupFixture.h"

#include "Services/DeepCleanup/CacheMeasurement.h"
#include "support/UnlistableFileManager.h"

#include <QScopeGuard>
#include <QTest>

#include <climits>
#include <fcntl.h>

using Fixture = DeepCleanupFixture;
using namespace DeepCleanupScanner;

class TestCacheMeasurement : public QObject
{
    Q_OBJECT

private slots:
    // The rows come in near pairs that mark where a rule ends: a device backup against its
    // neighbour in MobileSync, and .cache/pnpm against .cache/pnpm-old.
    void protectsAppData_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("protects");
        QTest::newRow("caches child") << u"Library/Caches/com.example.app"_qs << true;
        QTest::newRow("container") << u"Library/Containers/com.example.app/Data/Library/Caches"_qs << true;
        QTest::newRow("application support") << u"Library/Application Support/Chat/Cache"_qs << true;
        // An exception within Application Support: below MobileSync/Backup the answer is false,
        // while the next row shows that MobileSync itself still follows its parent.
        QTest::newRow("device backup") << u"Library/Application Support/MobileSync/Backup/abc"_qs << false;
        QTest::newRow("mobile sync outside backups") << u"Library/Application Support/MobileSync/Other"_qs << true;
        // Folder names are compared with their case, so "caches" does not count as "Caches".
        QTest::newRow("other case") << u"Library/caches/x"_qs << false;
        QTest::newRow("dot folder") << u".cache/uv"_qs << false;
        QTest::newRow("pip, as in the Library") << u".cache/pip"_qs << true;
        QTest::newRow("yarn, as in the Library") << u".cache/yarn/v6"_qs << true;
        QTest::newRow("Linux form of a Library cache") << u".cache/pnpm"_qs << true;
        QTest::newRow("inside a Linux form") << u".cache/mozilla/firefox/x1.default"_qs << true;
        // A match has to end at a path separator. "pnpm-old" starts with the text "pnpm" but is a
        // different folder.
        QTest::newRow("beside a Linux form") << u".cache/pnpm-old"_qs << false;
        QTest::newRow("developer folder") << u"Library/Developer/Xcode/DerivedData"_qs << false;
    }
    void protectsAppData()
    {
        QFETCH(QString, relative);
        QFETCH(bool, protects);
        Fixture f;
        auto engine = f.engine();
        // The test creates none of these paths, so the expected answers must follow from the path
        // alone.
        QCOMPARE(DeepCleanupScanner::protectsAppData(*engine, FileURL::fromPath(f.home + "/" + relative.toStdString())), protects);
    }

    // The first unreadable item is named, even when protected data is met later.
    void unreadableBeforeProtectedIsReported()
    {
        Fixture f;
        const std::string root = f.dir.makeDir("home/Library/Caches/com.example.app");
        f.dir.makeDir("home/Library/Caches/com.example.app/one");
        f.dir.makeDir("home/Library/Caches/com.example.app/two");
        // The walk enters the folder listed last first: that one is made unreadable.
        std::vector<std::string> order;
        // Directory order is not sorted, so it is read back from the disk instead of being assumed
        // from the names.
        for (const auto &entry : std::filesystem::directory_iterator(root))
            order.push_back(entry.path().filename().string());
        QCOMPARE(order.size(), size_t(2));
        const std::string locked = root + "/" + order[1];
        // Written two levels down, so the root keeps the same two entries whose order was just
        // read.
        f.dir.writeFile("home/Library/Caches/com.example.app/" + order[0] + "/deeper/store.db", "x");
        auto files = std::make_shared<UnlistableFileManager>();
        files->unlistable.insert(locked);
        f.fileManager = files;
        auto engine = f.engine();
        std::vector<ScanDiagnostic> diagnostics;
        CancellationToken token;
        QVERIFY(!scanCacheDirectory(*engine, FileURL::fromPath(root), diagnostics, token, true));
        // Exactly one diagnostic: store.db in the other folder must neither replace the first
        // finding nor add a second.
        QCOMPARE(diagnostics.size(), size_t(1));
        QCOMPARE(diagnostics[0].message, LocalizedMessage::unreadableDirectory(QString::fromStdString(locked)));
    }

    // A folder exchanged for another one at the same path during the walk gives no measurement,
    // because the sizes collected so far belong to a folder that is no longer there.
    void rootReplacedDuringTheWalk()
    {
        Fixture f;
        const std::string root = f.dir.makeDir("home/.gradle/caches");
        for (int i = 0; i < 3; ++i)
            f.dir.writeFile("home/.gradle/caches/f" + std::to_string(i), "x");
        auto engine = f.engine();
        std::vector<ScanDiagnostic> diagnostics;
        CancellationToken token;
        // Lets the exchange happen once. A second call would rename the new, empty folder onto the
        // non-empty .gradle/old, which std::filesystem::rename answers with an exception. The flag
        // also proves afterwards that the callback ran at all.
        bool swapped = false;
        const auto measured = scanCacheDirectory(*engine, FileURL::fromPath(root), diagnostics, token, false, [&] {
            if (swapped)
                return;
            swapped = true;
            std::filesystem::rename(root, f.home + "/.gradle/old");
            f.dir.makeDir("home/.gradle/caches");
        });
        QVERIFY(swapped);
        QVERIFY(!measured);
        QCOMPARE(diagnostics.size(), size_t(1));
        QCOMPARE(diagnostics[0].message, LocalizedMessage::unreadableDirectory(QString::fromStdString(root)));
    }

    // Cancellation gives no measurement and no diagnostic either, so an empty result with an empty
    // list must not be read as an unreadable folder.
    void cancelledMeasurementIsSilent()
    {
        Fixture f;
        const std::string root = f.dir.makeDir("home/.gradle/caches");
        f.dir.writeFile("home/.gradle/caches/sub/f", "x");
        auto engine = f.engine();
        std::vector<ScanDiagnostic> diagnostics;
        CancellationToken token;
        token.cancel();
        QVERIFY(!scanCacheDirectory(*engine, FileURL::fromPath(root), diagnostics, token, false));
        QVERIFY(diagnostics.empty());
    }

    // A cache deeper than a path may be long is measured whole, from the walk's own handles:
    // no item of it is looked up again by its path.
    void cacheDeeperThanAPathMayBeLongIsMeasured()
    {
        Fixture f;
        const std::string root = f.dir.makeDir("home/.gradle/caches");
        f.dir.writeSizedFile("home/.gradle/caches/near", 1'100'000);
        // 200 characters stay below the usual limit of 255 bytes for one name, so it is the depth
        // and not the single name that exceeds a limit.
        const std::string name(200, 'd');
        // One open handle per level: chain[0] is the root and chain[i] the folder at depth i. Each
        // level is created relative to the one above, since the full path would become too long
        // for the system calls.
        std::vector<int> chain{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        for (int level = 0; level < 25; ++level) {
            QVERIFY(::mkdirat(chain.back(), name.c_str(), 0700) == 0);
            chain.push_back(::openat(chain.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            QVERIFY(chain.back() >= 0);
        }
        const int file = ::openat(chain.back(), "deep.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(file >= 0);
        const std::string data(300'000, 'x');
        QCOMPARE(::write(file, data.data(), data.size()), ssize_t(data.size()));
        // Taken from the open handle, because the file can no longer be reached by its full path
        // when the sum is checked.
        struct stat deep {};
        QVERIFY(::fstat(file, &deep) == 0);
        ::close(file);
        // Taken down again from the handles, before the fixture removes the rest by path.
        const auto removeChain = qScopeGuard([&] {
            ::unlinkat(chain.back(), "deep.bin", 0);
            // Goes from the deepest folder upwards, since a directory must be empty to be removed.
            // chain[i - 1] has to stay open until its child is gone, so the root's handle is
            // closed after the loop.
            for (size_t i = chain.size() - 1; i > 0; --i) {
                ::close(chain[i]);
                ::unlinkat(chain[i - 1], name.c_str(), AT_REMOVEDIR);
            }
            ::close(chain.front());
        });
        // Makes sure the layout is deep enough to mean something: 25 levels of 201 characters,
        // separator included, give 5025, above the 4096 of Linux.
        QVERIFY(root.size() + 25 * (name.size() + 1) > PATH_MAX);

        auto engine = f.engine();
        std::vector<ScanDiagnostic> diagnostics;
        CancellationToken token;
        const auto measured = scanCacheDirectory(*engine, FileURL::fromPath(root), diagnostics, token, false);
        QVERIFY(measured);
        QVERIFY(diagnostics.empty());
        QVERIFY(measured->second.isComplete);
        // near and deep.bin; the 25 folders are not counted as files.
        QCOMPARE(measured->second.fileCount, int64_t(2));
        const auto near = FileStatReader::statPath(root + "/near");
        QVERIFY(near);
        // st_blocks counts units of 512 bytes. The sum holds the two files only, so the space
        // taken by the folders themselves is left out.
        QCOMPARE(measured->second.allocatedBytes, near->allocatedBytes() + int64_t(deep.st_blocks) * 512);
    }

    // A symbolic link is an item of its own: it counts as a file beside pom, and the folder it
    // leads to is not entered.
    void linkInsideCountsItsOwnSize()
    {
        Fixture f;
        const std::string root = f.dir.makeDir("home/.m2/repository");
        f.dir.writeSizedFile("big/target", 2'000'000);
        f.dir.makeSymlink("home/.m2/repository/link", f.dir / "big");
        f.dir.writeFile("home/.m2/repository/pom", "p");
        auto engine = f.engine();
        std::vector<ScanDiagnostic> diagnostics;
        CancellationToken token;
        const auto measured = scanCacheDirectory(*engine, FileURL::fromPath(root), diagnostics, token, false);
        QVERIFY(measured);
        QCOMPARE(measured->second.fileCount, int64_t(2));
        QCOMPARE(measured->second.allocatedBytes, independentAllocatedSum(root));
        // Following the link would have added the 2,000,000 bytes of big/target.
        QVERIFY(measured->second.allocatedBytes < 2'000'000);
    }

    // An unlistable folder and an empty one both give an empty list; the single diagnostic is what
    // tells them apart.
    void routineChildrenReportsOneWarningPerListing()
    {
        Fixture f;
        const std::string folder = f.dir.makeDir("home/Library/Caches");
        auto files = std::make_shared<UnlistableFileManager>();
        files->unlistable.insert(folder);
        f.fileManager = files;
        auto engine = f.engine();
        std::vector<ScanDiagnostic> diagnostics;
        QVERIFY(routineChildren(*engine, FileURL::fromPath(folder), diagnostics).empty());
        QCOMPARE(diagnostics.size(), size_t(1));
    }

    void targetsAreRealFilesReachedWithoutLinks()
    {
        Fixture f;
        const std::string file = f.dir.writeFile("scratch/real/a.log", "abc");
        f.dir.makeSymlink("scratch/linked", f.scratch + "/real");
        auto engine = f.engine();
        const FileURL root = FileURL::fromPath(f.scratch);
        const auto target = makeCleanupTarget(*engine, FileURL::fromPath(file), root);
        QVERIFY(target);
        // The logical size is the length of "abc", whereas byteSize is the space allocated on
        // disk, which is normally counted in whole blocks.
        QCOMPARE(*target->logicalByteSize, int64_t(3));
        QCOMPARE(*target->byteSize, independentAllocatedSum(file));
        QVERIFY(target->fileIdentity);
        // This is the same file as above, refused because a component of its path is a link. The
        // next line refuses a real folder, since a target has to be a file.
        QVERIFY(!makeCleanupTarget(*engine, FileURL::fromPath(f.scratch + "/linked/a.log"), root));
        QVERIFY(!makeCleanupTarget(*engine, FileURL::fromPath(f.scratch + "/real"), root));
    }

    void ownershipIsTheRunningUsers()
    {
        Fixture f;
        const std::string mine = f.dir.writeFile("home/mine", "m");
        QVERIFY(isOwnedByCurrentUser(FileURL::fromPath(mine)));
        QVERIFY(!isOwnedByCurrentUser(FileURL::fromPath(f.home + "/missing")));
        // Giving a file to another user needs root, so the remaining checks are left out for an
        // ordinary user.
        if (::geteuid() != 0)
            return;
        const std::string theirs = f.dir.writeFile("home/theirs", "t");
        QVERIFY(::lchown(theirs.c_str(), 65534, 65534) == 0);
        QVERIFY(!isOwnedByCurrentUser(FileURL::fromPath(theirs)));
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The moc include has to
// follow the class, because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestCacheMeasurement)
#include "tst_CacheMeasurement.moc"
