/*
 * Looks applications up by bundle identifier in folder trees built for each test. Three ways in
 * are covered: the one-off ApplicationLookup::applicationURL(), the Catalog, which shares one walk
 * between beginRun() and endRun(), and the provider handed out by CleanerService. The fixture
 * bundles hold just an Info.plist with an identifier, which is enough for the lookup to find them.
 */
#include "Platform/ApplicationLookup.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Leftovers/ApplicationFixtures.h"
#include "support/FixtureDir.h"
#include "support/UnlistableFileManager.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestApplicationLookup : public QObject
{
    Q_OBJECT

private slots:
    void findsByNormalizedIdentifier();
    void oneWalkServesAWholeRun();
    void depthIsBounded_data();
    void depthIsBounded();
    void cancelledRunAnswersNothing();
    void engineLookupListsThroughItsFileLayer();
};

namespace {

void bundle(const FixtureDir &dir, const std::string &relative, const QString &identifier)
{
    dir.writeFile(relative + "/Contents/Info.plist", ApplicationFixtures::xmlPlist({{u"CFBundleIdentifier"_s, identifier}}).toStdString());
}

} // namespace

void TestApplicationLookup::findsByNormalizedIdentifier()
{
    FixtureDir dir;
    bundle(dir, "Apps/Sub/First.app", u"com.example.Same"_s);
    bundle(dir, "Apps/Sub/First.app/Contents/Helpers/Inner.app", u"com.example.inner"_s);
    bundle(dir, "More/Second.app", u"com.example.same"_s);
    const std::vector<FileURL> roots{FileURL::fromPath(dir / "Apps"), FileURL::fromPath(dir / "More")};
    // Both bundles match once case and outer spaces are set aside. The answer is the one under
    // Apps, the root that comes first in the list.
    QCOMPARE(ApplicationLookup::applicationURL(u" COM.example.same "_s, roots), std::optional(FileURL::fromPath(dir / "Apps/Sub/First.app")));
    QVERIFY(!ApplicationLookup::applicationURL(u"com.example.inner"_s, roots)); // bundles are not entered
    QVERIFY(!ApplicationLookup::applicationURL(u""_s, roots));
}

// Hundreds of cache folders ask during one scan: the roots are walked once per run.
void TestApplicationLookup::oneWalkServesAWholeRun()
{
    FixtureDir dir;
    bundle(dir, "Apps/A.app", u"com.example.a"_s);
    bundle(dir, "Apps/B.app", u"com.example.b"_s);
    ApplicationLookup::Catalog catalog({FileURL::fromPath(dir / "Apps")});
    catalog.beginRun();
    QCOMPARE(catalog.find(u"com.example.a"_s), std::optional(FileURL::fromPath(dir / "Apps/A.app")));
    // With the whole root deleted a new walk could find nothing, so a hit after this can only come
    // from what was gathered before.
    QVERIFY(QDir(QString::fromStdString(dir / "Apps")).removeRecursively());
    // Answered from the run's one walk, not from a walk of its own.
    QCOMPARE(catalog.find(u"com.example.b"_s), std::optional(FileURL::fromPath(dir / "Apps/B.app")));
    catalog.endRun();
    catalog.beginRun();
    QVERIFY(!catalog.find(u"com.example.b"_s)); // the next run sees the roots as they are
    catalog.endRun();
}

void TestApplicationLookup::depthIsBounded_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("found");
    QTest::newRow("at the root") << 0 << true;
    // The depth counts the folders between the root and the bundle: 0 is Apps/Deep.app and 2 is
    // Apps/d/d/Deep.app. The limit itself is still searched.
    QTest::newRow("at the deepest level") << ApplicationLookup::kMaximumDepth << true;
    QTest::newRow("one deeper") << ApplicationLookup::kMaximumDepth + 1 << false;
}

void TestApplicationLookup::depthIsBounded()
{
    QFETCH(int, depth);
    QFETCH(bool, found);
    FixtureDir dir;
    std::string relative = "Apps";
    for (int i = 0; i < depth; ++i)
        relative += "/d";
    bundle(dir, relative + "/Deep.app", u"com.example.deep"_s);
    QCOMPARE(ApplicationLookup::applicationURL(u"com.example.deep"_s, {FileURL::fromPath(dir / "Apps")}).has_value(), found);
}

void TestApplicationLookup::cancelledRunAnswersNothing()
{
    FixtureDir dir;
    bundle(dir, "Apps/A.app", u"com.example.a"_s);
    ApplicationLookup::Catalog catalog({FileURL::fromPath(dir / "Apps")});
    CancellationToken token;
    // The token is cancelled before the run starts, so the outcome doesn't depend on timing. The
    // bundle does exist, which leaves the token as the reason for the empty answer.
    token.cancel();
    catalog.beginRun(&token);
    QVERIFY(!catalog.find(u"com.example.a"_s));
    catalog.endRun();
}

// The engine's lookup lists the installed roots through the engine's file layer.
void TestApplicationLookup::engineLookupListsThroughItsFileLayer()
{
    FixtureDir dir;
    bundle(dir, "Apps/A.app", u"com.example.a"_s);
    auto files = std::make_shared<UnlistableFileManager>();
    CleanerService::Options options;
    // Home and application roots both point into the fixture, so programs installed on the machine
    // can't affect the answer.
    options.homeDirectory = FileURL::fromPath(dir.makeDir("home"));
    options.installedApplicationRoots = std::vector<FileURL>{FileURL::fromPath(dir / "Apps")};
    options.fileManager = files;
    const CleanerService engine(options);
    QCOMPARE(engine.installedApplicationURLProvider()(u"com.example.a"_s), std::optional(FileURL::fromPath(dir / "Apps/A.app")));
    // The engine shares this object, so the change reaches it after construction. The provider has
    // to list the root again to notice, and an earlier hit must not be served.
    files->unlistable = {dir / "Apps"};
    QVERIFY(!engine.installedApplicationURLProvider()(u"com.example.a"_s));
}

QTEST_GUILESS_MAIN(TestApplicationLookup)
#include "tst_ApplicationLookup.moc"
