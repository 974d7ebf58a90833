/*
 * Checks the title shown for leftovers, chosen from owner identifiers and the names remembered for
 * them. Each table row supplies both inputs and the expected title, and one test body passes them
 * to displayName. Remembered names are preferred; without them the title comes from a meaningful
 * part of an identifier.
 */
#include "Services/Leftovers/ApplicationResidueDisplayName.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Owners = std::vector<QString>;
using Names = std::map<QString, std::set<QString>>;

// The test table needs these types registered as metatypes. The aliases are needed because a macro
// argument can't contain the comma of a map type.
Q_DECLARE_METATYPE(Owners)
Q_DECLARE_METATYPE(Names)

class TestApplicationResidueDisplayName : public QObject
{
    Q_OBJECT

private slots:
    // Fixes the locale before the first row, so locale-dependent ordering or casing can't vary
    // between machines.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void displayName_data();
    void displayName();
};

void TestApplicationResidueDisplayName::displayName_data()
{
    QTest::addColumn<Owners>("owners");
    QTest::addColumn<Names>("remembered");
    QTest::addColumn<QString>("expected");

    QTest::newRow("last meaningful part keeps its case") << Owners{u"com.google.Chrome"_s} << Names{} << u"Chrome"_s;
    // The leading team part is dropped and "helper" is passed over as generic, which leaves
    // "example", shown with a capital.
    QTest::newRow("team prefix dropped") << Owners{u"ABCDE12345.com.example.helper"_s} << Names{} << u"Example"_s;
    QTest::newRow("generic updater") << Owners{u"com.example.app-updater"_s} << Names{} << u"Example"_s;
    QTest::newRow("all generic: last part") << Owners{u"com.app"_s} << Names{} << u"App"_s;
    QTest::newRow("prefix with a hyphen is no team") << Owners{u"abcde-1234.tool"_s} << Names{} << u"Tool"_s;
    QTest::newRow("higher score wins") << Owners{u"com.example.MyApp"_s, u"com.example.helper"_s} << Names{} << u"MyApp"_s;
    QTest::newRow("remembered names first") << Owners{u"com.x.phototool"_s}
                                            << Names{{u"com.x.phototool"_s, {u"Photo Tool"_s, u"phototool"_s}}} << u"Photo Tool"_s;
    // Trimmed and lowercased, the owner becomes "com.x.tool" and matches the remembered key.
    QTest::newRow("owner normalised for the lookup") << Owners{u" COM.X.Tool "_s} << Names{{u"com.x.tool"_s, {u"Tool X"_s}}}
                                                     << u"Tool X"_s;
    QTest::newRow("empty remembered set falls through") << Owners{u"com.x.tool"_s} << Names{{u"com.x.tool"_s, {}}} << u"Tool"_s;
    // A name without dots keeps its lower case, unlike the single character in the next row.
    QTest::newRow("plain name unchanged") << Owners{u"myscript"_s} << Names{} << u"myscript"_s;
    QTest::newRow("one character falls through") << Owners{u"x"_s} << Names{} << u"X"_s;
    QTest::newRow("nothing") << Owners{} << Names{} << u""_s;
    // Natural order compares 2 with 10 as numbers; character order, which the set itself uses,
    // would put "App 10" first.
    QTest::newRow("equal scores by natural order") << Owners{u"com.x"_s} << Names{{u"com.x"_s, {u"App 10"_s, u"App 2"_s}}}
                                                   << u"App 2"_s;
}

void TestApplicationResidueDisplayName::displayName()
{
    QFETCH(Owners, owners);
    QFETCH(Names, remembered);
    QFETCH(QString, expected);
    QCOMPARE(ApplicationResidueDisplayName::displayName(owners, {remembered}), expected);
}

QTEST_GUILESS_MAIN(TestApplicationResidueDisplayName)
#include "tst_ApplicationResidueDisplayName.moc"
