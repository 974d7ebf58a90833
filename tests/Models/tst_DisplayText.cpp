/*
 * Checks how DisplayText turns the raw bytes of a file name into readable text and back. One table
 * of names drives a whole chain: bytes to text, the same name inside a FileURL path, a second pass
 * that must change nothing, and text back to bytes. Further tests cover text that was never a
 * name, the invisible direction marks added for drawing, and texts that must be refused. Each slot
 * ending in _data fills the columns that the slot of the same name fetches, one run per row. The
 * class has no fields, so nothing carries over from one test to the next.
 */
#include "Models/DisplayText.h"
#include "Models/FileURL.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <string>

using namespace Qt::StringLiterals;

// File names shown from their bytes: as their owner wrote them, with what is not UTF-8 and what
// would hide, reorder or fake text spelled out, while the path that moves keeps its bytes.
class TestDisplayText : public QObject
{
    Q_OBJECT

private:
    // Stands outside the slots so that Qt Test doesn't run it as a test of its own. In the
    // expected literals C++ halves the backslashes: "\\xFF" in the source is the four characters
    // \xFF on screen.
    static void addNames()
    {
        // Names travel as QByteArray because a QString could not carry bytes that are not UTF-8.
        // The column types must match the ones QFETCH asks for.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QByteArray("report.pdf") << u"report.pdf"_s;
        QTest::newRow("UTF-8 kept") << QByteArray("Caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x93\x81.txt") << u"Café 中 📁.txt"_s;
        // Neither 0xFF nor 0xFE can occur in UTF-8. A plain decoder would show this name and its
        // twin in the next row with the same replacement character.
        QTest::newRow("a byte that is not UTF-8") << QByteArray("twin\xff.iso") << u"twin\\xFF.iso"_s;
        QTest::newRow("its twin") << QByteArray("twin\xfe.iso") << u"twin\\xFE.iso"_s;
        QTest::newRow("Latin-1") << QByteArray("Caf\xe9.txt") << u"Caf\\xE9.txt"_s;
        // E4 announces three bytes and only two are there. Each of them is spelled out by itself,
        // so the text still tells how many there were.
        QTest::newRow("a sequence cut short") << QByteArray("a\xe4\xb8") << u"a\\xE4\\xB8"_s;
        // C3 needs a continuation byte and "(" is none. Only C3 is spelled out, and reading goes
        // on at the "(" instead of swallowing it.
        QTest::newRow("a lead byte before ASCII") << QByteArray("\xc3(x") << u"\\xC3(x"_s;
        // C0 AF would decode to 0x2F, a slash, in one byte more than needed, which UTF-8 forbids.
        // The literal is split before "b" because C++ would read that letter as another hex digit
        // of the escape.
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf" "b") << u"a\\xC0\\xAFb"_s;
        // ED A0 80 follows the three-byte pattern but gives U+D800, half of a UTF-16 pair, which
        // UTF-8 does not allow.
        QTest::newRow("an encoded surrogate") << QByteArray("clip\xed\xa0\x80.mp4") << u"clip\\xED\\xA0\\x80.mp4"_s;
        // These four bytes work out to 0x110000, one past the highest code point.
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << u"\\xF4\\x90\\x80\\x80"_s;
        // A real backslash is doubled: the escape's look can then only come from a byte.
        QTest::newRow("the escape's text as a name") << QByteArray("twin\\xFF.iso") << u"twin\\\\xFF.iso"_s;
        // The name holds one backslash and then the byte FF. The backslash becomes two and the
        // byte becomes \xFF, so three backslashes stand in a row; reading back takes the pair
        // first and the escape after it.
        QTest::newRow("a backslash before a byte") << QByteArray("twin\\\xff.iso") << u"twin\\\\\\xFF.iso"_s;
        QTest::newRow("a Windows path as a name") << QByteArray("C:\\Users\\a") << u"C:\\\\Users\\\\a"_s;
        QTest::newRow("two backslashes") << QByteArray("a\\\\b") << u"a\\\\\\\\b"_s;
        // What hides or reorders text wherever it stands is spelled out as its code point.
        QTest::newRow("zero-width space") << QByteArray("twin\xe2\x80\x8b.iso") << u"twin\\u{200B}.iso"_s;
        // Left in place, the override would draw the rest backwards, and the name would look like
        // "invoice_exe.mp4".
        QTest::newRow("right-to-left override") << QByteArray("invoice_\xe2\x80\xae" "4pm.exe") << u"invoice_\\u{202E}4pm.exe"_s;
        QTest::newRow("isolate and mark") << QByteArray("a\xe2\x81\xa7" "b\xe2\x80\x8f") << u"a\\u{2067}b\\u{200F}"_s;
        QTest::newRow("Arabic letter mark") << QByteArray("\xd9\x85\xd8\x9c" "1") << u"م\\u{061C}1"_s;
        QTest::newRow("word joiner") << QByteArray("p\xe2\x81\xa0q") << u"p\\u{2060}q"_s;
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbfnotes") << u"\\u{FEFF}notes"_s;
        QTest::newRow("soft hyphen") << QByteArray("re\xc2\xad" "port") << u"re\\u{00AD}port"_s;
        QTest::newRow("newline and tab") << QByteArray("a\nb\tc") << u"a\\u{000A}b\\u{0009}c"_s;
        // Only the control characters are spelled out. The "[31m" between them is ordinary text
        // once the escape character no longer starts a terminal command.
        QTest::newRow("escape and delete") << QByteArray("\x1b[31m\x7f") << u"\\u{001B}[31m\\u{007F}"_s;
        // C2 85 is valid UTF-8 for U+0085, so it is shown as one code point and not as the two
        // bytes \xC2\x85.
        QTest::newRow("C1 control") << QByteArray("next\xc2\x85line") << u"next\\u{0085}line"_s;
        QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8" "b") << u"a\\u{2028}b"_s;
        QTest::newRow("Hangul filler") << QByteArray("p\xe3\x85\xa4q") << u"p\\u{3164}q"_s;
        QTest::newRow("private use") << QByteArray("p\xee\x80\x80") << u"p\\u{E000}"_s;
        QTest::newRow("noncharacter") << QByteArray("p\xef\xbf\xbf") << u"p\\u{FFFF}"_s;
        QTest::newRow("highest code point") << QByteArray("\xf4\x8f\xbf\xbf") << u"\\u{10FFFF}"_s;
        // This code point was assigned in Unicode 15.1. Character tables newer than Unicode 15
        // would call it a letter, and the row would then fail.
        QTest::newRow("unassigned in Unicode 15") << QByteArray("\xf0\xae\xaf\xb0") << u"\\u{2EBF0}"_s;
        QTest::newRow("a selector that is no emoji's") << QByteArray("\xe8\x91\x9b\xf3\xa0\x84\x80") << u"葛\\u{E0100}"_s;
        QTest::newRow("language tag") << QByteArray("p\xf3\xa0\x80\x81") << u"p\\u{E0001}"_s;
        QTest::newRow("the escape's text as a name, again") << QByteArray("p\\u{200D}q") << u"p\\\\u{200D}q"_s;
        // Names as their owners write them: shown as written.
        QTest::newRow("heart with its emoji selector") << QByteArray("\xe2\x9d\xa4\xef\xb8\x8f notes") << u"❤️ notes"_s;
        // U+200D stays where an emoji stands on both sides, since it fuses them into one picture.
        // The rows with a joiner at the end, at the start or doubled break that condition.
        QTest::newRow("a joined family") << QByteArray("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7")
                                         << u"👨‍👩‍👧"_s;
        QTest::newRow("Unicode 15's shaking face") << QByteArray("\xf0\x9f\xab\xa8 shaking") << u"🫨 shaking"_s;
        // The black flag is followed by the tag characters g, b, e, n, g and the closing tag
        // U+E007F. Tags draw nothing by themselves, so they stay only as part of a known flag.
        QTest::newRow("England's flag") << QByteArray("\xf0\x9f\x8f\xb4\xf3\xa0\x81\xa7\xf3\xa0\x81\xa2\xf3\xa0\x81\xa5"
                                                      "\xf3\xa0\x81\xae\xf3\xa0\x81\xa7\xf3\xa0\x81\xbf.png")
                                        << u"🏴󠁧󠁢󠁥󠁮󠁧󠁿.png"_s;
        // The character just before the joiner is the skin tone, not the person, so looking for a
        // plain emoji to the left of the joiner is not enough.
        QTest::newRow("a skin tone and a joiner") << QByteArray("\xf0\x9f\xa7\x91\xf0\x9f\x8f\xbd\xe2\x80\x8d\xf0\x9f\x92\xbb")
                                                  << u"🧑🏽‍💻"_s;
        // Here the joiner's left neighbour is the selector U+FE0F, and the heart it belongs to is
        // one step further back.
        QTest::newRow("a selector before a joiner") << QByteArray("\xe2\x9d\xa4\xef\xb8\x8f\xe2\x80\x8d\xf0\x9f\x94\xa5")
                                                    << u"❤️‍🔥"_s;
        // The digit keeps its selector because U+20E3 comes right after it. The row with "v1" and
        // no U+20E3 has the same pair spelled out.
        QTest::newRow("keycap") << QByteArray("1\xef\xb8\x8f\xe2\x83\xa3 first") << u"1️⃣ first"_s;
        QTest::newRow("watch as text") << QByteArray("\xe2\x8c\x9a\xef\xb8\x8e") << u"⌚︎"_s;
        // The non-joiner stands between two Persian letters that would otherwise connect, so it
        // changes what is drawn. The next row is the same word without it: a different name that
        // also looks different.
        QTest::newRow("Persian with its non-joiner") << QByteArray("\xd9\x85\xdb\x8c\xe2\x80\x8c\xd8\xae\xd9\x88\xd8\xa7\xd9\x87\xd9\x85.mov")
                                                     << u"می‌خواهم.mov"_s;
        QTest::newRow("Persian without it") << QByteArray("\xd9\x85\xdb\x8c\xd8\xae\xd9\x88\xd8\xa7\xd9\x87\xd9\x85.mov")
                                            << u"میخواهم.mov"_s;
        // Joiner or non-joiner after a virama and before a consonant chooses how the two
        // consonants are drawn, so both stay.
        QTest::newRow("Hindi half form") << QByteArray("\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d\xe0\xa4\xb7") << u"क्‍ष"_s;
        QTest::newRow("Hindi explicit virama") << QByteArray("\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8c\xe0\xa4\xb7") << u"क्‌ष"_s;
        QTest::newRow("Bengali ra with ya-phala") << QByteArray("\xe0\xa6\xb0\xe2\x80\x8d\xe0\xa7\x8d\xe0\xa6\xaf\xe0\xa6\xbe\xe0\xa6\xac")
                                                  << u"র\u200D্যাব"_s;
        QTest::newRow("Devanagari eyelash ra") << QByteArray("\xe0\xa4\xb0\xe2\x80\x8d\xe0\xa5\x8d\xe0\xa4\xaf")
                                               << u"र\u200D्य"_s;
        // In Malayalam the joiner after a virama shapes the letter before it and needs nothing
        // after it. The Hindi joiner at the end of a name, further down, is spelled out.
        QTest::newRow("Malayalam chillu at the end") << QByteArray("\xe0\xb4\x85\xe0\xb4\xb5\xe0\xb4\xa8\xe0\xb5\x8d\xe2\x80\x8d")
                                                     << u"അവന്\u200D"_s;
        QTest::newRow("Malayalam chillu before the extension")
            << QByteArray("\xe0\xb4\x85\xe0\xb4\xb5\xe0\xb4\xa8\xe0\xb5\x8d\xe2\x80\x8d.txt") << u"അവന്\u200D.txt"_s;
        // Thirty marks are the most that stay as written; the row with thirty-one marks the other
        // side of the limit.
        QTest::newRow("thirty marks on one letter") << (QByteArray("a") + QByteArray("\xcc\x81").repeated(30))
                                                    << (u"a"_s + QString(30, QChar(0x0301)));
        // A single wide space between two visible characters stays, since it shows as a gap.
        // Doubled, as in a later row, both are spelled out.
        QTest::newRow("ideographic space") << QByteArray("\xe6\x97\x85\xe8\xa1\x8c\xe3\x80\x80\xe5\x86\x99\xe7\x9c\x9f")
                                           << u"旅行　写真"_s;
        // U+202F stands between a digit and "AM" here and stays. At the start of a name the same
        // character is spelled out.
        QTest::newRow("screen recording") << QByteArray("Screen Recording 2024-03-01 at 10.11.12\xe2\x80\xaf" "AM.mov")
                                          << u"Screen Recording 2024-03-01 at 10.11.12\u202FAM.mov"_s;
        QTest::newRow("no-break space before punctuation") << QByteArray("Prix\xc2\xa0: 5\xc2\xa0\xe2\x82\xac")
                                                           << u"Prix\u00A0: 5\u00A0€"_s;
        // The same characters where they hide something, one character away from the above.
        QTest::newRow("joiner between Latin letters") << QByteArray("p\xe2\x80\x8dq") << u"p\\u{200D}q"_s;
        // Nothing follows the joiner, so it joins nothing, and the name would look just like the
        // one without it.
        QTest::newRow("joiner at the end") << QByteArray("\xf0\x9f\x91\xa8\xe2\x80\x8d") << u"👨\\u{200D}"_s;
        QTest::newRow("joiner at the start") << QByteArray("\xe2\x80\x8d\xf0\x9f\x91\xa9") << u"\\u{200D}👩"_s;
        QTest::newRow("joiner doubled") << QByteArray("\xf0\x9f\x91\xa8\xe2\x80\x8d\xe2\x80\x8d\xf0\x9f\x91\xa9")
                                        << u"👨\\u{200D}\\u{200D}👩"_s;
        QTest::newRow("joiner before a letter") << QByteArray("\xf0\x9f\x91\xa8\xe2\x80\x8dq") << u"👨\\u{200D}q"_s;
        QTest::newRow("selector after a letter") << QByteArray("p\xef\xb8\x8fq") << u"p\\u{FE0F}q"_s;
        // The first selector belongs to the heart. The second follows a selector, which is no base
        // for one, so only the second is spelled out.
        QTest::newRow("selector doubled") << QByteArray("\xe2\x9d\xa4\xef\xb8\x8f\xef\xb8\x8f") << u"❤️\\u{FE0F}"_s;
        QTest::newRow("selector at the start") << QByteArray("\xef\xb8\x8f" "a") << u"\\u{FE0F}a"_s;
        // U+1F600 is an emoji, but Unicode lists no text or emoji variation for it, so the
        // selector would change nothing that can be seen.
        QTest::newRow("selector after an emoji without that variation")
            << QByteArray("\xf0\x9f\x98\x80\xef\xb8\x8f") << u"😀\\u{FE0F}"_s;
        QTest::newRow("selector after a digit, no keycap") << QByteArray("v1\xef\xb8\x8f.2") << u"v1\\u{FE0F}.2"_s;
        // The tags spell u, s, c, a and the closing tag. As the sequence is unknown, each tag is
        // spelled out while the flag itself stays.
        QTest::newRow("a flag no table knows") << QByteArray("\xf0\x9f\x8f\xb4\xf3\xa0\x81\xb5\xf3\xa0\x81\xb3\xf3\xa0\x81\xa3"
                                                             "\xf3\xa0\x81\xa1\xf3\xa0\x81\xbf")
                                               << u"🏴\\u{E0075}\\u{E0073}\\u{E0063}\\u{E0061}\\u{E007F}"_s;
        QTest::newRow("tags without the flag") << QByteArray("p\xf3\xa0\x81\xa7\xf3\xa0\x81\xbf") << u"p\\u{E0067}\\u{E007F}"_s;
        QTest::newRow("Persian non-joiner at the end") << QByteArray("\xd9\x85\xdb\x8c\xe2\x80\x8c") << u"می\\u{200C}"_s;
        // Alef does not connect to the letter after it, so a non-joiner there changes nothing in
        // the drawing and would go unnoticed.
        QTest::newRow("non-joiner after a letter that does not join on")
            << QByteArray("\xd8\xa7\xe2\x80\x8c\xd8\xa8") << u"ا\\u{200C}ب"_s;
        QTest::newRow("non-joiner between Latin letters") << QByteArray("Auf\xe2\x80\x8clage") << u"Auf\\u{200C}lage"_s;
        QTest::newRow("Hindi joiner at the end") << QByteArray("\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d") << u"क्\\u{200D}"_s;
        QTest::newRow("Hindi joiner before a Latin letter") << QByteArray("\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8dx")
                                                            << u"क्\\u{200D}x"_s;
        QTest::newRow("joiner between a Latin letter and a virama") << QByteArray("p\xe2\x80\x8d\xe0\xa5\x8d")
                                                                   << u"p\\u{200D}\u094D"_s;
        // A Bengali letter is followed by a Devanagari virama. Letter and virama must be of one
        // script for the joiner between them to stay.
        QTest::newRow("joiner between two scripts' letter and virama")
            << QByteArray("\xe0\xa6\xb0\xe2\x80\x8d\xe0\xa5\x8d") << u"র\\u{200D}\u094D"_s;
        QTest::newRow("Malayalam joiner before a Latin letter") << QByteArray("\xe0\xb4\xa8\xe0\xb5\x8d\xe2\x80\x8dx")
                                                                << u"ന്\\u{200D}x"_s;
        QTest::newRow("Malayalam joiner after a letter, no virama") << QByteArray("\xe0\xb4\xa8\xe2\x80\x8d")
                                                                    << u"ന\\u{200D}"_s;
        // A stack of marks past any script's would draw a column over the lines around it.
        QTest::newRow("thirty-one marks on one letter") << (QByteArray("a") + QByteArray("\xcc\x81").repeated(31))
                                                        << (u"a"_s + u"\\u{0301}"_s.repeated(31));
        // Two kinds of mark take turns, an enclosing one (U+0489) and an overlaid one (U+0338).
        // They count as one run of two hundred; counting each kind or each repeat by itself would
        // miss it.
        QTest::newRow("two hundred marks, any kind") << (QByteArray("x") + QByteArray("\xd2\x89\xcc\xb8").repeated(100) + "y")
                                                     << (u"x"_s + u"\\u{0489}\\u{0338}"_s.repeated(100) + u"y"_s);
        // The thirty-one viramas are spelled out as too long a run. The joiner then no longer
        // follows a virama that is drawn, so it is spelled out too.
        QTest::newRow("a virama past thirty marks joins nothing")
            << (QByteArray("\xe0\xa4\x95") + QByteArray("\xe0\xa5\x8d").repeated(31) + "\xe2\x80\x8d\xe0\xa4\xb7")
            << (u"क"_s + u"\\u{094D}"_s.repeated(31) + u"\\u{200D}ष"_s);
        QTest::newRow("no-break space between Latin letters") << QByteArray("a\xc2\xa0" "b") << u"a\\u{00A0}b"_s;
        QTest::newRow("a plain space stays") << QByteArray("a b") << u"a b"_s;
        QTest::newRow("trailing no-break space") << QByteArray("report.pdf\xc2\xa0") << u"report.pdf\\u{00A0}"_s;
        QTest::newRow("leading narrow space") << QByteArray("\xe2\x80\xaf" "AM.mov") << u"\\u{202F}AM.mov"_s;
        QTest::newRow("ideographic space doubled") << QByteArray("\xe6\x97\x85\xe3\x80\x80\xe3\x80\x80\xe5\x86\x99")
                                                   << u"旅\\u{3000}\\u{3000}写"_s;
        // Next to a plain space the extra one would only look like a wider gap, so it is spelled
        // out although a digit follows.
        QTest::newRow("beside a plain space") << QByteArray("1 \xc2\xa0" "2") << u"1 \\u{00A0}2"_s;
        // The zero-width space is itself spelled out, so it does not count as a visible neighbour
        // that would let the no-break space stay.
        QTest::newRow("beside what is spelled out") << QByteArray("1\xc2\xa0\xe2\x80\x8b" "2") << u"1\\u{00A0}\\u{200B}2"_s;
        QTest::newRow("beside a byte") << QByteArray("1\xc2\xa0\xff") << u"1\\u{00A0}\\xFF"_s;
    }

private slots:
    void namesFromBytes_data() { addNames(); }
    // Takes one name through the chain. The steps after the first compare against the same
    // expected text, so a row pins both directions at once.
    void namesFromBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        const std::string name = bytes.toStdString();
        QCOMPARE(DisplayText::fromBytes(name), shown);
        // The folders hold nothing to spell out, so the shown path must be this prefix plus the
        // shown name. Rows with a leading space or joiner also check that a slash counts as the
        // start of a name.
        const FileURL url = FileURL::fromPath("/home/u/Downloads/" + name);
        QCOMPARE(url.displayPath(), u"/home/u/Downloads/"_s + shown);
        // Display only: the path keeps its bytes.
        QCOMPARE(url.path(), "/home/u/Downloads/" + name);
        // A display form passed through again must not change. Doubling its backslashes a second
        // time would turn \xFF into \\xFF, which stands for another name.
        QCOMPARE(DisplayText::visible(shown), shown);
        // The display form reads back to exactly the bytes it came from.
        QCOMPARE(DisplayText::toBytes(shown), std::optional(name));
        // A name that arrived as text reads like the same name from disk.
        if (QString::fromUtf8(bytes).toUtf8() == bytes)
            QCOMPARE(DisplayText::fromName(QString::fromUtf8(bytes)), shown);
    }

    // No two different names read alike, nor two names each made of two pieces (a backslash
    // at the end of one piece, an escape's text at the start of the next).
    void differentNamesNeverReadAlike()
    {
        // The pieces are chosen to clash when joined: "\" and "xFF" make the text of an escape, C3
        // and A9 make a valid "é", and a real U+FFFD stands beside bytes a decoder would replace
        // with it. The empty piece lets each piece also stand alone.
        const std::vector<QByteArray> pieces = {
            "twin\xff.iso", "twin\xfe.iso", "twin\\xFF.iso", "twin\\xff.iso", "twin\\\xff.iso", "twin\\\\xFF.iso",
            "twin\xef\xbf\xbd.iso", "Caf\xe9", "Caf\xc3\xa9", "\\", "\\\\", "\xff", "\xff\xff", "x5C", "xFF", "\xc3", "\xa9", "",
            "\xe2\x80\x8d", "\\u{200D}", "u{200D}", "\xef\xbb\xbf", "\xc2\xa0", " ", "\n", "\\u{000A}"};
        QHash<QString, QByteArray> seen;
        for (const QByteArray &first : pieces) {
            for (const QByteArray &second : pieces) {
                // The bytes are joined before they are converted, so that the pieces can affect
                // each other. Converting them one by one would never show C3 A9 as "é".
                const QByteArray name = first + second;
                const QString shown = DisplayText::fromBytes(name.toStdString());
                // A text not seen before yields the name itself and passes. So does the same name
                // built in two ways: "\" twice and "\\" with the empty piece are both two
                // backslashes.
                const QByteArray earlier = seen.value(shown, name);
                if (earlier != name)
                    QFAIL(qPrintable(shown + u" shown for "_s + QString::fromLatin1(name.toPercentEncoding()) + u" and "_s
                                     + QString::fromLatin1(earlier.toPercentEncoding())));
                seen.insert(shown, name);
            }
        }
    }

    // Texts that are not names (messages, versions): what draws nothing or reorders is spelled
    // out the same way, backslashes stay, and a display form stays as it is.
    void visibleTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << u"Cannot read C:\\x"_s << u"Cannot read C:\\x"_s;
        QTest::newRow("Chinese and an emoji") << u"无法读取 📁"_s << u"无法读取 📁"_s;
        QTest::newRow("override") << u"invoice_\u202E4pm.exe"_s << u"invoice_\\u{202E}4pm.exe"_s;
        QTest::newRow("joiner") << u"p\u200Dq"_s << u"p\\u{200D}q"_s;
        QTest::newRow("a family") << u"Kopiert: 👨\u200D👩\u200D👧"_s << u"Kopiert: 👨‍👩‍👧"_s;
        // Within a text each slash bounds a name, so a no-break space right after or right before
        // one is at an edge and is spelled out.
        QTest::newRow("a no-break space at the end of a path's name") << u"/home/u/\u00A0x\u00A0/y"_s
                                                                      << u"/home/u/\\u{00A0}x\\u{00A0}/y"_s;
        QTest::newRow("newline") << u"a\nb"_s << u"a\\u{000A}b"_s;
        QTest::newRow("lone surrogate") << (u"app"_s + QChar(0xD800) + u"x"_s) << u"app\\u{D800}x"_s;
        QTest::newRow("lone low surrogate at the end") << (u"app"_s + QChar(0xDC00)) << u"app\\u{DC00}"_s;
        // DB40 and DC01 are the two halves of U+E0001. They must be read as a pair, giving one
        // escape and not two.
        QTest::newRow("supplementary format character") << (u"p"_s + QChar(0xDB40) + QChar(0xDC01)) << u"p\\u{E0001}"_s;
    }
    // The second comparison makes sure that text already made visible can pass through again
    // unchanged.
    void visibleTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(DisplayText::visible(text), shown);
        QCOMPARE(DisplayText::visible(shown), shown);
    }

    // A character followed by U+FE0F or U+FE0E stays as written exactly where Unicode lists
    // that variation (a keycap's before U+20E3): Unicode's own list against what is shown.
    void presentationSelectorsFollowUnicodesList()
    {
        // The list comes from the system, so the test is skipped, not failed, where the file does
        // not exist.
        QFile list(u"/usr/share/unicode/emoji/emoji-variation-sequences.txt"_s);
        if (!list.open(QIODevice::ReadOnly))
            QSKIP("Unicode's list of variation sequences is not installed (Debian: unicode-data)");
        QSet<char32_t> bases;
        while (!list.atEnd()) {
            // A data line starts with the base in hex and then a space, so the part before the
            // first space is the base. A base listed for both selectors lands in the set once.
            const QByteArray line = list.readLine().trimmed();
            if (!line.isEmpty() && !line.startsWith('#'))
                bases.insert(line.left(line.indexOf(' ')).toUInt(nullptr, 16));
        }
        // Guards the parsing: with an empty or differently laid out file, the comparison below
        // would be made against a list that says nothing.
        QVERIFY(bases.size() > 300);
        QStringList wrong;
        // The range starts after the control characters. Surrogates are left out because they are
        // not characters by themselves.
        for (char32_t c = 0x20; c < 0x1FB00; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            const QString base = QString::fromUcs4(&c, 1);
            // Digits, "#" and "*" are in the list, but their selector stays only before U+20E3.
            // They get that character after the selector, and the others get a plain "x".
            const bool keycap = (c >= '0' && c <= '9') || c == '#' || c == '*';
            for (const char16_t selector : {u'\uFE0F', u'\uFE0E'}) {
                const QString name = base + QChar(selector) + (keycap ? u"\u20E3"_s : u"x"_s);
                // A backslash is shown doubled whatever follows it, so "as written" means one more
                // backslash for it.
                const bool shownAsWritten = DisplayText::fromName(name) == (c == '\\' ? u"\\"_s + name : name);
                // Catches both directions: a selector kept though its base is not listed, and one
                // spelled out though it is. A base wrong for both selectors is reported twice.
                if (shownAsWritten != bases.contains(c))
                    wrong << u"U+%1"_s.arg(uint(c), 4, 16, QLatin1Char('0'));
            }
        }
        // Failures are gathered first, so that one run names all the code points concerned.
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u' ')));
    }

    // Drawn, a run of escapes in a text with right-to-left letters is one left-to-right isolate,
    // so that it reads in its own order; a real backslash pair counts, a lone one does not.
    void drawnEscapesReadLeftToRight_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("drawn");
        QTest::newRow("nothing spelled out") << u"می‌خواهم.mov"_s << u"می‌خواهم.mov"_s;
        // U+2066 opens the left-to-right isolate and U+2069 closes it. The full stop after the
        // escape stays outside.
        QTest::newRow("inside a Persian word") << u"می\\u{200C}.mov"_s << u"می\u2066\\u{200C}\u2069.mov"_s;
        // The two escapes touch, so they share one isolate. The "b" is ordinary text and ends the
        // run.
        QTest::newRow("a run of bytes") << u"م\\xE4\\xB8b"_s << u"م\u2066\\xE4\\xB8\u2069b"_s;
        QTest::newRow("a backslash and a byte") << u"م\\\\\\xFF"_s << u"م\u2066\\\\\\xFF\u2069"_s;
        QTest::newRow("two escapes apart") << u"\\u{202E}م\\u{200F}"_s << u"\u2066\\u{202E}\u2069م\u2066\\u{200F}\u2069"_s;
        QTest::newRow("no escape's text") << u"م C:\\x \\u{12} \\q"_s << u"م C:\\x \\u{12} \\q"_s;
        // Without a right-to-left letter nothing can be reordered, so the text is drawn without
        // added marks.
        QTest::newRow("no right-to-left letter") << u"invoice_\\u{202E}4pm.exe"_s << u"invoice_\\u{202E}4pm.exe"_s;
        QTest::newRow("a Hebrew letter") << u"א\\u{200F}"_s << u"א\u2066\\u{200F}\u2069"_s;
        // A path in a sentence: its folder names never read as one across a slash.
        QTest::newRow("a path in a sentence") << u"Cannot read ~/פרויקט שלי/אתר"_s
                                              << u"Cannot read ~\u200E/\u200Eפרויקט שלי\u200E/\u200Eאתר"_s;
        QTest::newRow("slashes without right-to-left letters") << u"~/Documents/site"_s << u"~/Documents/site"_s;
        // An emoji's own selector is left to its characters; one spelled out stays.
        QTest::newRow("emoji selectors") << u"❤\uFE0F 1\uFE0F\u20E3 p\\u{FE0F}"_s << u"❤ 1\u20E3 p\\u{FE0F}"_s;
    }
    void drawnEscapesReadLeftToRight()
    {
        QFETCH(QString, shown);
        QFETCH(QString, drawn);
        QCOMPARE(DisplayText::forDrawing(shown), drawn);
    }

    // A path with right-to-left folder names reads from the root to the leaf, left to right:
    // each name set apart in its own direction, the escapes in it still left to right.
    void drawnPathsKeepTheirFolderOrder_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("drawn");
        QTest::newRow("left to right only") << u"~/Documents/site/node_modules"_s << u"~/Documents/site/node_modules"_s;
        // One right-to-left letter anywhere changes the whole path: U+200E at the front sets the
        // overall direction, and each name, even a Latin one, goes between U+2068 and U+2069. The
        // slashes stay outside, which keeps the names in order.
        QTest::newRow("Hebrew folders") << u"~/Documents/פרויקט שלי/אתר/node_modules"_s
                                        << u"\u200E\u2068~\u2069/\u2068Documents\u2069/\u2068פרויקט שלי\u2069/\u2068אתר\u2069/"
                                           u"\u2068node_modules\u2069"_s;
        // The empty names before the first slash and between the doubled ones get no isolate.
        QTest::newRow("from the root, doubled slash") << u"/مجلد//a"_s << u"\u200E/\u2068مجلد\u2069//\u2068a\u2069"_s;
        // The escape's isolate lies inside that of the folder name, so two U+2069 follow each
        // other: the first closes the escape, the second the name.
        QTest::newRow("an escape in a folder name") << u"/מ\\u{200F}/x"_s
                                                    << u"\u200E/\u2068מ\u2066\\u{200F}\u2069\u2069/\u2068x\u2069"_s;
    }
    void drawnPathsKeepTheirFolderOrder()
    {
        QFETCH(QString, shown);
        QFETCH(QString, drawn);
        QCOMPARE(DisplayText::pathForDrawing(shown), drawn);
    }

    // A name read from a manifest is passed over where a control or format character in it
    // would be spelled out; joiners that are part of the drawing are not.
    void controlAndFormatCharactersSpelledOut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("spelledOut");
        QTest::newRow("plain") << u"shop"_s << false;
        QTest::newRow("an emoji family") << u"👨\u200D👩\u200D👧-site"_s << false;
        QTest::newRow("a flag with its tags") << u"🏴\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"_s << false;
        QTest::newRow("Bengali ra with ya-phala") << u"র\u200D্যাব"_s << false;
        QTest::newRow("Malayalam chillu") << u"അവന്\u200D"_s << false;
        QTest::newRow("Persian with its non-joiner") << u"می\u200Cخواهم"_s << false;
        QTest::newRow("right-to-left override") << u"site\u202Egnp.exe"_s << true;
        QTest::newRow("zero-width space") << u"sh\u200Bop"_s << true;
        QTest::newRow("a joiner between Latin letters") << u"p\u200Dq"_s << true;
        QTest::newRow("a tab") << u"a\tb"_s << true;
        // Spelled out, but neither a control nor a format character: shown as its escape.
        QTest::newRow("a trailing no-break space") << u"shop\u00A0"_s << false;
        // All these marks are spelled out, but they are combining marks, so the answer is still
        // false.
        QTest::newRow("thirty-one marks") << (u"a"_s + QString(31, QChar(0x0301))) << false;
    }
    void controlAndFormatCharactersSpelledOut()
    {
        QFETCH(QString, name);
        QFETCH(bool, spelledOut);
        QCOMPARE(DisplayText::spellsOutControlOrFormat(name), spelledOut);
    }

    // Texts no display form looks like have no bytes.
    void malformedDisplayFormsHaveNoBytes_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::newRow("a lone backslash") << u"a\\"_s;
        QTest::newRow("an unknown escape") << u"a\\qb"_s;
        QTest::newRow("a short byte") << u"a\\x4"_s;
        // Bytes are written in upper-case hex. Reading lower case as well would give one name two
        // display forms.
        QTest::newRow("lower-case hex") << u"a\\xff"_s;
        QTest::newRow("three digits") << u"\\u{12F}"_s;
        QTest::newRow("no closing brace") << u"\\u{200D"_s;
        QTest::newRow("past the last code point") << u"\\u{110000}"_s;
        // Making a text visible can produce this escape from half a pair, but no UTF-8 bytes stand
        // for it, so there is nothing to read it back to.
        QTest::newRow("a surrogate") << u"\\u{D800}"_s;
        QTest::newRow("a lone surrogate itself") << (u"a"_s + QChar(0xD800));
    }
    void malformedDisplayFormsHaveNoBytes()
    {
        QFETCH(QString, shown);
        QCOMPARE(DisplayText::toBytes(shown), std::nullopt);
    }
};

// The guiless main creates no GUI application, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDisplayText)

#include "tst_DisplayText.moc"
