/*
 * Feeds byte strings to the parser for .strings tables and compares the resulting hash, or checks
 * that the input is refused with a message. The parser works on bytes because it also has to find
 * out the encoding, which the last pair of slots covers with one text in four forms. Input is
 * taken as a whole: a single mistake rejects the table, even after complete entries.
 */
#include "Models/StringsTable.h"

#include <QStringEncoder>
#include <QtTest>

using namespace Qt::StringLiterals;

using Entries = QHash<QString, QString>;
Q_DECLARE_METATYPE(Entries)

class TestStringsTable : public QObject
{
    Q_OBJECT

private slots:
    void parsesWellFormedTables_data();
    void parsesWellFormedTables();
    void rejectsMalformedTables_data();
    void rejectsMalformedTables();
    void readsEveryEncoding_data();
    void readsEveryEncoding();
};

void TestStringsTable::parsesWellFormedTables_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Entries>("expected");

    // No input is a valid table without entries, not a failure.
    QTest::newRow("empty") << QByteArray() << Entries{};
    QTest::newRow("plain entries")
        << QByteArray("\"a.b\" = \"One\";\n\"c.d\"=\"Two\" ;")
        << Entries{{u"a.b"_s, u"One"_s}, {u"c.d"_s, u"Two"_s}};
    QTest::newRow("comments everywhere")
        << QByteArray("/* head */\n// line \"x\" = \"y\";\n\"k\" /* a */ = // b\n \"v\"; /* tail */")
        << Entries{{u"k"_s, u"v"_s}};
    // "\U" takes four hex digits and a backslash with digits is octal, so "\101" becomes "A" (64 +
    // 1 = 65). A backslash before any other letter is dropped, which turns "\z" into "z".
    QTest::newRow("escapes")
        << QByteArray(R"("k" = "q\"uote\\ tab\tnl\nU\U4E2D\U6587 oct\101 other\z";)")
        << Entries{{u"k"_s, u"q\"uote\\ tab\tnl\nU中文 oct\101 otherz"_s}};
    // Each escape gives one UTF-16 unit. D83D and DE00 are the two halves of U+1F600 and must end
    // up side by side.
    QTest::newRow("surrogate pair by two escapes")
        << QByteArray(R"("k" = "\UD83D\UDE00";)") << Entries{{u"k"_s, u"\U0001F600"_s}};
    QTest::newRow("comment markers inside a string are text")
        << QByteArray(R"("k" = "a /* b */ // c";)") << Entries{{u"k"_s, u"a /* b */ // c"_s}};
    QTest::newRow("unquoted words") << QByteArray("menu.theme = Theme_1;") << Entries{{u"menu.theme"_s, u"Theme_1"_s}};
    QTest::newRow("key alone stands for itself") << QByteArray("\"same\";") << Entries{{u"same"_s, u"same"_s}};
    QTest::newRow("later entry wins") << QByteArray("\"k\" = \"1\"; \"k\" = \"2\";") << Entries{{u"k"_s, u"2"_s}};
    QTest::newRow("UTF-8 text") << QByteArray("\"k\" = \"清理 · 完成\";") << Entries{{u"k"_s, u"清理 · 完成"_s}};
}

void TestStringsTable::parsesWellFormedTables()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Entries, expected);
    QString error;
    const auto parsed = StringsTable::parse(bytes, &error);
    QVERIFY2(parsed.has_value(), qPrintable(error));
    QCOMPARE(*parsed, expected);
}

void TestStringsTable::rejectsMalformedTables_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("missing semicolon") << QByteArray("\"a\" = \"b\"\n\"c\" = \"d\";");
    QTest::newRow("unterminated string") << QByteArray("\"a\" = \"b;");
    QTest::newRow("unterminated comment") << QByteArray("\"a\" = \"b\"; /* open");
    QTest::newRow("missing value") << QByteArray("\"a\" = ;");
    QTest::newRow("dangling backslash") << QByteArray("\"a\" = \"b\\");
    QTest::newRow("U without digits") << QByteArray(R"("a" = "\Uxyz";)");
    QTest::newRow("invalid UTF-8") << QByteArray("\"a\" = \"\xff\xfe\xfd\";");
    // The entry before the "#" is complete, yet nothing of it is returned.
    QTest::newRow("stray character") << QByteArray("\"a\" = \"b\"; #");
}

void TestStringsTable::rejectsMalformedTables()
{
    QFETCH(QByteArray, bytes);
    QString error;
    QVERIFY(!StringsTable::parse(bytes, &error).has_value());
    QVERIFY(!error.isEmpty());
}

void TestStringsTable::readsEveryEncoding_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QString text = u"/* 注释 */\n\"view.done\" = \"完成 ✓\";\n"_s;
    // The encoders write no byte order mark by default, so the rows below put it in front by hand.
    QStringEncoder le(QStringEncoder::Utf16LE);
    QStringEncoder be(QStringEncoder::Utf16BE);
    QTest::newRow("UTF-8") << text.toUtf8();
    QTest::newRow("UTF-8 with mark") << QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    QTest::newRow("UTF-16LE with mark") << QByteArray("\xFF\xFE") + QByteArray(le.encode(text));
    QTest::newRow("UTF-16BE with mark") << QByteArray("\xFE\xFF") + QByteArray(be.encode(text));
}

void TestStringsTable::readsEveryEncoding()
{
    QFETCH(QByteArray, bytes);
    const auto parsed = StringsTable::parse(bytes);
    QVERIFY(parsed.has_value());
    // The outer parentheses keep the macro from splitting the braces at their commas.
    QCOMPARE(*parsed, (Entries{{u"view.done"_s, u"完成 ✓"_s}}));
}

QTEST_GUILESS_MAIN(TestStringsTable)
#include "tst_StringsTable.moc"
