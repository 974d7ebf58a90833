/*
 * Pins when a path counts as in use by a set of build outputs: when it is an output, lies inside
 * one or contains one. The comparison is by bytes and by whole path components, so nothing is
 * standardized or case-folded on the way. Callers therefore have to pass both sides in the same
 * standardized form.
 */
#include "Models/BuildOutputMatch.h"

#include <QTest>

class TestBuildOutputMatch : public QObject
{
    Q_OBJECT

private slots:
    void isUsing_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArrayList>("outputs");
        QTest::addColumn<bool>("expected");
        const QByteArrayList build{"/a/b/build"};
        QTest::newRow("contains the output") << QByteArray("/a/b") << build << true;
        QTest::newRow("is the output") << QByteArray("/a/b/build") << build << true;
        QTest::newRow("inside the output") << QByteArray("/a/b/build/x") << build << true;
        QTest::newRow("prefix without separator") << QByteArray("/a/b/buil") << build << false;
        QTest::newRow("sibling") << QByteArray("/a/bc") << build << false;
        // Here the output is a plain text prefix of the path. Only the missing separator after
        // /a/b tells the sibling from a child.
        QTest::newRow("sibling of a shorter output") << QByteArray("/a/bc") << QByteArrayList{"/a/b"} << false;
        QTest::newRow("output sibling of the path") << QByteArray("/a/b") << QByteArrayList{"/a/bc/build"} << false;
        QTest::newRow("case differs") << QByteArray("/a/B/build") << build << false;
        QTest::newRow("not standardized") << QByteArray("/a/b/./build") << build << false;
        // The root already ends in the separator, so a check that simply appended another would
        // look for // and miss this.
        QTest::newRow("root output covers everything") << QByteArray("/x/y") << QByteArrayList{"/"} << true;
        QTest::newRow("root path, root output") << QByteArray("/") << QByteArrayList{"/"} << true;
        // The root path is not treated as containing /a/b/build, although /a/b is.
        QTest::newRow("root path, other output") << QByteArray("/") << build << false;
        QTest::newRow("no outputs") << QByteArray("/a/b") << QByteArrayList{} << false;
        QTest::newRow("second output matches") << QByteArray("/p/dist") << QByteArrayList{"/q", "/p/dist/assets"} << true;
    }
    void isUsing()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArrayList, outputs);
        std::set<std::string> set;
        for (const QByteArray &o : outputs)
            set.insert(o.toStdString());
        QTEST(BuildOutputMatch::isUsing(path.toStdString(), set), "expected");
    }
};

QTEST_GUILESS_MAIN(TestBuildOutputMatch)
#include "tst_BuildOutputMatch.moc"
