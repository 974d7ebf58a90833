/*
 * Feeds XML and binary property lists to the reader and checks the values, their types and the
 * refusals. XML cases are mostly a short body wrapped by one helper; small binary cases are put
 * together by another, which works out the offsets, so that a case can refer to its objects by
 * index. Each test with a _data partner runs once per row of it. Bad input has to end in an empty
 * result, also where it nests deeply, refers back to itself or points outside the data.
 */
#include "Platform/PropertyListReader.h"
#include "support/FixtureDir.h"

#include <QDateTime>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

class TestPropertyListReader : public QObject
{
    Q_OBJECT

private slots:
    void readsXmlDictionary();
    void readsBinaryDictionary();
    void xmlAfterBlankLinesOrMark_data();
    void xmlAfterBlankLinesOrMark();
    void rejects_data();
    void rejects();
    void fifoIsNotOpenedForBlockingRead();
    void readsXmlScalarForms_data();
    void readsXmlScalarForms();
    void nulInUtf16KeyIsReadWithoutAbort();
    void deepNestingIsRefusedWithoutRecursion_data();
    void deepNestingIsRefusedWithoutRecursion();
    void sharedReferencesAreDecodedOnce();
    void malformedBinaryIsRefused_data();
    void malformedBinaryIsRefused();
    void xmlDeclaresNoEntities_data();
    void xmlDeclaresNoEntities();
};

namespace {

// {"CFBundlePackageType": "APPL", "CFBundleIdentifier": "com.example.binary", "Count": -3,
//  "Flag": true, "When": 2001-01-02T00:00:00Z, "Blob": <00 01>, "List": [1, 2.5], "Name": "日本"}
const char kBinaryPlistHex[] =
    "62706c6973743030d80102030405060708090a0b0c0d0e111254426c6f625f1012434642756e646c654964656e7469666965725f"
    "1013434642756e646c655061636b6167655479706555436f756e7454466c6167544c697374544e616d65545768656e4200015f10"
    "12636f6d2e6578616d706c652e62696e617279544150504c13fffffffffffffffd09a20f1010012340040000000000006265e567"
    "2c3340f518000000000008191e33494f54595e63667b80898a8d8f989d00000000000001010000000000000013000000000000"
    "000000000000000000a6";

const char kXmlPlist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.example.xml</string>
  <key>Count</key><integer>42</integer>
  <key>Nested</key><dict><key>Inner</key><array><string>a</string><true/></array></dict>
</dict>
</plist>
)";

// A binary property list from encoded objects: one-byte references, two-byte offsets.
QByteArray binaryPlist(const QList<QByteArray> &objects, quint64 top = 0)
{
    // Writes an 8-byte header, the objects, the offset table and a 32-byte trailer. For the
    // objects A1 01 and 51 78 the offsets are 8 and 10, the table starts at 12 and the trailer at
    // 16, 48 bytes in all. One-byte references allow 256 objects at most, and two-byte offsets
    // need each object to start below 65536.
    QByteArray data("bplist00");
    QList<int> offsets;
    for (const QByteArray &object : objects) {
        offsets.append(int(data.size()));
        data.append(object);
    }
    const quint64 tableOffset = quint64(data.size());
    for (int offset : offsets) {
        data.append(char(offset >> 8));
        data.append(char(offset & 0xFF));
    }
    auto bigEndian = [&data](quint64 value) {
        for (int shift = 56; shift >= 0; shift -= 8)
            data.append(char((value >> shift) & 0xFF));
    };
    // These 6 bytes, the two sizes and the three 8-byte numbers make up the 32 of the trailer,
    // which a reader finds by counting back from the end.
    data.append(QByteArray(6, '\0'));
    data.append(char(2)); // offset size
    data.append(char(1)); // reference size
    bigEndian(quint64(objects.size()));
    bigEndian(top);
    bigEndian(tableOffset);
    return data;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int value : values)
        out.append(char(value));
    return out;
}

QByteArray xmlDocument(const QByteArray &body)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">)" + body + "</plist>";
}

QByteArray nested(const QByteArray &open, const QByteArray &close, int depth, const QByteArray &inner = {})
{
    return open.repeated(depth) + inner + close.repeated(depth);
}

} // namespace

void TestPropertyListReader::readsXmlDictionary()
{
    FixtureDir fixture;
    const auto dictionary = PropertyListReader::readDictionary(fixture.writeFile("Info.plist", kXmlPlist));
    QVERIFY(dictionary);
    QCOMPARE(dictionary->value(u"CFBundleIdentifier"_s).toString(), u"com.example.xml"_s);
    QCOMPARE(dictionary->value(u"Count"_s).toLongLong(), 42);
    const QVariantList inner = dictionary->value(u"Nested"_s).toMap().value(u"Inner"_s).toList();
    QCOMPARE(inner.size(), 2);
    QCOMPARE(inner.at(0).toString(), u"a"_s);
    QCOMPARE(inner.at(1).typeId(), QMetaType::Bool);
    QVERIFY(inner.at(1).toBool());
}

void TestPropertyListReader::readsBinaryDictionary()
{
    const auto dictionary = PropertyListReader::parseDictionary(QByteArray::fromHex(kBinaryPlistHex));
    QVERIFY(dictionary);
    QCOMPARE(dictionary->value(u"CFBundleIdentifier"_s).toString(), u"com.example.binary"_s);
    QCOMPARE(dictionary->value(u"CFBundlePackageType"_s).toString(), u"APPL"_s);
    QCOMPARE(dictionary->value(u"Count"_s).toLongLong(), -3);
    QCOMPARE(dictionary->value(u"Flag"_s).toBool(), true);
    QCOMPARE(dictionary->value(u"Blob"_s).toByteArray(), QByteArray("\x00\x01", 2));
    QCOMPARE(dictionary->value(u"Name"_s).toString(), u"日本"_s);
    // Binary dates count seconds from the start of 2001 in UTC, so this one is 86400 seconds in.
    QCOMPARE(dictionary->value(u"When"_s).toDateTime(), QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC));
    const QVariantList list = dictionary->value(u"List"_s).toList();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).toLongLong(), 1);
    QCOMPARE(list.at(1).toDouble(), 2.5);
}

void TestPropertyListReader::xmlAfterBlankLinesOrMark_data()
{
    QTest::addColumn<QByteArray>("prefix");
    // Strict XML allows no blanks before the declaration, so this row passes only if they are
    // dropped before the XML is read.
    QTest::newRow("blank lines") << QByteArray("\n\r\n");
    QTest::newRow("spaces and a tab") << QByteArray("  \t");
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("mark then a newline") << QByteArray("\xEF\xBB\xBF\n");
}

void TestPropertyListReader::xmlAfterBlankLinesOrMark()
{
    QFETCH(QByteArray, prefix);
    const auto dictionary = PropertyListReader::parseDictionary(prefix + kXmlPlist);
    QVERIFY(dictionary);
    QCOMPARE(dictionary->value(u"CFBundleIdentifier"_s).toString(), u"com.example.xml"_s);
}

void TestPropertyListReader::rejects_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not a property list") << QByteArray("hello, world");
    // The first 60 bytes keep the header but lose the trailer at the end, without which no object
    // can be found.
    QTest::newRow("truncated binary") << QByteArray::fromHex(kBinaryPlistHex).left(60);
    QTest::newRow("array at the top") << QByteArray(R"(<?xml version="1.0"?><plist version="1.0"><array><string>x</string></array></plist>)");
    QTest::newRow("unterminated xml") << QByteArray(R"(<?xml version="1.0"?><plist version="1.0"><dict><key>a</key>)");
}

void TestPropertyListReader::rejects()
{
    QFETCH(QByteArray, content);
    FixtureDir fixture;
    const std::string path = fixture.writeFile("Bad.plist", content.toStdString());
    QVERIFY(!PropertyListReader::readDictionary(path));
    QVERIFY(!PropertyListReader::parseDictionary(content));
    QVERIFY(!PropertyListReader::readDictionary(fixture / "Missing.plist"));
    QVERIFY(!PropertyListReader::readDictionary(fixture.makeDir("Folder.plist")));
}

void TestPropertyListReader::fifoIsNotOpenedForBlockingRead()
{
    // A FIFO named like a preference file must not stall a scan waiting for a writer.
    FixtureDir fixture;
    const std::string fifo = fixture / "Stalled.plist";
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    QVERIFY(!PropertyListReader::readFile(fifo));
}

void TestPropertyListReader::readsXmlScalarForms_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("negative integer") << QByteArray("<integer> -42 </integer>") << QVariant(qint64(-42));
    QTest::newRow("hexadecimal integer") << QByteArray("<integer>0x1F</integer>") << QVariant(qint64(31));
    // This is 2 to the power 64 minus 1: all 64 bits are set, which read as a signed number is -1.
    // One more no longer fits and is refused in a later test.
    QTest::newRow("beyond the signed range keeps its bits")
        << QByteArray("<integer>18446744073709551615</integer>") << QVariant(qint64(-1));
    QTest::newRow("real") << QByteArray("<real>2.5</real>") << QVariant(2.5);
    QTest::newRow("false") << QByteArray("<false/>") << QVariant(false);
    QTest::newRow("escaped text") << QByteArray("<string>a &amp; &#x65E5;</string>") << QVariant(u"a & 日"_s);
    QTest::newRow("empty string") << QByteArray("<string/>") << QVariant(QString());
    // The newline and spaces are dropped, leaving AAE=, which decodes to the bytes 00 and 01.
    QTest::newRow("data over lines") << QByteArray("<data>AA\n  E=</data>") << QVariant(QByteArray("\x00\x01", 2));
    QTest::newRow("date") << QByteArray("<date>2001-01-02T00:00:00Z</date>")
                          << QVariant(QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC));
    // A dictionary with just this key turns into a plain unsigned number, not a map.
    QTest::newRow("keyed-archive reference") << QByteArray("<dict><key>CF$UID</key><integer>7</integer></dict>")
                                             << QVariant(quint64(7));
}

void TestPropertyListReader::readsXmlScalarForms()
{
    QFETCH(QByteArray, element);
    QFETCH(QVariant, expected);
    const auto value = PropertyListReader::parse(xmlDocument("<array>" + element + "</array>"));
    QVERIFY(value);
    const QVariantList list = value->toList();
    QCOMPARE(list.size(), 1);
    // QVariant compares numbers across types, so a signed 7 would equal the unsigned one; the type
    // needs its own check.
    QCOMPARE(list.at(0).typeId(), expected.typeId());
    QCOMPARE(list.at(0), expected);
}

void TestPropertyListReader::nulInUtf16KeyIsReadWithoutAbort()
{
    // {"a\0": true} with the key stored as UTF-16: a reader that asserted on it killed the scan.
    const QByteArray data = binaryPlist({bytes({0xD1, 1, 2}), bytes({0x62, 0, 'a', 0, 0}), bytes({0x09})});
    const auto dictionary = PropertyListReader::parseDictionary(data);
    QVERIFY(dictionary);
    QCOMPARE(dictionary->size(), 1);
    QCOMPARE(dictionary->firstKey(), QString(u"a\0"_s.data(), 2));
    QCOMPARE(dictionary->first(), QVariant(true));
}

void TestPropertyListReader::deepNestingIsRefusedWithoutRecursion_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readable");
    // 512 nested arrays are the deepest XML accepted here; the array at the top counts as the
    // first.
    QTest::newRow("xml at the cap") << xmlDocument(nested("<array>", "</array>", 512)) << true;
    QTest::newRow("xml one beyond") << xmlDocument(nested("<array>", "</array>", 513)) << false;
    // 4.5 MB: freeing such a tree recursively overflowed the stack.
    QTest::newRow("xml 300,000 arrays") << xmlDocument(nested("<array>", "</array>", 300'000)) << false;
    // The innermost dictionary gets a value, so the document is otherwise valid and only its depth
    // can get it refused.
    QTest::newRow("xml 300,000 dictionaries")
        << xmlDocument(nested("<dict><key>k</key>", "</dict>", 300'000, "<true/>")) << false;

    // Binary: array i holds array i + 1; the last one is empty.
    auto chain = [](int depth) {
        // chain(3) gives A1 01, A1 02, A0. References are one byte, so the depth cannot go past
        // 256.
        QList<QByteArray> objects;
        for (int i = 0; i < depth; ++i)
            objects.append(i + 1 < depth ? bytes({0xA1, i + 1}) : bytes({0xA0}));
        return binaryPlist(objects);
    };
    QTest::newRow("binary chain of 255") << chain(255) << true;
    // The one element is object 0, the array itself, so following references without noticing the
    // ones still open would never end.
    QTest::newRow("array holding itself") << binaryPlist({bytes({0xA1, 0})}) << false;
    QTest::newRow("two arrays holding each other") << binaryPlist({bytes({0xA1, 1}), bytes({0xA1, 0})}) << false;
    QTest::newRow("dictionary whose value is itself") << binaryPlist({bytes({0xD1, 1, 0}), bytes({0x51, 'k'})}) << false;
}

void TestPropertyListReader::deepNestingIsRefusedWithoutRecursion()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, readable);
    QCOMPARE(PropertyListReader::parse(content).has_value(), readable);
}

void TestPropertyListReader::sharedReferencesAreDecodedOnce()
{
    // Array i holds array i + 1 twice: 2^200 elements as a tree, 201 objects as written.
    QList<QByteArray> objects;
    constexpr int kLevels = 200;
    for (int i = 0; i < kLevels; ++i)
        objects.append(bytes({0xA2, i + 1, i + 1}));
    objects.append(bytes({0x51, 'x'}));
    // Finishes in reasonable time only if the result for an object is reused when the second
    // reference to it is met.
    const auto value = PropertyListReader::parse(binaryPlist(objects));
    QVERIFY(value);
    QVariant level = *value;
    // Goes down one branch of each pair, 200 steps in all; visiting both would mean 2 to the power
    // 200 visits. Taking the second shows that the repeated reference is filled in too.
    for (int i = 0; i < kLevels; ++i) {
        const QVariantList list = level.toList();
        QCOMPARE(list.size(), 2);
        level = list.at(1);
    }
    QCOMPARE(level.toString(), u"x"_s);
}

void TestPropertyListReader::malformedBinaryIsRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    const QByteArray good = binaryPlist({bytes({0xA1, 1}), bytes({0x51, 'x'})});
    QVERIFY(PropertyListReader::parse(good));
    // A negative position counts from the end, which suits the trailer: offset size at -26,
    // reference size at -25, object count at -24, top object at -16, table offset at -8. Bytes are
    // overwritten, not inserted, so the length stays at 48.
    auto patched = [&good](qsizetype at, QByteArray with) {
        QByteArray data = good;
        data.replace(at < 0 ? data.size() + at : at, with.size(), with);
        return data;
    };
    QTest::newRow("reference beyond the objects") << patched(9, bytes({2}));
    // AF says that the count follows as an integer, here 0x7F, so 127 references are claimed where
    // only 37 bytes remain.
    QTest::newRow("count beyond the data") << patched(8, bytes({0xAF, 0x10, 0x7F}));
    // 5E claims 14 characters from position 11, which runs to 25, past the start of the table at
    // 12.
    QTest::newRow("string beyond the table") << patched(10, bytes({0x5E}));
    QTest::newRow("offset into the trailer") << patched(12, bytes({0, 40}));
    QTest::newRow("offset into the header") << patched(12, bytes({0, 2}));
    QTest::newRow("top object out of range") << patched(-9, bytes({2}));
    // The count becomes 0x8000000000000002. Times 2 bytes per offset it wraps in 64 bits to 4, the
    // real size of the table, so a check made only after multiplying would let it through.
    QTest::newRow("object count wraps the table size") << patched(-24, bytes({0x80, 0, 0, 0, 0, 0, 0, 2}));
    QTest::newRow("table offset past the end") << patched(-8, bytes({0x7F, 0, 0, 0, 0, 0, 0, 0}));
    QTest::newRow("offset size zero") << patched(-26, bytes({0}));
    QTest::newRow("reference size nine") << patched(-25, bytes({9}));
    QTest::newRow("integer key") << binaryPlist({bytes({0xD1, 1, 1}), bytes({0x10, 5})});
    QTest::newRow("unknown marker") << binaryPlist({bytes({0x70})});
    // 33 marks a date, and the 8 bytes after it are a floating-point infinity, which is no point
    // in time.
    QTest::newRow("bad date") << binaryPlist({bytes({0x33, 0x7F, 0xF0, 0, 0, 0, 0, 0, 0})});
}

void TestPropertyListReader::malformedBinaryIsRefused()
{
    QFETCH(QByteArray, content);
    QVERIFY(!PropertyListReader::parse(content));
}

void TestPropertyListReader::xmlDeclaresNoEntities_data()
{
    QTest::addColumn<QByteArray>("content");
    // The entity expands to only ten letters, so the refusal has to come from the entity itself
    // and not from the size of its text.
    QTest::newRow("internal entity") << QByteArray(R"(<?xml version="1.0"?>
<!DOCTYPE plist [<!ENTITY a "aaaaaaaaaa">]><plist><string>&a;</string></plist>)");
    // If this entity were resolved, the content of a local file would end up in the string.
    QTest::newRow("external entity") << QByteArray(R"(<?xml version="1.0"?>
<!DOCTYPE plist [<!ENTITY e SYSTEM "file:///etc/passwd">]><plist><string>&e;</string></plist>)");
    QTest::newRow("undeclared entity") << xmlDocument("<string>&nope;</string>");
    // From here on the rows use no entities: they are well-formed XML that breaks the rules of a
    // property list.
    QTest::newRow("text between values") << xmlDocument("<array>loose<true/></array>");
    QTest::newRow("key without value") << xmlDocument("<dict><key>a</key></dict>");
    QTest::newRow("value without key") << xmlDocument("<dict><string>a</string></dict>");
    QTest::newRow("two top values") << xmlDocument("<true/><false/>");
    QTest::newRow("unknown element") << xmlDocument("<set/>");
    QTest::newRow("element inside a string") << xmlDocument("<string><b>x</b></string>");
    QTest::newRow("integer with letters") << xmlDocument("<integer>12a</integer>");
    // 2 to the power 64, one more than the largest integer that the scalar rows accept.
    QTest::newRow("integer overflow") << xmlDocument("<integer>18446744073709551616</integer>");
    QTest::newRow("bad base64") << xmlDocument("<data>@@@@</data>");
}

void TestPropertyListReader::xmlDeclaresNoEntities()
{
    QFETCH(QByteArray, content);
    QVERIFY(!PropertyListReader::parse(content));
}

QTEST_GUILESS_MAIN(TestPropertyListReader)
#include "tst_PropertyListReader.moc"
