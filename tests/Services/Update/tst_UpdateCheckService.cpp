/*
 * Checks how UpdateCheckService turns a feed document into an outcome: an update is available, the
 * version is up to date, or no answer can be given. The table-driven tests hand bodies straight to
 * evaluate, while the last three tests go through check with a fake fetch that counts calls, holds
 * its callback back or reports failure. Other tests cover the inputs around this: the release page
 * address, the choice of feed address from settings and the mapping of machine names to
 * architectures. No test uses the network.
 */
#include "Services/Update/UpdateCheckService.h"

#include "support/FixtureDir.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using Outcome = UpdateCheckService::Outcome;
using Arch = UpdateCheckService::HostArchitecture;
// Lets a whole expected Outcome sit in one column of the evaluate table.
Q_DECLARE_METATYPE(UpdateCheckService::Outcome)

namespace {

// The fetch may be left empty because evaluate is given its body directly; a test that calls check
// passes its own.
UpdateCheckService serviceFor(const QString &currentVersion, Arch architecture,
                              UpdateCheckService::Fetch fetch = {})
{
    return UpdateCheckService(currentVersion, QUrl(u"https://feed.test/appcast.json"_qs), architecture,
                              std::move(fetch));
}

// An empty address where there is none: the comparison then fails and says so.
QUrl page(const QString &version)
{
    return UpdateCheckService::releasePageURL(version).value_or(QUrl());
}

} // namespace

class TestUpdateCheckService : public QObject
{
    Q_OBJECT

private slots:
    void evaluate_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("architecture");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Outcome>("expected");

        // One document serves both processors. Only the arm64 entry has a checksum and a size, so
        // the first two rows also show that these values come from the chosen entry and are
        // optional.
        const QByteArray bothAssets = R"({"version":"1.3.0","assets":{
            "arm64":{"url":"https://dl.test/purlex-arm64.tar.gz","sha256":"abc","size":1234},
            "x86_64":{"url":"https://dl.test/purlex-x86_64.tar.gz"}}})";
        // The braces fill the release by position: version, download address, page address,
        // checksum, size. Keep that order when adding rows.
        QTest::newRow("newer, arm64 asset")
            << u"1.2.9"_qs << int(Arch::arm64) << bothAssets
            << Outcome::available({u"1.3.0"_qs, QUrl(u"https://dl.test/purlex-arm64.tar.gz"_qs), page(u"1.3.0"_qs),
                                   u"abc"_qs, 1234});
        QTest::newRow("newer, x86_64 asset without checksum")
            << u"1.2.9"_qs << int(Arch::x86_64) << bothAssets
            << Outcome::available({u"1.3.0"_qs, QUrl(u"https://dl.test/purlex-x86_64.tar.gz"_qs),
                                   page(u"1.3.0"_qs), std::nullopt, std::nullopt});
        // "v1.03" is reported as "1.3", and the page address is built from that normalised text as
        // well. A missing download does not hide the update.
        QTest::newRow("newer, no assets: page only, normalised version")
            << u"1.2"_qs << int(Arch::x86_64) << QByteArray(R"({"version":"v1.03"})")
            << Outcome::available({u"1.3"_qs, std::nullopt, page(u"1.3"_qs), std::nullopt, std::nullopt});
        QTest::newRow("newer, only another processor's asset")
            << u"1.2"_qs << int(Arch::arm64)
            << QByteArray(R"({"version":"1.3","assets":{"x86_64":{"url":"https://dl.test/x"}}})")
            << Outcome::available({u"1.3"_qs, std::nullopt, page(u"1.3"_qs), std::nullopt, std::nullopt});
        // A well-formed http address only removes the download, and the new version is still
        // announced. An address that does not parse, in a row further down, makes the whole
        // document unavailable.
        QTest::newRow("asset over plain http is not offered")
            << u"1.2"_qs << int(Arch::x86_64)
            << QByteArray(R"({"version":"1.3","assets":{"x86_64":{"url":"http://dl.test/x"}}})")
            << Outcome::available({u"1.3"_qs, std::nullopt, page(u"1.3"_qs), std::nullopt, std::nullopt});
        QTest::newRow("unknown keys ignored")
            << u"1.0"_qs << int(Arch::x86_64)
            << QByteArray(R"({"version":"2","notes":[1,2],"assets":{"x86_64":{"url":"https://dl.test/x","extra":{}}}})")
            << Outcome::available({u"2"_qs, QUrl(u"https://dl.test/x"_qs), page(u"2"_qs), std::nullopt, std::nullopt});
        // "v1.3" and "1.3.0" are the same version once the prefix is dropped and the missing part
        // counts as zero, so nothing is offered.
        QTest::newRow("equal with v and missing part") << u"1.3.0"_qs << int(Arch::x86_64)
                                                       << QByteArray(R"({"version":"v1.3"})") << Outcome::upToDate();
        QTest::newRow("older") << u"2.0"_qs << int(Arch::x86_64) << QByteArray(R"({"version":"1.9.9"})")
                               << Outcome::upToDate();
        // The suffix is not cut off: although 1.3 would be newer than 1.0, the text is no valid
        // version and gives no answer.
        QTest::newRow("pre-release suffix") << u"1.0"_qs << int(Arch::x86_64)
                                            << QByteArray(R"({"version":"1.3-beta"})") << Outcome::unavailable();
        QTest::newRow("four parts") << u"1.0"_qs << int(Arch::x86_64) << QByteArray(R"({"version":"1.3.0.1"})")
                                    << Outcome::unavailable();
        QTest::newRow("empty version") << u"1.0"_qs << int(Arch::x86_64) << QByteArray(R"({"version":""})")
                                       << Outcome::unavailable();
        // The feed's version is fine here; without a readable current version there is nothing to
        // compare it with.
        QTest::newRow("no current version") << QString() << int(Arch::x86_64) << QByteArray(R"({"version":"9"})")
                                            << Outcome::unavailable();
        QTest::newRow("version not a string") << u"1.0"_qs << int(Arch::x86_64) << QByteArray(R"({"version":2})")
                                              << Outcome::unavailable();
        QTest::newRow("version missing") << u"1.0"_qs << int(Arch::x86_64) << QByteArray(R"({"assets":{}})")
                                         << Outcome::unavailable();
        // The arm64 host has a complete entry of its own, yet the broken x86_64 entry still
        // decides the result. Entries are thus checked for all listed processors, not just the one
        // in use.
        QTest::newRow("other processor's asset without url fails the whole document")
            << u"1.0"_qs << int(Arch::arm64)
            << QByteArray(R"({"version":"2","assets":{"arm64":{"url":"https://dl.test/a"},"x86_64":{"size":3}}})")
            << Outcome::unavailable();
        QTest::newRow("asset url not a url") << u"1.0"_qs << int(Arch::x86_64)
                                             << QByteArray(R"({"version":"2","assets":{"x86_64":{"url":"ht tp://x y"}}})")
                                             << Outcome::unavailable();
        // 1.5 is a valid JSON number but not a byte count. An optional field may be absent, but if
        // present it must have the right type.
        QTest::newRow("size not whole") << u"1.0"_qs << int(Arch::x86_64)
                                        << QByteArray(R"({"version":"2","assets":{"x86_64":{"url":"https://d/x","size":1.5}}})")
                                        << Outcome::unavailable();
        QTest::newRow("sha256 not a string") << u"1.0"_qs << int(Arch::x86_64)
                                             << QByteArray(R"({"version":"2","assets":{"x86_64":{"url":"https://d/x","sha256":5}}})")
                                             << Outcome::unavailable();
        QTest::newRow("assets not an object") << u"1.0"_qs << int(Arch::x86_64)
                                              << QByteArray(R"({"version":"2","assets":[]})") << Outcome::unavailable();
        QTest::newRow("not json") << u"1.0"_qs << int(Arch::x86_64) << QByteArray("<html>502</html>")
                                  << Outcome::unavailable();
        QTest::newRow("array document") << u"1.0"_qs << int(Arch::x86_64) << QByteArray(R"([{"version":"2"}])")
                                        << Outcome::unavailable();
        // The closing brace is missing, so the body is refused even though the version could
        // already be read from it.
        QTest::newRow("truncated json") << u"1.0"_qs << int(Arch::x86_64) << QByteArray(R"({"version":"2")")
                                        << Outcome::unavailable();
    }
    void evaluate()
    {
        QFETCH(QString, current);
        QFETCH(int, architecture);
        QFETCH(QByteArray, body);
        QFETCH(Outcome, expected);
        const Outcome outcome = serviceFor(current, Arch(architecture)).evaluate(body);
        // Compared first as int so that a wrong kind is reported with both numbers; the QVERIFY
        // after it can only say that the outcomes differ.
        QCOMPARE(int(outcome.kind), int(expected.kind));
        QVERIFY(outcome == expected);
    }

    // The evaluate rows build their expected page with the same function the service offers, so
    // the shape of the address is pinned here with literals.
    void releasePageCarriesTheVersionFragment()
    {
        const auto url = UpdateCheckService::releasePageURL(u"1.3"_qs);
        QVERIFY(url);
        QCOMPARE(url->scheme(), u"https"_qs);
        QCOMPARE(url->path(), u"/changelog/"_qs);
        QCOMPARE(url->fragment(), u"release-v1.3"_qs);
    }

    void resolveFeedURL_data()
    {
        // A QVariant column can express a key that is not set and a value that is not a string,
        // which a QString column could not.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expected"); // empty: the built-in feed
        QTest::newRow("not set") << QVariant() << QString();
        QTest::newRow("override") << QVariant(u"https://mirror.test/feed.json"_qs) << u"https://mirror.test/feed.json"_qs;
        QTest::newRow("override with spaces around") << QVariant(u"  https://mirror.test/f\n"_qs)
                                                     << u"https://mirror.test/f"_qs;
        QTest::newRow("spaces only") << QVariant(u"   "_qs) << QString();
        // The host contains a space, so the address is invalid and the built-in feed is used
        // instead.
        QTest::newRow("does not parse") << QVariant(u"http://exa mple/%zz"_qs) << QString();
        QTest::newRow("not a string") << QVariant(42) << QString();
    }
    void resolveFeedURL()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        FixtureDir dir;
        // An explicit INI file keeps the user's real settings out of the test.
        QSettings defaults(QString::fromStdString(dir / "settings.ini"), QSettings::IniFormat);
        // An invalid QVariant stands for "not set", so the key is not written at all.
        if (stored.isValid())
            defaults.setValue(UpdateCheckService::feedURLSettingsKey(), stored);
        const auto url = UpdateCheckService::resolveFeedURL(defaults);
        if (expected.isEmpty()) {
            QCOMPARE(url, UpdateCheckService::builtInFeedURL());
            // Two empty optionals would also compare equal above, so this makes sure that there is
            // an address before it is dereferenced.
            QVERIFY(url);
            QCOMPARE(url->path(), u"/updates/appcast.json"_qs);
            QCOMPARE(url->scheme(), u"https"_qs);
        } else {
            QCOMPARE(url, std::optional<QUrl>(QUrl(expected)));
        }
    }

    void architectureFromMachineName_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<int>("architecture");
        QTest::newRow("aarch64") << u"aarch64"_qs << int(Arch::arm64);
        QTest::newRow("arm64") << u"arm64"_qs << int(Arch::arm64);
        QTest::newRow("x86_64") << u"x86_64"_qs << int(Arch::x86_64);
        // There is no "unknown" result: a name such as "riscv64" is expected to give x86_64.
        QTest::newRow("unknown counts as x86_64") << u"riscv64"_qs << int(Arch::x86_64);
    }
    void architectureFromMachineName()
    {
        QFETCH(QString, machine);
        QFETCH(int, architecture);
        QCOMPARE(int(UpdateCheckService::architectureForMachine(machine)), architecture);
    }

    void checkWithoutFeedIsUnavailableAndFetchesNothing()
    {
        int fetches = 0;
        // The feed address is absent, so check has nothing to fetch, but it must still call back.
        UpdateCheckService service(u"1.0"_qs, std::nullopt, Arch::x86_64,
                                   [&](const QUrl &, UpdateCheckService::FetchDone) { ++fetches; });
        std::optional<Outcome> outcome;
        service.check([&](Outcome o) { outcome = o; });
        QCOMPARE(fetches, 0);
        // No event loop runs between check and this line, so the callback has to arrive before
        // check returns.
        QVERIFY(outcome && outcome->kind == Outcome::Kind::unavailable);
    }

    void checkOutlivesTheService()
    {
        // The answer arrives after the service value is gone: the callback must not reach into it.
        UpdateCheckService::FetchDone pending;
        // Declared outside the inner block, since the callback writes to it after the service has
        // been destroyed.
        std::optional<Outcome> outcome;
        {
            // This fetch does not answer; it only keeps the done callback, which the test calls
            // later by hand.
            auto service = serviceFor(u"1.0"_qs, Arch::x86_64,
                                      [&](const QUrl &, UpdateCheckService::FetchDone done) { pending = done; });
            service.check([&](Outcome o) { outcome = o; });
        }
        QVERIFY(pending);
        // Comparing "1.0.0" with the current "1.0" now depends on what the callback itself
        // carries, as the service no longer exists.
        pending(QByteArray(R"({"version":"1.0.0"})"));
        QVERIFY(outcome && outcome->kind == Outcome::Kind::upToDate);
    }

    void failedFetchIsUnavailable()
    {
        std::optional<Outcome> outcome;
        // Here done is called inside the fetch, with no body. A failed download must end in the
        // same outcome as an unreadable document, so the caller gets an answer either way.
        serviceFor(u"1.0"_qs, Arch::x86_64, [](const QUrl &, UpdateCheckService::FetchDone done) {
            done(std::nullopt);
        }).check([&](Outcome o) { outcome = o; });
        QVERIFY(outcome && outcome->kind == Outcome::Kind::unavailable);
    }
};

// Starts the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestUpdateCheckService)
#include "tst_UpdateCheckService.moc"
