#include "Models/CleanupEvent.h"
#include "Platform/BoundedFileReader.h"
#include "Platform/MountedVolumes.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Engine/DirectoryWalker.h"
#include "support/BindMounts.h"
#include "support/EngineFixture.h"
#include "support/FixtureDir.h"

#include <QTest>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>

// A bind mount keeps the device number of the folder it is mounted on. Measured through, a
// cache or dependency folder holding one would be proposed and moved to the Trash with the
// other folder inside, whose files then go when the Trash is emptied.

namespace {

constexpr long long kBig = 1'200'000; // above the default floor on its own

std::set<std::string> filesUnder(const std::string &folder)
{
    std::set<std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
        files.insert(entry.path().string());
    return files;
}

} // namespace

class TestBindMounts : public QObject
{
    Q_OBJECT

private slots:
    // A bind mount anywhere under the root refuses the walk, on every path of the file layer,
    // and where the walk goes on reading ahead on threads.
    void walkRefusesAMountInside_data()
    {
        QTest::addColumn<QString>("mountAt");
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<bool>("ring");
        QTest::addColumn<bool>("threads");
        for (const auto &[ring, threads] : {std::pair(false, false), std::pair(true, false), std::pair(true, true)}) {
            const char *path = threads ? "threads" : ring ? "io_uring" : "plain";
            QTest::addRow("folder right inside, %s", path) << u"root/mnt"_qs << false << ring << threads;
            QTest::addRow("folder deep inside, %s", path) << u"root/a/b/c/mnt"_qs << false << ring << threads;
            QTest::addRow("one file, %s", path) << u"root/a/file"_qs << true << ring << threads;
        }
    }
    void walkRefusesAMountInside()
    {
        QFETCH(QString, mountAt);
        QFETCH(bool, isFile);
        QFETCH(bool, ring);
        QFETCH(bool, threads);
        FixtureDir dir;
        BindMounts mounts(dir.path());
        dir.writeSizedFile("outside/data", 50000);
        dir.writeSizedFile("root/a/b/c/kept", 4096);
        const std::string target = dir / mountAt.toStdString();
        if (isFile)
            dir.writeFile(mountAt.toStdString(), "x");
        else
            dir.makeDir(mountAt.toStdString());
        BIND_OR_SKIP(mounts, isFile ? dir / "outside/data" : dir / "outside", target);

        DirectoryWalker walker(FileManager::linuxManager(ring));
        walker.setHeedsLoad(false);
        if (threads)
            walker.setThreadsAfterEntries(1);
        CancellationToken token;
        const auto metrics = walker.aggregateDirectoryMetrics(FileURL::fromPath(dir / "root"), token, {});
        QVERIFY2(!metrics, "a walk measured through a bind mount");
    }

    // The rules that say "on the root's device" (a cache's children, updater payloads) do
    // not reach through a bind mount either, though it shares the device.
    void routineDeviceStopsAtABindMount()
    {
        FixtureDir dir;
        BindMounts mounts(dir.path());
        dir.writeSizedFile("outside/data", 4096);
        dir.writeSizedFile("home/Library/Caches/tool/kept", 4096);
        dir.makeDir("home/Library/Caches/tool/mnt");
        BIND_OR_SKIP(mounts, dir / "outside", dir / "home/Library/Caches/tool/mnt");

        const std::set<std::string> noOutputs;
        const CleanerService engine(fixtureEngineOptions(dir / "home", nullptr, noOutputs));
        const FileURL home = FileURL::fromPath(dir / "home");
        QVERIFY(engine.routineDevice(FileURL::fromPath(dir / "home/Library/Caches/tool/kept"), home));
        QVERIFY(!engine.routineDevice(FileURL::fromPath(dir / "home/Library/Caches/tool/mnt"), home));
        QVERIFY(!engine.routineDevice(FileURL::fromPath(dir / "home/Library/Caches/tool/mnt/data"), home));
    }

    // A scan, then a clean of everything proposed: the cache and the dependency folder that
    // hold a bind mount are not proposed, the outside folder keeps every file, and no mount
    // lies under the Trash.
    void scanAndCleanLeaveABindMountAlone()
    {
        FixtureDir dir;
        BindMounts mounts(dir.path());
        const std::string home = dir.makeDir("home");
        dir.writeSizedFile("outside/precious", kBig);
        dir.writeFile("outside/sub/notes", "keep");
        dir.writeSizedFile("home/Library/Caches/Homebrew/api/blob", kBig);
        dir.makeDir("home/Library/Caches/Homebrew/api/bound");
        dir.writeFile("home/Documents/web/package.json", "{\"name\": \"web\"}");
        dir.writeSizedFile("home/Documents/web/node_modules/dep/index.js", kBig);
        dir.makeDir("home/Documents/web/node_modules/dep/bound");
        // A control the mounts must not spoil: a plain cache still moves.
        dir.writeSizedFile("home/Library/Caches/pip/http/blob", kBig);
        BIND_OR_SKIP(mounts, dir / "outside", dir / "home/Library/Caches/Homebrew/api/bound");
        BIND_OR_SKIP(mounts, dir / "outside", dir / "home/Documents/web/node_modules/dep/bound");
        const std::set<std::string> outsideBefore = filesUnder(dir / "outside");

        const std::set<std::string> noOutputs;
        CleanerService engine(fixtureEngineOptions(home, FileManager::defaultManager(), noOutputs));
        CancellationToken token;
        const UnifiedScanResult scan = engine.scanUnified(token, {});
        CleanupPlan plan;
        bool plainProposed = false;
        for (CleanupCandidate candidate : scan.candidates) {
            candidate.isSelected = true;
            for (const CleanupTarget &target : candidate.targets) {
                QVERIFY2(mountsUnder(target.url.path()).empty(), target.url.path().c_str());
                plainProposed = plainProposed || target.url.path().find("Caches/pip") != std::string::npos;
            }
            plan.selectedCandidates.push_back(candidate);
        }
        plan.allCandidates = plan.selectedCandidates;
        QVERIFY(plainProposed);
        engine.execute(plan, token, {});

        QCOMPARE(filesUnder(dir / "outside"), outsideBefore);
        QVERIFY(mountsUnder(home + "/.local/share/Trash").empty());
        QCOMPARE(mountsUnder(dir / "home").size(), std::size_t(2));
        QVERIFY(!std::filesystem::exists(dir / "home/Library/Caches/pip"));
    }

    // The move itself asks the mount table: a mount that appeared after the scan, under a
    // folder whose re-check does not walk, still keeps the folder in place.
    void executionKeepsAFolderWithAMountInside()
    {
        FixtureDir dir;
        BindMounts mounts(dir.path());
        const std::string home = dir.makeDir("home");
        dir.writeSizedFile("outside/precious", kBig);
        dir.writeFile("home/Documents/web/package.json", "{\"name\": \"web\"}");
        dir.writeSizedFile("home/Documents/web/node_modules/dep/index.js", kBig);
        dir.makeDir("home/Documents/web/node_modules/dep/bound");

        const std::set<std::string> noOutputs;
        CleanerService::Options options = fixtureEngineOptions(home, FileManager::defaultManager(), noOutputs);
        options.providers = CleanerProviders::builtIn();
        options.providers.validateProjectArtifact = [](CleanerService &, const CleanupCandidate &, const FileURL &,
                                                       CancellationToken &) {};
        CleanerService engine(std::move(options));
        CancellationToken token;
        const UnifiedScanResult scan = engine.scanUnified(token, {});
        CleanupPlan plan;
        for (CleanupCandidate candidate : scan.candidates) {
            if (candidate.provider != CleanupProvider::projectArtifacts)
                continue;
            candidate.isSelected = true;
            plan.selectedCandidates.push_back(candidate);
        }
        QCOMPARE(plan.selectedCandidates.size(), std::size_t(1));
        plan.allCandidates = plan.selectedCandidates;
        BIND_OR_SKIP(mounts, dir / "outside", dir / "home/Documents/web/node_modules/dep/bound");

        const CleanupSummary summary = engine.execute(plan, token, {});
        QCOMPARE(summary.results.front().outcome, CandidateOutcome::failed);
        QVERIFY(std::filesystem::exists(dir / "home/Documents/web/node_modules/dep/bound/precious"));
        QVERIFY(mountsUnder(home + "/.local/share/Trash").empty());
    }
};

QTEST_GUILESS_MAIN(TestBindMounts)
#include "tst_BindMounts.moc"
