/*
 * Checks the string tables built into the program, once for each language named in the global data
 * rows. The slots fetch that language's identifier, and most of them read its table straight from
 * the resources with loadTable, then walk allL10nKeys against it. The table and the key list are
 * compared in both directions, so neither can grow without the other. The later slots go through
 * L10n itself, to show that lookups give the same texts and that a summary with four arguments
 * stays readable.
 */
#include "Models/L10n.h"
#include "Models/StringsTable.h"
#include "Models/TextFormat.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// The shipped tables: complete, no stray keys, real texts, and placeholders that take exactly
// the arguments the code passes for each key.
class TestLocalizableTables : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void everyKeyHasARealText();
    void placeholdersMatchTheArgumentsPassed();
    void resolvesThroughTheBuiltInBundle();
    void selectedSummaryKeepsItsArgumentOrder();
};

namespace {

// A table that fails to load is reported as a warning and comes back empty, which is why callers
// test isEmpty() before they look at single keys.
QHash<QString, QString> loadTable(const QString &identifier)
{
    QString error;
    const auto table = StringsTable::load(u":/"_s + identifier + u".lproj/Localizable.strings"_s, &error);
    if (!table)
        qWarning("%s: %s", qPrintable(identifier), qPrintable(error));
    return table.value_or(QHash<QString, QString>{});
}

} // namespace

// Rows added here are global in Qt Test: every test slot runs once per row and reads it with
// QFETCH_GLOBAL.
void TestLocalizableTables::initTestCase_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::newRow("English") << u"en"_s;
    QTest::newRow("Simplified Chinese") << u"zh-Hans"_s;
}

void TestLocalizableTables::everyKeyHasARealText()
{
    QFETCH_GLOBAL(QString, identifier);
    const auto table = loadTable(identifier);
    QVERIFY(!table.isEmpty());

    QStringList missing;
    QSet<QString> known;
    for (L10nKey key : allL10nKeys) {
        const QString raw = rawValue(key);
        known.insert(raw);
        const auto found = table.constFind(raw);
        // A text equal to its key counts as missing, because an entry written as a key alone is
        // parsed as standing for itself.
        if (found == table.constEnd())
            missing << raw;
        else if (found->trimmed().isEmpty() || *found == raw)
            missing << raw + u" (no real text)"_s;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u", "_s)));

    QStringList extra;
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        if (!known.contains(it.key()))
            extra << it.key();
    }
    QVERIFY2(extra.isEmpty(), qPrintable(extra.join(u", "_s)));
    // Once both lists above are empty, a different size means that two keys share one raw value
    // and fell together in the set.
    QCOMPARE(table.size(), qsizetype(l10nKeyCount));
}

void TestLocalizableTables::placeholdersMatchTheArgumentsPassed()
{
    QFETCH_GLOBAL(QString, identifier);
    const auto table = loadTable(identifier);
    QVERIFY(!table.isEmpty());
    QStringList wrong;
    for (L10nKey key : allL10nKeys) {
        const QString text = table.value(rawValue(key));
        QString error;
        if (!TextFormat::accepts(text, L10n::argumentTypes(key), &error))
            wrong << rawValue(key) + u": "_s + error;
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u"\n"_s)));
}

void TestLocalizableTables::resolvesThroughTheBuiltInBundle()
{
    QFETCH_GLOBAL(QString, identifier);
    const AppLocale locale = AppLocale::fromIdentifier(identifier);
    // The comparison below only means something while L10n reads from the same resource root as
    // loadTable.
    QCOMPARE(L10n::bundleRoot(), u":/"_s);
    const auto table = loadTable(identifier);
    for (L10nKey key : allL10nKeys)
        QCOMPARE(L10n::resolve(key, locale), table.value(rawValue(key)));
}

void TestLocalizableTables::selectedSummaryKeepsItsArgumentOrder()
{
    QFETCH_GLOBAL(QString, identifier);
    // Four values that can't be mistaken for one another show where each argument landed. Only the
    // order within each pair is checked, so a translation may put the sizes before the counts.
    const QString text = L10n::selectedSummary(71, 93, u"AAA"_s, u"BBB"_s, AppLocale::fromIdentifier(identifier));
    const qsizetype selected = text.indexOf(u"71"_s);
    const qsizetype total = text.indexOf(u"93"_s);
    const qsizetype selectedSize = text.indexOf(u"AAA"_s);
    const qsizetype totalSize = text.indexOf(u"BBB"_s);
    QVERIFY2(selected >= 0 && total > selected && selectedSize >= 0 && totalSize > selectedSize, qPrintable(text));
}

QTEST_GUILESS_MAIN(TestLocalizableTables)
#include "tst_LocalizableTables.moc"
