/*
 * Checks how leftover application data becomes cleanup candidates, with real files for measuring
 * and hand-built values for grouping. The first test runs a cleaner service over a fixture home
 * and watches three outputs together: the candidate list, the diagnostics and the event sink. The
 * second passes ready-made candidates to the aggregation and reads the merged result. The third
 * checks which remembered names may be credited to an owner.
 */
#include "Services/Engine/CleanerService.h"
#include "Services/Leftovers/ApplicationResidueCandidates.h"
#include "support/FixtureDir.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace ApplicationResidueCandidates;
using D = ApplicationDataDisposition;

namespace {

// Members are initialised in declaration order, and that order matters: home needs dir, and
// makeEngine reads home. Declaring engine before home would make it read a string that is not yet
// constructed.
struct Fixture
{
    FixtureDir dir;
    std::string home = dir.makeDir("home");
    std::unique_ptr<CleanerService> engine = makeEngine();
    ScanCounter counter{CleanupProvider::applications, CleanupCategory::analysis, [](const CleanupEvent &) {}};

    std::unique_ptr<CleanerService> makeEngine() const
    {
        CleanerService::Options options;
        options.homeDirectory = FileURL::fromPath(home);
        // Both lists are set to empty explicitly, so no application root or temporary folder of
        // the test machine is named to the service.
        options.installedApplicationRoots = std::vector<FileURL>{};
        options.temporaryDirectoryURLs = std::vector<FileURL>{};
        return std::make_unique<CleanerService>(options);
    }

    FileURL url(const std::string &relative) const { return FileURL::fromPath(dir / ("home/" + relative)); }
};

// Confidence is fixed at high, so a lower value seen after aggregation must come from the merge.
// Passing nullopt for lastSeen means no sighting is recorded, as the cold-start parts need.
ApplicationResidueCandidateEvidence evidence(D disposition, std::optional<double> lastSeen = 1.0, bool coldStart = false)
{
    return {u"Gone"_s, u"application identity history"_s, lastSeen, disposition, ApplicationOwnershipConfidence::high, coldStart};
}

// One number drives three fields, which keeps expected totals easy to trace: bytes 200 gives a
// logical size of 100 and a modification time of 200. The protected flag sets the risk and the
// reason together.
CleanupCandidate part(const std::string &path, int64_t bytes, D disposition, std::optional<double> lastSeen = 1.0,
                      bool coldStart = false, bool protectedPart = false)
{
    return CleanupCandidate({.url = FileURL::fromPath(path),
                             .provider = CleanupProvider::applications,
                             .category = CleanupCategory::analysis,
                             .displayName = u"part"_s,
                             .byteSize = bytes,
                             .logicalByteSize = bytes / 2,
                             .modifiedAt = double(bytes),
                             .risk = protectedPart ? RiskLevel::protected_ : RiskLevel::review,
                             .applicationResidueEvidence = evidence(disposition, lastSeen, coldStart),
                             .protectionReason = protectedPart ? std::optional(LocalizedMessage::key(L10nKey::cleanupNoTrashPermission))
                                                               : std::nullopt});
}

} // namespace

class TestApplicationResidueCandidates : public QObject
{
    Q_OBJECT

private slots:
    void oneTargetCandidates();
    void aggregation();
    void nameEvidence();
};

void TestApplicationResidueCandidates::oneTargetCandidates()
{
    Fixture fx;
    fx.dir.writeSizedFile("home/Library/Caches/com.example.gone/blob", 10000);
    fx.dir.writeSizedFile("home/Library/Caches/com.example.db/store.sqlite", 10000);
    fx.dir.writeFile("home/Library/Caches/empty", "");
    fx.dir.makeSymlink("home/Library/Caches/linked", fx.dir / "home/Library/Caches/com.example.gone");
    // Candidates, diagnostics and the event count build up over the append calls below, so each
    // check depends on what the earlier calls left and the calls can't be reordered freely.
    std::vector<CleanupCandidate> candidates;
    std::vector<ScanDiagnostic> diagnostics;
    int discovered = 0;
    const CleanupEventSink sink = [&](const CleanupEvent &) { ++discovered; };
    const auto append = [&](const std::string &relative) {
        appendApplicationResidueTarget(*fx.engine, fx.url(relative), evidence(D::regenerable), CancellationToken(), fx.counter, candidates,
                                       diagnostics, sink);
    };

    append("Library/Caches/com.example.gone");
    QCOMPARE(candidates.size(), std::size_t(1));
    // This refers into the vector, so it holds only until another candidate is added; its checks
    // therefore come before the next append.
    const CleanupCandidate &made = candidates.front();
    QCOMPARE(made.provider, CleanupProvider::applications);
    QCOMPARE(made.risk, RiskLevel::review);
    // A lower bound, because allocated space is commonly rounded up to whole blocks: with blocks
    // of 4096 bytes, 10000 bytes take 12288.
    QVERIFY(made.byteSize.value_or(0) >= 10000);
    QVERIFY(made.fileIdentity);
    QCOMPARE(made.targets.size(), std::size_t(1));
    QVERIFY(!made.isReviewVisible);
    QCOMPARE(discovered, 1);

    append("Library/Caches/com.example.db"); // protected content: silent
    append("Library/Caches/empty");          // nothing allocated: silent
    QCOMPARE(candidates.size(), std::size_t(1));
    QVERIFY(diagnostics.empty());
    append("Library/Caches/linked");         // a link is not measured, and says so
    QCOMPARE(diagnostics.size(), std::size_t(1));
    QVERIFY(diagnostics.front().isWarning);

    // The token is cancelled before the call, and the folder is the one measured successfully
    // above, so the missing result is due to the cancellation.
    CancellationToken cancelled;
    cancelled.cancel();
    QVERIFY(!measureApplicationResidue(*fx.engine, fx.url("Library/Caches/com.example.gone"), cancelled));

    // Outside the namespace folders an item is its own only target.
    QCOMPARE(applicationResidueTargets(*fx.engine, fx.url("Library/Caches/com.example.gone"), {}),
             std::vector<FileURL>{fx.url("Library/Caches/com.example.gone")});
}

// Unprotected parts are merged into one group that comes first, and protected parts follow it as
// they were.
void TestApplicationResidueCandidates::aggregation()
{
    // No parts means no candidate at all, not an empty group titled "X".
    QVERIFY(aggregateApplicationResidueCandidates({}, u"X"_s).empty());

    // The last part repeats the second under another spelling, and the third is protected. Only
    // 200 and 100 may count: the total is 300, where adding the repeat would give 400 and adding
    // the protected part 350.
    const std::vector<CleanupCandidate> parts{part("/h/b", 200, D::regenerable, 5.0), part("/h/a", 100, D::configuration, 9.0),
                                              part("/h/c", 50, D::regenerable, 1.0, false, true), part("/h/./a", 100, D::regenerable)};
    const std::vector<CleanupCandidate> merged = aggregateApplicationResidueCandidates(parts, u"Gone App"_s);
    QCOMPARE(merged.size(), std::size_t(2));
    const CleanupCandidate &group = merged.front();
    // A group covers several paths, so it has no URL of its own and lists them as targets.
    QVERIFY(!group.url);
    QCOMPARE(group.displayName, u"Gone App"_s);
    QCOMPARE(group.targets.size(), std::size_t(2)); // "/h/./a" is "/h/a" once standardized
    QCOMPARE(group.byteSize, std::optional<int64_t>(300));
    QCOMPARE(group.logicalByteSize, std::optional<int64_t>(150));
    // The newest modification time wins: 200 over 100.
    QCOMPARE(group.modifiedAt, std::optional<double>(200));
    QCOMPARE(group.applicationResidueEvidence->evidenceSummary, u"2 paths"_s);
    // The latest sighting of the merged parts wins: 9.0 over 5.0.
    QCOMPARE(group.applicationResidueEvidence->lastSeenAt, std::optional<double>(9.0));
    // One configuration part is enough to make the whole group configuration, although the other
    // is regenerable, and the group must then be selected individually.
    QCOMPARE(group.applicationResidueEvidence->disposition, D::configuration);
    QVERIFY(group.requiresIndividualSelection());
    // Both merged parts came in with high confidence; joining them lowers it to medium.
    QCOMPARE(group.applicationResidueEvidence->confidence, ApplicationOwnershipConfidence::medium);
    QVERIFY(!group.applicationResidueEvidence->isColdStart);
    QCOMPARE(merged.back(), parts[2]); // the protected part, unchanged

    // Neither part has a sighting time, so the group must report none instead of a made-up zero.
    // Both carry the cold-start flag, and the group keeps it.
    const std::vector<CleanupCandidate> coldStart{part("/h/x", 10, D::regenerable, std::nullopt, true),
                                                  part("/h/y", 10, D::regenerable, std::nullopt, true)};
    const CleanupCandidate coldGroup = aggregateApplicationResidueCandidates(coldStart, u"Cold"_s).front();
    QVERIFY(coldGroup.applicationResidueEvidence->isColdStart);
    QVERIFY(!coldGroup.applicationResidueEvidence->lastSeenAt);
    QCOMPARE(coldGroup.applicationResidueEvidence->disposition, D::regenerable);

    // With nothing left to merge, no empty group is put in front: the output equals the input.
    const std::vector<CleanupCandidate> onlyProtected{part("/h/p", 10, D::regenerable, 1.0, false, true)};
    QCOMPARE(aggregateApplicationResidueCandidates(onlyProtected, u"P"_s), onlyProtected);
}

void TestApplicationResidueCandidates::nameEvidence()
{
    // The first two entries belong to com.a alone, so both names are collected even though their
    // key kinds differ. "Shared" has two owners and can be credited to neither, and com.c is not
    // among the owners asked for.
    const std::map<QString, ApplicationIdentityHistoryEntry> history{
        {u"bundle:a"_s, ApplicationIdentityHistoryEntry({u"com.a"_s}, 1, {}, {u"App A"_s})},
        {u"name:a"_s, ApplicationIdentityHistoryEntry({u"com.a"_s}, 1, {}, {u"A"_s})},
        {u"bundle:shared"_s, ApplicationIdentityHistoryEntry({u"com.a"_s, u"com.b"_s}, 1, {}, {u"Shared"_s})},
        {u"bundle:c"_s, ApplicationIdentityHistoryEntry({u"com.c"_s}, 1, {}, {u"C"_s})},
    };
    const ApplicationResidueNameEvidence evidence = applicationResidueNameEvidence(history, {u"com.a"_s, u"com.b"_s});
    // com.b was asked for but has no name of its own, so it is absent from the map instead of
    // holding an empty set.
    QCOMPARE(evidence.namesByOwner, (std::map<QString, std::set<QString>>{{u"com.a"_s, {u"A"_s, u"App A"_s}}}));
}

// Runs on QCoreApplication, so no display is needed. The moc include after it is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestApplicationResidueCandidates)
#include "tst_ApplicationResidueCandidates.moc"
