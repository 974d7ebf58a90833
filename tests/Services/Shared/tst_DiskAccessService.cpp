/*
 * Checks how the service turns a probe file into a full or limited access status, and a volume's
 * capacities into one number of free bytes. The status tests work on real files: a row names a
 * path, the fixture builds what it points to, and the service tries to read it. The capacity tests
 * mostly replace the volume query with a lambda, so exact figures and failures can be fed in; the
 * last one leaves the real query in place. The services are built after their fixture files, on
 * paths inside a folder that lives as long as the test function.
 */
#include "Services/Shared/DiskAccessService.h"
#include "support/FixtureDir.h"

#include <QTest>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using Capacities = std::optional<SystemProbes::VolumeCapacities>;
Q_DECLARE_METATYPE(Capacities)
Q_DECLARE_METATYPE(std::optional<int64_t>)

class TestDiskAccessService : public QObject
{
    Q_OBJECT

private slots:
    void accessStatus_data();
    void accessStatus();
    void unreadableProbeIsLimited();
    void availableBytesPrefersPlainCapacity_data();
    void availableBytesPrefersPlainCapacity();
    void availableBytesReadsTheStartupVolume();
};

void TestDiskAccessService::accessStatus_data()
{
    QTest::addColumn<QString>("probe"); // "<fx>" stands for the fixture folder
    QTest::addColumn<DiskAccessStatus>("expected");
    QTest::newRow("readable file") << "<fx>/TCC.db" << DiskAccessStatus::full;
    QTest::newRow("empty file") << "<fx>/empty.db" << DiskAccessStatus::full;
    QTest::newRow("link to readable file") << "<fx>/link.db" << DiskAccessStatus::full;
    QTest::newRow("missing file") << "<fx>/missing.db" << DiskAccessStatus::limited;
    QTest::newRow("dangling link") << "<fx>/dangling.db" << DiskAccessStatus::limited;
    QTest::newRow("folder") << "<fx>/folder" << DiskAccessStatus::limited;
    // Present, but reading it fails even for root.
    QTest::newRow("read fails") << "/proc/self/mem" << DiskAccessStatus::limited;
    QTest::newRow("Linux default probe") << QString::fromStdString(DiskAccessService::alwaysReadableProbeURL().path())
                                         << DiskAccessStatus::full;
}

void TestDiskAccessService::accessStatus()
{
    QFETCH(QString, probe);
    QFETCH(DiskAccessStatus, expected);
    FixtureDir fx;
    fx.writeSizedFile("TCC.db", 200 * 1024); // more than one read
    fx.writeFile("empty.db", "");
    fx.makeSymlink("link.db", fx / "TCC.db");
    fx.makeSymlink("dangling.db", fx / "nowhere.db");
    fx.makeDir("folder");
    // The rows are built before any fixture exists, so the folder's real path is filled in here. A
    // row without the placeholder, such as /proc/self/mem, passes through unchanged.
    const std::string path = QString(probe).replace("<fx>", QString::fromStdString(fx.path())).toStdString();

    DiskAccessService service(FileURL::fromPath("/"), FileURL::fromPath(path));
    QCOMPARE(service.accessStatus(), expected);
}

void TestDiskAccessService::unreadableProbeIsLimited()
{
    if (::geteuid() == 0)
        QSKIP("root reads files whatever their mode");
    FixtureDir fx;
    const std::string probe = fx.writeFile("TCC.db", "secret");
    // With mode 0 even the owner cannot open the file, so it exists but is unreadable, unlike the
    // missing file in the table above.
    QVERIFY(::chmod(probe.c_str(), 0) == 0);

    DiskAccessService service(FileURL::fromPath("/"), FileURL::fromPath(probe));
    QCOMPARE(service.accessStatus(), DiskAccessStatus::limited);
}

void TestDiskAccessService::availableBytesPrefersPlainCapacity_data()
{
    QTest::addColumn<Capacities>("capacities");
    QTest::addColumn<std::optional<int64_t>>("expected");
    using C = SystemProbes::VolumeCapacities;
    QTest::newRow("both") << Capacities(C{500, 900}) << std::optional<int64_t>(500);
    QTest::newRow("plain only") << Capacities(C{500, std::nullopt}) << std::optional<int64_t>(500);
    QTest::newRow("important usage only") << Capacities(C{std::nullopt, 900}) << std::optional<int64_t>(900);
    // Zero is a known capacity, not an absent one: a full volume must report 0 and not fall back
    // to 900.
    QTest::newRow("plain zero still wins") << Capacities(C{0, 900}) << std::optional<int64_t>(0);
    // Here the query answers but both fields are empty; in the next row there is no answer at all.
    // Both must end as no value, not as 0.
    QTest::newRow("neither") << Capacities(C{}) << std::optional<int64_t>();
    QTest::newRow("query fails") << Capacities() << std::optional<int64_t>();
}

void TestDiskAccessService::availableBytesPrefersPlainCapacity()
{
    QFETCH(Capacities, capacities);
    QFETCH(std::optional<int64_t>, expected);
    std::string askedFor;
    DiskAccessService service(FileURL::fromPath("/home/user/./"), FileURL::fromPath("/dev/null"),
                              [&](const std::string &path) {
                                  askedFor = path;
                                  return capacities;
                              });
    QCOMPARE(service.availableBytes(), expected);
    // The "/./" ending is gone from the path the query receives. As askedFor starts empty, this
    // also shows that the query was really called.
    QCOMPARE(askedFor, std::string("/home/user"));
}

void TestDiskAccessService::availableBytesReadsTheStartupVolume()
{
    FixtureDir fx;
    DiskAccessService present(FileURL::fromPath(fx.path()), FileURL::fromPath("/dev/null"));
    const auto bytes = present.availableBytes();
    QVERIFY(bytes.has_value());
    QVERIFY(*bytes >= 0);

    // A root that does not exist gives no value, so a caller can tell it from a volume with no
    // space left.
    DiskAccessService missing(FileURL::fromPath(fx / "no-such-volume"), FileURL::fromPath("/dev/null"));
    QCOMPARE(missing.availableBytes(), std::optional<int64_t>());
}

QTEST_GUILESS_MAIN(TestDiskAccessService)
#include "tst_DiskAccessService.moc"
