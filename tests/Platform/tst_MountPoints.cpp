// Which mount a path reaches is learnt from the table, one component at a time, before any
// call on that component: the table here lists mounts that are not really there, so a call on
// one (an lstat of a missing folder) would show as a wrong answer.
#include "Models/FileURL.h"
#include "Platform/MountPoints.h"
#include "support/FixtureDir.h"

#include <QTest>

#include <unistd.h>

class TestMountPoints : public QObject
{
    Q_OBJECT

private slots:
    void unansweringMountOfFollowsThePath_data()
    {
        QTest::addColumn<QString>("path");    // under the fixture
        QTest::addColumn<QString>("trusted"); // under the fixture; empty: none
        QTest::addColumn<QString>("expected"); // under the fixture; empty: none

        QTest::newRow("the mount itself") << u"share"_qs << u""_qs << u"share"_qs;
        QTest::newRow("a folder on it") << u"share/a/b"_qs << u""_qs << u"share"_qs;
        QTest::newRow("a local mount at the other point") << u"local/a"_qs << u""_qs << u""_qs;
        QTest::newRow("elsewhere") << u"plain/a"_qs << u""_qs << u""_qs;
        QTest::newRow("missing on the way") << u"missing/share"_qs << u""_qs << u""_qs;
        QTest::newRow("through a link to it") << u"to-share/a"_qs << u""_qs << u"share"_qs;
        QTest::newRow("through a relative link into it") << u"plain/into-share"_qs << u""_qs << u"share"_qs;
        QTest::newRow("dot-dot after a link, as the kernel takes it") << u"to-deep/../../../share"_qs << u""_qs << u"share"_qs;
        QTest::newRow("dot-dot that leaves it") << u"plain/../plain/a"_qs << u""_qs << u""_qs;
        QTest::newRow("a link that loops") << u"loop/a"_qs << u""_qs << u""_qs;
        QTest::newRow("the mount that holds the trusted folder") << u"share/a"_qs << u"share/home"_qs << u""_qs;
        QTest::newRow("a mount inside the trusted folder") << u"share"_qs << u"."_qs << u"share"_qs;
    }
    void unansweringMountOfFollowsThePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, trusted);
        QFETCH(QString, expected);
        FixtureDir dir;
        const std::string root = Paths::realPath(dir.makeDir("root")).value();
        const auto at = [&root](const QString &relative) {
            return relative.isEmpty() ? std::string() : Paths::standardize(Paths::join(root, relative.toStdString()));
        };
        dir.makeDir("root/plain/a");
        dir.makeDir("root/deep/one/two");
        dir.makeDir("root/local/a");
        QCOMPARE(::symlink((root + "/share").c_str(), (root + "/to-share").c_str()), 0);
        QCOMPARE(::symlink("../share/inside", (root + "/plain/into-share").c_str()), 0);
        QCOMPARE(::symlink((root + "/deep/one/two").c_str(), (root + "/to-deep").c_str()), 0);
        QCOMPARE(::symlink((root + "/loop").c_str(), (root + "/loop").c_str()), 0);
        // "share" does not exist: any call on it would fail instead of naming it.
        const MountPoints table(std::vector<std::string>{"/", root + "/share", root + "/local"}, {root + "/share"});

        const std::optional<std::string> found = table.unansweringMountOf(root + "/" + path.toStdString(), at(trusted));
        QCOMPARE(found.value_or(std::string()), at(expected));
    }

    // The root file system, every process's own, is named like any other mount where it may
    // not answer; a caller trusts it through the folder it lives in.
    void theRootMount()
    {
        const MountPoints table(std::vector<std::string>{"/"}, {"/"});
        QCOMPARE(table.unansweringMountOf("/any/where", "").value_or(std::string()), std::string("/"));
        QVERIFY(!table.unansweringMountOf("/any/where", "/home/u"));
        QVERIFY(!MountPoints(std::nullopt).unansweringMountOf("/any/where", ""));
    }
};

QTEST_GUILESS_MAIN(TestMountPoints)
#include "tst_MountPoints.moc"
