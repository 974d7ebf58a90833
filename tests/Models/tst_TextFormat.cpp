/*
 * Checks the small printf-like formatter behind the translated texts. argumentTypes() reads which
 * arguments a template takes, accepts() compares that list with what the code passes, and format()
 * fills the template in. The first two are strict and explain a refusal. format() is lenient,
 * because by then a text has to be shown, so a mismatch gives a gap or the unchanged template.
 */
#include "Models/TextFormat.h"

#include <QtTest>

using namespace Qt::StringLiterals;

using Types = std::vector<FormatArgumentType>;
using Args = std::vector<FormatArgument>;
Q_DECLARE_METATYPE(Types)
Q_DECLARE_METATYPE(Args)

namespace {
// Short names for the two argument types, integer and text, to keep the expected lists in the rows
// readable.
constexpr auto I = FormatArgumentType::integer;
constexpr auto S = FormatArgumentType::text;
} // namespace

class TestTextFormat : public QObject
{
    Q_OBJECT

private slots:
    void argumentTypes_data();
    void argumentTypes();
    void accepts_data();
    void accepts();
    void format_data();
    void format();
};

void TestTextFormat::argumentTypes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wellFormed");
    QTest::addColumn<Types>("types");

    QTest::newRow("no placeholder") << u"Done"_s << true << Types{};
    // A doubled percent sign is a literal one and takes no argument.
    QTest::newRow("percent sign") << u"100%% done"_s << true << Types{};
    QTest::newRow("sequential") << u"%lld of %lld: %@"_s << true << Types{I, I, S};
    QTest::newRow("length modifiers") << u"%d %i %ld %qd %zu %lli"_s << true << Types{I, I, I, I, I, I};
    // Types are listed by argument position, not by place in the text: "%1$lld" comes second but
    // fills the first slot, giving integer, then text.
    QTest::newRow("positional reordered") << u"%2$@ before %1$lld"_s << true << Types{I, S};
    // Using a position twice still asks for one argument, as long as both uses agree on its type.
    QTest::newRow("positional reused") << u"%1$@ and %1$@"_s << true << Types{S};
    QTest::newRow("lone percent") << u"50% off"_s << false << Types{};
    QTest::newRow("trailing percent") << u"ends with %"_s << false << Types{};
    QTest::newRow("C string conversion") << u"%s"_s << false << Types{};
    QTest::newRow("floating conversion") << u"%f"_s << false << Types{};
    QTest::newRow("width is not understood") << u"%5d"_s << false << Types{};
    QTest::newRow("position zero") << u"%0$@"_s << false << Types{};
    QTest::newRow("mixed styles") << u"%1$@ %@"_s << false << Types{};
    // Nothing in the text tells the type of argument 2, so no complete list can be given.
    QTest::newRow("gap in positions") << u"%1$@ %3$@"_s << false << Types{};
    QTest::newRow("one position, two types") << u"%1$@ %1$lld"_s << false << Types{};
}

void TestTextFormat::argumentTypes()
{
    QFETCH(QString, text);
    QFETCH(bool, wellFormed);
    QFETCH(Types, types);

    QString error;
    const auto found = TextFormat::argumentTypes(text, &error);
    QCOMPARE(found.has_value(), wellFormed);
    if (wellFormed)
        QCOMPARE(*found, types);
    else
        QVERIFY(!error.isEmpty());
}

void TestTextFormat::accepts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Types>("passed");
    QTest::addColumn<bool>("expected");

    QTest::newRow("exact") << u"%lld of %lld"_s << Types{I, I} << true;
    QTest::newRow("positional exact") << u"已选 %1$lld/%2$lld 项 · %3$@/%4$@"_s << Types{I, I, S, S} << true;
    QTest::newRow("too few in the text") << u"%lld selected"_s << Types{I, I} << false;
    QTest::newRow("too many in the text") << u"%@ %@"_s << Types{S} << false;
    QTest::newRow("count where a text is passed") << u"%lld"_s << Types{S} << false;
    QTest::newRow("text where a count is passed") << u"%@ items"_s << Types{I} << false;
    // All four positions are there, but 1 and 2 are read as texts where integers are passed. The
    // count of arguments alone wouldn't show this.
    QTest::newRow("sizes and counts swapped") << u"%3$lld %4$lld %1$@ %2$@"_s << Types{I, I, S, S} << false;
    QTest::newRow("placeholder in a plain text") << u"Scan %@"_s << Types{} << false;
    // The list of passed types is empty, as for a plain text, but a malformed template is refused
    // before the lists could match.
    QTest::newRow("malformed never accepted") << u"50% off"_s << Types{} << false;
}

void TestTextFormat::accepts()
{
    QFETCH(QString, text);
    QFETCH(Types, passed);
    QFETCH(bool, expected);
    QString error;
    QCOMPARE(TextFormat::accepts(text, passed, &error), expected);
    // The message is set exactly when the template is refused, so callers can print it without a
    // further check.
    QCOMPARE(error.isEmpty(), expected);
}

void TestTextFormat::format_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<Args>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("sequential") << u"%lld of %lld: %@"_s << u"en"_s << Args{qint64(2), qint64(5), u"1 MB"_s}
                                << u"2 of 5: 1 MB"_s;
    QTest::newRow("positional reorders") << u"%2$@ / %1$@"_s << u"en"_s << Args{u"a"_s, u"b"_s} << u"b / a"_s;
    QTest::newRow("percent sign") << u"%lld%%"_s << u"en"_s << Args{qint64(40)} << u"40%"_s;
    // Counts are written by the given locale, which adds the group separators. The conversion in
    // the template has no say in this.
    QTest::newRow("count grouped in English") << u"%lld"_s << u"en"_s << Args{qint64(1234567)} << u"1,234,567"_s;
    QTest::newRow("negative count") << u"%lld"_s << u"en"_s << Args{qint64(-3)} << u"-3"_s;
    // An argument's own "%" is never read as a placeholder.
    QTest::newRow("argument holding placeholders") << u"Name: %@"_s << u"en"_s << Args{u"%@ %lld %n"_s}
                                                   << u"Name: %@ %lld %n"_s;
    // Mismatched templates must still give a text rather than read past the arguments.
    QTest::newRow("missing argument shows nothing") << u"%@ and %@"_s << u"en"_s << Args{u"one"_s} << u"one and "_s;
    // Numbered placeholders beyond the list are left blank too, and the text between them stays.
    QTest::newRow("no arguments at all") << u"%1$@ of %2$lld"_s << u"en"_s << Args{} << u" of "_s;
    // The argument decides how it is written, not the placeholder, so a mismatch in either
    // direction still shows the value.
    QTest::newRow("text for a count") << u"%lld items"_s << u"en"_s << Args{u"many"_s} << u"many items"_s;
    QTest::newRow("count for a text") << u"size %@"_s << u"en"_s << Args{qint64(7)} << u"size 7"_s;
    // One malformed placeholder turns off replacement for the whole template, and the argument "x"
    // goes unused.
    QTest::newRow("malformed kept as written") << u"50% off %s"_s << u"en"_s << Args{u"x"_s} << u"50% off %s"_s;
    QTest::newRow("extra arguments ignored") << u"%@"_s << u"en"_s << Args{u"a"_s, u"b"_s} << u"a"_s;
}

void TestTextFormat::format()
{
    QFETCH(QString, text);
    QFETCH(QString, locale);
    QFETCH(Args, arguments);
    QFETCH(QString, expected);
    QCOMPARE(TextFormat::format(text, QLocale(locale), arguments), expected);
}

QTEST_GUILESS_MAIN(TestTextFormat)
#include "tst_TextFormat.moc"
