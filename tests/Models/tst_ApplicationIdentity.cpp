/*
 * Pins the text rules by which an application is recognised and compared: what may pass as a
 * bundle identifier, how names are brought into a common form, which identifier wins when several
 * sources offer one, and when two identities are equal. Most tests are tables that feed one input
 * to one or more static functions. The identifier check is run on UTF-16 text and on UTF-8 bytes
 * with the same expectation, so a change to one form must be made to the other.
 */
#include "Models/ApplicationIdentity.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestApplicationIdentity : public QObject
{
    Q_OBJECT

private slots:
    void looksLikeBundleIdentifier_data();
    void looksLikeBundleIdentifier();
    void canonicalForms_data();
    void canonicalForms();
    void resolvedRootBundleIdentifier_data();
    void resolvedRootBundleIdentifier();
    void equalityIgnoresFillOrder();
};

// Lets QTest columns and QFETCH carry an optional string. It has to stand before the first
// function that uses the type as a column.
Q_DECLARE_METATYPE(std::optional<QString>)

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
    // Empty pieces are skipped before counting, so this has two pieces and passes, while .com.
    // further down has one and fails.
    QTest::newRow("doubled dot is one separator") << u"com..example"_s << true;
    QTest::newRow("leading and trailing dots ignored") << u".com.example."_s << true;
    QTest::newRow("one piece between stray dots") << u".com."_s << false;
    QTest::newRow("space inside a piece") << u"com.my app"_s << false;
    QTest::newRow("slash inside a piece") << u"com.example/app"_s << false;
    QTest::newRow("other punctuation") << u"com.example+app"_s << false;
    QTest::newRow("dash and underscore") << u"com.my-app.helper_2"_s << true;
    QTest::newRow("chinese letters and digits") << u"com.微信.版本2"_s << true;
    // A combining mark is accepted after a letter. The next row begins a piece with one and is
    // refused.
    QTest::newRow("combining accent") << u"com.cafe\u0301"_s << true;
    QTest::newRow("lone combining mark") << u"com.\u0301x"_s << false;
    // Database words are refused as the last piece, since such a name is more likely a data file
    // than an application. The same word further forward, as in com.db.viewer, does no harm.
    QTest::newRow("database name db") << u"com.example.app.db"_s << false;
    QTest::newRow("database name in capitals") << u"com.example.DB"_s << false;
    QTest::newRow("database name store") << u"com.example.store"_s << false;
    QTest::newRow("database name database") << u"com.example.database"_s << false;
    QTest::newRow("sqlite write-ahead log") << u"com.example.cache.sqlite-wal"_s << false;
    QTest::newRow("sqlite shared memory") << u"com.example.cache.sqlite-shm"_s << false;
    QTest::newRow("journal suffix") << u"com.example.data-journal"_s << false;
    // The sqlite ending is refused even inside a longer last piece, while db counts only as the
    // whole piece: mysqlite fails and mydb passes.
    QTest::newRow("sqlite suffix") << u"com.example.mysqlite"_s << false;
    QTest::newRow("db is only refused whole") << u"com.example.mydb"_s << true;
    QTest::newRow("database word earlier is fine") << u"com.db.viewer"_s << true;

    QString thirtyTwo = u"a"_s;
    // Starts from one piece and adds 31, which gives exactly 32, the largest accepted count. The
    // next row adds one more.
    for (int i = 1; i < 32; ++i)
        thirtyTwo += u".a"_s;
    QTest::newRow("32 pieces") << thirtyTwo << true;
    QTest::newRow("33 pieces") << thirtyTwo + u".a"_s << false;

    // Long enough to show that the length of a piece is not limited, and that the -wal ending is
    // still noticed after 300 other characters.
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
    // The length must come from the UTF-8 array, because non-ASCII text has more bytes than
    // QString units: 微 is one unit but three bytes. The view does not own its bytes, so utf8 has
    // to live through the call.
    QCOMPARE(ApplicationIdentity::looksLikeBundleIdentifier(std::string_view(utf8.constData(), utf8.size())), expected);
}

void TestApplicationIdentity::canonicalForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalized");
    QTest::addColumn<QString>("scriptNamespace");
    QTest::addColumn<QString>("displayName");

    QTest::newRow("spaces and newline") << u"  Com.Example.App\n"_s << u"com.example.app"_s << u"com.example.app"_s << u"com.example.app"_s;
    // The line separator U+2028 is trimmed like a space or a tab, so nothing remains in any form.
    QTest::newRow("white space only") << u" \t\u2028 "_s << u""_s << u""_s << u""_s;
    // Only the display name folds inner runs of white space into one space. The other two forms
    // trim the ends and leave the inside as it is.
    QTest::newRow("words and runs") << u" Visual\tStudio   CODE "_s << u"visual\tstudio   code"_s << u"visual\tstudio   code"_s
                                    << u"visual studio code"_s;
    QTest::newRow("no-break and ideographic spaces separate words") << u"Foo\u00a0Bar\u3000Baz"_s << u"foo\u00a0bar\u3000baz"_s
                                                                     << u"foo\u00a0bar\u3000baz"_s << u"foo bar baz"_s;
    // A first component of ten letters or digits is taken for a team prefix and dropped from the
    // script namespace. The normalized identifier and the display name keep it.
    QTest::newRow("team prefix dropped") << u"ABCDE12345.com.Example.App"_s << u"abcde12345.com.example.app"_s
                                         << u"com.example.app"_s << u"abcde12345.com.example.app"_s;
    // The prefix is dropped only when something follows it, otherwise the namespace would end up
    // empty.
    QTest::newRow("lone team prefix kept") << u"abcde12345"_s << u"abcde12345"_s << u"abcde12345"_s << u"abcde12345"_s;
    // abcde-1234 is ten characters long too, but the hyphen keeps it from counting as a team
    // prefix.
    QTest::newRow("prefix with hyphen kept") << u"abcde-1234.x"_s << u"abcde-1234.x"_s << u"abcde-1234.x"_s << u"abcde-1234.x"_s;
    QTest::newRow("nine characters kept") << u"abcde1234.x"_s << u"abcde1234.x"_s << u"abcde1234.x"_s << u"abcde1234.x"_s;
    QTest::newRow("eleven characters kept") << u"abcde123456.x"_s << u"abcde123456.x"_s << u"abcde123456.x"_s << u"abcde123456.x"_s;
    QTest::newRow("groups read as group") << u"groups.com.example"_s << u"groups.com.example"_s << u"group.com.example"_s
                                          << u"groups.com.example"_s;
    // The order of the steps matters: dropping the team first leaves groups.x, whose first
    // component then becomes group. Tested the other way round, groups would not be in first place
    // and would stay.
    QTest::newRow("team then groups") << u"ABCDE12345.groups.x"_s << u"abcde12345.groups.x"_s << u"group.x"_s << u"abcde12345.groups.x"_s;
    QTest::newRow("groups later kept") << u"com.groups.x"_s << u"com.groups.x"_s << u"com.groups.x"_s << u"com.groups.x"_s;
    QTest::newRow("lone groups kept") << u"groups"_s << u"groups"_s << u"groups"_s << u"groups"_s;
    QTest::newRow("empty components dropped") << u"com..example."_s << u"com..example."_s << u"com.example"_s << u"com..example."_s;
    // The rule sees only length and kind of character, so an ordinary ten-character first
    // component is dropped as well.
    QTest::newRow("ten letters count as a team") << u"abcdefghi1.app"_s << u"abcdefghi1.app"_s << u"app"_s << u"abcdefghi1.app"_s;
    // Lower-casing U+0130 yields two units, i and a combining dot, so a mapping of one character
    // to one character would fail here.
    QTest::newRow("full lower-case mapping") << u"STRASSE \u0130"_s << u"strasse i\u0307"_s << u"strasse i\u0307"_s
                                             << u"strasse i\u0307"_s;
}

void TestApplicationIdentity::canonicalForms()
{
    QFETCH(QString, text);
    QFETCH(QString, normalized);
    QFETCH(QString, scriptNamespace);
    QFETCH(QString, displayName);

    QCOMPARE(ApplicationIdentity::normalizedBundleIdentifier(text), normalized);
    QCOMPARE(ApplicationIdentity::canonicalScriptNamespace(text), scriptNamespace);
    QCOMPARE(ApplicationIdentity::canonicalDisplayName(text), displayName);
}

void TestApplicationIdentity::resolvedRootBundleIdentifier_data()
{
    using Text = std::optional<QString>;
    QTest::addColumn<Text>("discovered");
    QTest::addColumn<Text>("signedIdentifier");
    QTest::addColumn<Text>("override");
    QTest::addColumn<Text>("expected");

    // The winner is also normalized: trimmed and lower-cased, not returned as found.
    QTest::newRow("discovered wins over signed") << Text(u" Com.Foo "_s) << Text(u"com.bar"_s) << Text() << Text(u"com.foo"_s);
    QTest::newRow("signed when nothing discovered") << Text() << Text(u"COM.BAR"_s) << Text() << Text(u"com.bar"_s);
    QTest::newRow("override agreeing") << Text(u"com.foo"_s) << Text() << Text(u"COM.FOO"_s) << Text(u"com.foo"_s);
    // A contradiction gives no identifier at all, rather than letting either side win.
    QTest::newRow("override contradicted") << Text(u"com.foo"_s) << Text() << Text(u"com.baz"_s) << Text();
    // An override is compared with the discovered identifier only. The differing signature com.bar
    // neither blocks nor replaces it.
    QTest::newRow("override alone ignores signature") << Text() << Text(u"com.bar"_s) << Text(u"com.baz"_s) << Text(u"com.baz"_s);
    // Present but empty is not the same as absent: the signature is consulted only when nothing
    // was discovered, so the result here is nothing.
    QTest::newRow("empty discovered hides signature") << Text(u""_s) << Text(u"com.bar"_s) << Text() << Text();
    QTest::newRow("nothing") << Text() << Text() << Text() << Text();
}

void TestApplicationIdentity::resolvedRootBundleIdentifier()
{
    QFETCH(std::optional<QString>, discovered);
    QFETCH(std::optional<QString>, signedIdentifier);
    QFETCH(std::optional<QString>, override);
    QFETCH(std::optional<QString>, expected);

    QCOMPARE(ApplicationIdentity::resolvedRootBundleIdentifier(discovered, signedIdentifier, override), expected);
}

void TestApplicationIdentity::equalityIgnoresFillOrder()
{
    ApplicationIdentity first{u"com.a"_s, {}, {}, {}, {}, std::nullopt};
    ApplicationIdentity second = first;
    // The same three names go in as B, A, C here and as C, B, A below. Equal identities must also
    // hash equally, or a hashed container would hold one application twice.
    for (const QString &name : {u"B"_s, u"A"_s, u"C"_s})
        first.displayNames.insert(name);
    for (const QString &name : {u"C"_s, u"B"_s, u"A"_s})
        second.displayNames.insert(name);
    QCOMPARE(first, second);
    QCOMPARE(std::hash<ApplicationIdentity>{}(first), std::hash<ApplicationIdentity>{}(second));
    second.teamIdentifier = u""_s;
    QVERIFY(!(first == second)); // absent equals only absent
}

QTEST_GUILESS_MAIN(TestApplicationIdentity)
#include "tst_ApplicationIdentity.moc"
