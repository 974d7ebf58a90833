/*
 * Checks how mount table text becomes volume records, what name a volume gets and which mount a
 * path belongs to. Most tests put chosen entries into a subclass that hands them to the base class
 * as its mount table, so the lookups do not depend on the machine's own mounts. Where the volume
 * of a real folder is asked for, the entries carry device numbers taken from stat. The last test
 * reads the live table and needs a real bind mount.
 */
#include "Platform/ApplicationSystemFolders.h"
#include "Platform/MountedVolumes.h"
#include "support/BindMounts.h"
#include "support/FixtureDir.h"

#include <QTest>

#include <algorithm>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Supplies the table through its override, so the inherited lookups work on whatever a test put
// in. A test may drop an entry and ask again, so each answer has to come from the entries as they
// are now.
class ListedVolumes final : public MountedVolumes
{
public:
    std::vector<MountedVolume> volumes;
    std::optional<std::vector<MountedVolume>> mountedVolumes() const override { return volumes; }
};

} // namespace

class TestMountedVolumes : public QObject
{
    Q_OBJECT

private slots:
    void parsesRootAndOptions();
    void identityFromTheMountTable_data();
    void identityFromTheMountTable();
    void volumeOfAPath();
    void unansweringMountOfAPath_data();
    void unansweringMountOfAPath();
    void userVolumes();
    void volumesThatCannotBeToldApart();
    void tableFollowsChanges();
};

void TestMountedVolumes::parsesRootAndOptions()
{
    // The first line has an optional field, shared:2, before the lone dash and the second has
    // none, so the fields after the dash can only be found by looking for it, not by counting from
    // the left.
    const std::vector<MountedVolume> all = MountedVolumes::parseMountInfo(
        "30 1 0:40 /@home /home rw,relatime shared:2 - btrfs /dev/sda3 rw,subvolid=257,subvol=/@home\n"
        "31 1 0:55 / /home/u/remote rw,nosuid - fuse.sshfs u@host:/data rw,user_id=1000,group_id=1000\n");
    QCOMPARE(all.size(), std::size_t(2));
    QCOMPARE(all[0].root, std::string("/@home"));
    QCOMPARE(all[0].superOptions, std::string("rw,subvolid=257,subvol=/@home"));
    QCOMPARE(all[1].source, std::string("u@host:/data"));
}

// Where no UUID can be read (no such device here, no udev links, no table entry), the mount
// table names the volume in a way that does not change while it stays mounted or comes back.
void TestMountedVolumes::identityFromTheMountTable_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("identity");
    // The name joins type, source, root, mount point and the options after the source with colons.
    // Here nfs4, server:/export, /, /mnt/share and rw give the expected text.
    QTest::newRow("network share") << u"40 1 0:60 / /mnt/share rw - nfs4 server:/export rw"_s
                                   << u"mount:nfs4:server:/export:/:/mnt/share:rw"_s;
    QTest::newRow("FUSE") << u"41 1 0:61 / /home/u/remote rw - fuse.sshfs u@host:/data rw,user_id=1000"_s
                          << u"mount:fuse.sshfs:u@host:/data:/:/home/u/remote:rw,user_id=1000"_s;
    QTest::newRow("overlay, by its mount point and layers")
        << u"43 1 0:63 / / rw - overlay overlay rw,lowerdir=/l/a,upperdir=/u/a,workdir=/w/a"_s
        << u"mount:overlay:overlay:/:/:rw,lowerdir=/l/a,upperdir=/u/a,workdir=/w/a"_s;
    // For this source under /dev the name stops at the mount point: rw,subvolid=300 is left out,
    // unlike the options in the rows above.
    QTest::newRow("a device's subvolume, by its mount point too")
        << u"42 1 0:62 /@data /media/u/Data rw - btrfs /dev/purlex-no-such-disk rw,subvolid=300"_s
        << u"mount:btrfs:/dev/purlex-no-such-disk:/@data:/media/u/Data"_s;
}

void TestMountedVolumes::identityFromTheMountTable()
{
    QFETCH(QString, line);
    QFETCH(QString, identity);
    const std::vector<MountedVolume> volumes = MountedVolumes::parseMountInfo(line.toUtf8());
    QCOMPARE(volumes.size(), std::size_t(1));
    QCOMPARE(MountedVolumes::volumeIdentity(volumes.front()), identity);
}

void TestMountedVolumes::volumeOfAPath()
{
    FixtureDir dir;
    const std::string outer = dir.makeDir("outer");
    const std::string inner = dir.makeDir("outer/inner/Applications");
    struct stat item;
    QCOMPARE(::stat(outer.c_str(), &item), 0);
    ListedVolumes listed;
    // The closest mount point holding the path wins; a listed device must be the path's own.
    listed.volumes = {{outer, "outer-source", "testfs", major(item.st_dev), minor(item.st_dev), "/", ""},
                      {dir / "outer/inner", "inner-source", "testfs", 0, 0, "/", ""},
                      {dir / "outer/inner/Applications", "elsewhere", "testfs", major(item.st_dev) + 1, 7, "/", ""}};
    // A.app was never created, so the lookup has to cope with a path that does not exist.
    // Applications is the deepest match, but its major number is one too high, so it is passed
    // over. The next one up, outer/inner, lists 0:0 and is accepted without a device match.
    QCOMPARE(listed.volumeUUID(inner + "/A.app"), std::optional(QString::fromStdString("mount:testfs:inner-source:/:" + dir / "outer/inner" + ":")));
    QCOMPARE(listed.volumeUUID(outer), std::optional(QString::fromStdString("mount:testfs:outer-source:/:" + outer + ":")));
    QVERIFY(!listed.volumeUUID(dir / "other"));
    // The same volume gives the same identity through its mount point, as the history needs.
    QCOMPARE(listed.volumeUUID(dir / "outer/inner"), listed.volumeUUID(inner));
}

// The mount a path reaches is the last listed at the deepest mount point holding it; the
// snapshot's index answers as the table does, for a path on the table's mounts and beside them.
void TestMountedVolumes::unansweringMountOfAPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mountPoint"); // empty: none that may not answer
    QTest::newRow("the share") << u"/srv/share"_s << u"/srv/share"_s;
    QTest::newRow("below the share") << u"/srv/share/a/b"_s << u"/srv/share"_s;
    QTest::newRow("a local disk inside it") << u"/srv/share/local/x"_s << QString();
    QTest::newRow("a share inside that disk") << u"/srv/share/local/deep/x"_s << u"/srv/share/local/deep"_s;
    // /srv/share is a prefix of this text but not a folder above it. Matching has to respect the
    // slash, which leaves only the root, a local ext4 disk, and so no answer.
    QTest::newRow("a name that only begins alike") << u"/srv/shared/x"_s << QString();
    // A space sorts before a slash, so /mnt/a b falls between /mnt/a and anything below /mnt/a in
    // a sorted list. An index that looks only at the neighbouring entry could pick the wrong
    // mount.
    QTest::newRow("a name with a space after it") << u"/mnt/a b/x"_s << QString();
    QTest::newRow("mounted over by a local disk") << u"/mnt/over/x"_s << QString();
    QTest::newRow("a local disk mounted over by a share") << u"/mnt/under"_s << u"/mnt/under"_s;
    // Compared as plain text this would land on the local disk. With the dots resolved it is
    // /srv/share/b, which is on the share.
    QTest::newRow("written with dots") << u"/srv/share/local/../b"_s << u"/srv/share"_s;
    QTest::newRow("the root") << u"/"_s << QString();
    QTest::newRow("not absolute") << u"srv/share"_s << QString();
}

void TestMountedVolumes::unansweringMountOfAPath()
{
    QFETCH(QString, path);
    QFETCH(QString, mountPoint);
    ListedVolumes listed;
    // The rows expect nfs4, fuse.sshfs and 9p to be mounts that may not answer and ext4 to be one
    // that does. /mnt/over and /mnt/under are listed twice, so the order matters: swapping a pair
    // would change which of the two counts.
    listed.volumes = {{"/", "/dev/sda1", "ext4", 8, 1, "/", ""},
                      {"/srv/share", "server:/", "nfs4", 0, 60, "/", ""},
                      {"/srv/share/local", "/dev/sdb1", "ext4", 8, 17, "/", ""},
                      {"/srv/share/local/deep", "host:/", "fuse.sshfs", 0, 61, "/", ""},
                      {"/mnt/a", "host:/a", "fuse.sshfs", 0, 62, "/", ""},
                      {"/mnt/a b", "/dev/sdc1", "ext4", 8, 33, "/", ""},
                      {"/mnt/over", "host:/o", "cifs", 0, 63, "/", ""},
                      {"/mnt/over", "/dev/sdd1", "ext4", 8, 49, "/", ""},
                      {"/mnt/under", "/dev/sde1", "ext4", 8, 65, "/", ""},
                      {"/mnt/under", "host:/u", "9p", 0, 64, "/", ""}};
    const std::optional<std::string> expected = mountPoint.isEmpty() ? std::nullopt : std::optional(mountPoint.toStdString());
    QCOMPARE(listed.unansweringMountPointOf(path.toStdString()), expected);
    QCOMPARE(listed.snapshot()->unansweringMountPointOf(path.toStdString()), expected);
}

void TestMountedVolumes::userVolumes()
{
    ListedVolumes listed;
    // The stick, the disk and /mnt are expected although their entries name no user; the mount
    // under /home is expected with user_id=1000. The root, /boot/efi and the mount of user 1001
    // are left out.
    listed.volumes = {{"/", "/dev/sda1", "ext4", 8, 1, "/", ""},
                      {"/media/u/Stick", "/dev/sdb1", "vfat", 8, 17, "/", ""},
                      {"/run/media/u/Disk", "/dev/sdc1", "exfat", 8, 33, "/", ""},
                      {"/mnt", "/dev/sdd1", "ext4", 8, 49, "/", ""},
                      {"/boot/efi", "/dev/sda2", "vfat", 8, 2, "/", "rw,umask=0077"},
                      {"/home/u/remote", "u@host:/", "fuse.sshfs", 0, 50, "/", "rw,user_id=1000,group_id=1000"},
                      {"/srv/other", "x@host:/", "fuse.sshfs", 0, 51, "/", "rw,user_id=1001"}};
    QCOMPARE(ApplicationSystemFolders::userVolumeMountPoints(listed, 1000),
             (std::vector<std::string>{"/media/u/Stick", "/run/media/u/Disk", "/mnt", "/home/u/remote"}));
}

// Two overlays are two volumes: one gone while the other stays leaves the first's name absent.
// Two file systems that share one name cannot be told apart: neither counts as mounted, and a
// path on either has no volume name (its data is then kept).
void TestMountedVolumes::volumesThatCannotBeToldApart()
{
    FixtureDir dir;
    const std::string place = dir.makeDir("place");
    struct stat item;
    QCOMPARE(::stat(place.c_str(), &item), 0);
    ListedVolumes listed;
    listed.volumes = MountedVolumes::parseMountInfo(
        "50 1 0:70 / /containers/a rw - overlay overlay rw,lowerdir=/l,upperdir=/u/a,workdir=/w/a\n"
        "51 1 0:71 / /containers/b rw - overlay overlay rw,lowerdir=/l,upperdir=/u/b,workdir=/w/b\n");
    const std::optional<std::set<QString>> two = listed.mountedIdentities();
    QVERIFY(two);
    QCOMPARE(two->size(), std::size_t(2));
    const QString second = MountedVolumes::volumeIdentity(listed.volumes.back());
    listed.volumes.pop_back();
    const std::optional<std::set<QString>> one = listed.mountedIdentities();
    QVERIFY(one);
    QCOMPARE(one->size(), std::size_t(1));
    QVERIFY(!one->count(second));

    // The first twin carries the folder's real device and the second, added below, carries 0:99.
    // Type, source, root, mount point and options agree, so both get the same name.
    const QByteArray twin = "60 1 " + QByteArray::number(major(item.st_dev)) + ":" + QByteArray::number(minor(item.st_dev)) + " / "
        + QByteArray::fromStdString(place) + " rw - testfs same rw\n";
    listed.volumes = MountedVolumes::parseMountInfo(twin + "61 1 0:99 / " + QByteArray::fromStdString(place) + " rw - testfs same rw\n");
    // An empty set, not an absent one: the table was read, but a name shared by two entries is
    // struck out rather than kept once.
    QCOMPARE(listed.mountedIdentities(), std::optional(std::set<QString>{}));
    QVERIFY(!listed.volumeUUID(place));
    listed.volumes.pop_back();
    QCOMPARE(listed.volumeUUID(place), std::optional(QString::fromStdString("mount:testfs:same:/:" + place + ":rw")));
}

// The table kept between changes is read again once a mount comes or goes.
void TestMountedVolumes::tableFollowsChanges()
{
    FixtureDir dir;
    const std::string source = dir.makeDir("source");
    const std::string target = dir.makeDir("target");
    // Fetches the table anew on each call and counts a null table as not listed. Mount points are
    // compared as text, so target has to be spelled as the table spells it.
    const auto listed = [&] {
        const std::shared_ptr<const std::vector<MountedVolume>> table = MountedVolumes::currentMountTable();
        return table && std::any_of(table->begin(), table->end(), [&](const MountedVolume &mount) { return mount.mountPoint == target; });
    };
    QVERIFY(!listed());
    // Compares the shared pointers, not the lists: with no mount change between the calls, both
    // have to return the same object.
    QCOMPARE(MountedVolumes::currentMountTable(), MountedVolumes::currentMountTable());
    {
        // The block sets how long the bind mount lives: the check after it expects the target gone
        // once this object is destroyed.
        BindMounts mounts(dir.path());
        BIND_OR_SKIP(mounts, source, target);
        QVERIFY(listed());
        const auto table = MountedVolumes::mountTable();
        const auto current = MountedVolumes::currentMountTable();
        QVERIFY(table && current);
        QCOMPARE(table->size(), current->size());
    }
    QVERIFY(!listed());
}

QTEST_GUILESS_MAIN(TestMountedVolumes)
#include "tst_MountedVolumes.moc"
