#include "DeepCleanupFixture.h"

#include "Services/DeepCleanup/TemporaryFiles.h"

#include <QTest>

using Fixture = DeepCleanupFixture;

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
        f.bootDate = 800'000'000;
        const std::string before = f.dir.writeFile("scratch/before", "a");
        const std::string atBoot = f.dir.writeFile("scratch/at-boot", "b");
        const std::string hidden = f.dir.writeFile("scratch/sub/.hidden", "c");
        setModified(before, f.bootDate - 1);
        setModified(atBoot, f.bootDate);
        setModified(hidden, f.bootDate - 500);
        f.dir.writeFile("scratch/new", "d");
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
        f.bootDate = 800'000'000;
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
