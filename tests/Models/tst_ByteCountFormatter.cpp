/*
 * Pins the text shown for byte counts, the rule that number formatters are kept per locale and can
 * be used from several threads, and the titles of cleanup providers and outcomes. A small bundle
 * in a fixture directory supplies the localised texts and is left incomplete on purpose. A key
 * without an entry comes back as the key itself, and several expectations rely on that.
 */
#include "Models/ByteCountFormatter.h"
#include "Models/CleanupTexts.h"
#include "Models/L10n.h"

#include "support/FixtureDir.h"

#include <QTest>

#include <thread>
#include <vector>

class TestByteCountFormatter : public QObject
{
    Q_OBJECT

    FixtureDir m_bundle;

private slots:
    void initTestCase()
    {
        m_bundle.writeFile("en.lproj/Localizable.strings", "\"app.zeroKilobytes\" = \"Zero KB\";\n\"outcome.skipped\" = \"Skipped\";\n");
        m_bundle.writeFile("zh-Hans.lproj/Localizable.strings", "\"app.zeroKilobytes\" = \"零 KB\";\n");
        L10n::setBundleRoot(QString::fromStdString(m_bundle.path()));
    }
    // The bundle root is process-wide and must not keep pointing into the fixture directory after
    // the tests.
    void cleanupTestCase() { L10n::setBundleRoot(QString()); }

    void formats_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one byte") << qint64(1) << u"1 byte"_qs;
        QTest::newRow("bytes") << qint64(999) << u"999 bytes"_qs;
        QTest::newRow("one kB, 1000-based") << qint64(1000) << u"1 kB"_qs;
        QTest::newRow("one fraction digit") << qint64(1500) << u"1.5 kB"_qs;
        QTest::newRow("rounded") << qint64(1234567) << u"1.2 MB"_qs;
        // 999960 is 999.96 kB, which rounds to 1000.0 at one digit. The unit is therefore settled
        // after rounding, or the text would read 1,000 kB.
        QTest::newRow("rounds up into the next unit") << qint64(999960) << u"1 MB"_qs;
        QTest::newRow("gigabytes") << qint64(12345678901) << u"12.3 GB"_qs;
        QTest::newRow("terabytes") << qint64(2000000000000) << u"2 TB"_qs;
        // 9223372036854775807 divided by 10^15 is 9223.37. PB is the largest unit used, so the
        // number grows and gets a grouping separator instead of moving on to EB.
        QTest::newRow("largest count") << std::numeric_limits<qint64>::max() << u"9,223.4 PB"_qs;
        QTest::newRow("negative") << qint64(-1500) << u"-1.5 kB"_qs;
    }
    void formats()
    {
        QFETCH(qint64, count);
        QTEST(formatByteCount(count, AppLocale::fromIdentifier(u"en"_qs)), "expected");
    }

    void chineseUnits()
    {
        const AppLocale zh = AppLocale::fromIdentifier(u"zh-Hans"_qs);
        QCOMPARE(formatByteCount(1500000, zh), u"1.5 MB"_qs);
        // Only the number is pinned, which leaves the word for bytes to the locale.
        QVERIFY(formatByteCount(512, zh).startsWith(u"512"));
    }

    void zeroIsTheLocalisedText()
    {
        QCOMPARE(formatByteCount(0, AppLocale::fromIdentifier(u"en"_qs)), u"Zero KB"_qs);
        QCOMPARE(formatByteCount(0, AppLocale::fromIdentifier(u"zh-Hans"_qs)), u"零 KB"_qs);
        // The bundle has no French table. The key is returned and the English text is not
        // borrowed.
        QCOMPARE(formatByteCount(0, AppLocale::fromIdentifier(u"fr"_qs)), u"app.zeroKilobytes"_qs);
    }

    void oneFormatterPerLocale()
    {
        const AppLocale de = AppLocale::fromIdentifier(u"de"_qs);
        formatByteCount(0, AppLocale::fromIdentifier(u"de-AT"_qs)); // zero needs no formatter
        // The cache is shared by the whole process and earlier tests may have filled it, so only
        // growth from here is compared.
        const std::size_t before = ByteCountFormatter::cachedFormatterCount();
        QCOMPARE(formatByteCount(1500, de), u"1,5 kB"_qs); // the locale's decimal separator
        QCOMPARE(ByteCountFormatter::cachedFormatterCount(), before + 1);
        formatByteCount(2500, de);
        QCOMPARE(ByteCountFormatter::cachedFormatterCount(), before + 1);
    }

    void concurrentUseGivesStableTexts()
    {
        std::vector<std::thread> threads;
        // Sized before the threads write, so nothing is reallocated and each thread touches only
        // its own element without a lock.
        std::vector<QString> texts(8);
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&texts, i] {
                // Odd threads use English and even ones Spanish, so two cached formatters are in
                // use at the same time and a mix-up would show in the decimal separator.
                const AppLocale locale = AppLocale::fromIdentifier(i % 2 ? u"en"_qs : u"es"_qs);
                for (int n = 0; n < 200; ++n)
                    texts[i] = formatByteCount(1234567, locale);
            });
        // All threads must be joined before the main thread reads their texts.
        for (std::thread &t : threads)
            t.join();
        for (int i = 0; i < 8; ++i)
            QCOMPARE(texts[i], i % 2 ? u"1.2 MB"_qs : u"1,2 MB"_qs);
    }

    void providerAndOutcomeTexts()
    {
        QCOMPARE(titleMessage(CleanupProvider::projectArtifacts), LocalizedMessage::key(L10nKey::providerProjectArtifactsTitle));
        QCOMPARE(detailMessage(CleanupProvider::spaceAnalysis), LocalizedMessage::key(L10nKey::providerSpaceAnalysisDetail));
        const AppLocale en = AppLocale::fromIdentifier(u"en"_qs);
        // The bundle has no entry for this title, so the key shows which text was asked for.
        // Skipped below is the one outcome with an entry.
        QCOMPARE(title(CleanupProvider::deepCleanup, en), u"provider.deepCleanupTitle"_qs);
        QCOMPARE(detail(CleanupProvider::applications, en), u"provider.applicationsDetail"_qs);
        QCOMPARE(title(CandidateOutcome::skipped, en), u"Skipped"_qs);
        QCOMPARE(title(CandidateOutcome::removed, en), u"view.cleaned"_qs);
        QCOMPARE(title(CandidateOutcome::failed, en), u"view.failed"_qs);
        QCOMPARE(title(CandidateOutcome::partiallyCompleted, en), u"outcome.partiallyCompleted"_qs);
    }
};

QTEST_GUILESS_MAIN(TestByteCountFormatter)
#include "tst_ByteCountFormatter.moc"
