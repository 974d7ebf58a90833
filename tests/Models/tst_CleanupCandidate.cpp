/*
 * Pins how a cleanup row stays consistent with the targets it covers. A row takes its size, date,
 * risk and protection reason from its targets whenever they are replaced, when build or cache
 * activity is reported, and when the result of a cleanup comes back. Project artifact rows follow
 * stricter rules than the others: protected targets do not count towards their size, and their
 * risk depends on whether a free target is left. Throughout, activity updates may set and lift
 * their own protection but must leave a reason set by anyone else untouched.
 */
#include "Models/CleanupCandidate.h"

#include <QTest>

namespace {

// The reason that build activity sets and may lift again. Several tests compare against it
// exactly.
const LocalizedMessage inUse = LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse);
// Stands for protection from elsewhere, which the activity updates must never remove.
const LocalizedMessage foreignReason = LocalizedMessage::raw(QStringLiteral("kept by the user"));

// Builds a target from the few values a test cares about. The optional ones stay unset, so unknown
// sizes and dates can be tested as well.
CleanupTarget target(const std::string &path, std::optional<std::int64_t> bytes, std::optional<double> modified = std::nullopt,
                     std::optional<LocalizedMessage> reason = std::nullopt, std::optional<std::string> matchPath = std::nullopt)
{
    CleanupTarget t;
    t.url = FileURL::fromPath(path);
    t.byteSize = bytes;
    // Half the byte size, so that a mix-up of the two sums shows: 100 bytes give 50 logical ones.
    // An unknown size stays unknown in both.
    t.logicalByteSize = bytes ? std::optional<std::int64_t>(*bytes / 2) : std::nullopt;
    t.modifiedAt = modified;
    t.protectionReason = std::move(reason);
    t.buildOutputMatchPath = std::move(matchPath);
    return t;
}

// Sets no row size, date or protection. What a test later finds in those fields was put there by
// the method under test or by the test itself.
CleanupCandidate candidate(CleanupProvider provider, std::vector<CleanupTarget> targets)
{
    return CleanupCandidate({.provider = provider,
                             .category = categoryOf(provider),
                             .displayName = QStringLiteral("row"),
                             .risk = RiskLevel::review,
                             .source = LocalizedMessage::key(L10nKey::cleanupAppCacheRunning),
                             .targets = std::move(targets)});
}

CleanupCandidate cacheRow(CacheActivityProtection::Rule rule, RiskLevel availableRisk)
{
    CleanupCandidate c = candidate(CleanupProvider::deepCleanup, {target("/h/Library/Caches/x", 10)});
    c.risk = availableRisk;
    // The risk is stored twice: as the current one, which activity overwrites, and as the one to
    // return to when the activity ends.
    c.cacheActivityProtection = CacheActivityProtection{rule, availableRisk};
    return c;
}

} // namespace

class TestCleanupCandidate : public QObject
{
    Q_OBJECT

private slots:
    void initialiserDerivesOneStandardizedTargetFromURL()
    {
        const CleanupCandidate c({.url = FileURL::fromPath("/h/a/./b/../c/"),
                                  .fileIdentity = FileIdentity{QStringLiteral("1:2")},
                                  .provider = CleanupProvider::spaceAnalysis,
                                  .byteSize = 4096,
                                  .logicalByteSize = 100,
                                  .modifiedAt = 12.5});
        QCOMPARE(c.targets.size(), std::size_t(1));
        const CleanupTarget &t = c.targets.front();
        // The dot, the b/.. pair and the trailing slash are all removed: /h/a/./b/../c/ becomes
        // /h/a/c.
        QCOMPARE(t.url.path(), std::string("/h/a/c"));
        QCOMPARE(c.url->path(), std::string("/h/a/./b/../c/")); // the row keeps its own form
        QCOMPARE(t.fileIdentity, std::optional(FileIdentity{QStringLiteral("1:2")}));
        QCOMPARE(t.byteSize, std::optional<std::int64_t>(4096));
        QCOMPARE(t.logicalByteSize, std::optional<std::int64_t>(100));
        QCOMPARE(t.modifiedAt, std::optional(12.5));
        QVERIFY(!t.protectionReason);
        QVERIFY(!t.buildOutputMatchPath);
    }

    void initialiserWithoutURLOrTargetsHasNoTargets()
    {
        const CleanupCandidate c({.displayName = QStringLiteral("nothing")});
        QVERIFY(c.targets.empty());
    }

    void initialiserKeepsGivenTargets()
    {
        // An empty list that was given is respected even with a URL present. The target is derived
        // from the URL only when no list was given at all.
        const CleanupCandidate c({.url = FileURL::fromPath("/h/x"), .byteSize = 5, .targets = std::vector<CleanupTarget>{}});
        QVERIFY(c.targets.empty());
        // Two rows built separately get different ids, whatever their contents.
        QVERIFY(c.id != CleanupCandidate(CleanupCandidate::Init{}).id);
    }

    void selectionState_data()
    {
        QTest::addColumn<int>("risk");
        QTest::addColumn<bool>("hasReason");
        QTest::addColumn<bool>("hasOutcome");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("isProtected");
        QTest::addColumn<bool>("isEligible");
        QTest::addColumn<bool>("canToggle");
        QTest::newRow("free row") << int(RiskLevel::safe) << false << false << false << false << true << true;
        QTest::newRow("protected risk") << int(RiskLevel::protected_) << false << false << false << true << false << false;
        QTest::newRow("reason only") << int(RiskLevel::review) << true << false << false << true << false << false;
        // Protection blocks selecting but not deselecting. Otherwise a row that became protected
        // after being selected could never be cleared.
        QTest::newRow("selected protected row can be deselected") << int(RiskLevel::protected_) << true << false << true << true << false << true;
        // Once a row has an outcome it cannot be toggled either way, and it is no longer eligible
        // although its risk is safe.
        QTest::newRow("outcome locks a selected row") << int(RiskLevel::safe) << false << true << true << false << false << false;
        QTest::newRow("outcome locks a free row") << int(RiskLevel::advanced) << false << true << false << false << false << false;
    }
    void selectionState()
    {
        QFETCH(int, risk);
        QFETCH(bool, hasReason);
        QFETCH(bool, hasOutcome);
        QFETCH(bool, selected);
        // Built without targets, since these answers come from the row's own risk, reason, outcome
        // and selection.
        CleanupCandidate c = candidate(CleanupProvider::deepCleanup, {});
        c.risk = static_cast<RiskLevel>(risk);
        if (hasReason)
            c.protectionReason = foreignReason;
        if (hasOutcome)
            c.outcome = CandidateOutcome::movedToTrash;
        c.isSelected = selected;
        QTEST(c.isProtected(), "isProtected");
        QTEST(c.isEligible(), "isEligible");
        QTEST(c.canToggleSelection(), "canToggle");
    }

    void requiresIndividualSelection_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<int>("disposition"); // -1: no evidence
        QTest::addColumn<bool>("expected");
        // Both conditions are needed: the applications provider and evidence that says
        // configuration. The rows below take away one at a time.
        QTest::newRow("configuration leftover") << int(CleanupProvider::applications) << int(ApplicationDataDisposition::configuration) << true;
        QTest::newRow("regenerable leftover") << int(CleanupProvider::applications) << int(ApplicationDataDisposition::regenerable) << false;
        QTest::newRow("no evidence") << int(CleanupProvider::applications) << -1 << false;
        QTest::newRow("other provider") << int(CleanupProvider::deepCleanup) << int(ApplicationDataDisposition::configuration) << false;
    }
    void requiresIndividualSelection()
    {
        QFETCH(int, provider);
        QFETCH(int, disposition);
        CleanupCandidate c = candidate(static_cast<CleanupProvider>(provider), {});
        // Minus one leaves the evidence unset, which a plain column of int could not express
        // otherwise.
        if (disposition >= 0)
            c.applicationResidueEvidence = ApplicationResidueCandidateEvidence{
                .ownerDisplayName = QStringLiteral("Old"), .disposition = static_cast<ApplicationDataDisposition>(disposition)};
        QTEST(c.requiresIndividualSelection(), "expected");
    }

    void projectInUseReasonOnlyForProjectRowsWithThatReason()
    {
        // One target in use is enough, even when it is not the first and another one is free.
        QCOMPARE(candidate(CleanupProvider::projectArtifacts, {target("/p/a", 1), target("/p/b", 1, {}, inUse)}).projectInUseReason(),
                 std::optional(inUse));
        QVERIFY(!candidate(CleanupProvider::projectArtifacts, {target("/p/b", 1, {}, foreignReason)}).projectInUseReason());
        QVERIFY(!candidate(CleanupProvider::deepCleanup, {target("/p/b", 1, {}, inUse)}).projectInUseReason());
    }

    void pathDescriptionFallsBackToDisplayName()
    {
        QCOMPARE(CleanupCandidate({.url = FileURL::fromPath("/h/x"), .displayName = QStringLiteral("X")}).pathDescription(), QStringLiteral("/h/x"));
        QCOMPARE(CleanupCandidate({.displayName = QStringLiteral("X")}).pathDescription(), QStringLiteral("X"));
    }

    void keepingProjectRowWithOnlyProtectedTargets()
    {
        const CleanupCandidate c = candidate(CleanupProvider::projectArtifacts, {});
        // Both targets are protected, so nothing can be freed: the size becomes 0 instead of 300,
        // and the logical size is unset rather than 0.
        const CleanupCandidate kept = c.keeping({target("/p/a", 100, 5.0, foreignReason), target("/p/b", 200, 9.0, inUse)});
        QCOMPARE(kept.id, c.id);
        QCOMPARE(kept.byteSize, std::optional<std::int64_t>(0));
        QVERIFY(!kept.logicalByteSize);
        QCOMPARE(kept.risk, RiskLevel::protected_);
        QCOMPARE(kept.protectionReason, std::optional(inUse)); // the in-use reason wins over the first target's
        // The later of 5.0 and 9.0. Protected targets still count for the date.
        QCOMPARE(kept.modifiedAt, std::optional(9.0));
        QCOMPARE(kept.targets.size(), std::size_t(2));
    }

    void keepingProjectRowFallsBackToFirstTargetReason()
    {
        const CleanupCandidate kept = candidate(CleanupProvider::projectArtifacts, {}).keeping({target("/p/a", 100, {}, foreignReason)});
        QCOMPARE(kept.protectionReason, std::optional(foreignReason));
        // With no targets left there is no free one either, so a project row becomes protected
        // with size 0, but there is no reason to show.
        const CleanupCandidate empty = candidate(CleanupProvider::projectArtifacts, {}).keeping({});
        QCOMPARE(empty.risk, RiskLevel::protected_);
        QCOMPARE(empty.byteSize, std::optional<std::int64_t>(0));
        QVERIFY(!empty.protectionReason);
    }

    void keepingProjectRowCountsFreeTargetsOnly()
    {
        CleanupCandidate c = candidate(CleanupProvider::projectArtifacts, {});
        // The row starts out protected with a reason, so the checks below prove that keeping lifts
        // both once a free target exists.
        c.risk = RiskLevel::protected_;
        c.protectionReason = inUse;
        // The 1000 bytes in use are left out and the unknown size adds nothing, which leaves 100,
        // and 50 for the logical size.
        const CleanupCandidate kept = c.keeping({target("/p/a", 100, 3.0), target("/p/b", 1000, 8.0, inUse), target("/p/c", std::nullopt, 1.0)});
        QCOMPARE(kept.byteSize, std::optional<std::int64_t>(100));
        QCOMPARE(kept.logicalByteSize, std::optional<std::int64_t>(50));
        QCOMPARE(kept.modifiedAt, std::optional(8.0)); // dates consider every target
        // A freed project row goes to review, whatever risk it had before.
        QCOMPARE(kept.risk, RiskLevel::review);
        QVERIFY(!kept.protectionReason);
    }

    void keepingOtherRowsSumsEveryTargetAndKeepsRisk()
    {
        CleanupCandidate c = candidate(CleanupProvider::deepCleanup, {});
        c.risk = RiskLevel::advanced;
        c.protectionReason = foreignReason;
        // When no target has a known size the sum stays unknown. A 0 would claim that there is
        // nothing to gain.
        const CleanupCandidate noSizes = c.keeping({target("/c/a", std::nullopt), target("/c/b", std::nullopt)});
        QVERIFY(!noSizes.byteSize);
        QVERIFY(!noSizes.logicalByteSize);
        QVERIFY(!noSizes.modifiedAt);
        // Outside project rows the risk and the reason belong to the row itself, so replacing the
        // targets does not touch them.
        QCOMPARE(noSizes.risk, RiskLevel::advanced);
        QCOMPARE(noSizes.protectionReason, std::optional(foreignReason));

        const CleanupCandidate sized = c.keeping({target("/c/a", 10), target("/c/b", 30, {}, foreignReason)});
        // 10 and 30 both count although the second target is protected. A project row would give
        // 10.
        QCOMPARE(sized.byteSize, std::optional<std::int64_t>(40));
    }

    void keepingDoesNotWrapHugeSizes()
    {
        // Two of these exceed the range of the type, and signed overflow is undefined in C++. The
        // sum has to stop at the maximum instead.
        const std::int64_t big = std::numeric_limits<std::int64_t>::max() - 1;
        const CleanupCandidate kept = candidate(CleanupProvider::deepCleanup, {}).keeping({target("/c/a", big), target("/c/b", big)});
        QCOMPARE(kept.byteSize, std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::max()));
    }

    void usingStandsForOneTarget()
    {
        CleanupTarget t = target("/p/b", 77, 4.0, std::nullopt, std::string("/p/b"));
        t.fileIdentity = FileIdentity{QStringLiteral("9:9")};
        const CleanupCandidate c = candidate(CleanupProvider::projectArtifacts, {target("/p/a", 1), t});
        // Gives a copy of the row narrowed to one target, with that target's URL, identity, sizes
        // and date. The row's id stays, so the copy can still be matched to it.
        const CleanupCandidate one = c.using_(t);
        QCOMPARE(one.id, c.id);
        QCOMPARE(one.url, std::optional(t.url));
        QCOMPARE(one.fileIdentity, t.fileIdentity);
        QCOMPARE(one.byteSize, std::optional<std::int64_t>(77));
        QCOMPARE(one.logicalByteSize, t.logicalByteSize);
        QCOMPARE(one.modifiedAt, std::optional(4.0));
        QCOMPARE(one.targets, std::vector<CleanupTarget>{t});
        QCOMPARE(one.displayName, c.displayName);
    }

    void updateProjectActivityMarksAndFrees()
    {
        CleanupCandidate c = candidate(CleanupProvider::projectArtifacts,
                                       {target("/p/a/build", 100, {}, {}, std::string("/p/a/build")),
                                        target("/p/b/build", 50, {}, {}, std::string("/p/b/build"))});
        // Derives the row's size and risk from its own targets first, so the updates below start
        // from a consistent row of 150 bytes.
        c = c.keeping(c.targets);

        // Activity matches in both directions: /p/a/build/obj lies below the first target and /p/b
        // lies above the second. Both targets are in use, so no free bytes remain.
        c.updateProjectActivity({"/p/a/build/obj", "/p/b"});
        QCOMPARE(c.risk, RiskLevel::protected_);
        QCOMPARE(c.byteSize, std::optional<std::int64_t>(0));
        QCOMPARE(c.protectionReason, std::optional(inUse));

        // Each call brings the complete set of active outputs and does not add to the last one.
        // The first target is no longer named and becomes free again, so its 100 bytes count and
        // the other 50 do not.
        c.updateProjectActivity({"/p/b/build"});
        QCOMPARE(c.risk, RiskLevel::review);
        QVERIFY(!c.protectionReason);
        QCOMPARE(c.byteSize, std::optional<std::int64_t>(100));
        QVERIFY(!c.targets[0].protectionReason);
        QCOMPARE(c.targets[1].protectionReason, std::optional(inUse));
    }

    void updateProjectActivityNeverLiftsAnotherProtection()
    {
        CleanupCandidate c = candidate(CleanupProvider::projectArtifacts,
                                       {target("/p/a", 100, {}, foreignReason, std::string("/p/a")),
                                        target("/p/b", 10, {}, {}, std::string("/p/b"))});
        // Although /p/a is active, its target already has a reason, which is not replaced by the
        // in-use one. If it were, the next update would lift it and free a target that has to
        // stay.
        c.updateProjectActivity({"/p/a"}); // the foreign target is untouched, the free one stays free
        QCOMPARE(c.targets[0].protectionReason, std::optional(foreignReason));
        QVERIFY(!c.targets[1].protectionReason);

        c.updateProjectActivity({"/p/b"});
        QCOMPARE(c.targets[0].protectionReason, std::optional(foreignReason));
        // Now neither target is free. The in-use reason is reported for the row even though the
        // foreign one belongs to the first target.
        QCOMPARE(c.protectionReason, std::optional(inUse));
    }

    void updateProjectActivityLeavesUnchangedRowAlone()
    {
        CleanupCandidate c = candidate(CleanupProvider::projectArtifacts, {target("/p/a", 100, {}, {}, std::string("/p/a")), target("/p/n", 5)});
        c.byteSize = 12345; // not what keeping() would derive
        c.risk = RiskLevel::safe;
        const CleanupCandidate before = c;
        // No target changes its state, so the row must not be derived again. Had it been, the size
        // would now be 105 and the risk review.
        c.updateProjectActivity({"/elsewhere"});
        QCOMPARE(c, before);
    }

    void updateCacheActivity_data()
    {
        QTest::addColumn<bool>("npx");
        QTest::addColumn<bool>("inUse");
        QTest::addColumn<bool>("startHidden");
        QTest::addColumn<int>("expectedRisk");
        QTest::addColumn<bool>("expectReason");
        QTest::addColumn<bool>("expectVisible");
        QTest::newRow("app running") << false << true << true << int(RiskLevel::protected_) << true << true;
        // The end of activity does not reveal a hidden row, while activity itself does, as the row
        // above shows.
        QTest::newRow("app stopped keeps hidden row hidden") << false << false << true << int(RiskLevel::safe) << false << false;
        QTest::newRow("npx running") << true << true << false << int(RiskLevel::protected_) << true << true;
        QTest::newRow("npx stopped") << true << false << false << int(RiskLevel::safe) << false << true;
    }
    void updateCacheActivity()
    {
        QFETCH(bool, npx);
        QFETCH(bool, inUse);
        QFETCH(bool, startHidden);
        auto rule = npx ? CacheActivityProtection::Rule::npx() : CacheActivityProtection::Rule::application(QStringLiteral("com.example.app"));
        CleanupCandidate c = cacheRow(rule, RiskLevel::safe);
        c.isReviewVisible = !startHidden;
        // Protects the row first, so that a following false has something to lift and a following
        // true meets a row that is already protected.
        c.updateCacheActivity(true);
        // Activity made the row visible, so the starting visibility is set again before the call
        // that is judged.
        c.isReviewVisible = !startHidden;
        c.updateCacheActivity(inUse);
        QFETCH(int, expectedRisk);
        QFETCH(bool, expectReason);
        QFETCH(bool, expectVisible);
        QCOMPARE(int(c.risk), expectedRisk);
        QCOMPARE(c.protectionReason.has_value(), expectReason);
        QCOMPARE(c.isReviewVisible, expectVisible);
    }

    void updateCacheActivityReasons()
    {
        CleanupCandidate app = cacheRow(CacheActivityProtection::Rule::application(QStringLiteral("com.example.app")), RiskLevel::safe);
        app.updateCacheActivity(true);
        QCOMPARE(app.protectionReason, std::optional(LocalizedMessage::key(L10nKey::cleanupAppCacheRunning)));
        // Starts at review instead of safe, so the last check can tell a restored risk from a
        // fixed one.
        CleanupCandidate npx = cacheRow(CacheActivityProtection::Rule::npx(), RiskLevel::review);
        npx.updateCacheActivity(true);
        QCOMPARE(npx.protectionReason, std::optional(LocalizedMessage::key(L10nKey::cleanupNpxRunning)));
        npx.updateCacheActivity(false);
        QCOMPARE(npx.risk, RiskLevel::review);
        QVERIFY(!npx.protectionReason);
    }

    void updateCacheActivityLeavesForeignProtectionAndUnprotectedRows()
    {
        CleanupCandidate c = cacheRow(CacheActivityProtection::Rule::npx(), RiskLevel::safe);
        c.protectionReason = foreignReason;
        c.risk = RiskLevel::protected_;
        c.isReviewVisible = false;
        const CleanupCandidate before = c;
        // The reason did not come from cache activity, so neither call changes anything, not even
        // the visibility. Lifting it on false would expose a row that someone else protected.
        c.updateCacheActivity(true);
        QCOMPARE(c, before);
        c.updateCacheActivity(false);
        QCOMPARE(c, before);

        // This row has no cache activity rule, so a report of activity means nothing to it.
        CleanupCandidate plain = candidate(CleanupProvider::deepCleanup, {target("/c/x", 1)});
        const CleanupCandidate plainBefore = plain;
        plain.updateCacheActivity(true);
        QCOMPARE(plain, plainBefore);
    }

    void applyResultOnProjectRowKeepsMovedTargets()
    {
        CleanupCandidate c = candidate(CleanupProvider::projectArtifacts, {target("/p/a", 100), target("/p/b", 50), target("/p/c", 20)});
        c = c.keeping(c.targets);
        CandidateResult result;
        result.outcome = CandidateOutcome::partiallyCompleted;
        result.message = LocalizedMessage::raw(QStringLiteral("partly"));
        result.byteSize = 42;
        // The paths are not in standard form and come in the order c, a. They are matched after
        // standardizing, and the row keeps its own order, a before c.
        result.movedTargetURLs = std::vector<FileURL>{FileURL::fromPath("/p/./c/"), FileURL::fromPath("/p/x/../a")};
        c.applyResult(result);
        QCOMPARE(c.targets.size(), std::size_t(2));
        QCOMPARE(c.targets[0].url.path(), std::string("/p/a"));
        QCOMPARE(c.targets[1].url.path(), std::string("/p/c"));
        // The size comes from the result. It is not summed from the two targets that are kept,
        // which would give 120.
        QCOMPARE(c.byteSize, std::optional<std::int64_t>(42));
        QCOMPARE(c.outcome, std::optional(CandidateOutcome::partiallyCompleted));
        QCOMPARE(c.outcomeMessage, std::optional(result.message));
    }

    void applyResultMovedListForms_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<bool>("hasList");
        QTest::addColumn<int>("expectedTargets");
        QTest::addColumn<bool>("expectResultSize");
        // An empty list says that nothing was moved, so no target is kept. An absent list gives no
        // details, so the row keeps its targets and its size.
        QTest::newRow("project, empty list keeps none") << int(CleanupProvider::projectArtifacts) << true << 0 << true;
        QTest::newRow("project, no list keeps all") << int(CleanupProvider::projectArtifacts) << false << 2 << false;
        QTest::newRow("other provider ignores the list") << int(CleanupProvider::deepCleanup) << true << 2 << false;
    }
    void applyResultMovedListForms()
    {
        QFETCH(int, provider);
        QFETCH(bool, hasList);
        CleanupCandidate c = candidate(static_cast<CleanupProvider>(provider), {target("/p/a", 100), target("/p/b", 50)});
        c.byteSize = 150;
        c.isSelected = true;
        CandidateResult result;
        result.outcome = CandidateOutcome::movedToTrash;
        // The result brings no size, so taking it over shows as a missing value, while a row left
        // alone still has its 150.
        result.byteSize = std::nullopt;
        if (hasList)
            result.movedTargetURLs = std::vector<FileURL>{};
        c.applyResult(result);
        QFETCH(int, expectedTargets);
        QFETCH(bool, expectResultSize);
        QCOMPARE(int(c.targets.size()), expectedTargets);
        // Negated because of that: where the result's size is taken over, the row ends up without
        // one.
        QCOMPARE(c.byteSize.has_value(), !expectResultSize);
        // Applying a result does not clear the selection. The outcome alone keeps the row from
        // being toggled afterwards.
        QVERIFY(c.isSelected);
        QCOMPARE(c.outcome, std::optional(CandidateOutcome::movedToTrash));
    }
};

QTEST_GUILESS_MAIN(TestCleanupCandidate)
#include "tst_CleanupCandidate.moc"
