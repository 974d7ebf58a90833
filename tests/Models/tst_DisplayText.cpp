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
    }

    // No two different names read alike, nor two names each made of two pieces (a backslash
    // at the end of one piece, an escape's text at the start of the next).
    void differentNamesNeverReadAlike()
    {
        const std::vector<QByteArray> pieces = {
            "twin\xff.iso", "twin\xfe.iso", "twin\\xFF.iso", "twin\\xff.iso", "twin\\\xff.iso", "twin\\\\xFF.iso",
            "twin\xef\xbf\xbd.iso", "Caf\xe9", "Caf\xc3\xa9", "\\", "\\\\", "\xff", "\xff\xff", "x5C", "xFF", "\xc3", "\xa9", ""};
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
};

QTEST_GUILESS_MAIN(TestDisplayText)

#include "tst_DisplayText.moc"
