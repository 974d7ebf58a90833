/*
 * Drives the history store against a temporary home folder and checks both what its calls return
 * and the bytes, modes and inodes left on disk. Observations are gathered in memory with `record`,
 * folded into the file by `mergeObservations`, and read back with `load`. Failures arrive as
 * exceptions, which the tests reduce to their kind. The tests near the end fork real child
 * processes, because the store's lock has to hold between processes and not just between calls.
 */
#include "Services/Leftovers/ApplicationIdentityHistoryStore.h"
#include "support/FixtureDir.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using Kind = ApplicationIdentityHistoryError::Kind;
using Entry = ApplicationIdentityHistoryEntry;
using History = ApplicationIdentityHistoryStore::History;

// The `expected` column carries this enum through Qt's metatype system, which has to know the
// type. The macro must stand outside any namespace.
Q_DECLARE_METATYPE(ApplicationIdentityHistoryError::Kind)

namespace {

// Makes the state folder before the store would do so itself, for tests that need something in
// place ahead of the first merge.
std::string historyFolder(const FixtureDir &dir)
{
    return dir.makeDir(".local/state/Purlex");
}

// Follows symbolic links. A file that cannot be opened and an empty one both give an empty array.
QByteArray fileBytes(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives the kind of the store's own exception, or nullopt when the action ran through. Other
// exception types pass on to the caller, so they cannot be taken for an expected refusal.
std::optional<Kind> failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const ApplicationIdentityHistoryError &error) {
        return error.kind();
    }
    return std::nullopt;
}

// Takes the entry by value, so the sample entries shared by several data rows stay as they were.
Entry withPath(Entry entry, const QString &path)
{
    entry.containerMetadataPath = path;
    return entry;
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in `_data` supplies the
// rows for the slot of the same name. Each test builds its own fixture folder, so none depends on
// another having run.
class TestApplicationIdentityHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void firstMergeCreatesFiles();
    void refusedFilesAreNeverWritten_data();
    void refusedFilesAreNeverWritten();
    void optionalMembersAndEmptyOwners();
    void containerPathsKeepTheirBytes_data();
    void containerPathsKeepTheirBytes();
    void recordNormalises();
    void entryMerge_data();
    void entryMerge();
    void pruneKeepsMostRecent();
    void lockHeldElsewhereFails();
    void twoProcessesLoseNothing_data();
    void twoProcessesLoseNothing();
};

// Covers a home with no history yet: loading gives an empty map, an empty merge leaves the disk
// alone, and the first real merge creates folder, lock and history.
void TestApplicationIdentityHistoryStore::firstMergeCreatesFiles()
{
    FixtureDir dir;
    const ApplicationIdentityHistoryStore store(FileURL::fromPath(dir.path()));
    QVERIFY(store.load().empty());
    store.mergeObservations({}); // nothing at all happens
    // Even the state folder must be absent here, so the empty merge returned before preparing to
    // write.
    QVERIFY(!QFile::exists(QString::fromStdString(store.historyURL().deletingLastPathComponent().path())));

    History observations;
    ApplicationIdentityHistoryStore::record(u"bundle:com.a"_s, {u"com.a"_s}, {u"V"_s}, {u"A"_s}, observations, 100.5);
    store.mergeObservations(observations);
    struct stat lockStat;
    QCOMPARE(::lstat(store.lockURL().path().c_str(), &lockStat), 0);
    // The mask keeps the permission bits and drops the file type, leaving read and write for the
    // owner alone.
    QCOMPARE(lockStat.st_mode & 0777, 0600u);
    struct stat folderStat;
    QCOMPARE(::lstat(store.historyURL().deletingLastPathComponent().path().c_str(), &folderStat), 0);
    // The wider mask takes in the set-id and sticky bits too, so the mode must be exactly 0700.
    QCOMPARE(folderStat.st_mode & 07777, 0700u);
    QVERIFY(!QFile::exists(QString::fromStdString(dir / "Library")));
    const History loaded = store.load();
    QCOMPARE(loaded, observations);
    // Parses the raw file instead of going through `load`, so an error made alike in writing and
    // reading would still show. The date 100.5 also proves that fractions of a second survive.
    const QJsonObject envelope = QJsonDocument::fromJson(fileBytes(store.historyURL().path())).object();
    QCOMPARE(envelope.value(u"schemaVersion"_s).toInt(), 2);
    QCOMPARE(envelope.value(u"entries"_s).toObject().value(u"bundle:com.a"_s).toObject().value(u"lastSeenAt"_s).toDouble(), 100.5);
}

// Each shape stands for one state of the history file that the store must refuse, with the kind of
// error it has to report.
void TestApplicationIdentityHistoryStore::refusedFilesAreNeverWritten_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<Kind>("expected");

    // The target is a well-formed history, so it is the link itself that gets refused.
    QTest::newRow("symbolic link to a valid history") << u"link"_s << Kind::invalidFile;
    QTest::newRow("folder") << u"folder"_s << Kind::invalidFile;
    QTest::newRow("schema version 1") << u"v1"_s << Kind::unsupportedVersion;
    QTest::newRow("schema version 3") << u"v3"_s << Kind::unsupportedVersion;
    QTest::newRow("corrupt") << u"corrupt"_s << Kind::decodeFailed;
    QTest::newRow("entry without a date") << u"nodate"_s << Kind::decodeFailed;
    // Expects a decoding failure and not an unsupported version: 2.5 must not be cut down to 2 and
    // accepted.
    QTest::newRow("fractional version") << u"v2.5"_s << Kind::decodeFailed;
    QTest::newRow("over the size cap") << u"huge"_s << Kind::invalidFile;
}

// Loading and merging must both fail with the same kind, and whatever occupied the path must be
// the same object with the same bytes afterwards.
void TestApplicationIdentityHistoryStore::refusedFilesAreNeverWritten()
{
    QFETCH(QString, shape);
    QFETCH(Kind, expected);

    FixtureDir dir;
    const std::string folder = historyFolder(dir);
    const ApplicationIdentityHistoryStore store(FileURL::fromPath(dir.path()));
    const std::string path = store.historyURL().path();
    const std::string valid = R"({"schemaVersion":2,"entries":{"bundle:x":{"owners":["x"],"lastSeenAt":1}}})";
    if (shape == u"link") {
        dir.writeFile("elsewhere.json", valid);
        dir.makeSymlink(".local/state/Purlex/application-identity-history.json", dir / "elsewhere.json");
    } else if (shape == u"folder") {
        dir.makeDir(".local/state/Purlex/application-identity-history.json");
    } else if (shape == u"v1" || shape == u"v3") {
        dir.writeFile(".local/state/Purlex/application-identity-history.json",
                      R"({"schemaVersion":)" + std::string(shape == u"v1" ? "1" : "3") + R"(,"entries":{}})");
    } else if (shape == u"corrupt") {
        // The object is cut off after its first member, so it is not valid JSON at all.
        dir.writeFile(".local/state/Purlex/application-identity-history.json", "{\"schemaVersion\":2,");
    } else if (shape == u"nodate") {
        dir.writeFile(".local/state/Purlex/application-identity-history.json",
                      R"({"schemaVersion":2,"entries":{"bundle:x":{"owners":["x"]}}})");
    } else if (shape == u"v2.5") {
        dir.writeFile(".local/state/Purlex/application-identity-history.json", R"({"schemaVersion":2.5,"entries":{}})");
    } else if (shape == u"huge") {
        // One byte past the limit is the smallest size that must be refused. The expected kind is
        // the one for an invalid file, not for failed decoding.
        dir.writeSizedFile(".local/state/Purlex/application-identity-history.json",
                           ApplicationIdentityHistoryStore::kMaximumFileBytes + 1);
    }
    // `lstat` looks at the path's own entry, so for the link row the inode noted is that of the
    // link and not of its target.
    struct stat before;
    QCOMPARE(::lstat(path.c_str(), &before), 0);
    const QByteArray bytesBefore = shape == u"folder" ? QByteArray() : fileBytes(path);

    QCOMPARE(failureOf([&] { store.load(); }), std::optional<Kind>(expected));
    History observations;
    // There has to be something to merge, as an empty set of observations returns without touching
    // the file and would hide the refusal.
    ApplicationIdentityHistoryStore::record(u"bundle:y"_s, {u"y"_s}, {}, {}, observations, 5);
    QCOMPARE(failureOf([&] { store.mergeObservations(observations); }), std::optional<Kind>(expected));

    struct stat after;
    QCOMPARE(::lstat(path.c_str(), &after), 0);
    // Replacing the file by renaming a new one over it would change the inode even if the bytes
    // came out equal, so both are compared.
    QCOMPARE(after.st_ino, before.st_ino);
    if (shape != u"folder")
        QCOMPARE(fileBytes(path), bytesBefore);
    // Writing through the link would leave the link's own inode unchanged, so the target is also
    // held against the text first put there.
    if (shape == u"link")
        QCOMPARE(fileBytes(dir / "elsewhere.json"), QByteArray::fromStdString(valid));
    Q_UNUSED(folder);
}

// Shows how far reading is lenient: a missing list of volumes or names counts as empty, an unknown
// member is ignored, and an entry without owners is dropped. A missing date is different and fails
// the whole file, as the "nodate" row above shows.
void TestApplicationIdentityHistoryStore::optionalMembersAndEmptyOwners()
{
    FixtureDir dir;
    historyFolder(dir);
    dir.writeFile(".local/state/Purlex/application-identity-history.json",
                  R"({"schemaVersion":2,"entries":{"bundle:a":{"owners":["a"],"lastSeenAt":1,"extra":true},)"
                  R"("bundle:empty":{"owners":[],"lastSeenAt":2}}})");
    const ApplicationIdentityHistoryStore store(FileURL::fromPath(dir.path()));
    History loaded = store.load();
    // Two entries went in and one comes out, since "bundle:empty" has no owner.
    QCOMPARE(loaded.size(), std::size_t(1));
    QVERIFY(loaded.at(u"bundle:a"_s).volumeUUIDs.empty());

    // Merging an unrelated entry makes the store write the file anew, which shows the form it
    // gives to entries it only read.
    History observations;
    ApplicationIdentityHistoryStore::record(u"bundle:b"_s, {u"b"_s}, {}, {}, observations, 3);
    store.mergeObservations(observations);
    const QJsonObject entries =
        QJsonDocument::fromJson(fileBytes(store.historyURL().path())).object().value(u"entries"_s).toObject();
    QVERIFY(!entries.contains(u"bundle:empty"_s));
    QVERIFY(entries.value(u"bundle:a"_s).toObject().value(u"volumeUUIDs"_s).isArray());
    QVERIFY(entries.value(u"bundle:a"_s).toObject().value(u"displayNames"_s).isArray());
    // A path that is not set is left out of the object, while empty lists are written as empty
    // arrays.
    QVERIFY(!entries.value(u"bundle:a"_s).toObject().contains(u"containerMetadataPath"_s));
}

// Pairs the raw bytes of a path with the text the history must hold for it. Paths that are valid
// UTF-8 stay plain text; others become a percent-encoded file URL.
void TestApplicationIdentityHistoryStore::containerPathsKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("stored");
    QTest::newRow("UTF-8, stored as before") << QByteArray("/h/Library/Containers/com.example.\xc3\xa9") << u"/h/Library/Containers/com.example.\u00e9"_s;
    // A plain path is not percent-encoded, so the sign must come back as it is and not be read as
    // the start of an escape.
    QTest::newRow("a percent sign") << QByteArray("/h/Library/Containers/50%") << u"/h/Library/Containers/50%"_s;
    // The byte ff never occurs in UTF-8. A lossy conversion would turn both ff and the fe of the
    // next row into the same replacement character, and two folders would share one text.
    QTest::newRow("not UTF-8 (ff)") << QByteArray("/h/Library/Containers/com.example.\xff") << u"file:///h/Library/Containers/com.example.%FF"_s;
    QTest::newRow("not UTF-8 (fe)") << QByteArray("/h/Library/Containers/com.example.\xfe") << u"file:///h/Library/Containers/com.example.%FE"_s;
}

// Through the file and back, byte for byte; two names one byte apart stay apart.
void TestApplicationIdentityHistoryStore::containerPathsKeepTheirBytes()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, stored);
    const QString text = ApplicationIdentityHistoryStore::containerPathText(path.toStdString());
    QCOMPARE(text, stored);
    FixtureDir dir;
    const ApplicationIdentityHistoryStore store(FileURL::fromPath(dir.path()));
    // The entry is built by hand because `record` has no parameter for a container path.
    History observations{{u"bundle:a"_s, withPath(Entry({u"a"_s}, 1), text)}};
    store.mergeObservations(observations);
    const std::optional<QString> loaded = store.load().at(u"bundle:a"_s).containerMetadataPath;
    QVERIFY(loaded);
    // Compares bytes, not text, since two different paths could look equal once decoded.
    QCOMPARE(QByteArray::fromStdString(ApplicationIdentityHistoryStore::containerPath(*loaded)), path);
}

// `record` cleans its input before anything reaches the map, and adds no entry when the key is
// empty or no owner is left after trimming.
void TestApplicationIdentityHistoryStore::recordNormalises()
{
    History observations;
    ApplicationIdentityHistoryStore::record(u"bundle:x"_s, {u"  "_s, u"\n"_s}, {}, {}, observations, 1);
    ApplicationIdentityHistoryStore::record(u""_s, {u"x"_s}, {}, {}, observations, 1);
    QVERIFY(observations.empty());
    // " Com.X " is trimmed and lower-cased to "com.x", which equals the second owner, so one
    // remains. The display name is trimmed but keeps its capitals, and the blank one is dropped.
    ApplicationIdentityHistoryStore::record(u"bundle:x"_s, {u" Com.X "_s, u"com.x"_s}, {u"Vol"_s}, {u" My App "_s, u" "_s},
                                            observations, 1);
    QCOMPARE(observations.at(u"bundle:x"_s), Entry({u"com.x"_s}, 1, {u"Vol"_s}, {u"My App"_s}));
}

// The rule turns on the container path. An entry without one comes from a present application, and
// an entry with one was seeded from a container.
void TestApplicationIdentityHistoryStore::entryMerge_data()
{
    QTest::addColumn<Entry>("held");
    QTest::addColumn<Entry>("incoming");
    QTest::addColumn<Entry>("expected");

    // The two samples differ in every set, and `b` is the later one, so each row shows which side
    // a result came from.
    const Entry a({u"a"_s}, 10, {u"V1"_s}, {u"A"_s});
    const Entry b({u"b"_s}, 20, {u"V2"_s}, {u"B"_s});
    QTest::newRow("no paths: union, later date") << a << b << Entry({u"a"_s, u"b"_s}, 20, {u"V1"_s, u"V2"_s}, {u"A"_s, u"B"_s});
    QTest::newRow("earlier incoming keeps date") << b << a << Entry({u"a"_s, u"b"_s}, 20, {u"V1"_s, u"V2"_s}, {u"A"_s, u"B"_s});
    // The incoming entry is the older one, 10 against 20, and still replaces the held one:
    // presence counts for more than date, and nothing is combined.
    QTest::newRow("present application replaces seeded entry") << withPath(b, u"/c"_s) << a << a;
    QTest::newRow("seeded entry never replaces present one") << a << withPath(b, u"/c"_s) << a;
    QTest::newRow("same path combines") << withPath(a, u"/c"_s) << withPath(b, u"/c"_s)
                                        << withPath(Entry({u"a"_s, u"b"_s}, 20, {u"V1"_s, u"V2"_s}, {u"A"_s, u"B"_s}), u"/c"_s);
    // Different paths mean different containers, so the sets are not joined. The entry with the
    // later date is kept whole.
    QTest::newRow("other path, later wins") << withPath(a, u"/c"_s) << withPath(b, u"/d"_s) << withPath(b, u"/d"_s);
    QTest::newRow("other path, earlier loses") << withPath(b, u"/c"_s) << withPath(a, u"/d"_s) << withPath(b, u"/c"_s);
}

void TestApplicationIdentityHistoryStore::entryMerge()
{
    QFETCH(Entry, held);
    QFETCH(Entry, incoming);
    QFETCH(Entry, expected);
    held.merge(incoming);
    QCOMPARE(held, expected);
}

// With a limit of 3, entry e is skipped for want of owners and four remain, dated 1, 1, 2 and 3.
// One must go, and a and b tie for the earliest date.
void TestApplicationIdentityHistoryStore::pruneKeepsMostRecent()
{
    FixtureDir dir;
    const ApplicationIdentityHistoryStore store(FileURL::fromPath(dir.path()), 3);
    History observations;
    observations[u"bundle:b"_s] = Entry({u"b"_s}, 1);
    observations[u"bundle:a"_s] = Entry({u"a"_s}, 1);
    observations[u"bundle:c"_s] = Entry({u"c"_s}, 2);
    observations[u"bundle:d"_s] = Entry({u"d"_s}, 3);
    observations[u"bundle:e"_s] = Entry({}, 0); // never merged in
    store.mergeObservations(observations);
    const History loaded = store.load();
    QCOMPARE(loaded.size(), std::size_t(3));
    QVERIFY(!loaded.count(u"bundle:a"_s)); // equal earliest dates: the key that sorts first goes
    QVERIFY(loaded.count(u"bundle:b"_s));
}

// A child process holds the lock for longer than the store is willing to wait, so the merge has to
// give up with an error and write nothing.
void TestApplicationIdentityHistoryStore::lockHeldElsewhereFails()
{
    FixtureDir dir;
    const ApplicationIdentityHistoryStore store(FileURL::fromPath(dir.path()));
    // The child's `open` can create the lock file but not the folder around it.
    historyFolder(dir);
    // The pipe tells the parent when the lock is taken. Without it the merge could get there first
    // and succeed.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // The child leaves through `_exit`, so no destructor or test reporting inherited from the
    // parent runs a second time. Its end also closes the descriptor, which releases the lock.
    if (child == 0) {
        const int fd = ::open(store.lockURL().path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ::flock(fd, LOCK_EX);
        char byte = 1;
        [[maybe_unused]] const ssize_t sent = ::write(ready[1], &byte, 1);
        ::usleep(1'800'000);
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has written its byte, which it does after locking.
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
    History observations;
    ApplicationIdentityHistoryStore::record(u"bundle:x"_s, {u"x"_s}, {}, {}, observations, 1);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(failureOf([&] { store.mergeObservations(observations); }), std::optional<Kind>(Kind::lockUnavailable));
    // The store must keep trying for about a second before it fails. The child sleeps for 1.8
    // seconds, so that wait ends before the lock comes free.
    QVERIFY(timer.elapsed() >= 900);
    QVERIFY(store.load().empty());
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

void TestApplicationIdentityHistoryStore::twoProcessesLoseNothing_data()
{
    QTest::addColumn<bool>("lockFileIsAFolder");
    QTest::newRow("lock file") << false;
    // A folder cannot be opened for writing, so this row makes opening the lock file fail and
    // forces the fallback.
    QTest::newRow("lock file made a folder") << true;
}

// Two real processes merge at once; each merge reads, adds and writes under the lock, which is
// the state folder's own when the lock file cannot be opened.
void TestApplicationIdentityHistoryStore::twoProcessesLoseNothing()
{
    QFETCH(bool, lockFileIsAFolder);
    FixtureDir dir;
    const ApplicationIdentityHistoryStore store(FileURL::fromPath(dir.path()));
    if (lockFileIsAFolder)
        dir.makeDir(".local/state/Purlex/application-identity-history.lock");
    constexpr int kRounds = 40;
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Failures are counted and passed back as the exit status. A failed QVERIFY in the
            // child would merely return from the slot and let the child carry on with the test
            // run.
            int failures = 0;
            for (int round = 0; round < kRounds; ++round) {
                History observations;
                const QString key = u"bundle:p%1.r%2"_s.arg(process).arg(round);
                // `mid(7)` cuts off "bundle:", so the key "bundle:p0.r5" gets the owner "p0.r5".
                ApplicationIdentityHistoryStore::record(key, {key.mid(7)}, {}, {}, observations, round);
                // A shared key too: both processes add owners to it.
                ApplicationIdentityHistoryStore::record(u"bundle:shared"_s, {u"owner%1.%2"_s.arg(process).arg(round)}, {}, {},
                                                        observations, round);
                try {
                    store.mergeObservations(observations);
                } catch (const ApplicationIdentityHistoryError &) {
                    ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    // Both children must have finished before the history is read, or merges still under way would
    // be missed.
    for (const pid_t child : children) {
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit status, so this is settled before the status is
        // looked at.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
    const History history = store.load();
    // Two processes with 40 rounds each give 80 keys of their own plus the shared one, 81 in all,
    // and 80 owners on the shared key. A merge that overwrote the other process's work would lower
    // one of these counts.
    QCOMPARE(history.size(), std::size_t(2 * kRounds + 1));
    QCOMPARE(history.at(u"bundle:shared"_s).owners.size(), std::size_t(2 * kRounds));
}

QTEST_GUILESS_MAIN(TestApplicationIdentityHistoryStore)
#include "tst_ApplicationIdentityHistoryStore.moc"
