#include "Services/Shared/CleanupHistoryStore.h"

#include "Models/JsonCoding.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Shared/LockedJsonFile.h"
#include "Services/SpaceAnalysis/SpaceAnalysisFixture.h"
#include "support/EngineFixture.h"
#include "support/FixtureDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <atomic>
#include <latch>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kRelativePath = ".local/state/Purlex/operations.json";

CleanupSummary summary(double finishedAt)
{
    CleanupSummary s;
    s.startedAt = finishedAt - 5;
    s.finishedAt = finishedAt;
    s.scannedCount = 2;
    s.selectedCount = 1;
    CandidateResult r;
    r.id = QUuid::createUuid();
    r.category = CleanupCategory::developer;
    r.displayName = QStringLiteral("build");
    r.path = QStringLiteral("/home/u/p/build");
    r.outcome = CandidateOutcome::movedToTrash;
    r.message = LocalizedMessage::key(L10nKey::outcomeMovedToTrash);
    r.finishedAt = finishedAt;
    s.results.push_back(r);
    s.categories.push_back(CategorySummary{CleanupCategory::developer, 2, 1, 1, 0, 0, 0, 0, 4096});
    return s;
}

// The result a clean gives a row of the review that was not selected.
CandidateResult unselected(int row, double finishedAt)
{
    CandidateResult r;
    r.id = QUuid::createUuid();
    r.category = CleanupCategory::routine;
    r.displayName = QStringLiteral("Cache %1").arg(row);
    r.path = QStringLiteral("/home/u/.cache/tool-%1").arg(row);
    r.byteSize = 4096;
    r.outcome = CandidateOutcome::skipped;
    r.message = LocalizedMessage::key(L10nKey::cleanupNothingSelected);
    r.finishedAt = finishedAt;
    return r;
}

// A clean of `rows` selected rows of distinct sizes, in no order of size; every
// `failingEvery`-th of them failed (0: none did).
CleanupSummary longClean(double finishedAt, int rows, int failingEvery)
{
    CleanupSummary s = summary(finishedAt);
    const CandidateResult moved = s.results.front();
    s.results.clear();
    s.scannedCount = rows;
    s.selectedCount = rows;
    for (int row = 0; row < rows; ++row) {
        CandidateResult r = moved;
        r.id = QUuid::createUuid();
        r.displayName = QStringLiteral("footage-%1.mov").arg(row);
        r.url = FileURL::fromPath("/home/u/Downloads/footage-" + std::to_string(row) + ".mov");
        r.path = r.url->displayPath();
        r.byteSize = 10'000'000 + std::int64_t(row) * 7919 % rows;
        if (failingEvery > 0 && row % failingEvery == 0) {
            r.outcome = CandidateOutcome::failed;
            r.message = LocalizedMessage::key(L10nKey::cleanupCandidateMissing);
        }
        s.results.push_back(r);
    }
    s.categories = {CategorySummary{CleanupCategory::analysis, rows, rows, rows, 0, 0, 0, 0, 0}};
    return s;
}

CleanupHistoryEntry entry(double finishedAt)
{
    return CleanupHistoryEntry{QUuid::createUuid(), finishedAt, {CleanupCategory::developer}, summary(finishedAt)};
}

QByteArray encode(const std::vector<CleanupHistoryEntry> &entries)
{
    return QJsonDocument(JsonCoding::encode(entries).toArray()).toJson(QJsonDocument::Compact);
}

QByteArray fileBytes(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The names of the set-aside copies beside the history.
QStringList setAsideCopies(const FixtureDir &home)
{
    return QDir(QString::fromStdString(home / ".local/state/Purlex"))
        .entryList({u"operations.json.unreadable-*"_qs}, QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

std::vector<double> finishedDates(const std::vector<CleanupHistoryEntry> &entries)
{
    std::vector<double> dates;
    for (const CleanupHistoryEntry &e : entries)
        dates.push_back(e.finishedAt);
    return dates;
}

// A plan of the row, selected, and `unselectedRows` rows of the review left out: the row itself
// again, under other ids, as a review of many large files would list them.
CleanupPlan review(const CleanupCandidate &row, int unselectedRows, bool selectRow)
{
    CleanupPlan plan;
    if (selectRow) {
        CleanupCandidate selected = row;
        selected.isSelected = true;
        plan.selectedCandidates = {selected};
        plan.allCandidates = {selected};
    }
    CleanupCandidate other = row;
    other.isSelected = false;
    for (int i = 0; i < unselectedRows; ++i) {
        other.id = QUuid::createUuid();
        plan.allCandidates.push_back(other);
    }
    return plan;
}

// A plan of `rows` copies of the row, all selected, each for a file of its own that is gone by
// the time of the clean: every one of them fails.
CleanupPlan selectedRowsOfGoneFiles(const CleanupCandidate &row, int rows, const std::string &folder)
{
    CleanupPlan plan;
    for (int i = 0; i < rows; ++i) {
        CleanupCandidate copy = row;
        copy.id = QUuid::createUuid();
        copy.isSelected = true;
        copy.url = FileURL::fromPath(folder + "/gone-" + std::to_string(i) + ".mov");
        for (CleanupTarget &target : copy.targets)
            target.url = *copy.url;
        plan.selectedCandidates.push_back(copy);
        plan.allCandidates.push_back(copy);
    }
    return plan;
}

// The plan as the harness reads it: one candidate a line, selected where the line says so.
QByteArray planLines(const CleanupPlan &plan)
{
    QByteArray lines;
    for (const CleanupCandidate &candidate : plan.allCandidates)
        lines += QJsonDocument(candidate.toJson()).toJson(QJsonDocument::Compact) + '\n';
    return lines;
}

} // namespace

class TestCleanupHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void historyLivesInTheStateFolder()
    {
        FixtureDir home;
        CleanupHistoryStore store(home.path());
        QCOMPARE(store.historyURL().path(), home / kRelativePath);
        QCOMPARE(store.limit(), 50);
    }

    void firstSaveCreatesFoldersAndReadsBack()
    {
        FixtureDir home;
        CleanupHistoryStore store(home.path());
        QVERIFY(store.load().empty());
        const CleanupSummary s = summary(700000000.5);
        QVERIFY(store.save(s, {CleanupCategory::routine}));
        QVERIFY(QFileInfo(QString::fromStdString(home / kRelativePath)).isFile());
        // Every folder made on the way is the user's alone, and nothing macOS-shaped appears.
        for (const char *folder : {".local", ".local/state", ".local/state/Purlex"}) {
            struct stat st {};
            QCOMPARE(::lstat((home / folder).c_str(), &st), 0);
            QCOMPARE(st.st_mode & 07777, 0700u);
        }
        QVERIFY(!QFileInfo::exists(QString::fromStdString(home / "Library")));

        const std::vector<CleanupHistoryEntry> entries = store.load();
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries[0].summary, s);
        QCOMPARE(entries[0].finishedAt, s.finishedAt);
        QVERIFY(!entries[0].id.isNull());

        // The file is one compact JSON array, nothing else.
        QFile file(QString::fromStdString(home / kRelativePath));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        QVERIFY(data.startsWith("[{"));
        QVERIFY(!data.contains('\n'));
    }

    void categoriesAreStoredAsGiven()
    {
        FixtureDir home;
        CleanupHistoryStore store(home.path());
        const std::vector<CleanupCategory> given{CleanupCategory::routine, CleanupCategory::developer, CleanupCategory::routine};
        QVERIFY(store.save(summary(1), given));
        QCOMPARE(store.load().front().categories, given);
    }

    void newestFirstAndCappedAtTheLimit()
    {
        FixtureDir home;
        std::vector<CleanupHistoryEntry> fifty;
        for (int i = 50; i >= 1; --i)
            fifty.push_back(entry(i * 100.0));
        home.writeFile(kRelativePath, encode(fifty).toStdString());

        CleanupHistoryStore store(home.path());
        QCOMPARE(store.load().size(), std::size_t(50));
        QVERIFY(store.save(summary(99999), {CleanupCategory::analysis}));
        const std::vector<CleanupHistoryEntry> after = store.load();
        QCOMPARE(after.size(), std::size_t(50));
        QCOMPARE(after.front().finishedAt, 99999.0);
        QCOMPARE(after.back().finishedAt, 200.0); // 100 was the oldest and is gone
        QCOMPARE(after[1], fifty[0]);
    }

    void smallerLimitKeepsNewest()
    {
        FixtureDir home;
        CleanupHistoryStore store(home.path(), 2);
        for (double d : {10.0, 30.0, 20.0})
            QVERIFY(store.save(summary(d), {}));
        QCOMPARE(finishedDates(store.load()), (std::vector<double>{30.0, 20.0}));
    }

    void loadSortsLatestFirstKeepingFileOrderOnTies()
    {
        FixtureDir home;
        std::vector<CleanupHistoryEntry> stored{entry(10), entry(30), entry(20), entry(30), entry(5)};
        home.writeFile(kRelativePath, encode(stored).toStdString());
        const std::vector<CleanupHistoryEntry> loaded = CleanupHistoryStore(home.path()).load();
        QCOMPARE(finishedDates(loaded), (std::vector<double>{30, 30, 20, 10, 5}));
        QCOMPARE(loaded[0].id, stored[1].id);
        QCOMPARE(loaded[1].id, stored[3].id);
    }

    // Whatever did not decode whole reads as empty, and the next save sets it aside, renamed
    // (the same inode: a huge file is never read in or copied), before writing its own file.
    void damagedHistoryIsSetAsideBeforeTheSave_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("inflatedTo"); // 0: as written
        const QByteArray three = encode({entry(10), entry(20), entry(30)});
        QByteArray unknownCategory = three;
        unknownCategory.replace("\"developer\"", "\"someday\"");
        QByteArray missingSummary = encode({entry(10)});
        missingSummary.replace("\"summary\"", "\"summery\"");
        QByteArray oneBadEntry = three;
        oneBadEntry.chop(1);
        oneBadEntry.append(",{\"id\":\"not an entry\"}]");
        QTest::newRow("one bad entry appended") << oneBadEntry << qint64(0);
        QTest::newRow("cut short by 20 bytes") << three.left(three.size() - 20) << qint64(0);
        QTest::newRow("garbage") << QByteArray("\x00\xff garbage", 10) << qint64(0);
        QTest::newRow("JSON that is not an array") << QByteArray("{\"entries\":[]}") << qint64(0);
        QTest::newRow("inflated to 100 MB") << three << qint64(100) * 1024 * 1024;
        QTest::newRow("empty file") << QByteArray() << qint64(0);
        QTest::newRow("unknown category value") << unknownCategory << qint64(0);
        QTest::newRow("entry without summary") << missingSummary << qint64(0);
        QTest::newRow("fractional count") << QByteArray(three).replace("\"scannedCount\":2", "\"scannedCount\":2.5") << qint64(0);
        CleanupHistoryEntry counted = entry(10);
        counted.unselectedCount = 3;
        const QByteArray withCount = encode({counted});
        QTest::newRow("unselected count below zero") << QByteArray(withCount).replace("\"unselectedCount\":3", "\"unselectedCount\":-3")
                                                     << qint64(0);
        QTest::newRow("fractional unselected count") << QByteArray(withCount).replace("\"unselectedCount\":3", "\"unselectedCount\":2.5")
                                                     << qint64(0);
        QTest::newRow("unselected count as text") << QByteArray(withCount).replace("\"unselectedCount\":3", "\"unselectedCount\":\"3\"")
                                                  << qint64(0);
        CleanupHistoryEntry trimmed = entry(10);
        trimmed.omittedResultCount = 3;
        const QByteArray withOmitted = encode({trimmed});
        QTest::newRow("omitted count below zero")
            << QByteArray(withOmitted).replace("\"omittedResultCount\":3", "\"omittedResultCount\":-3") << qint64(0);
        QTest::newRow("fractional omitted count")
            << QByteArray(withOmitted).replace("\"omittedResultCount\":3", "\"omittedResultCount\":2.5") << qint64(0);
    }
    void damagedHistoryIsSetAsideBeforeTheSave()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, inflatedTo);
        FixtureDir home;
        const std::string path = home.writeFile(kRelativePath, content.toStdString());
        if (inflatedTo > 0)
            QCOMPARE(::truncate(path.c_str(), inflatedTo), 0);
        struct stat before {};
        QCOMPARE(::lstat(path.c_str(), &before), 0);
        CleanupHistoryStore store(home.path());
        QVERIFY(store.load().empty());
        QVERIFY(store.save(summary(42), {CleanupCategory::developer}));
        QCOMPARE(finishedDates(store.load()), std::vector<double>{42});

        const QStringList copies = setAsideCopies(home);
        QCOMPARE(copies.size(), 1);
        const std::string copy = home / (".local/state/Purlex/" + copies.front().toStdString());
        struct stat kept {};
        QCOMPARE(::lstat(copy.c_str(), &kept), 0);
        QCOMPARE(kept.st_ino, before.st_ino);
        QCOMPARE(qint64(kept.st_size), qint64(before.st_size));
        if (inflatedTo == 0)
            QCOMPARE(fileBytes(copy), content);
        // The next save finds a good file and sets nothing more aside.
        QVERIFY(store.save(summary(43), {}));
        QCOMPARE(setAsideCopies(home).size(), 1);
    }

    // A link in the history's place is not followed by the read nor by the set-aside: the link
    // itself goes aside, and the file it points to is untouched.
    void aLinkInPlaceOfTheFileIsSetAsideUnfollowed()
    {
        FixtureDir home;
        const QByteArray elsewhere = encode({entry(10)});
        home.writeFile("elsewhere.json", elsewhere.toStdString());
        home.makeDir(".local/state/Purlex");
        home.makeSymlink(kRelativePath, home / "elsewhere.json");
        CleanupHistoryStore store(home.path());
        QVERIFY(store.load().empty());
        QVERIFY(store.save(summary(42), {}));
        QCOMPARE(finishedDates(store.load()), std::vector<double>{42});
        QCOMPARE(fileBytes(home / "elsewhere.json"), elsewhere);
        const QStringList copies = setAsideCopies(home);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(QFileInfo(QString::fromStdString(home / (".local/state/Purlex/" + copies.front().toStdString()))).symLinkTarget(),
                 QString::fromStdString(home / "elsewhere.json"));
    }

    // Damaged again and again: the newest copies stay, the oldest go.
    void theLastFewCopiesAreKept()
    {
        FixtureDir home;
        CleanupHistoryStore store(home.path());
        for (int round = 1; round <= 5; ++round) {
            home.writeFile(kRelativePath, "damage " + std::to_string(round));
            QVERIFY(store.save(summary(round), {}));
        }
        QStringList copies = setAsideCopies(home);
        QCOMPARE(copies.size(), LockedJsonFile::kKeptCopies);
        QSet<QByteArray> kept;
        for (const QString &copy : copies)
            kept.insert(fileBytes(home / (".local/state/Purlex/" + copy.toStdString())));
        QCOMPARE(kept, (QSet<QByteArray>{"damage 3", "damage 4", "damage 5"}));
        QCOMPARE(finishedDates(store.load()), std::vector<double>{5});
    }

    void aFolderInPlaceOfTheFileIsKept()
    {
        FixtureDir home;
        home.writeFile(kRelativePath + "/keep.txt", "mine");
        CleanupHistoryStore store(home.path());
        QVERIFY(store.load().empty());
        QVERIFY(!store.save(summary(1), {}));
        QVERIFY(QFileInfo(QString::fromStdString(home / kRelativePath)).isDir());
        QVERIFY(QFileInfo(QString::fromStdString(home / (kRelativePath + "/keep.txt"))).isFile());
        // No temporary file is left beside it; the lock file stays, as it always does.
        QCOMPARE(QDir(QString::fromStdString(home / ".local/state/Purlex")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 (QStringList{u"operations.json"_qs, u"operations.json.lock"_qs}));
    }

    void aFifoInPlaceOfTheFileDoesNotHang()
    {
        FixtureDir home;
        home.writeFile(kRelativePath, "");
        const std::string path = home / kRelativePath;
        QVERIFY(::unlink(path.c_str()) == 0 && ::mkfifo(path.c_str(), 0600) == 0);
        CleanupHistoryStore store(home.path());
        // Blocked forever before: nobody ever writes to that FIFO.
        QVERIFY(store.load().empty());
        QVERIFY(store.save(summary(7), {}));
        QCOMPARE(finishedDates(store.load()), std::vector<double>{7.0});
    }

    void aFileInPlaceOfTheFolderStopsTheSave()
    {
        FixtureDir home;
        home.writeFile(".local/state", "not a folder");
        CleanupHistoryStore store(home.path());
        QVERIFY(!store.save(summary(1), {}));
        QVERIFY(store.load().empty());
        QVERIFY(QFileInfo(QString::fromStdString(home / ".local/state")).isFile());
    }

    void unwritableEntryLeavesTheOldFile()
    {
        FixtureDir home;
        CleanupHistoryStore store(home.path());
        QVERIFY(store.save(summary(10), {}));
        CleanupSummary broken = summary(20);
        broken.finishedAt = std::numeric_limits<double>::quiet_NaN(); // JSON cannot hold it
        QVERIFY(!store.save(broken, {}));
        QCOMPARE(finishedDates(store.load()), std::vector<double>{10});
    }

    // Linux names are bytes: two names one byte apart stay two names, and both come back exactly.
    void nonUTF8PathsSurvive()
    {
        FixtureDir home;
        CleanupSummary s = summary(5);
        const std::string ff("/home/u/Downloads/twin\xff.iso");
        const std::string fe("/home/u/Downloads/twin\xfe.iso");
        s.results[0].url = FileURL::fromPath(ff);
        s.results[0].path = s.results[0].url->displayPath();
        s.results[0].movedTargetURLs = std::vector<FileURL>{FileURL::fromPath(std::string("/home/u/\xff\xfe/build%"))};
        s.results.push_back(s.results[0]);
        s.results[1].url = FileURL::fromPath(fe);
        s.results[1].path = s.results[1].url->displayPath();
        CleanupHistoryStore store(home.path());
        QVERIFY(store.save(s, {}));
        const QByteArray stored = fileBytes(home / kRelativePath);
        QVERIFY(stored.contains("\"path\":\"file:///home/u/Downloads/twin%FF.iso\""));
        QVERIFY(stored.contains("\"path\":\"file:///home/u/Downloads/twin%FE.iso\""));
        const CleanupSummary loaded = store.load().front().summary;
        QCOMPARE(loaded, s);
        QCOMPARE(loaded.results[0].url->path(), ff);
        QCOMPARE(loaded.results[1].url->path(), fe);
    }

    // Files written before hold plain paths: they read as they are, and stay so when saved again.
    void plainPathsOfOlderFilesStillRead()
    {
        FixtureDir home;
        QByteArray old = encode({entry(10)});
        QVERIFY(old.contains("\"path\":\"/home/u/p/build\""));
        old.replace("/home/u/p/build", "/home/u/Downloads/twin\xef\xbf\xbd.iso");
        home.writeFile(kRelativePath, old.toStdString());
        CleanupHistoryStore store(home.path());
        const std::vector<CleanupHistoryEntry> loaded = store.load();
        QCOMPARE(loaded.size(), std::size_t(1));
        const CandidateResult &result = loaded.front().summary.results.front();
        QCOMPARE(result.path, QStringLiteral("/home/u/Downloads/twin\uFFFD.iso"));
        QVERIFY(!result.url);
        QVERIFY(store.save(summary(20), {}));
        QCOMPARE(store.load().back(), loaded.front());
        QVERIFY(fileBytes(home / kRelativePath).contains("\"path\":\"/home/u/Downloads/twin\xef\xbf\xbd.iso\""));
        QVERIFY(setAsideCopies(home).isEmpty());
    }

    // A file over the cap is not one this store wrote: it reads as empty, as a corrupt one
    // does, without being read in (a 2 GiB sparse file took a clean tens of seconds and
    // gigabytes before), and the next save replaces it.
    void oversizedHistoryIsUnreadableAndReplaced_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("readable");
        QTest::newRow("valid, padded to the cap") << qint64(CleanupHistoryStore::kMaximumFileBytes) << true;
        QTest::newRow("valid, one byte over") << qint64(CleanupHistoryStore::kMaximumFileBytes) + 1 << false;
        QTest::newRow("2 GiB sparse") << (qint64(2) << 30) << false;
    }
    void oversizedHistoryIsUnreadableAndReplaced()
    {
        QFETCH(qint64, size);
        QFETCH(bool, readable);
        FixtureDir home;
        QByteArray content = encode({entry(10), entry(20)});
        const std::string path = home.writeFile(kRelativePath, content.toStdString());
        if (size <= 64 * 1024 * 1024) {
            // JSON allows trailing white space: the entries decode at any length.
            content.append(QByteArray(size - content.size(), ' '));
            home.writeFile(kRelativePath, content.toStdString());
        } else {
            QCOMPARE(::truncate(path.c_str(), size), 0);
        }
        CleanupHistoryStore store(home.path());
        QCOMPARE(store.load().size(), readable ? std::size_t(2) : std::size_t(0));
        QVERIFY(store.save(summary(42), {}));
        QCOMPARE(finishedDates(store.load()), readable ? (std::vector<double>{42, 20, 10}) : (std::vector<double>{42}));
        QCOMPARE(setAsideCopies(home).size(), readable ? 0 : 1);
    }

    // The store never writes a file it would refuse to read: where fifty entries outgrow the
    // cap, the oldest go and the newest stay.
    void savesKeepTheFileUnderTheCap()
    {
        FixtureDir home;
        constexpr qsizetype cap = 64 * 1024;
        CleanupSummary large = summary(0);
        large.results.assign(20, large.results.front());
        for (CandidateResult &result : large.results)
            result.path = QString(400, u'p'); // about 10 KiB an entry
        std::vector<CleanupHistoryEntry> stored;
        for (int i = 20; i >= 1; --i) {
            large.finishedAt = i;
            stored.push_back(CleanupHistoryEntry{QUuid::createUuid(), double(i), {}, large});
        }
        const QByteArray text = encode(stored);
        QVERIFY(text.size() > cap);
        // Written as another program might have: the store reads it as empty...
        home.writeFile(kRelativePath, text.toStdString());
        CleanupHistoryStore store(home.path(), 50, cap);
        QVERIFY(store.load().empty());
        // ...and builds its own file from its own saves, newest first, under the cap.
        for (double finishedAt = 100; finishedAt < 120; ++finishedAt) {
            large.finishedAt = finishedAt;
            QVERIFY(store.save(large, {}));
        }
        QVERIFY(QFileInfo(QString::fromStdString(home / kRelativePath)).size() <= cap);
        const std::vector<double> dates = finishedDates(store.load());
        QVERIFY(dates.size() > 1 && dates.size() < 20);
        QCOMPARE(dates.front(), 119.0);
        QCOMPARE(dates.back(), 120.0 - double(dates.size()));
    }

    // However long the review, an entry holds the results of the selected rows and a count of
    // the others: a row left out, wherever it stands, is counted; a selected row that ended
    // skipped is a result like any other and keeps its place.
    void unselectedRowsAreCountedNotKept_data()
    {
        QTest::addColumn<int>("unselectedRows");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("15,000") << 15000;
    }
    void unselectedRowsAreCountedNotKept()
    {
        QFETCH(int, unselectedRows);
        FixtureDir home;
        CleanupSummary s = summary(50);
        CandidateResult kept = s.results.front();
        kept.id = QUuid::createUuid();
        kept.outcome = CandidateOutcome::skipped;
        kept.message = LocalizedMessage::key(L10nKey::outcomeSkipped);
        for (int row = 0; row < unselectedRows; ++row) {
            if (row == unselectedRows / 2)
                s.results.push_back(kept);
            s.results.push_back(unselected(row, 50));
        }
        if (unselectedRows == 0)
            s.results.push_back(kept);
        s.scannedCount = 2 + unselectedRows;
        CleanupHistoryStore store(home.path());
        QVERIFY(store.save(s, {CleanupCategory::developer, CleanupCategory::routine}));

        const std::vector<CleanupHistoryEntry> loaded = store.load();
        QCOMPARE(loaded.size(), std::size_t(1));
        CleanupSummary expected = s;
        expected.results = {s.results.front(), kept};
        QCOMPARE(loaded.front().summary, expected);
        QCOMPARE(loaded.front().unselectedCount, std::int64_t(unselectedRows));
        QVERIFY(QFileInfo(QString::fromStdString(home / kRelativePath)).size() < 2048);
        // Without unselected rows the entry is written as it always was.
        QCOMPARE(fileBytes(home / kRelativePath).contains("unselectedCount"), unselectedRows != 0);
    }

    // A file written before the count existed holds every unselected row: it reads as it is,
    // and the next save counts those rows, so that the new entry fits beside all the old ones
    // in a file that had room for little more than them.
    void olderEntriesWithEveryRowReadAndAreCounted()
    {
        FixtureDir home;
        std::vector<CleanupHistoryEntry> old;
        for (int i = 5; i >= 1; --i) {
            CleanupHistoryEntry e = entry(i * 100.0);
            for (int row = 0; row < 40; ++row)
                e.summary.results.push_back(unselected(row, i * 100.0));
            old.push_back(e);
        }
        const QByteArray oldFile = encode(old);
        QVERIFY(!oldFile.contains("unselectedCount"));
        home.writeFile(kRelativePath, oldFile.toStdString());

        CleanupHistoryStore store(home.path(), 50, oldFile.size() + 100);
        QCOMPARE(store.load(), old);
        QVERIFY(store.save(summary(1000), {CleanupCategory::developer}));
        const std::vector<CleanupHistoryEntry> after = store.load();
        QCOMPARE(finishedDates(after), (std::vector<double>{1000, 500, 400, 300, 200, 100}));
        for (std::size_t i = 0; i < old.size(); ++i) {
            CleanupHistoryEntry counted = old[i];
            counted.summary.results.resize(1);
            counted.unselectedCount = 40;
            QCOMPARE(after[i + 1], counted);
        }
        QVERIFY(setAsideCopies(home).isEmpty());
    }

    // A clean of tens of thousands of selected rows would make an entry over the file's cap:
    // it is recorded all the same, with as many results as fit its room, failures first, then
    // the largest, each in its place in the processing order, and the rest counted. The five
    // entries before it stay as they were.
    void aCleanOfManySelectedRowsIsRecorded_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("failingEvery");
        QTest::newRow("50,000 moved, one in a hundred failed") << 50000 << 100;
        QTest::newRow("50,000 moved") << 50000 << 0;
        QTest::newRow("50,000 failed") << 50000 << 1;
        QTest::newRow("a few thousand") << 6000 << 7;
    }
    void aCleanOfManySelectedRowsIsRecorded()
    {
        QFETCH(int, rows);
        QFETCH(int, failingEvery);
        FixtureDir home;
        CleanupHistoryStore store(home.path());
        for (int i = 1; i <= 5; ++i)
            QVERIFY(store.save(summary(i * 100.0), {CleanupCategory::developer}));
        const std::vector<CleanupHistoryEntry> earlier = store.load();

        const CleanupSummary clean = longClean(1000, rows, failingEvery);
        QVERIFY(store.save(clean, {CleanupCategory::analysis}));
        QVERIFY(QFileInfo(QString::fromStdString(home / kRelativePath)).size() <= store.maximumFileBytes());
        const std::vector<CleanupHistoryEntry> history = store.load();
        QCOMPARE(history.size(), std::size_t(6));
        QCOMPARE(std::vector<CleanupHistoryEntry>(history.begin() + 1, history.end()), earlier);

        const CleanupHistoryEntry &recorded = history.front();
        QVERIFY(recorded.records(clean));
        QVERIFY(recorded.encodedSize() <= store.entryRoom());
        const std::vector<CandidateResult> &kept = recorded.summary.results;
        QVERIFY(!kept.empty());
        QVERIFY(kept.size() < std::size_t(rows));
        QCOMPARE(recorded.omittedResultCount + std::int64_t(kept.size()), std::int64_t(rows));
        QCOMPARE(recorded.unselectedCount, std::int64_t(0));
        // The counts describe the whole clean, not what was kept of it.
        QCOMPARE(recorded.summary.selectedCount, std::int64_t(rows));
        QCOMPARE(recorded.summary.categories, clean.categories);
        // Nothing omitted outranks what was kept: no failure left out while a move is kept, no
        // larger row left out of its kind.
        std::set<QUuid> keptIDs;
        for (const CandidateResult &result : kept)
            keptIDs.insert(result.id);
        const auto rank = [](const CandidateResult &r) { return std::pair(r.outcome == CandidateOutcome::failed, *r.byteSize); };
        std::optional<std::pair<bool, std::int64_t>> lowestKept;
        std::optional<std::pair<bool, std::int64_t>> highestOmitted;
        for (const CandidateResult &result : clean.results) {
            auto &bound = keptIDs.contains(result.id) ? lowestKept : highestOmitted;
            if (!bound || (keptIDs.contains(result.id) ? rank(result) < *bound : rank(result) > *bound))
                bound = rank(result);
        }
        QVERIFY(lowestKept && highestOmitted);
        QVERIFY(*highestOmitted <= *lowestKept);

        // The next clean keeps it, and its own entry beside it.
        QVERIFY(store.save(summary(2000), {}));
        QCOMPARE(finishedDates(store.load()), (std::vector<double>{2000, 1000, 500, 400, 300, 200, 100}));
    }

    // A file of an older version may hold an entry of every selected row, megabytes long: the
    // next save keeps it within its room, as its own would be, rather than drop it.
    void anOlderEntryOverItsRoomIsKeptInPart()
    {
        FixtureDir home;
        CleanupHistoryEntry old = entry(500);
        old.summary = longClean(500, 8000, 50);
        const CleanupHistoryEntry small = entry(400);
        const QByteArray oldFile = encode({old, small});
        QVERIFY(oldFile.size() > CleanupHistoryStore::kMaximumFileBytes / 2);
        QVERIFY(oldFile.size() < CleanupHistoryStore::kMaximumFileBytes);
        home.writeFile(kRelativePath, oldFile.toStdString());

        CleanupHistoryStore store(home.path());
        QCOMPARE(store.load().front(), old);
        QVERIFY(store.save(longClean(1000, 8000, 50), {CleanupCategory::analysis}));
        const std::vector<CleanupHistoryEntry> after = store.load();
        QCOMPARE(finishedDates(after), (std::vector<double>{1000, 500, 400}));
        QVERIFY(after[1].records(old.summary));
        QVERIFY(after[1].omittedResultCount > 0);
        QCOMPARE(after[2], small);
        QVERIFY(setAsideCopies(home).isEmpty());
    }

    // Another process holds the history's lock: the save gives up after a while and leaves
    // the file as it was; once the lock is free, saves go on. With the lock file a folder,
    // the state folder is what every writer locks.
    void aHeldLockLeavesTheHistoryAsItWas_data()
    {
        QTest::addColumn<bool>("lockFileIsAFolder");
        QTest::newRow("lock file") << false;
        QTest::newRow("lock file made a folder") << true;
    }
    void aHeldLockLeavesTheHistoryAsItWas()
    {
        QFETCH(bool, lockFileIsAFolder);
        FixtureDir home;
        CleanupHistoryStore store(home.path());
        QVERIFY(store.save(summary(10), {}));
        const QByteArray before = fileBytes(home / kRelativePath);
        if (lockFileIsAFolder) {
            QCOMPARE(::unlink((home / (kRelativePath + ".lock")).c_str()), 0);
            home.makeDir(kRelativePath + ".lock");
        }
        const std::string held = lockFileIsAFolder ? home / ".local/state/Purlex" : home / (kRelativePath + ".lock");
        // flock locks belong to the open file: this one conflicts with the store's own open.
        const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX), 0);
        const bool savedWhileHeld = store.save(summary(20), {});
        ::close(fd);
        QVERIFY(!savedWhileHeld);
        QCOMPARE(fileBytes(home / kRelativePath), before);
        QVERIFY(store.save(summary(30), {}));
        QCOMPARE(finishedDates(store.load()), (std::vector<double>{30, 10}));
    }

    // A writer killed between its temporary file and the rename leaves the temporary behind:
    // the next save removes it once it is a minute old; a younger one may be a writer's at work.
    void aKilledWritersTemporaryFileGoesAtTheNextSave()
    {
        FixtureDir home;
        CleanupHistoryStore store(home.path());
        QVERIFY(store.save(summary(10), {}));
        const std::string stale = home.writeFile(".local/state/Purlex/.operations.json.Ab3xZ9", "[{\"id\":");
        const std::string fresh = home.writeFile(".local/state/Purlex/.operations.json.Qr5tU1", "[{\"id\":");
        const timespec twoMinutesAgo[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, stale.c_str(), twoMinutesAgo, 0), 0);
        QVERIFY(store.save(summary(20), {}));
        QVERIFY(!QFileInfo::exists(QString::fromStdString(stale)));
        QVERIFY(QFileInfo::exists(QString::fromStdString(fresh)));
        QCOMPARE(finishedDates(store.load()), (std::vector<double>{20, 10}));
    }

    // Cleans that finish at once, each with its own store, are all recorded; with the lock file
    // made a folder too, since the state folder is locked then.
    void concurrentSavesKeepEveryEntry_data()
    {
        QTest::addColumn<bool>("lockFileIsAFolder");
        QTest::newRow("lock file") << false;
        QTest::newRow("lock file made a folder") << true;
    }
    void concurrentSavesKeepEveryEntry()
    {
        QFETCH(bool, lockFileIsAFolder);
        FixtureDir home;
        if (lockFileIsAFolder)
            home.makeDir(kRelativePath + ".lock");
        constexpr int kWriters = 6;
        constexpr int kSavesEach = 5;
        std::latch start(kWriters);
        std::vector<std::thread> writers;
        std::atomic<int> written = 0;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                const CleanupHistoryStore store(home.path(), 1000);
                start.arrive_and_wait();
                for (int i = 0; i < kSavesEach; ++i)
                    written += store.save(summary(700000000.0 + w * 1000 + i), {CleanupCategory::developer}) ? 1 : 0;
            });
        }
        for (std::thread &writer : writers)
            writer.join();
        QCOMPARE(written.load(), kWriters * kSavesEach);
        const std::vector<CleanupHistoryEntry> history = CleanupHistoryStore(home.path(), 1000).load();
        QCOMPARE(history.size(), std::size_t(kWriters * kSavesEach));
        std::set<double> dates;
        for (const CleanupHistoryEntry &e : history)
            dates.insert(e.finishedAt);
        QCOMPARE(dates.size(), std::size_t(kWriters * kSavesEach));
        QVERIFY(setAsideCopies(home).isEmpty());
        QCOMPARE(QFileInfo(QString::fromStdString(home / (kRelativePath + ".lock"))).isDir(), lockFileIsAFolder);
    }

    // The engine's clean writes the history in the state folder and leaves a home without a
    // Library folder without one.
    void aCleanWritesItsHistoryInTheStateFolder()
    {
        FixtureDir home;
        home.writeFile("Documents/keep.txt", "mine");
        const std::set<std::string> outputsInUse;
        auto engine = std::make_unique<CleanerService>(fixtureEngineOptions(home.path(), nullptr, outputsInUse));
        CancellationToken token;
        const CleanupSummary summary = engine->execute({{}, {}, 0}, token, {});
        const std::vector<CleanupHistoryEntry> history = engine->loadHistory();
        QCOMPARE(history.size(), std::size_t(1));
        QCOMPARE(history.front().summary, summary);
        QVERIFY(QFileInfo(QString::fromStdString(home / kRelativePath)).isFile());
        QVERIFY(!QFileInfo::exists(QString::fromStdString(home / "Library")));
    }

    // After five cleans, one clean of a selected large file in a review of 15,000 other rows
    // moves the file and is recorded beside all five.
    void aLongReviewKeepsEveryEarlierEntry()
    {
        SpaceAnalysisFixture f;
        const std::string large = f.large("Downloads/footage.mov");
        std::optional<CleanupCandidate> row;
        for (const CleanupCandidate &candidate : f.scan()) {
            if (candidate.url->path() == large)
                row = candidate;
        }
        QVERIFY2(row, "the scan proposes the file");
        CancellationToken token;
        for (int clean = 0; clean < 5; ++clean)
            f.engine->execute(review(*row, 3, false), token, {});
        const std::vector<CleanupHistoryEntry> earlier = f.engine->loadHistory();
        QCOMPARE(earlier.size(), std::size_t(5));
        QVERIFY(QFileInfo::exists(QString::fromStdString(large)));

        const CleanupSummary summary = f.engine->execute(review(*row, 15000, true), token, {});
        QCOMPARE(summary.results.size(), std::size_t(15001));
        QCOMPARE(summary.results.front().outcome, CandidateOutcome::movedToTrash);
        QVERIFY(!QFileInfo::exists(QString::fromStdString(large)));
        const std::vector<CleanupHistoryEntry> history = f.engine->loadHistory();
        QCOMPARE(history.size(), std::size_t(6));
        QCOMPARE(history.front().unselectedCount, std::int64_t(15000));
        QCOMPARE(history.front().summary.results, std::vector<CandidateResult>{summary.results.front()});
        QCOMPARE(history.front().summary.scannedCount, 15001);
        QCOMPARE(std::vector<CleanupHistoryEntry>(history.begin() + 1, history.end()), earlier);
    }

    // The same through the harness, as a user drives it, which says whether each clean's entry
    // was written: not while another process holds the history's lock; a clean of a long
    // review after five others leaves all six, and one of 20,000 selected rows all seven.
    void theHarnessRecordsALongReview()
    {
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const std::string none = dir.makeDir("none");
        const std::string large = dir.writeSizedFile("home/Downloads/footage.mov", 12'000'000);
        const std::string history = home + "/" + kRelativePath;
        const QStringList confined{u"--applications-root"_qs, QString::fromStdString(none), u"--volume"_qs,
                                   QString::fromStdString(none), u"--temporary-root"_qs, QString::fromStdString(none)};
        const auto harness = [&](const QStringList &arguments) {
            QProcess process;
            process.start(QStringLiteral(PURLEX_HARNESS_PATH), arguments + confined);
            const bool finished = process.waitForFinished(120000);
            if (!finished)
                process.kill();
            if (!finished || process.exitCode() != 0)
                qWarning("harness %s: exit %d, %s: %s", qPrintable(arguments.front()), process.exitCode(),
                         qPrintable(process.errorString()), process.readAllStandardError().constData());
            return finished && process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
        };
        const auto clean = [&](const QByteArray &lines) {
            dir.writeFile("plan.jsonl", lines.toStdString());
            const QByteArray out = harness({u"clean"_qs, u"--home"_qs, QString::fromStdString(home), u"--candidates"_qs,
                                            QString::fromStdString(dir / "plan.jsonl")});
            return QJsonDocument::fromJson(out).object();
        };

        std::optional<CleanupCandidate> row;
        for (const QByteArray &line : harness({u"scan"_qs, u"--home"_qs, QString::fromStdString(home)}).split('\n')) {
            const std::optional<CleanupCandidate> candidate = CleanupCandidate::fromJson(QJsonDocument::fromJson(line).object());
            if (candidate && candidate->url && candidate->url->path() == large)
                row = candidate;
        }
        QVERIFY2(row, "the scan proposes the file");
        for (int i = 0; i < 5; ++i)
            QCOMPARE(clean(planLines(review(*row, 3, false))).value(u"historyWritten"), QJsonValue(true));
        const QByteArray earlier = fileBytes(history);
        QCOMPARE(CleanupHistoryStore::decode(earlier).value_or(std::vector<CleanupHistoryEntry>()).size(), std::size_t(5));

        {
            const int fd = ::open((history + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            QCOMPARE(::flock(fd, LOCK_EX), 0);
            const QJsonObject refused = clean(planLines(review(*row, 3, false)));
            ::close(fd);
            QCOMPARE(refused.value(u"historyWritten"), QJsonValue(false));
            QCOMPARE(refused.value(u"scannedCount").toInteger(), 3);
            QCOMPARE(fileBytes(history), earlier);
        }

        const QJsonObject done = clean(planLines(review(*row, 15000, true)));
        QCOMPARE(done.value(u"historyWritten"), QJsonValue(true));
        QCOMPARE(done.value(u"results").toArray().first().toObject().value(u"outcome"), QJsonValue(u"movedToTrash"_qs));
        QVERIFY(!QFileInfo::exists(QString::fromStdString(large)));
        const std::vector<CleanupHistoryEntry> entries = CleanupHistoryStore::decode(fileBytes(history)).value_or(std::vector<CleanupHistoryEntry>());
        QCOMPARE(entries.size(), std::size_t(6));
        QCOMPARE(entries.front().unselectedCount, std::int64_t(15000));
        const std::optional<std::vector<CleanupHistoryEntry>> earlierEntries = CleanupHistoryStore::decode(earlier);
        QVERIFY(earlierEntries);
        QCOMPARE(std::vector<CleanupHistoryEntry>(entries.begin() + 1, entries.end()), *earlierEntries);

        // A clean of 20,000 selected rows is recorded too, beside all six.
        const QJsonObject many = clean(planLines(selectedRowsOfGoneFiles(*row, 20000, home + "/Downloads")));
        QCOMPARE(many.value(u"historyWritten"), QJsonValue(true));
        QCOMPARE(many.value(u"selectedCount").toInteger(), 20000);
        const std::vector<CleanupHistoryEntry> after = CleanupHistoryStore::decode(fileBytes(history)).value_or(std::vector<CleanupHistoryEntry>());
        QCOMPARE(after.size(), std::size_t(7));
        QCOMPARE(after.front().omittedResultCount + std::int64_t(after.front().summary.results.size()), std::int64_t(20000));
        QCOMPARE(std::vector<CleanupHistoryEntry>(after.begin() + 1, after.end()), entries);
    }

    // A clean of two names one byte apart, neither UTF-8: whatever became of them, the history
    // says which was which.
    void aCleanRecordsNamesThatAreNotUTF8()
    {
        FixtureDir home;
        const std::set<std::string> outputsInUse;
        auto engine = std::make_unique<CleanerService>(fixtureEngineOptions(home.path(), nullptr, outputsInUse));
        std::vector<CleanupCandidate> candidates;
        for (const char *name : {"Downloads/twin\xff.iso", "Downloads/twin\xfe.iso"}) {
            CleanupCandidate::Init init;
            init.provider = CleanupProvider::spaceAnalysis;
            init.category = CleanupCategory::analysis;
            init.displayName = QStringLiteral("twin.iso");
            init.url = FileURL::fromPath(home / name);
            CleanupTarget target;
            target.url = *init.url;
            init.targets = {target};
            candidates.emplace_back(init);
        }
        CancellationToken token;
        engine->execute({candidates, candidates, 0}, token, {});
        const std::vector<CleanupHistoryEntry> history = engine->loadHistory();
        QCOMPARE(history.size(), std::size_t(1));
        const std::vector<CandidateResult> &results = history.front().summary.results;
        QCOMPARE(results.size(), std::size_t(2));
        std::set<std::string> recorded;
        for (const CandidateResult &result : results) {
            QVERIFY(result.url);
            recorded.insert(result.url->path());
        }
        QCOMPARE(recorded, (std::set<std::string>{home / "Downloads/twin\xff.iso", home / "Downloads/twin\xfe.iso"}));
        QVERIFY(fileBytes(home / kRelativePath).contains("/Downloads/twin%FF.iso"));
    }
};

QTEST_GUILESS_MAIN(TestCleanupHistoryStore)
#include "tst_CleanupHistoryStore.moc"
