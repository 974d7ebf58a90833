#include "Platform/HeldDirectory.h"
#include "support/FixtureDir.h"

#include <QTest>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The real file layer; the next `failures` opens fail for want of descriptors.
class ShortOfDescriptors final : public FileManager
{
public:
    int failures = 0;
    int openDirectory(int parentFd, const char *name, int &fd) override
    {
        if (failures > 0) {
            --failures;
            return EMFILE;
        }
        return m_real->openDirectory(parentFd, name, fd);
    }
    int readDirectory(int fd, DirectoryListing &listing) override { return m_real->readDirectory(fd, listing); }
    int statAt(int dirFd, const char *name, ItemStatus &status) override { return m_real->statAt(dirFd, name, status); }
    void closeDirectory(int fd) override { m_real->closeDirectory(fd); }

private:
    std::shared_ptr<FileManager> m_real = FileManager::defaultManager();
};

// root/a/b/c, each place read once (its identity noted) and let go again.
struct Chain
{
    FixtureDir dir;
    std::shared_ptr<ShortOfDescriptors> files = std::make_shared<ShortOfDescriptors>();
    std::shared_ptr<DirectoryHandles> handles = std::make_shared<DirectoryHandles>(files, 16);
    std::vector<std::shared_ptr<DirectoryPlace>> places;

    Chain()
    {
        dir.makeDir("root/a/b/c");
        places.push_back(DirectoryPlace::root(dir / "root"));
        for (const char *name : {"a", "b", "c"})
            places.push_back(DirectoryPlace::below(places.back(), name));
        for (const std::shared_ptr<DirectoryPlace> &place : places) {
            std::shared_ptr<HeldDirectory> folder;
            if (place->open(handles, folder) != 0)
                qFatal("cannot open a place of the chain");
            FileManager::ItemStatus status;
            files->statAt(folder->fd(), "", status);
            place->setIdentity({status.stat.device, status.stat.inode});
        }
    }
};

} // namespace

class TestHeldDirectory : public QObject
{
    Q_OBJECT

private slots:
    void folderOpenedAgainMustBeTheOneRead_data();
    void folderOpenedAgainMustBeTheOneRead();
    void openShortOfDescriptorsLetsGoAndTriesOnce_data();
    void openShortOfDescriptorsLetsGoAndTriesOnce();
};

void TestHeldDirectory::folderOpenedAgainMustBeTheOneRead_data()
{
    QTest::addColumn<QString>("swapped"); // empty: nothing
    QTest::addColumn<bool>("keepRoot");
    QTest::addColumn<int>("error");
    QTest::newRow("nothing changed") << QString() << false << 0;
    QTest::newRow("nothing changed, from a kept ancestor") << QString() << true << 0;
    QTest::newRow("parent swapped") << u"root/a/b"_s << false << ESTALE;
    QTest::newRow("grandparent swapped below a kept ancestor") << u"root/a"_s << true << ESTALE;
    QTest::newRow("root swapped") << u"root"_s << false << ESTALE;
}

// A folder reached again on the way down to another is the one first read there: one put in
// its place (with the same names below it) is never followed.
void TestHeldDirectory::folderOpenedAgainMustBeTheOneRead()
{
    QFETCH(QString, swapped);
    QFETCH(bool, keepRoot);
    QFETCH(int, error);
    Chain chain;
    std::shared_ptr<const void> kept;
    if (keepRoot) {
        std::shared_ptr<HeldDirectory> root;
        QCOMPARE(chain.places.front()->open(chain.handles, root), 0);
        kept = chain.places.front()->keep(*chain.handles, root, 0);
        QVERIFY(kept);
    }
    if (!swapped.isEmpty()) {
        const std::string path = chain.dir / swapped.toStdString();
        QCOMPARE(std::rename(path.c_str(), (path + "-old").c_str()), 0);
        chain.dir.makeDir(swapped.toStdString() + (swapped == u"root"_s ? "/a/b/c" : swapped == u"root/a"_s ? "/b/c" : "/c"));
    }
    std::shared_ptr<HeldDirectory> folder;
    QCOMPARE(chain.places.back()->open(chain.handles, folder), error);
    QCOMPARE(bool(folder), error == 0);
    folder.reset();
    QCOMPARE(chain.handles->held(), keepRoot ? 1 : 0);
}

void TestHeldDirectory::openShortOfDescriptorsLetsGoAndTriesOnce_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("error");
    QTest::newRow("once: let go, then opened") << 1 << 0;
    QTest::newRow("twice: the failure is reported") << 2 << EMFILE;
}

// An open refused for want of descriptors gives back the handles kept for later and tries
// once more; a second refusal is an error for the caller, never an empty folder.
void TestHeldDirectory::openShortOfDescriptorsLetsGoAndTriesOnce()
{
    QFETCH(int, failures);
    QFETCH(int, error);
    Chain chain;
    std::shared_ptr<HeldDirectory> b;
    QCOMPARE(chain.places[2]->open(chain.handles, b), 0);
    const std::shared_ptr<const void> kept = chain.places[2]->keep(*chain.handles, b, 0);
    b.reset();
    QVERIFY(kept);
    QCOMPARE(chain.handles->kept(), 1);

    chain.files->failures = failures;
    std::shared_ptr<HeldDirectory> c;
    QCOMPARE(chain.places[3]->open(chain.handles, c), error);
    QCOMPARE(chain.handles->kept(), 0);
    QCOMPARE(chain.handles->held(), error == 0 ? 1 : 0);
    // Nothing is kept after a let-go.
    std::shared_ptr<HeldDirectory> again;
    QCOMPARE(chain.places[1]->open(chain.handles, again), 0);
    QVERIFY(!chain.places[1]->keep(*chain.handles, again, 0));
}

QTEST_GUILESS_MAIN(TestHeldDirectory)
#include "tst_HeldDirectory.moc"
