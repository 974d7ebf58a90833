/*
 * Builds Mach-O files in memory and checks what MachOSignatureReader::parseBytes makes of their
 * bytes. A signed file must give its identifier, team and entitlements, an unsigned one an empty
 * but present answer, and a malformed one no answer at all. The malformed rows mostly start from a
 * good file and overwrite a few bytes at fixed offsets, so they depend on the layout the fixture
 * helpers write. A last test damages valid files at random and asks only that parsing returns.
 */
#include "Platform/MachOSignatureReader.h"
#include "Services/Leftovers/ApplicationFixtures.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace ApplicationFixtures;

// Needed for the team column, where an absent team must stay distinct from an empty one.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestMachOSignatureReader : public QObject
{
    Q_OBJECT

private slots:
    void readsSignature_data();
    void readsSignature();
    void readsEntitlements();
    void unsignedFileIsCompleteAndEmpty();
    void malformedFileIsIncomplete_data();
    void malformedFileIsIncomplete();
    void mutatedFilesNeverCrash();
};

void TestMachOSignatureReader::readsSignature_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<std::optional<QString>>("team");

    const QByteArray signed64 = thinMachO(signature("com.example.App", QByteArray("ABCDE12345")));
    QTest::newRow("thin 64-bit") << signed64 << u"com.example.App"_s << std::optional<QString>(u"ABCDE12345"_s);
    // No team is passed to signature(), so the expected team is absent.
    QTest::newRow("thin 32-bit") << thinMachO(signature("com.example.old"), false) << u"com.example.old"_s << std::optional<QString>();
    QTest::newRow("big-endian header") << thinMachO(signature("com.example.ppc", QByteArray("TEAM000001")), false, true)
                                       << u"com.example.ppc"_s << std::optional<QString>(u"TEAM000001"_s);
    // Both slices carry the same identifier but only the first has a team, so the expected team
    // shows that the first slice's signature is the one reported.
    QTest::newRow("fat 32-bit header") << fatMachO({signed64, thinMachO(signature("com.example.App"), false)})
                                       << u"com.example.App"_s << std::optional<QString>(u"ABCDE12345"_s);
    QTest::newRow("fat 64-bit header") << fatMachO({signed64}, true) << u"com.example.App"_s
                                       << std::optional<QString>(u"ABCDE12345"_s);
    // x86_64 first and unsigned, arm64 second and signed: the usual shape of a universal binary.
    QTest::newRow("fat, arm64 slice after an unsigned x86_64 one")
        << fatMachO({thinMachO(std::nullopt), signed64}, false, {0x01000007, 0x0100000c}) << u"com.example.App"_s
        << std::optional<QString>(u"ABCDE12345"_s);
}

void TestMachOSignatureReader::readsSignature()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, identifier);
    QFETCH(std::optional<QString>, team);

    const std::optional<CodeSigningInformation> info = MachOSignatureReader::parseBytes(file);
    QVERIFY(info);
    // Compared as an optional, so a missing identifier fails here instead of passing for an empty
    // string.
    QCOMPARE(info->identifier, std::optional<QString>(identifier));
    QCOMPARE(info->teamIdentifier, team);
}

void TestMachOSignatureReader::readsEntitlements()
{
    const QByteArray xml = entitlementsXml(u"ABCDE12345.com.example.app"_s, {u"group.com.example.shared"_s});
    const std::optional<CodeSigningInformation> info =
        MachOSignatureReader::parseBytes(thinMachO(signature("com.example.app", QByteArray("ABCDE12345"), xml)));
    QVERIFY(info);
    // A missing key gives an invalid value and then an empty string, so the comparison fails
    // cleanly; value(0) below does the same for an empty list.
    QCOMPARE(info->entitlements.value(u"com.apple.application-identifier"_s).toString(), u"ABCDE12345.com.example.app"_s);
    QCOMPARE(info->entitlements.value(u"com.apple.security.application-groups"_s).toList().value(0).toString(),
             u"group.com.example.shared"_s);
}

void TestMachOSignatureReader::unsignedFileIsCompleteAndEmpty()
{
    const std::optional<CodeSigningInformation> info = MachOSignatureReader::parseBytes(thinMachO(std::nullopt));
    QVERIFY(info);
    // Having no signature is a valid result: the answer is present and equals a default one,
    // unlike the malformed files, which yield none.
    QCOMPARE(*info, CodeSigningInformation());
}

void TestMachOSignatureReader::malformedFileIsIncomplete_data()
{
    QTest::addColumn<QByteArray>("file");

    const QByteArray good = thinMachO(signature("com.example.app", QByteArray("ABCDE12345"),
                                                entitlementsXml(u"ABCDE12345.com.example.app"_s, {})));
    // 48 is the 32-byte 64-bit header plus one 16-byte load command. Thin-file offsets below count
    // from here; the signature's own numbers are big-endian, while the header and load command are
    // little-endian.
    const qsizetype signatureAt = 48; // where thinMachO puts the 64-bit file's super-blob

    QTest::newRow("empty") << QByteArray();
    // The literal is split because the E would otherwise be read as a further hex digit of the
    // escape.
    QTest::newRow("wrong magic") << QByteArray("\x7f" "ELF", 4) + good.mid(4);
    // The 64-bit header is 32 bytes long, so this cut falls inside it, just before sizeofcmds at
    // offset 20.
    QTest::newRow("truncated header") << good.left(20);
    QTest::newRow("truncated signature") << good.left(good.size() - 10);

    QByteArray commandsPastEnd = good;
    putBigEndian32(commandsPastEnd, 20, 0); // sizeofcmds is little-endian: make it huge
    // The bytes ff ff ff 00 read as 0x00ffffff, about 16 million, far beyond the end of this small
    // file.
    commandsPastEnd[20] = char(0xff);
    commandsPastEnd[21] = char(0xff);
    commandsPastEnd[22] = char(0xff);
    commandsPastEnd[23] = char(0x00);
    QTest::newRow("load commands past the end") << commandsPastEnd;

    QByteArray signatureOffsetPastEnd = good;
    // The load command starts at 32 and its data offset lies 8 bytes in. The bytes f0 ff ff 7f
    // read as 0x7ffffff0, so adding the signature's size would also overflow a signed 32-bit sum.
    signatureOffsetPastEnd[32 + 8] = char(0xf0);
    signatureOffsetPastEnd[32 + 9] = char(0xff);
    signatureOffsetPastEnd[32 + 10] = char(0xff);
    signatureOffsetPastEnd[32 + 11] = char(0x7f);
    QTest::newRow("signature offset past the end") << signatureOffsetPastEnd;

    QByteArray blobPastEnd = good;
    // The super-blob has a 12-byte header, then index entries of 8 bytes: type, then offset. The
    // first offset is therefore at 48 + 12 + 4 = 64.
    putBigEndian32(blobPastEnd, signatureAt + 12 + 4, 0x7ffffff0); // first blob's offset
    QTest::newRow("blob offset past the super-blob") << blobPastEnd;

    QByteArray overlapping = good;
    // With two entries the first blob starts at 12 + 2 * 8 = 28, so both entries now name the same
    // bytes.
    putBigEndian32(overlapping, signatureAt + 12 + 8 + 4, 12 + 16); // the entitlements slot points into the code directory
    QTest::newRow("overlapping blobs") << overlapping;

    // The identifier follows the 52 fixed bytes and is 15 characters long, so keeping 67 bytes
    // drops just its closing NUL.
    QByteArray identifierUnterminated = thinMachO(superBlob({{0, codeDirectory("com.example.app", std::nullopt).left(52 + 15)}}));
    // With a single entry the code directory starts at 12 + 8 = 20, and its length is 4 bytes in.
    // The length is set to 67 to match the cut, so that the missing NUL is the fault tested and
    // not a wrong length.
    putBigEndian32(identifierUnterminated, signatureAt + 20 + 4, 52 + 15); // length without the NUL
    QTest::newRow("identifier without its end") << identifierUnterminated;

    QByteArray wrongDirectoryMagic = good;
    putBigEndian32(wrongDirectoryMagic, signatureAt + 12 + 16, 0xdeadbeef);
    QTest::newRow("code directory with another magic") << wrongDirectoryMagic;

    // Slot 5 holds the entitlements and slot 0 the code directory. A signature without the latter
    // is malformed, not unsigned.
    QTest::newRow("no code directory") << thinMachO(superBlob({{5, entitlementsBlob("<plist><dict/></plist>")}}));
    // The code directory is intact here; unreadable entitlements alone are enough to withhold the
    // whole answer.
    QTest::newRow("entitlements not a property list") << thinMachO(signature("com.example.app", std::nullopt, QByteArray("not xml")));

    QByteArray fatGarbage = fatMachO({good});
    // The first slice starts at 4096. Four bytes replace four, so only its magic changes and
    // nothing after it moves.
    fatGarbage.replace(4096, 4, "junk");
    QTest::newRow("fat with a garbage slice") << fatGarbage;

    QByteArray fatSlicePastEnd = fatMachO({good});
    // The fat header takes 8 bytes and the first entry's size field is 12 bytes into the entry, at
    // offset 20.
    putBigEndian32(fatSlicePastEnd, 8 + 12, 0x7fffffff); // slice size
    QTest::newRow("fat slice past the end") << fatSlicePastEnd;

    QByteArray fatTooMany = fatMachO({good});
    // Claims 65536 slices where one entry exists; at 20 bytes each the table alone would need
    // 1310720 bytes.
    putBigEndian32(fatTooMany, 4, 0x10000);
    QTest::newRow("fat with absurd slice count") << fatTooMany;

    QByteArray fatOverlap = fatMachO({good, good});
    // The second entry starts at 8 + 20 = 28 and its offset field at 36; 4096 is where the first
    // slice begins.
    putBigEndian32(fatOverlap, 8 + 20 + 8, 4096); // second slice over the first
    QTest::newRow("fat slices overlapping") << fatOverlap;
}

void TestMachOSignatureReader::malformedFileIsIncomplete()
{
    QFETCH(QByteArray, file);
    QVERIFY(!MachOSignatureReader::parseBytes(file));
}

// Flipped bytes and cut ends of valid files must give an answer or none, never a crash or a
// read outside the buffer (run under the sanitizers for the full check).
void TestMachOSignatureReader::mutatedFilesNeverCrash()
{
    // The fixed seed repeats the same damage on every run, so a failure can be reproduced.
    QRandomGenerator random(20261216);
    const std::vector<QByteArray> seeds{
        thinMachO(signature("com.example.app", QByteArray("ABCDE12345"), entitlementsXml(u"X.com.example.app"_s, {u"g.x"_s}))),
        fatMachO({thinMachO(signature("com.example.a")), thinMachO(signature("com.example.b"), false)}, true),
    };
    int answered = 0;
    for (int round = 0; round < 4000; ++round) {
        // Even rounds take the thin file and odd ones the fat file. The copy is detached on its
        // first write, so the seeds stay intact.
        QByteArray file = seeds[std::size_t(round) % seeds.size()];
        // One to four writes; a write may hit the same byte twice or leave its value unchanged.
        const int flips = 1 + int(random.bounded(4));
        for (int i = 0; i < flips; ++i)
            file[qsizetype(random.bounded(quint32(file.size())))] = char(random.bounded(256));
        // About a quarter of the files are also cut, to a length from 0 to one below the full
        // size, so an empty file can occur.
        if (random.bounded(4) == 0)
            file.truncate(qsizetype(random.bounded(quint32(file.size()))));
        if (MachOSignatureReader::parseBytes(file))
            ++answered;
    }
    // Keeps the test meaningful: a reader that refused every input would otherwise pass.
    QVERIFY(answered > 0); // untouched regions still read
}

QTEST_GUILESS_MAIN(TestMachOSignatureReader)
#include "tst_MachOSignatureReader.moc"
