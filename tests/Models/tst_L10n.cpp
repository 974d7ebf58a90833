/*
 * Tests the lookup of translated texts against a small bundle written for each test. A key and a
 * locale go to L10n, which picks one folder, reads its table and returns the text, or the key
 * itself if there is none. The bundle root is shared by all of L10n, so it is set before each test
 * and taken back after it. Later tests overwrite the English table to check rereading and the
 * filling in of arguments.
 */
#include "Models/L10n.h"
#include "Models/LocalizedMessage.h"
#include "support/FixtureDir.h"

#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

// Lookup against a bundle of our own: which folder decides, and what falls back to the key.
class TestL10n : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void resolvesThroughFolders_data();
    void resolvesThroughFolders();
    void seesATableRewrittenInPlace();
    void formattedHelpersPassTheirArgumentsInOrder();
    void aMismatchedTableTextStillFormats();
    void messageWrapsTheKey();

private:
    std::unique_ptr<FixtureDir> m_bundle;
};

// Qt Test calls this before each test and before each row of a table, so a table rewritten by one
// test does not reach the next.
void TestL10n::init()
{
    m_bundle = std::make_unique<FixtureDir>();
    m_bundle->writeFile("en.lproj/Localizable.strings", "\"view.done\" = \"Done\";\n\"view.cancel\" = \"Cancel\";\n");
    // The identifier's folder lacks "view.cancel"; the language code's folder has it.
    m_bundle->writeFile("zh-Hant.lproj/Localizable.strings", "\"view.done\" = \"完成(繁)\";\n");
    m_bundle->writeFile("zh.lproj/Localizable.strings", "\"view.done\" = \"完成\";\n\"view.cancel\" = \"取消\";\n");
    m_bundle->makeDir("fr.lproj"); // a folder without a table
    // The entry lacks its closing semicolon, so the table can't be read and the lookup falls back
    // to the key.
    m_bundle->writeFile("de.lproj/Localizable.strings", "\"view.done\" = \"Fertig\"\n"); // no ";"
    L10n::setBundleRoot(QString::fromStdString(m_bundle->path()));
}

// The root is reset before the fixture is released, so L10n no longer refers to the folder when
// its owner goes.
void TestL10n::cleanup()
{
    L10n::setBundleRoot(QString());
    m_bundle.reset();
}

void TestL10n::resolvesThroughFolders_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    QTest::newRow("identifier folder") << u"en"_s << u"view.done"_s << u"Done"_s;
    QTest::newRow("language code folder") << u"en-US"_s << u"view.done"_s << u"Done"_s;
    QTest::newRow("no folder at all") << u"ja-JP"_s << u"view.done"_s << u"view.done"_s;
    // There is no "zh-Hans.lproj", so the part before the hyphen decides and "zh.lproj" is used.
    QTest::newRow("zh-Hans through its language code") << u"zh-Hans"_s << u"view.done"_s << u"完成"_s;
    QTest::newRow("key missing from the table") << u"en"_s << u"menu.quit"_s << u"menu.quit"_s;
    // "zh-Hant.lproj" exists, so the search ends there. The "取消" in "zh.lproj" is not used, and
    // the key comes back.
    QTest::newRow("first folder decides, even without the key") << u"zh-Hant"_s << u"view.cancel"_s << u"view.cancel"_s;
    QTest::newRow("first folder found") << u"zh-Hant"_s << u"view.done"_s << u"完成(繁)"_s;
    QTest::newRow("language code of Chinese") << u"zh-CN"_s << u"view.cancel"_s << u"取消"_s;
    QTest::newRow("folder without a table") << u"fr"_s << u"view.done"_s << u"view.done"_s;
    QTest::newRow("malformed table") << u"de"_s << u"view.done"_s << u"view.done"_s;
    QTest::newRow("empty locale") << QString() << u"view.done"_s << u"view.done"_s;
}

void TestL10n::resolvesThroughFolders()
{
    QFETCH(QString, locale);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    // The row holds the key as text. A misspelt one would give no key, so that is checked before
    // it is used.
    const auto parsed = l10nKeyFromRawValue(key);
    QVERIFY(parsed);
    QCOMPARE(L10n::resolve(*parsed, AppLocale::fromIdentifier(locale)), expected);
}

// The first lookup makes sure the table has been read once. The second must give the new text
// without the root being set again.
void TestL10n::seesATableRewrittenInPlace()
{
    const AppLocale en = AppLocale::fromIdentifier(u"en"_s);
    QCOMPARE(L10n::resolve(L10nKey::viewDone, en), u"Done"_s);
    m_bundle->writeFile("en.lproj/Localizable.strings", "\"view.done\" = \"Finished here\";\n");
    QCOMPARE(L10n::resolve(L10nKey::viewDone, en), u"Finished here"_s);
}

void TestL10n::formattedHelpersPassTheirArgumentsInOrder()
{
    // Each argument has its own brackets and numbered place, so two swapped arguments would show
    // in the result.
    m_bundle->writeFile("en.lproj/Localizable.strings",
                        "\"view.selectedSummary\" = \"[%1$lld][%2$lld][%3$@][%4$@]\";\n"
                        "\"view.itemCount\" = \"items=%lld\";\n"
                        "\"view.scannedItems\" = \"scanned=%lld\";\n"
                        "\"app.startupDiskHeader\" = \"free=%@\";\n");
    const AppLocale en = AppLocale::fromIdentifier(u"en"_s);
    // 1200 comes out as "1,200", so the row also covers the grouping of digits for English.
    QCOMPARE(L10n::selectedSummary(3, 1200, u"4 MB"_s, u"9 GB"_s, en), u"[3][1,200][4 MB][9 GB]"_s);
    QCOMPARE(L10n::itemCount(7, en), u"items=7"_s);
    QCOMPARE(L10n::scannedItems(12345, en), u"scanned=12,345"_s);
    QCOMPARE(L10n::startupDiskHeader(u"12 GB"_s, en), u"free=12 GB"_s);
    QCOMPARE(L10n::format(L10nKey::viewSelectedSummary, en, {qint64(1), qint64(2), u"a"_s, u"b"_s}), u"[1][2][a][b]"_s);
}

void TestL10n::aMismatchedTableTextStillFormats()
{
    // A translator's slip must not crash or read past the arguments.
    m_bundle->writeFile("en.lproj/Localizable.strings", "\"view.itemCount\" = \"%@ and %@ and %s\";\n");
    // The number fills the first %@. The second has no argument left and becomes empty, which
    // leaves two spaces in a row, and %s is no placeholder here and stays as text.
    QCOMPARE(L10n::itemCount(5, AppLocale::fromIdentifier(u"en"_s)), u"5 and  and %s"_s);
}

void TestL10n::messageWrapsTheKey()
{
    // The helper must give the same message as building it from the key directly, so either way
    // can be used and compared.
    QCOMPARE(L10n::message(L10nKey::scanPhaseLargeFiles), LocalizedMessage::key(L10nKey::scanPhaseLargeFiles));
}

QTEST_GUILESS_MAIN(TestL10n)
#include "tst_L10n.moc"
