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
    void rejects_data();
    void rejects();
    void fifoIsNotOpenedForBlockingRead();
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
    QCOMPARE(dictionary->value(u"When"_s).toDateTime(), QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC));
    const QVariantList list = dictionary->value(u"List"_s).toList();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).toLongLong(), 1);
    QCOMPARE(list.at(1).toDouble(), 2.5);
}

void TestPropertyListReader::rejects_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not a property list") << QByteArray("hello, world");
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

QTEST_GUILESS_MAIN(TestPropertyListReader)
#include "tst_PropertyListReader.moc"
