/*
 * Checks which files the scanner lists beneath an updater cache root, and which paths it reports
 * as errors. Each test builds a fixture tree of its own, takes an engine from it and, in the
 * layout and digest tests, runs the listing through listPayloads. The pending tests start from
 * pendingRoot, which writes a payload and an info that names it, so a test can spoil one thing and
 * know why the result changed. The later tests go on to the file state, the candidate of a full
 * scan and the recheck made at clean time. Fixture settings such as the minimum or the file
 * manager are set before the engine that is to use them is taken.
 */
#include "DeepCleanupFixture.h"

#include "Services/DeepCleanup/RoutineScanner.h"
#include "Services/DeepCleanup/UpdaterPayloads.h"
#include "Services/Engine/CleanerError.h"
#include "support/UnlistableFileManager.h"

#include <QFile>

#include <QCryptographicHash>
#include <QTest>

using Fixture = DeepCleanupFixture;

namespace {

// Gives the raw 64 bytes, not text, so that each caller picks the encoding. A file that cannot be
// opened gives an empty array and does not fail the test here.
QByteArray digestOf(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha512);
}

// The parts are joined without escaping, so a backslash in the digest text acts as a JSON escape.
// The closing brace must stay the last character: infoSizeLimitIsInclusive inserts its padding by
// counting back from the end.
std::string infoJSON(const std::string &fileName, const QByteArray &digestText)
{
    return "{\"fileName\":\"" + fileName + "\",\"sha512\":\"" + digestText.toStdString() + "\",\"version\":\"2.0\"}";
}

// Both lists keep the order in which the scanner gave the paths, and the tests compare them in
// that order.
struct Listed
{
    std::vector<std::string> payloads;
    std::vector<std::string> errors;
};

Listed listPayloads(CleanerService &engine, const std::string &root, bool cancelled = false)
{
    Listed listed;
    CancellationToken token;
    // The cancel comes before the listing starts, so the scanner meets a token that is already
    // cancelled.
    if (cancelled)
        token.cancel();
    // The number passed with a failure is dropped: tests check which path failed, not with what
    // code.
    for (const FileURL &url : DeepCleanupScanner::updaterPayloads(engine, FileURL::fromPath(root), token, {},
                                                                  [&listed](const FileURL &url, int) { listed.errors.push_back(url.path()); }))
        listed.payloads.push_back(url.path());
    return listed;
}

} // namespace

class TestUpdaterPayloads : public QObject
{
    Q_OBJECT

private:
    // A "-updater" root whose info names "pending/<name>" with the digest given.
    static std::string pendingRoot(Fixture &f, const std::string &payloadName, const std::function<QByteArray(QByteArray)> &digestText)
    {
        const std::string root = f.dir.makeDir("home/Library/Caches/com.example.app-updater");
        // The payload is written before the info because its digest is read back from the disk.
        const std::string payload = f.dir.writeSizedFile("home/Library/Caches/com.example.app-updater/pending/" + payloadName, 300'000);
        // digestText receives the raw digest and returns the text to store, which lets a test
        // damage the digest or its encoding while the name stays right.
        f.dir.writeFile("home/Library/Caches/com.example.app-updater/pending/update-info.json",
                        infoJSON(payloadName, digestText(digestOf(payload))));
        return root;
    }

private slots:
    void pendingPayloadNeedsItsDigest_data()
    {
        // The form names a way to write the digest; the payload itself is the same in every row.
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("listed");
        QTest::newRow("Base64 of the digest") << u"base64"_qs << true;
        QTest::newRow("wrong digest") << u"wrong"_qs << false;
        // The 128 hexadecimal digits are all valid Base64 characters too, and would decode to 96
        // bytes instead of 64.
        QTest::newRow("hexadecimal") << u"hex"_qs << false;
        QTest::newRow("63 bytes") << u"short"_qs << false;
        // 65 bytes make 88 Base64 characters, as many as 64 bytes do; only the padding differs,
        // one equals sign instead of two. The length of the text alone cannot tell them apart.
        QTest::newRow("65 bytes") << u"long"_qs << false;
        QTest::newRow("with a line break") << u"wrapped"_qs << false;
    }
    void pendingPayloadNeedsItsDigest()
    {
        QFETCH(QString, form);
        QFETCH(bool, listed);
        Fixture f;
        const std::string root = pendingRoot(f, "App-2.0.dmg", [&form](QByteArray digest) {
            // One flipped bit keeps the length and the encoding valid, so only a comparison of the
            // digest itself can refuse it.
            if (form == u"wrong")
                digest[0] = char(digest[0] ^ 1);
            // Returns early, as the hexadecimal text must not be encoded again as Base64 below.
            if (form == u"hex")
                return digest.toHex();
            if (form == u"short")
                digest.chop(1);
            if (form == u"long")
                digest.append('x');
            QByteArray text = digest.toBase64();
            // Inserts a backslash and an n, two characters that JSON decodes to a line feed. A raw
            // line feed inside a string would make the whole info invalid JSON and test something
            // else.
            if (form == u"wrapped")
                text.insert(40, "\\n");
            return text;
        });
        auto engine = f.engine();
        const Listed result = listPayloads(*engine, root);
        QCOMPARE(result.payloads.size(), size_t(listed ? 1 : 0));
        // Holds for the refused rows too: a digest that does not fit leaves the payload out
        // without a report.
        QVERIFY(result.errors.empty());
        if (listed)
            QCOMPARE(result.payloads[0], root + "/pending/App-2.0.dmg");
    }

    void fileNameRules_data()
    {
        // %1 stands for the true digest of App.dmg, so where a row has a digest, it is not the
        // reason for the refusal.
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("reported");  // text that is not JSON at all is worth a warning
        QTest::newRow("leading dot") << u"{\"fileName\":\".App.dmg\",\"sha512\":\"%1\"}"_qs << false;
        QTest::newRow("slash") << u"{\"fileName\":\"../App.dmg\",\"sha512\":\"%1\"}"_qs << false;
        // The escape decodes to a NUL after "App.dmg". Code that stopped at the NUL would find the
        // real payload and list it.
        QTest::newRow("NUL") << u"{\"fileName\":\"App.dmg\\u0000x\",\"sha512\":\"%1\"}"_qs << false;
        QTest::newRow("empty") << u"{\"fileName\":\"\",\"sha512\":\"%1\"}"_qs << false;
        QTest::newRow("not a string") << u"{\"fileName\":7,\"sha512\":\"%1\"}"_qs << false;
        QTest::newRow("missing") << u"{\"sha512\":\"%1\"}"_qs << false;
        // Valid JSON of the wrong shape is passed over in silence; only text that does not parse
        // is reported.
        QTest::newRow("array at the top") << u"[\"App.dmg\",\"%1\"]"_qs << false;
        QTest::newRow("not JSON") << u"fileName=App.dmg %1"_qs << true;
        // Ends inside the digest string, with neither the closing quote nor the brace.
        QTest::newRow("cut short") << u"{\"fileName\":\"App.dmg\",\"sha512\":\"%1"_qs << true;
    }
    void fileNameRules()
    {
        QFETCH(QString, json);
        QFETCH(bool, reported);
        Fixture f;
        const std::string root = pendingRoot(f, "App.dmg", [](QByteArray digest) { return digest.toBase64(); });
        const QByteArray digest = digestOf(root + "/pending/App.dmg").toBase64();
        // Replaces the valid info that pendingRoot wrote; the payload stays as it was.
        f.dir.writeFile("home/Library/Caches/com.example.app-updater/pending/update-info.json", json.arg(QString::fromLatin1(digest)).toStdString());
        auto engine = f.engine();
        const Listed result = listPayloads(*engine, root);
        QVERIFY(result.payloads.empty());
        // The path reported is that of the info, not of the payload.
        QCOMPARE(result.errors, reported ? std::vector<std::string>{root + "/pending/update-info.json"} : std::vector<std::string>{});
    }

    void infoSizeLimitIsInclusive_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("listed");
        QTest::newRow("65,536 bytes") << 65'536 << true;
        QTest::newRow("65,537 bytes") << 65'537 << false;
    }
    void infoSizeLimitIsInclusive()
    {
        QFETCH(int, size);
        QFETCH(bool, listed);
        Fixture f;
        const std::string root = pendingRoot(f, "App.zip", [](QByteArray digest) { return digest.toBase64(); });
        const std::string info = root + "/pending/update-info.json";
        const QByteArray digest = digestOf(root + "/pending/App.zip").toBase64();
        std::string json = infoJSON("App.zip", digest);
        // Goes in before the closing brace, so the text now ends with an empty string and the
        // brace.
        json.insert(json.size() - 1, ",\"pad\":\"\"");
        // Two characters from the end is the gap between the quotes of the pad. The text has 147
        // characters here, so a size of 65,536 takes 65,389 spaces. The size asked for must not be
        // below the present length, or the unsigned subtraction wraps.
        json.insert(json.size() - 2, std::string(size_t(size) - json.size(), ' '));
        QCOMPARE(int(json.size()), size);
        f.dir.writeFile("home/Library/Caches/com.example.app-updater/pending/update-info.json", json);
        auto engine = f.engine();
        const Listed result = listPayloads(*engine, root);
        QCOMPARE(result.payloads.size(), size_t(listed ? 1 : 0));
        // An info over the limit is ignored, not reported.
        QVERIFY(result.errors.empty());
    }

    void payloadMustBeAnArchiveAndNoLink()
    {
        Fixture f;
        // The digest matches, so the extension alone keeps this file off the list.
        const std::string root = pendingRoot(f, "notes.txt", [](QByteArray digest) { return digest.toBase64(); });
        auto engine = f.engine();
        QVERIFY(listPayloads(*engine, root).payloads.empty());

        // A link named in the info, pointing at a valid archive, is not a payload.
        const std::string archive = f.dir.writeSizedFile("home/elsewhere/App.zip", 1000);
        f.dir.makeSymlink("home/Library/Caches/com.example.app-updater/pending/Link.zip", archive);
        // The digest is that of the archive the link leads to, so a scanner that followed the link
        // would find everything in order.
        f.dir.writeFile("home/Library/Caches/com.example.app-updater/pending/update-info.json",
                        infoJSON("Link.zip", digestOf(archive).toBase64()));
        QVERIFY(listPayloads(*engine, root).payloads.empty());
    }

    void unreadableInfoIsReported()
    {
        // The superuser can read a file of mode 0, so the failure this test needs would not occur.
        if (::geteuid() == 0)
            QSKIP("permissions do not bind the superuser");
        Fixture f;
        const std::string root = pendingRoot(f, "App.zip", [](QByteArray digest) { return digest.toBase64(); });
        const std::string info = root + "/pending/update-info.json";
        // Done after pendingRoot, which has to write the info first.
        QVERIFY(::chmod(info.c_str(), 0) == 0);
        auto engine = f.engine();
        const Listed result = listPayloads(*engine, root);
        QVERIFY(result.payloads.empty());
        QCOMPARE(result.errors, std::vector<std::string>{info});
    }

    void updateFolderLayout_data()
    {
        QTest::addColumn<QString>("rootName");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("listed");
        // This row and the next show that the root's suffix is accepted in either case, and that
        // both update.zip and update.delta count.
        QTest::newRow("valid") << u"com.example.App.ShipIt"_qs << u"update.a1B2c3"_qs << u"update.zip"_qs << true;
        QTest::newRow("delta") << u"com.example.app.shipit"_qs << u"update.000000"_qs << u"update.delta"_qs << true;
        // "a1B2c" has five characters where the accepted rows have six.
        QTest::newRow("five characters") << u"com.example.app.ShipIt"_qs << u"update.a1B2c"_qs << u"update.zip"_qs << false;
        QTest::newRow("hyphen") << u"com.example.app.ShipIt"_qs << u"update.a1-2c3"_qs << u"update.zip"_qs << false;
        QTest::newRow("capital archive") << u"com.example.app.ShipIt"_qs << u"update.a1B2c3"_qs << u"Update.zip"_qs << false;
        // Only one word stands before the suffix, unlike the dotted identifiers above.
        QTest::newRow("single-word root") << u"Editor.ShipIt"_qs << u"update.a1B2c3"_qs << u"update.zip"_qs << false;
    }
    void updateFolderLayout()
    {
        QFETCH(QString, rootName);
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(bool, listed);
        Fixture f;
        const std::string root = f.dir.makeDir("home/Library/Caches/" + rootName.toStdString());
        // No info file is written: in this layout the names alone decide.
        f.dir.writeSizedFile("home/Library/Caches/" + rootName.toStdString() + "/" + folder.toStdString() + "/" + file.toStdString(), 1000);
        auto engine = f.engine();
        QCOMPARE(listPayloads(*engine, root).payloads.size(), size_t(listed ? 1 : 0));
    }

    void updateFoldersAreOrderedAndReportUnlistable()
    {
        Fixture f;
        auto files = std::make_shared<UnlistableFileManager>();
        const std::string root = f.dir.makeDir("home/Library/Caches/com.example.app.ShipIt");
        // Written before update.aaaaaa, so that the expected order is not the order of creation.
        const std::string second = f.dir.writeSizedFile("home/Library/Caches/com.example.app.ShipIt/update.bbbbbb/update.zip", 1000);
        const std::string first = f.dir.writeSizedFile("home/Library/Caches/com.example.app.ShipIt/update.aaaaaa/update.zip", 1000);
        auto engine = f.engine();
        QCOMPARE(listPayloads(*engine, root).payloads, (std::vector<std::string>{first, second}));

        files->unlistable.insert(root + "/update.bbbbbb");
        // The file manager is swapped before a second engine is taken; the first listing ran
        // without the failure.
        f.fileManager = files;
        auto failing = f.engine();
        const Listed result = listPayloads(*failing, root);
        // One folder that cannot be listed does not end the listing: the other folder's payload
        // still comes through.
        QCOMPARE(result.payloads, std::vector<std::string>{first});
        QCOMPARE(result.errors, std::vector<std::string>{root + "/update.bbbbbb"});
    }

    void persistentDownloadsLayout()
    {
        Fixture f;
        const std::string base = "home/Library/Caches/com.example.viewer/org.sparkle-project.Sparkle/PersistentDownloads/";
        // The one accepted file: two folders below the base, with an archive extension whose
        // capitals do not matter.
        const std::string two = f.dir.writeSizedFile(base + "abc/def/Viewer-3.1.tar.XZ", 1000);
        // Each file from here on breaks one rule: too few levels, a hidden folder, a hidden file,
        // then a type that is no archive.
        f.dir.writeSizedFile(base + "abc/Viewer-one-level.zip", 1000);
        f.dir.writeSizedFile(base + ".hidden/def/Viewer.zip", 1000);
        f.dir.writeSizedFile(base + "abc/def/.Viewer.zip", 1000);
        f.dir.writeSizedFile(base + "abc/def/notes.pdf", 1000);
        const std::string root = f.home + "/Library/Caches/com.example.viewer/org.sparkle-project.Sparkle";
        auto engine = f.engine();
        QCOMPARE(listPayloads(*engine, root).payloads, std::vector<std::string>{two});

        // The owner folder must look like a bundle identifier.
        f.dir.writeSizedFile("home/Library/Caches/Viewer/org.sparkle-project.Sparkle/PersistentDownloads/a/b/V.zip", 1000);
        QVERIFY(listPayloads(*engine, f.home + "/Library/Caches/Viewer/org.sparkle-project.Sparkle").payloads.empty());
    }

    void cancelledTokenListsNothing()
    {
        Fixture f;
        // A valid payload and info, which would be listed if the token were not cancelled.
        const std::string root = pendingRoot(f, "App.dmg", [](QByteArray digest) { return digest.toBase64(); });
        auto engine = f.engine();
        QVERIFY(listPayloads(*engine, root, true).payloads.empty());
    }

    // The state proves identity: a file replaced under the same name, even with the same
    // content, is another file.
    void fileStateTellsAReplacedFile()
    {
        Fixture f;
        const std::string path = f.dir.writeFile("home/a.zip", "same");
        const auto before = UpdatePayloadFileState::read(FileURL::fromPath(path));
        // Without a first state the comparison below would prove nothing.
        QVERIFY(before);
        std::filesystem::remove(path);
        f.dir.writeFile("home/other", "x");  // keeps the freed inode from coming straight back
        f.dir.writeFile("home/a.zip", "same");
        QVERIFY(UpdatePayloadFileState::read(FileURL::fromPath(path)) != before);
        f.dir.makeSymlink("home/link.zip", path);
        // A link yields no state, although the file it points to can be read.
        QVERIFY(!UpdatePayloadFileState::read(FileURL::fromPath(f.home + "/link.zip")));
    }

    void candidateFloorAndFields_data()
    {
        QTest::addColumn<int64_t>("offset");
        QTest::addColumn<bool>("proposed");
        // The offset raises the minimum, not the file: at 1, the payload falls one byte below it.
        QTest::newRow("exactly the minimum") << int64_t(0) << true;
        QTest::newRow("one byte short") << int64_t(1) << false;
    }
    void candidateFloorAndFields()
    {
        QFETCH(int64_t, offset);
        QFETCH(bool, proposed);
        Fixture f;
        f.installApp(u"com.example.app"_qs, "Example.app", "Example");
        const std::string root = pendingRoot(f, "App.dmg", [](QByteArray digest) { return digest.toBase64(); });
        // The floor is set from the space measured on disk, not from the 300,000 bytes written, as
        // allocation goes by blocks and may differ.
        f.minimum = independentAllocatedSum(root + "/pending/App.dmg") + offset;
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, root);
        QCOMPARE(candidate != nullptr, proposed);
        // The absence was already checked against the row; what follows needs a candidate.
        if (!candidate)
            return;
        QCOMPARE(candidate->risk, RiskLevel::safe);
        QVERIFY(candidate->isSelected && !candidate->isReviewVisible);
        QCOMPARE(candidate->source, LocalizedMessage::key(L10nKey::sourceUpdaterCache));
        QCOMPARE(*candidate->displayNameMessage, LocalizedMessage::updaterCacheNamedApp(u"Example"_qs, u"Example"_qs));
        // The candidate is found by its root, yet its sole target is the payload: the root and the
        // info are not to be removed.
        QCOMPARE(candidate->targets.size(), size_t(1));
        QCOMPARE(candidate->targets[0].url.path(), root + "/pending/App.dmg");
    }

    // At clean time the payload must still be listed by its root, and measure the same.
    void payloadRecheck_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("passes");
        QTest::newRow("unchanged") << u"none"_qs << true;
        QTest::newRow("info names another file") << u"renamed"_qs << false;
        QTest::newRow("content changed, same size") << u"content"_qs << false;
    }
    void payloadRecheck()
    {
        QFETCH(QString, change);
        QFETCH(bool, passes);
        Fixture f;
        // Low enough that the size floor plays no part in this test.
        f.minimum = 1;
        const std::string root = pendingRoot(f, "App.dmg", [](QByteArray digest) { return digest.toBase64(); });
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, root);
        QVERIFY(candidate);
        // The payload is untouched and the digest is still its own; only the name in the info has
        // moved on.
        if (change == u"renamed")
            f.dir.writeFile("home/Library/Caches/com.example.app-updater/pending/update-info.json",
                            infoJSON("Other.dmg", digestOf(root + "/pending/App.dmg").toBase64()));
        if (change == u"content") {
            // Rewritten in place: same file, same size, another digest.
            QFile payload(QString::fromStdString(root + "/pending/App.dmg"));
            // ReadWrite does not truncate, so the file keeps its size and identity.
            QVERIFY(payload.open(QIODevice::ReadWrite));
            const char first = payload.read(1).at(0);
            // Reading one byte moved the position; without this the write would change the second
            // byte.
            payload.seek(0);
            // XOR with a value other than zero changes the byte whatever it was. The file closes
            // at the end of this block, so the change is written out before the recheck reads it.
            payload.write(QByteArray(1, char(first ^ 0x55)));
        }
        const CleanupTarget &target = candidate->targets[0];
        CancellationToken token;
        bool threw = false;
        try {
            // A normal return means the target passed; a refusal arrives as a CleanerError, which
            // must be of the candidateChanged kind.
            DeepCleanupScanner::validateRoutineMeasurement(*engine, candidate->using_(target), target.url, token);
        } catch (const CleanerError &error) {
            threw = true;
            QCOMPARE(error.kind(), CleanerError::Kind::candidateChanged);
        }
        QCOMPARE(!threw, passes);
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it; otherwise
// the members that Q_OBJECT declares would have no definition.
QTEST_GUILESS_MAIN(TestUpdaterPayloads)
#include "tst_UpdaterPayloads.moc"
