#include "Models/DisplayText.h"
#include "Models/FileURL.h"

#include <QHash>
#include <QTest>

#include <string>

using namespace Qt::StringLiterals;

// File names shown from their bytes: what is not UTF-8 is spelled out, so that two names never
// read alike, while the path that moves keeps its bytes.
class TestDisplayText : public QObject
{
    Q_OBJECT

private:
    static void addNames()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QByteArray("report.pdf") << u"report.pdf"_s;
        QTest::newRow("UTF-8 kept") << QByteArray("Caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x93\x81.txt") << u"Café 中 📁.txt"_s;
        QTest::newRow("a byte that is not UTF-8") << QByteArray("twin\xff.iso") << u"twin\\xFF.iso"_s;
        QTest::newRow("its twin") << QByteArray("twin\xfe.iso") << u"twin\\xFE.iso"_s;
        QTest::newRow("Latin-1") << QByteArray("Caf\xe9.txt") << u"Caf\\xE9.txt"_s;
        QTest::newRow("a sequence cut short") << QByteArray("a\xe4\xb8") << u"a\\xE4\\xB8"_s;
        QTest::newRow("a lead byte before ASCII") << QByteArray("\xc3(x") << u"\\xC3(x"_s;
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf" "b") << u"a\\xC0\\xAFb"_s;
        QTest::newRow("an encoded surrogate") << QByteArray("clip\xed\xa0\x80.mp4") << u"clip\\xED\\xA0\\x80.mp4"_s;
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << u"\\xF4\\x90\\x80\\x80"_s;
        // A real backslash is doubled: the escape's look can then only come from a byte.
        QTest::newRow("the escape's text as a name") << QByteArray("twin\\xFF.iso") << u"twin\\\\xFF.iso"_s;
        QTest::newRow("a backslash before a byte") << QByteArray("twin\\\xff.iso") << u"twin\\\\\\xFF.iso"_s;
        QTest::newRow("a Windows path as a name") << QByteArray("C:\\Users\\a") << u"C:\\\\Users\\\\a"_s;
        QTest::newRow("two backslashes") << QByteArray("a\\\\b") << u"a\\\\\\\\b"_s;
        // What draws nothing, or reorders the text, is spelled out as its code point.
        QTest::newRow("zero-width joiner") << QByteArray("p\xe2\x80\x8dq") << u"p\\u{200D}q"_s;
        QTest::newRow("zero-width space") << QByteArray("twin\xe2\x80\x8b.iso") << u"twin\\u{200B}.iso"_s;
        QTest::newRow("right-to-left override") << QByteArray("invoice_\xe2\x80\xae" "4pm.exe") << u"invoice_\\u{202E}4pm.exe"_s;
        QTest::newRow("isolate and mark") << QByteArray("a\xe2\x81\xa7" "b\xe2\x80\x8f") << u"a\\u{2067}b\\u{200F}"_s;
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbfnotes") << u"\\u{FEFF}notes"_s;
        QTest::newRow("newline and tab") << QByteArray("a\nb\tc") << u"a\\u{000A}b\\u{0009}c"_s;
        QTest::newRow("escape and delete") << QByteArray("\x1b[31m\x7f") << u"\\u{001B}[31m\\u{007F}"_s;
        QTest::newRow("C1 control") << QByteArray("next\xc2\x85line") << u"next\\u{0085}line"_s;
        QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8" "b") << u"a\\u{2028}b"_s;
        QTest::newRow("no-break space") << QByteArray("a\xc2\xa0" "b") << u"a\\u{00A0}b"_s;
        QTest::newRow("a plain space stays") << QByteArray("a b") << u"a b"_s;
        QTest::newRow("variation selector") << QByteArray("p\xef\xb8\x8fq") << u"p\\u{FE0F}q"_s;
        QTest::newRow("Hangul filler") << QByteArray("p\xe3\x85\xa4q") << u"p\\u{3164}q"_s;
        QTest::newRow("tag character") << QByteArray("p\xf3\xa0\x80\x81") << u"p\\u{E0001}"_s;
        QTest::newRow("private use") << QByteArray("p\xee\x80\x80") << u"p\\u{E000}"_s;
        QTest::newRow("noncharacter") << QByteArray("p\xef\xbf\xbf") << u"p\\u{FFFF}"_s;
        QTest::newRow("highest code point") << QByteArray("\xf4\x8f\xbf\xbf") << u"\\u{10FFFF}"_s;
        QTest::newRow("the escape's text as a name, again") << QByteArray("p\\u{200D}q") << u"p\\\\u{200D}q"_s;
    }

private slots:
    void namesFromBytes_data() { addNames(); }
    void namesFromBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        const std::string name = bytes.toStdString();
        QCOMPARE(DisplayText::fromBytes(name), shown);
        const FileURL url = FileURL::fromPath("/home/u/Downloads/" + name);
        QCOMPARE(url.displayPath(), u"/home/u/Downloads/"_s + shown);
        // Display only: the path keeps its bytes.
        QCOMPARE(url.path(), "/home/u/Downloads/" + name);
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
        const std::vector<QByteArray> pieces = {
            "twin\xff.iso", "twin\xfe.iso", "twin\\xFF.iso", "twin\\xff.iso", "twin\\\xff.iso", "twin\\\\xFF.iso",
            "twin\xef\xbf\xbd.iso", "Caf\xe9", "Caf\xc3\xa9", "\\", "\\\\", "\xff", "\xff\xff", "x5C", "xFF", "\xc3", "\xa9", "",
            "\xe2\x80\x8d", "\\u{200D}", "u{200D}", "\xef\xbb\xbf", "\xc2\xa0", " ", "\n", "\\u{000A}"};
        QHash<QString, QByteArray> seen;
        for (const QByteArray &first : pieces) {
            for (const QByteArray &second : pieces) {
                const QByteArray name = first + second;
                const QString shown = DisplayText::fromBytes(name.toStdString());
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
        QTest::newRow("newline") << u"a\nb"_s << u"a\\u{000A}b"_s;
        QTest::newRow("lone surrogate") << (u"app"_s + QChar(0xD800) + u"x"_s) << u"app\\u{D800}x"_s;
        QTest::newRow("lone low surrogate at the end") << (u"app"_s + QChar(0xDC00)) << u"app\\u{DC00}"_s;
        QTest::newRow("supplementary format character") << (u"p"_s + QChar(0xDB40) + QChar(0xDC01)) << u"p\\u{E0001}"_s;
    }
    void visibleTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(DisplayText::visible(text), shown);
        QCOMPARE(DisplayText::visible(shown), shown);
    }

    // Texts no display form looks like have no bytes.
    void malformedDisplayFormsHaveNoBytes_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::newRow("a lone backslash") << u"a\\"_s;
        QTest::newRow("an unknown escape") << u"a\\qb"_s;
        QTest::newRow("a short byte") << u"a\\x4"_s;
        QTest::newRow("lower-case hex") << u"a\\xff"_s;
        QTest::newRow("three digits") << u"\\u{12F}"_s;
        QTest::newRow("no closing brace") << u"\\u{200D"_s;
        QTest::newRow("past the last code point") << u"\\u{110000}"_s;
        QTest::newRow("a surrogate") << u"\\u{D800}"_s;
        QTest::newRow("a lone surrogate itself") << (u"a"_s + QChar(0xD800));
    }
    void malformedDisplayFormsHaveNoBytes()
    {
        QFETCH(QString, shown);
        QCOMPARE(DisplayText::toBytes(shown), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestDisplayText)

#include "tst_DisplayText.moc"
