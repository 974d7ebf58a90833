/*
 * Runs version texts through ReleaseVersion::parse and checks which are accepted, how two versions
 * order and how one is written back as text. QTest pairs each test slot with the slot of the same
 * name plus _data, and runs it once per row. Comparing and displaying both start from a parsed
 * version, so a parsing failure shows up in those tests as well. The expected results are literals
 * in the rows.
 */
#include "Services/Update/ReleaseVersion.h"

#include <QTest>

using Components = std::vector<int64_t>;
// Test table columns hold their values by meta-type, and this declares one for the vector of
// parts.
Q_DECLARE_METATYPE(Components)

class TestReleaseVersion : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<Components>("components");
        QTest::newRow("three parts") << u"1.2.3"_qs << true << Components{1, 2, 3};
        QTest::newRow("one part") << u"7"_qs << true << Components{7};
        QTest::newRow("leading v") << u"v1.04"_qs << true << Components{1, 4};
        QTest::newRow("leading V, spaces around") << u" \nV2.0\t"_qs << true << Components{2, 0};
        QTest::newRow("plus sign") << u"+2"_qs << true << Components{2};
        // A sign is accepted as long as the value is not negative: "+2" and "-0" pass, while "-1"
        // further down is refused.
        QTest::newRow("minus zero") << u"-0"_qs << true << Components{0};
        QTest::newRow("leading zero") << u"01"_qs << true << Components{1};
        // This is 2^63 - 1, the highest int64_t; the next row is one higher and must be refused,
        // not wrapped or clamped.
        QTest::newRow("largest part") << u"9223372036854775807"_qs << true << Components{INT64_MAX};
        QTest::newRow("part beyond 64 bits") << u"9223372036854775808"_qs << false << Components{};
        QTest::newRow("two v") << u"vv1"_qs << false << Components{};
        QTest::newRow("four parts") << u"1.2.3.4"_qs << false << Components{};
        QTest::newRow("empty part") << u"1..2"_qs << false << Components{};
        QTest::newRow("space inside") << u"1. 2"_qs << false << Components{};
        QTest::newRow("letters") << u"1.x"_qs << false << Components{};
        QTest::newRow("suffix") << u"1.3-beta"_qs << false << Components{};
        QTest::newRow("negative") << u"-1"_qs << false << Components{};
        QTest::newRow("sign alone") << u"+"_qs << false << Components{};
        QTest::newRow("empty") << QString() << false << Components{};
        QTest::newRow("trailing dot") << u"1."_qs << false << Components{};
        // U+0661 is a digit to Unicode-aware checks, so this row holds parsing to ASCII digits.
        QTest::newRow("arabic-indic digits") << u"\u0661.2"_qs << false << Components{};
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(Components, components);
        const auto version = ReleaseVersion::parse(text);
        QCOMPARE(version.has_value(), valid);
        // The components column counts only for accepted texts; rejected rows leave it empty and
        // stop mattering at the check above.
        if (version)
            QCOMPARE(version->components, components);
    }

    void compare_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("ordering");
        // The enum values travel as int, so the column needs no meta-type of its own and a
        // mismatch prints as numbers.
        const int ascending = int(ReleaseVersion::Ordering::ascending);
        const int same = int(ReleaseVersion::Ordering::same);
        const int descending = int(ReleaseVersion::Ordering::descending);
        QTest::newRow("missing part is zero") << u"1.2"_qs << u"1.2.0"_qs << same;
        QTest::newRow("v prefix same") << u"v1.3"_qs << u"1.3.0"_qs << same;
        QTest::newRow("newer patch") << u"1.3.0"_qs << u"1.2.9"_qs << descending;
        // As text "1.10" sorts before "1.9" because '1' is below '9'; as numbers 10 is above 9.
        QTest::newRow("numeric, not text") << u"1.10"_qs << u"1.9"_qs << descending;
        QTest::newRow("older") << u"1.2"_qs << u"1.2.1"_qs << ascending;
        QTest::newRow("first difference decides") << u"2.0.0"_qs << u"1.99.99"_qs << descending;
    }
    void compare()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, ordering);
        const auto leftVersion = ReleaseVersion::parse(left);
        const auto rightVersion = ReleaseVersion::parse(right);
        // QVERIFY returns from the slot on failure, so the dereferences below are reached only
        // with two parsed versions.
        QVERIFY(leftVersion && rightVersion);
        QCOMPARE(int(leftVersion->compare(*rightVersion)), ordering);
    }

    void display()
    {
        // Display is expected to drop prefix, sign and padding: "+01.0.009" becomes "1.0.9", with
        // the middle zero kept.
        const auto padded = ReleaseVersion::parse(u"v1.04"_qs);
        const auto signedPadded = ReleaseVersion::parse(u"+01.0.009"_qs);
        QVERIFY(padded && signedPadded);
        QCOMPARE(padded->display(), u"1.4"_qs);
        QCOMPARE(signedPadded->display(), u"1.0.9"_qs);
    }
};

QTEST_GUILESS_MAIN(TestReleaseVersion)
#include "tst_ReleaseVersion.moc"
