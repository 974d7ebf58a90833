/*
 * Runs the recheck of a leftover cleanup candidate against a throwaway home folder and compares
 * its answer, where an empty optional means the candidate may go ahead and a message means it is
 * blocked. A fixture records one application, com.example.gone, in the identity history and leaves
 * it uninstalled. The tests then change one condition at a time: the user's choice for
 * configuration data, a bundle put back, a replaced history file or a cancelled token. Every test
 * builds its own fixture, so a file written by one cannot change the answer in another.
 */
#include "Services/Leftovers/ApplicationColdStartService.h"
#include "Services/Leftovers/ApplicationFixtures.h"
#include "Services/Leftovers/ApplicationIdentityHistoryStore.h"
#include "Services/Leftovers/ApplicationPresenceService.h"
#include "Services/Leftovers/ApplicationResidueNamespaces.h"
#include "Services/Leftovers/ApplicationResidueRecheck.h"
#include "support/FixtureDir.h"

#include <QTest>

using namespace Qt::StringLiterals;
using D = ApplicationDataDisposition;

namespace {

// Members are initialised in declaration order, and the later ones depend on the earlier: home and
// applications need dir, store needs home, makePresence() reads both paths, and namespaces takes
// presence. Moving a member up would hand it an object that is not yet constructed.
struct Fixture
{
    FixtureDir dir;
    std::string home = dir.makeDir("home");
    std::string applications = dir.makeDir("Applications");
    ApplicationIdentityHistoryStore store{FileURL::fromPath(home)};
    ApplicationPresenceService presence = makePresence();
    // The path "none" is not created by the fixture, so the roots given here point at nothing.
    ApplicationColdStartService coldStart{{FileURL::fromPath(home), nullptr, std::vector<FileURL>{}, FileURL::fromPath(dir / "none"),
                                           FileURL::fromPath(dir / "none")}};
    ApplicationResidueNamespaces namespaces{FileURL::fromPath(home), nullptr, presence};

    Fixture()
    {
        // One cache folder and one preferences file carry the identifier, which gives the tests a
        // regenerable target and a configuration target that both exist on disk.
        dir.makeDir("home/Library/Caches/com.example.gone");
        dir.writeFile("home/Library/Preferences/com.example.gone.plist", "x");
        ApplicationIdentityHistoryStore::History observations;
        // The observation is collected in a local history first and merged into the store
        // afterwards, so the store already knows the identifier when a test asks for a recheck.
        for (const QString &key : {u"bundle:com.example.gone"_s})
            ApplicationIdentityHistoryStore::record(key, {u"com.example.gone"_s}, {}, {u"Gone"_s}, observations, 1);
        store.mergeObservations(observations);
    }

    // Builds the presence service from the fixture alone: one empty applications folder, and
    // providers that report no running applications, volumes, trash or installed URL. Applications
    // on the machine running the tests therefore do not enter through these sources.
    ApplicationPresenceService makePresence()
    {
        ApplicationPresenceService::Options options;
        options.homeDirectory = FileURL::fromPath(home);
        options.installedApplicationRoots = {FileURL::fromPath(applications)};
        options.launchItemRoots = std::vector<FileURL>{};
        options.runningApplicationsProvider = [] { return std::vector<RunningApplicationDescriptor>{}; };
        options.installedApplicationURLProvider = [](const QString &) { return std::optional<FileURL>(); };
        options.mountedVolumeRootsProvider = [] { return std::vector<FileURL>{}; };
        options.trashRootsProvider = [] { return std::vector<FileURL>{}; };
        return ApplicationPresenceService(options);
    }

    // Relative targets are placed below home, so "Library/Caches/com.example.gone" becomes
    // <dir>/home/Library/Caches/com.example.gone. An omitted chosen stays unset, which is a
    // different state from an explicit false.
    CleanupCandidate candidate(D disposition, std::vector<std::string> relativeTargets, std::optional<bool> chosen = std::nullopt) const
    {
        std::vector<CleanupTarget> targets;
        for (const std::string &relative : relativeTargets) {
            CleanupTarget target;
            target.url = FileURL::fromPath(dir / ("home/" + relative));
            targets.push_back(target);
        }
        return CleanupCandidate({.provider = CleanupProvider::applications,
                                 .category = CleanupCategory::analysis,
                                 .displayName = u"Gone"_s,
                                 .applicationResidueEvidence = ApplicationResidueCandidateEvidence{u"Gone"_s, u"1 paths"_s, 1.0,
                                                                                                   disposition,
                                                                                                   ApplicationOwnershipConfidence::medium, false},
                                 .configurationSelectedByUser = chosen,
                                 .targets = targets});
    }

    std::optional<LocalizedMessage> recheck(const CleanupCandidate &candidate, const CancellationToken &token = CancellationToken()) const
    {
        return ApplicationResidueRecheck::failure(candidate, token, store, presence, coldStart, namespaces);
    }
};

} // namespace

class TestApplicationResidueRecheck : public QObject
{
    Q_OBJECT

private slots:
    void stillLeftoverPasses();
    void configurationNeedsOwnChoice();
    void reinstalledOwnerBlocks();
    void unreadableHistoryBlocks();
    void cancellationBlocks();
};

void TestApplicationResidueRecheck::stillLeftoverPasses()
{
    Fixture fx;
    QCOMPARE(fx.recheck(fx.candidate(D::regenerable, {"Library/Caches/com.example.gone"})), std::nullopt);
    // A candidate with no targets has nothing to contradict and passes as well.
    QCOMPARE(fx.recheck(fx.candidate(D::regenerable, {})), std::nullopt);
}

void TestApplicationResidueRecheck::configurationNeedsOwnChoice()
{
    Fixture fx;
    const std::vector<std::string> targets{"Library/Caches/com.example.gone", "Library/Preferences/com.example.gone.plist"};
    const auto changed = std::optional(LocalizedMessage::candidateChanged(u"Gone"_s));
    // No choice and an explicit refusal are both blocked; only an explicit true lets the same two
    // targets through.
    QCOMPARE(fx.recheck(fx.candidate(D::configuration, targets)), changed);
    QCOMPARE(fx.recheck(fx.candidate(D::configuration, targets, false)), changed);
    QCOMPARE(fx.recheck(fx.candidate(D::configuration, targets, true)), std::nullopt);
}

void TestApplicationResidueRecheck::reinstalledOwnerBlocks()
{
    Fixture fx;
    // The bundle is written after the fixture has built its services, so the block depends on
    // presence being looked up later than construction. Its identifier matches the one recorded in
    // the history.
    fx.dir.writeFile("Applications/Gone.app/Contents/Info.plist",
                     ApplicationFixtures::xmlPlist({{u"CFBundleIdentifier"_s, u"com.example.gone"_s}}).toStdString());
    QCOMPARE(fx.recheck(fx.candidate(D::regenerable, {"Library/Caches/com.example.gone"})),
             std::optional(LocalizedMessage::candidateChanged(u"Gone"_s)));
}

void TestApplicationResidueRecheck::unreadableHistoryBlocks()
{
    Fixture fx;
    // The file content is replaced after the fixture merged its observation. The expected message
    // is the history one, not candidateChanged, so this failure stays distinguishable from a
    // changed candidate.
    fx.dir.writeFile("home/.local/state/Purlex/application-identity-history.json", "{\"schemaVersion\":3}");
    QCOMPARE(fx.recheck(fx.candidate(D::regenerable, {"Library/Caches/com.example.gone"})),
             std::optional(LocalizedMessage::key(L10nKey::applicationHistoryUnavailable)));
}

void TestApplicationResidueRecheck::cancellationBlocks()
{
    Fixture fx;
    CancellationToken token;
    // The token is cancelled before the call, and the candidate is the one that passes in
    // stillLeftoverPasses(), so the cancellation alone accounts for the block.
    token.cancel();
    QCOMPARE(fx.recheck(fx.candidate(D::regenerable, {"Library/Caches/com.example.gone"}), token),
             std::optional(LocalizedMessage::candidateChanged(u"Gone"_s)));
}

QTEST_GUILESS_MAIN(TestApplicationResidueRecheck)
#include "tst_ApplicationResidueRecheck.moc"
