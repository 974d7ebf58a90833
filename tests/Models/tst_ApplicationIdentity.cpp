#include "Models/ApplicationIdentity.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestApplicationIdentity : public QObject
{
    Q_OBJECT

private slots:
    void looksLikeBundleIdentifier_data();
    void looksLikeBundleIdentifier();
};

void TestApplicationIdentity::looksLikeBundleIdentifier_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::newRow("three pieces") << u"com.example.app"_s << true;
    QTest::newRow("two pieces") << u"com.example"_s << true;
    QTest::newRow("one piece") << u"com"_s << false;
    QTest::newRow("empty") << u""_s << false;
    QTest::newRow("dots only") << u"..."_s << false;
    QTest::newRow("trimmed and lower-cased") << u"  COM.Example.App\n"_s << true;
    QTest::newRow("doubled dot is one separator") << u"com..example"_s << true;
    QTest::newRow("leading and trailing dots ignored") << u".com.example."_s << true;
    QTest::newRow("one piece between stray dots") << u".com."_s << false;
    QTest::newRow("space inside a piece") << u"com.my app"_s << false;
    QTest::newRow("slash inside a piece") << u"com.example/app"_s << false;
    QTest::newRow("other punctuation") << u"com.example+app"_s << false;
    QTest::newRow("dash and underscore") << u"com.my-app.helper_2"_s << true;
    QTest::newRow("chinese letters and digits") << u"com.微信.版本2"_s << true;
    QTest::newRow("combining accent") << u"com.cafe\u0301"_s << true;
    QTest::newRow("lone combining mark") << u"com.\u0301x"_s << false;
    QTest::newRow("database name db") << u"com.example.app.db"_s << false;
    QTest::newRow("database name in capitals") << u"com.example.DB"_s << false;
    QTest::newRow("database name store") << u"com.example.store"_s << false;
    QTest::newRow("database name database") << u"com.example.database"_s << false;
    QTest::newRow("sqlite write-ahead log") << u"com.example.cache.sqlite-wal"_s << false;
    QTest::newRow("sqlite shared memory") << u"com.example.cache.sqlite-shm"_s << false;
    QTest::newRow("journal suffix") << u"com.example.data-journal"_s << false;
    QTest::newRow("sqlite suffix") << u"com.example.mysqlite"_s << false;
    QTest::newRow("db is only refused whole") << u"com.example.mydb"_s << true;
    QTest::newRow("database word earlier is fine") << u"com.db.viewer"_s << true;

    QString thirtyTwo = u"a"_s;
    for (int i = 1; i < 32; ++i)
        thirtyTwo += u".a"_s;
    QTest::newRow("32 pieces") << thirtyTwo << true;
    QTest::newRow("33 pieces") << thirtyTwo + u".a"_s << false;

    const QString longPiece(300, u'x');
    QTest::newRow("long last piece") << u"com."_s + longPiece << true;
    QTest::newRow("long last piece ending in -wal") << u"com."_s + longPiece + u"-wal"_s << false;
}

void TestApplicationIdentity::looksLikeBundleIdentifier()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);

    QCOMPARE(ApplicationIdentity::looksLikeBundleIdentifier(text), expected);
    // The byte form, used on file names during a walk, must agree with the text form.
    const QByteArray utf8 = text.toUtf8();
    QCOMPARE(ApplicationIdentity::looksLikeBundleIdentifier(std::string_view(utf8.constData(), utf8.size())), expected);
}

QTEST_GUILESS_MAIN(TestApplicationIdentity)
#include "tst_ApplicationIdentity.moc"
