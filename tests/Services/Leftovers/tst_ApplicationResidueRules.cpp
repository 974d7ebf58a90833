/*
 * Checks how a path below a home folder is matched to a known Library root and its default
 * disposition, and that root names survive a round trip through their raw strings. The table in
 * policy_data() supplies a path, the expected root and the expected disposition, and policy() runs
 * once per row with /home/u as the home. An empty root means that no rule applies.
 */
#include "Services/Leftovers/ApplicationResidueRules.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Root = ApplicationResidueRules::Root;
using D = ApplicationDataDisposition;

// QTest carries column values in QVariant, so the types used by addColumn and QFETCH must be
// declared as metatypes at global scope before their first use there.
Q_DECLARE_METATYPE(std::optional<ApplicationResidueRules::Root>)
Q_DECLARE_METATYPE(ApplicationDataDisposition)

class TestApplicationResidueRules : public QObject
{
    Q_OBJECT

private slots:
    void policy_data();
    void policy();
    void rawValues();
};

void TestApplicationResidueRules::policy_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<std::optional<Root>>("root");
    QTest::addColumn<D>("disposition");

    QTest::newRow("root folder itself") << u"/home/u/Library/Caches"_s << std::optional(Root::caches) << D::regenerable;
    // Rows without a root still need a disposition to fill the column; policy() does not compare
    // it.
    QTest::newRow("not at a component boundary") << u"/home/u/Library/CachesOld/x"_s << std::optional<Root>() << D::unknown;
    // The path lies below both Preferences and Preferences/ByHost, and both rows expect
    // configuration, so the root comparison is what tells the longer match from the shorter.
    QTest::newRow("nested root wins") << u"/home/u/Library/Preferences/ByHost/x.plist"_s << std::optional(Root::preferencesByHost)
                                      << D::configuration;
    QTest::newRow("outer root") << u"/home/u/Library/Preferences/x.plist"_s << std::optional(Root::preferences) << D::configuration;
    QTest::newRow("web kit") << u"/home/u/Library/WebKit/x"_s << std::optional(Root::webKit) << D::unknown;
    QTest::newRow("saved state") << u"/home/u/Library/Saved Application State/x"_s << std::optional(Root::savedApplicationState)
                                 << D::regenerable;
    QTest::newRow("another home") << u"/home/v/Library/Caches/x"_s << std::optional<Root>() << D::unknown;
    // Folding turns Fonts/../Caches/./x into Caches/x before the match; a plain prefix comparison
    // would see Fonts.
    QTest::newRow("dots folded") << u"/home/u/Library/Fonts/../Caches/./x"_s << std::optional(Root::caches) << D::regenerable;
    QTest::newRow("case matters") << u"/home/u/Library/caches/x"_s << std::optional<Root>() << D::unknown;
}

void TestApplicationResidueRules::policy()
{
    QFETCH(QString, path);
    QFETCH(std::optional<Root>, root);
    QFETCH(D, disposition);

    const auto found = ApplicationResidueRules::policy(FileURL::fromPath(path.toStdString()), FileURL::fromPath("/home/u"));
    // Presence is compared first, so a missing or unexpected match fails here and root is
    // dereferenced below only when it holds a value.
    QCOMPARE(found.has_value(), root.has_value());
    if (found) {
        QCOMPARE(found->root, *root);
        QCOMPARE(found->defaultDisposition, disposition);
    }
}

void TestApplicationResidueRules::rawValues()
{
    // Walking allRoots covers a root added to that list without a new row here.
    for (const Root root : ApplicationResidueRules::allRoots)
        QCOMPARE(ApplicationResidueRules::rootFromRawValue(ApplicationResidueRules::rawValue(root)), std::optional(root));
    QVERIFY(!ApplicationResidueRules::rootFromRawValue(u"Caches"_s));
    QCOMPARE(ApplicationResidueRules::relativePath(Root::groupContainers), std::string("Library/Group Containers"));
}

QTEST_GUILESS_MAIN(TestApplicationResidueRules)
#include "tst_ApplicationResidueRules.moc"
