/*
 * Checks the index that gathers what is known about applications and answers which identifiers,
 * names and namespaces are in use. The tests build an index by hand, mostly with merge and the
 * mark calls, then compare its public fields or its lookups with expected values. Records are
 * keyed by root identifier, so merging the same root again changes one record instead of adding a
 * second. Times are plain numbers, which lets the tests compare merged dates exactly.
 */
#include "Models/ApplicationPresence.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Status = ApplicationPresenceStatus;
// Lets QTest carry the enum as a column type through addColumn and QFETCH. The macro has to stand
// at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(ApplicationPresenceStatus)

namespace {

// Without a set of bundle identifiers the root stands in for it. With one, the root is not added:
// identity("com.a", {"com.a.helper"}) lists only com.a.helper, and several tests below rely on
// that.
ApplicationIdentity identity(const QString &root, std::set<QString> bundleIdentifiers = {}, std::set<QString> names = {})
{
    ApplicationIdentity result;
    result.rootBundleIdentifier = root;
    result.bundleIdentifiers = bundleIdentifiers.empty() ? std::set<QString>{root} : std::move(bundleIdentifiers);
    result.displayNames = std::move(names);
    return result;
}

// The last two numbers become the first-seen and last-seen times that merge folds into the record.
ApplicationPresencePath place(const std::string &path, double first, double last, std::optional<QString> volume = std::nullopt)
{
    return {FileURL::fromPath(path), ApplicationLocationKind::standardInstall, std::move(volume), first, last};
}

} // namespace

class TestApplicationPresenceIndex : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls a slot ending in _data before its namesake, which then runs once per row.
    void statusOnlyRises_data();
    void statusOnlyRises();
    void absentRecordFillsMapsButProtectsNothing();
    void samePlaceKeptOnceButDatesMove();
    void mergeWithoutPlaceUsesClock();
    void issuesAndUnresolvedOwners();
    void protectedNamespaces_data();
    void protectedNamespaces();
    void unresolvedNamespaceByName();
    void lookupsNormalise();
    void protectedNamesAndIdentifiers();
};

void TestApplicationPresenceIndex::statusOnlyRises_data()
{
    QTest::addColumn<Status>("first");
    QTest::addColumn<Status>("second");
    QTest::addColumn<Status>("expected");

    // Together the rows fix part of the ranking: installed and running beat trashed, unknown beats
    // absent, and a backup copy does not beat unknown. The first two rows hold the same pair in
    // both orders, so the result cannot depend on which pass reports first.
    QTest::newRow("trashed then installed") << Status::trashed << Status::installed << Status::installed;
    QTest::newRow("installed then trashed") << Status::installed << Status::trashed << Status::installed;
    QTest::newRow("unknown replaces absent") << Status::absent << Status::unknown << Status::unknown;
    QTest::newRow("backup copy does not replace unknown") << Status::unknown << Status::backupCopy << Status::unknown;
    QTest::newRow("running replaces trashed") << Status::trashed << Status::running << Status::running;
}

void TestApplicationPresenceIndex::statusOnlyRises()
{
    QFETCH(Status, first);
    QFETCH(Status, second);
    QFETCH(Status, expected);

    ApplicationPresenceIndex index;
    // Both merges use the same root and the same path, so only the status can differ and the
    // record count must stay at one.
    index.merge(identity(u"com.a"_s), first, place("/Applications/A.app", 10, 10));
    index.merge(identity(u"com.a"_s), second, place("/Applications/A.app", 20, 20));
    QCOMPARE(index.records.size(), std::size_t(1));
    QCOMPARE(index.records.front().status, expected);
}

void TestApplicationPresenceIndex::absentRecordFillsMapsButProtectsNothing()
{
    ApplicationPresenceIndex index;
    index.merge(identity(u"com.vendor.app"_s), Status::absent, place("/x/A.app", 1, 1));
    // The owner map is filled even for an absent application. Protection also asks whether the
    // owner is active, and absent is not, so the next two checks fail on purpose.
    QCOMPARE(index.owners(u"com.vendor.app"_s), std::set<QString>{u"com.vendor.app"_s});
    QVERIFY(!index.isActive(u"com.vendor.app"_s));
    QVERIFY(!index.hasProtectedNamespace({u"bundle:com.vendor.app"_s}));
}

void TestApplicationPresenceIndex::samePlaceKeptOnceButDatesMove()
{
    ApplicationPresenceIndex index;
    index.merge(identity(u"com.a"_s), Status::installed, place("/Applications/A.app", 10, 10, u"V1"_s));
    // The "/./" is dropped when paths are compared, so this is the place already known. The times
    // widen to the earliest and latest seen, min(10, 5) = 5 and max(10, 30) = 30, the identifier
    // sets are joined, and the volume recorded first, V1, stays.
    index.merge(identity(u"com.a"_s, {u"com.a.helper"_s}), Status::installed, place("/Applications/./A.app", 5, 30, u"V2"_s));
    const ApplicationPresenceRecord &record = index.records.front();
    QCOMPARE(record.paths.size(), std::size_t(1));
    QCOMPARE(record.paths.front().volumeUUID, std::optional<QString>(u"V1"_s));
    QCOMPARE(record.firstSeenAt, 5.0);
    QCOMPARE(record.lastSeenAt, 30.0);
    QCOMPARE(record.identity.bundleIdentifiers, (std::set<QString>{u"com.a"_s, u"com.a.helper"_s}));
}

void TestApplicationPresenceIndex::mergeWithoutPlaceUsesClock()
{
    ApplicationPresenceIndex index;
    // With no place there are no dates to take, so the clock supplies both the first-seen and the
    // last-seen time.
    index.merge(identity(u"com.a"_s), Status::running, std::nullopt, [] { return 42.0; });
    index.merge(identity(u""_s), Status::installed, std::nullopt); // ignored
    QCOMPARE(index.records.size(), std::size_t(1));
    QVERIFY(index.records.front().paths.empty());
    QCOMPARE(index.records.front().firstSeenAt, 42.0);
    QCOMPARE(index.records.front().lastSeenAt, 42.0);
}

void TestApplicationPresenceIndex::issuesAndUnresolvedOwners()
{
    using Scope = ApplicationPresenceCoverageIssue::Scope;
    ApplicationPresenceIndex index;
    index.markCoverageIssue({Scope::trash, u"/t"_s});
    // An issue equal in scope and detail is stored once. A coverage issue alone leaves isComplete
    // true; only markIncomplete below clears it.
    index.markCoverageIssue({Scope::trash, u"/t"_s});
    QCOMPARE(index.coverageIssues.size(), std::size_t(1));
    QVERIFY(index.isComplete);
    index.markUnresolved(u""_s, u" X "_s);
    // The name was trimmed and lower-cased on the way in, so " X " is found as "x".
    QVERIFY(index.isUnresolved(u"x"_s));
    QVERIFY(index.unresolvedBundleIdentifiers.empty());
    QVERIFY(index.hasCoverageIssue(Scope::registeredApplication));
    QCOMPARE(index.coverageIssues.back(), (ApplicationPresenceCoverageIssue{Scope::registeredApplication, u""_s}));
    // One call does two things: it clears isComplete and files an issue under installedInventory.
    index.markIncomplete(u"/Applications/Tool.app"_s);
    QVERIFY(!index.isComplete);
    QVERIFY(index.hasCoverageIssue(Scope::installedInventory));
}

void TestApplicationPresenceIndex::protectedNamespaces_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("expected");

    // The rows are judged against com.vendor.app with the group group.com.vendor.shared. A bundle
    // key is protected inside that namespace, as its parent, or as a sibling with a known last
    // part such as updater or helper. Matching goes by whole dotted parts, so com.vendorx.app does
    // not count, and neither does com.vendor.updater.cache, one level below a sibling.
    QTest::newRow("inside the active namespace") << u"bundle:com.vendor.app.helper"_s << true;
    QTest::newRow("parent namespace") << u"bundle:com.vendor"_s << true;
    QTest::newRow("lifecycle sibling") << u"bundle:com.vendor.updater"_s << true;
    QTest::newRow("sibling, case and space") << u"bundle: COM.Vendor.Helper"_s << true;
    QTest::newRow("other sibling") << u"bundle:com.vendor.other"_s << false;
    QTest::newRow("below a sibling") << u"bundle:com.vendor.updater.cache"_s << false;
    QTest::newRow("similar prefix") << u"bundle:com.vendorx.app"_s << false;
    // For script keys a leading team identifier is cut off before the comparison, which leaves
    // com.vendor.app.
    QTest::newRow("script with team prefix") << u"script:ABCDE12345.com.vendor.app"_s << true;
    QTest::newRow("script group") << u"script:group.com.vendor.shared"_s << true;
    QTest::newRow("script has no sibling rule") << u"script:com.vendor.updater"_s << false;
    QTest::newRow("names never protect here") << u"name:vendor app"_s << false;
}

void TestApplicationPresenceIndex::protectedNamespaces()
{
    QFETCH(QString, key);
    QFETCH(bool, expected);

    ApplicationPresenceIndex index;
    ApplicationIdentity app = identity(u"com.vendor.app"_s, {u"com.vendor.app"_s}, {u"Vendor App"_s});
    // This group is what the "script group" row matches.
    app.applicationGroups = {u"group.com.vendor.shared"_s};
    index.merge(app, Status::installed, place("/Applications/V.app", 1, 1));
    QCOMPARE(index.hasProtectedNamespace({key}), expected);

    // Nobody active: nothing is protected, even when the maps hold the key.
    ApplicationPresenceIndex inactive;
    inactive.merge(app, Status::absent, std::nullopt);
    QVERIFY(!inactive.hasProtectedNamespace({key}));
}

void TestApplicationPresenceIndex::unresolvedNamespaceByName()
{
    ApplicationPresenceIndex index;
    index.merge(identity(u"com.foo"_s, {}, {u"Foo  Bar"_s}), Status::unknown, std::nullopt);
    // An unknown status is not the same as unresolved. The name key first leads to com.foo, with
    // the double space in "Foo  Bar" folded to one, and counts only once that owner is marked
    // unresolved.
    QVERIFY(!index.hasUnresolvedNamespace({u"name:Foo Bar"_s}));
    index.markUnresolved(u"com.foo"_s, u"com.foo"_s);
    QVERIFY(index.hasUnresolvedNamespace({u"name:Foo Bar"_s}));
    QVERIFY(index.hasUnresolvedNamespace({u"bundle:com.foo"_s}));
    QVERIFY(index.hasUnresolvedNamespace({u"script:com.foo"_s}));
    // Only known key prefixes are looked up, even when the identifier behind them is unresolved.
    QVERIFY(!index.hasUnresolvedNamespace({u"other:com.foo"_s}));
}

void TestApplicationPresenceIndex::lookupsNormalise()
{
    ApplicationPresenceIndex index;
    index.merge(identity(u"com.vendor.app"_s, {u"Com.Vendor.App"_s}), Status::installed, place("/A/V.app", 1, 1, u"UUID-1"_s));
    // The team prefix is dropped and case ignored, and the answer is the root identifier of the
    // owner.
    QCOMPARE(index.ownersForApplicationScriptNamespace(u"ABCDE12345.com.Vendor.App"_s), std::set<QString>{u"com.vendor.app"_s});
    QCOMPARE(index.volumeUUIDs({u"COM.VENDOR.APP "_s}), std::set<QString>{u"UUID-1"_s});
    QVERIFY(index.volumeUUIDs({u"com.other"_s}).empty());
}

void TestApplicationPresenceIndex::protectedNamesAndIdentifiers()
{
    ApplicationPresenceIndex index;
    index.protectNames({u"  Lone   Name "_s});
    QCOMPARE(index.protectedDisplayNames(), std::set<QString>{u"lone name"_s});
    index.merge(identity(u"com.gone"_s, {u"Com.Gone"_s}, {u"Gone"_s}), Status::absent, std::nullopt);
    index.merge(identity(u"com.here"_s, {u"Com.Here.Helper"_s}, {u"Here"_s}), Status::trashed, std::nullopt);
    // The absent application adds no name, while the trashed one does: something in the Trash can
    // still be put back.
    QCOMPARE(index.protectedDisplayNames(), (std::set<QString>{u"lone name"_s, u"here"_s}));
    // Identifiers come out lower-cased and from the record's identifier set. The helper above left
    // the root out of that set, so com.here is not listed.
    QCOMPARE(index.protectedBundleIdentifiers(), std::set<QString>{u"com.here.helper"_s});
}

// Runs with a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestApplicationPresenceIndex)
#include "tst_ApplicationPresenceIndex.moc"
