/*
 * Checks paths as plain strings: bringing them into standard form, telling whether one lies under
 * another, turning them into file URLs and back, and taking them apart. Paths stay raw bytes
 * throughout, since a file name need not be valid UTF-8. The tables feed the slots of the same
 * name, and the tests share no state.
 */
#include "Models/FileURL.h"

#include <QTest>

class TestFileURL : public QObject
{
    Q_OBJECT

private slots:
    void standardize_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain") << QByteArray("/a/b") << QByteArray("/a/b");
        QTest::newRow("trailing slash") << QByteArray("/a/b/") << QByteArray("/a/b");
        QTest::newRow("dot and double slash") << QByteArray("/a/./b//c") << QByteArray("/a/b/c");
        QTest::newRow("dot dot") << QByteArray("/a/b/../c") << QByteArray("/a/c");
        // Going up from the root stays at the root, so surplus ".." parts are dropped instead of
        // failing.
        QTest::newRow("dot dot above root") << QByteArray("/..") << QByteArray("/");
        QTest::newRow("root") << QByteArray("/") << QByteArray("/");
        QTest::newRow("many above root") << QByteArray("/../../x") << QByteArray("/x");
    }
    void standardize()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        // Compared as QByteArray, which Qt Test can print when the values differ.
        QCOMPARE(QByteArray::fromStdString(Paths::standardize(input.toStdString())), expected);
    }

    void underRoot_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("root");
        QTest::addColumn<bool>("equalOrUnder");
        QTest::addColumn<bool>("strictlyUnder");
        QTest::newRow("same") << QByteArray("/a/b") << QByteArray("/a/b") << true << false;
        QTest::newRow("child") << QByteArray("/a/b/c") << QByteArray("/a/b") << true << true;
        // "/a/bc" begins with the characters of "/a/b" but is no child of it. A match has to end
        // at a slash or at the end of the path.
        QTest::newRow("sibling with prefix") << QByteArray("/a/bc") << QByteArray("/a/b") << false << false;
        // The root already ends in a slash. Looking for root plus "/" would search for "//" here
        // and miss "/a".
        QTest::newRow("under root folder") << QByteArray("/a") << QByteArray("/") << true << true;
    }
    void underRoot()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, root);
        QFETCH(bool, equalOrUnder);
        QFETCH(bool, strictlyUnder);
        QCOMPARE(Paths::isEqualOrUnder(path.toStdString(), root.toStdString()), equalOrUnder);
        QCOMPARE(Paths::isStrictlyUnder(path.toStdString(), root.toStdString()), strictlyUnder);
    }

    void absoluteStringRoundTripsRawBytes()
    {
        // A Latin-1 name that is not valid UTF-8, with a space and a percent sign.
        const std::string path = std::string("/home/u/caf\xe9 100%/x");
        const FileURL url = FileURL::fromPath(path);
        // The byte E9 becomes %E9, the space %20 and the percent sign %25. Were the percent sign
        // left alone, "100%/x" would read back as a broken escape.
        QCOMPARE(QByteArray::fromStdString(url.absoluteString()), QByteArray("file:///home/u/caf%E9%20100%25/x"));
        const auto back = FileURL::fromAbsoluteString(url.absoluteQString());
        // The result is empty when the text is refused, so this check must come before it is
        // dereferenced.
        QVERIFY(back);
        QCOMPARE(back->path(), path);
    }

    void rejectsMalformedAbsoluteStrings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("other scheme") << QStringLiteral("http://x/y");
        QTest::newRow("relative") << QStringLiteral("file://relative");
        QTest::newRow("short escape") << QStringLiteral("file:///a%4");
        QTest::newRow("bad escape") << QStringLiteral("file:///a%zz");
        // A path cannot contain a zero byte, since the system's C functions would take it as the
        // end of the name.
        QTest::newRow("nul byte") << QStringLiteral("file:///a%00b");
    }
    void rejectsMalformedAbsoluteStrings()
    {
        QFETCH(QString, text);
        QVERIFY(!FileURL::fromAbsoluteString(text));
    }

    void components()
    {
        const FileURL url = FileURL::fromPath("/a/b/archive.tar.gz");
        QCOMPARE(url.lastPathComponent(), std::string("archive.tar.gz"));
        QCOMPARE(url.pathExtension(), std::string("gz"));
        // Only the last extension goes, so "archive.tar.gz" keeps its ".tar".
        QCOMPARE(url.deletingPathExtension().path(), std::string("/a/b/archive.tar"));
        QCOMPARE(url.deletingLastPathComponent().path(), std::string("/a/b"));
        // A dot at the very start marks a hidden file and begins no extension.
        QCOMPARE(FileURL::fromPath("/a/.hidden").pathExtension(), std::string());
        QCOMPARE(FileURL::fromPath("/a").deletingLastPathComponent().path(), std::string("/"));
        QCOMPARE(url.appending("c").path(), std::string("/a/b/archive.tar.gz/c"));
    }
};

QTEST_GUILESS_MAIN(TestFileURL)
#include "tst_FileURL.moc"
