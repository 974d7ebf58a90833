/*
 * Moves real files with FreedesktopTrashService and checks the two halves of a Trash: the item in
 * files/ and its record in info/. A typical test builds a TrashEnvironment, notes the item's
 * identity, calls trashItem() and compares the result with what is on disk. Refusals must leave
 * the item in place and no stray record behind. Hooks in the environment stand in for mount points
 * and a mount table, or change the disk just before the rename. Tests skip when a tool, a second
 * volume, a bind mount or a needed privilege is not available.
 */
#include "Platform/FileStat.h"
#include "Platform/MountedVolumes.h"
#include "Platform/TrashService.h"
#include "support/BindMounts.h"
#include "support/FixtureDir.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool exists(const std::string &path) { return FileStatReader::statPath(path).has_value(); }

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// without a separate existence check.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Stops the whole run when the path is missing. QVERIFY is no use here, because it returns without
// a value and this function must return one.
FileIdentity identityOf(const std::string &path)
{
    const auto st = FileStatReader::statPath(path);
    if (!st)
        qFatal("no identity for %s", path.c_str());
    return FileIdentity{QString::fromStdString(st->identityText())};
}

// With the error code, a folder that cannot be opened gives an empty list and no exception, so an
// "empty" check holds for a Trash that was never made too. Names are sorted because directory
// order is not fixed.
std::vector<std::string> entries(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// "Path=" decoded back to bytes; absent when the info file does not have the expected shape.
std::optional<std::string> infoPath(const std::string &infoText)
{
    // The path may not contain a raw newline, so a name with one matches only if it was written in
    // escaped form.
    static const QRegularExpression shape(
        QStringLiteral("^\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n$"));
    // Latin-1 maps each byte to one character, so no byte of the file is lost or merged before the
    // match.
    const auto match = shape.match(QString::fromLatin1(infoText));
    if (!match.hasMatch())
        return std::nullopt;
    return Paths::percentDecode(match.captured(1).toStdString());
}

// A home folder in a fixture, with its default Trash at home/.local/share/Trash.
struct TrashFixture
{
    // Must stay ahead of home: members are initialized in the order of declaration, and home is
    // made inside dir.
    FixtureDir dir;
    std::string home = dir.makeDir("home");

    TrashEnvironment environment() const
    {
        // Gives a fresh copy for each call. Tests that need a data home, a hook or a mount table
        // set it on their copy before the service is built.
        TrashEnvironment env;
        env.homeDirectory = home;
        env.uid = ::getuid();
        return env;
    }
    std::string trash() const { return home + "/.local/share/Trash"; }
};

} // namespace

// QTest runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestTrashService : public QObject
{
    Q_OBJECT

private slots:
    void movesItemIntoHomeTrash_data();
    void movesItemIntoHomeTrash();
    void dataHomeFromEnvironment_data();
    void dataHomeFromEnvironment();
    void collisionTakesNewNameAndKeepsOthers_data();
    void collisionTakesNewNameAndKeepsOthers();
    void aTrashFullOfOneNameTakesThreeMore_data();
    void aTrashFullOfOneNameTakesThreeMore();
    void desktopTrashToolsRestoreARandomName();
    void veryLongNameStillFits_data();
    void veryLongNameStillFits();
    void replacedItemIsNeverMoved_data();
    void replacedItemIsNeverMoved();
    void swapAtTheLastMomentIsPutBack_data();
    void swapAtTheLastMomentIsPutBack();
    void linkOnTheWayIsRefused();
    void linkedTrashFoldersAreRefused_data();
    void linkedTrashFoldersAreRefused();
    void homeTrashThatIsALink_data();
    void homeTrashThatIsALink();
    void failedMoveLeavesNoInfoBehind();
    void missingItemsAreErrors_data();
    void missingItemsAreErrors();
    void otherVolumeUsesItsOwnTrash_data();
    void otherVolumeUsesItsOwnTrash();
    void mountTopFoundByWalkingUp();
    void bindMountOnTheHomeDeviceUsesItsOwnTrash_data();
    void bindMountOnTheHomeDeviceUsesItsOwnTrash();
    void mountPutInsideDuringTheMoveIsPutBack();
    void desktopTrashToolListsTheItem();
};

void TestTrashService::movesItemIntoHomeTrash_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("isFolder");
    QTest::newRow("plain file") << QByteArray("report.txt") << false;
    // The byte e9 followed by a space is not valid UTF-8, and a "%" that was not escaped itself
    // would be misread when the path is decoded.
    QTest::newRow("not UTF-8, with escapes") << QByteArray("caf\xe9 100%#?.bin") << false;
    // Written unescaped, the newline would split the "Path=" line in two.
    QTest::newRow("newline in name") << QByteArray("two\nlines") << false;
    QTest::newRow("folder with contents") << QByteArray("Cache Folder") << true;
}

void TestTrashService::movesItemIntoHomeTrash()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, isFolder);
    TrashFixture fx;
    const std::string folder = fx.dir.makeDir("home/Library/Caches");
    // The name stays a byte string throughout. A detour through QString would replace the invalid
    // byte and name another file.
    const std::string item = folder + "/" + name.toStdString();
    if (isFolder) {
        fx.dir.writeFile("home/Library/Caches/" + name.toStdString() + "/inner/data.bin", "payload");
    } else {
        fx.dir.writeFile("home/Library/Caches/" + name.toStdString(), "payload");
    }
    // Taken before the move, both to tell the service which item is meant and to recognize it in
    // the Trash afterwards.
    const FileIdentity identity = identityOf(item);

    FreedesktopTrashService service(fx.environment());
    // The home volume's Trash, not there yet, can be made: usable, and the answer makes nothing.
    QVERIFY(service.hasUsableTrash(FileURL::fromPath(folder)));
    QVERIFY(!exists(fx.trash()));
    const TrashResult result = service.trashItem(FileURL::fromPath(item), identity);

    QVERIFY2(result.succeeded(), qPrintable(result.errorDescription));
    QVERIFY(!exists(item));
    const std::string inTrash = fx.trash() + "/files/" + name.toStdString();
    QCOMPARE(result.resultingItemURL->path(), inTrash);
    // The same identity on both sides shows that the item itself was renamed into the Trash and
    // not copied.
    QCOMPARE(identityOf(inTrash), identity);
    if (isFolder)
        QCOMPARE(readFile(inTrash + "/inner/data.bin"), std::string("payload"));
    const auto decoded = infoPath(readFile(fx.trash() + "/info/" + name.toStdString() + ".trashinfo"));
    QVERIFY(decoded.has_value());
    // In the home Trash the record holds the absolute path.
    QCOMPARE(*decoded, item);
    // The empty entry is the Trash folder itself. None of the three existed before the move, so
    // their modes are the service's doing.
    for (const char *sub : {"", "/files", "/info"}) {
        const auto st = FileStatReader::statPath(fx.trash() + sub);
        QVERIFY(st && st->isDirectory());
        QCOMPARE(st->mode & 07777, 0700u);
    }
}

void TestTrashService::dataHomeFromEnvironment_data()
{
    QTest::addColumn<QString>("xdgDataHome"); // "<fx>" stands for the fixture folder
    QTest::addColumn<QString>("expectedTrash");
    QTest::newRow("absolute") << "<fx>/data" << "<fx>/data/Trash";
    QTest::newRow("relative is ignored") << "relative/data" << "<fx>/home/.local/share/Trash";
    QTest::newRow("empty is ignored") << "" << "<fx>/home/.local/share/Trash";
}

void TestTrashService::dataHomeFromEnvironment()
{
    QFETCH(QString, xdgDataHome);
    QFETCH(QString, expectedTrash);
    TrashFixture fx;
    // replace() changes the string it is called on, so it works on a copy of the constant
    // argument.
    const auto expand = [&](const QString &text) { return QString(text).replace("<fx>", QString::fromStdString(fx.dir.path())).toStdString(); };
    const std::string item = fx.dir.writeFile("home/item.log", "x");
    // A relative setting must not be resolved against the working folder.
    const std::string workingFolder = fx.dir.makeDir("cwd");
    // The working folder belongs to the whole process. It is put back right after the call and
    // before the checks, since a failing check returns early and would leave later tests in the
    // wrong place.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(workingFolder);

    TrashEnvironment env = fx.environment();
    env.xdgDataHome = expand(xdgDataHome);
    FreedesktopTrashService service(env);
    // No identity is given, so the item is moved whatever it is now.
    const TrashResult result = service.trashItem(FileURL::fromPath(item), std::nullopt);
    std::filesystem::current_path(previous);

    QVERIFY2(result.succeeded(), qPrintable(result.errorDescription));
    QCOMPARE(result.resultingItemURL->path(), expand(expectedTrash) + "/files/item.log");
    QVERIFY(exists(expand(expectedTrash) + "/info/item.log.trashinfo"));
    // Resolving "relative/data" against the working folder would have left a folder here.
    QVERIFY(entries(workingFolder).empty());
}

void TestTrashService::collisionTakesNewNameAndKeepsOthers_data()
{
    QTest::addColumn<bool>("earlierInfo");  // info/notes.txt.trashinfo exists
    QTest::addColumn<bool>("earlierFile");  // files/notes.txt exists
    QTest::newRow("earlier item with its info") << true << true;
    QTest::newRow("info without file") << true << false;
    QTest::newRow("file without info") << false << true;
}

void TestTrashService::collisionTakesNewNameAndKeepsOthers()
{
    QFETCH(bool, earlierInfo);
    QFETCH(bool, earlierFile);
    TrashFixture fx;
    if (earlierInfo)
        fx.dir.writeFile("home/.local/share/Trash/info/notes.txt.trashinfo", "earlier info");
    if (earlierFile)
        fx.dir.writeFile("home/.local/share/Trash/files/notes.txt", "earlier file");
    // Each row gets both folders, also the one for which no earlier file was written.
    fx.dir.makeDir("home/.local/share/Trash/info");
    fx.dir.makeDir("home/.local/share/Trash/files");
    const std::string item = fx.dir.writeFile("home/Documents/notes.txt", "new content");

    FreedesktopTrashService service(fx.environment());
    const TrashResult result = service.trashItem(FileURL::fromPath(item), identityOf(item));

    QVERIFY2(result.succeeded(), qPrintable(result.errorDescription));
    // The plain name counts as the first, so the next is ".2". One taken half is enough to rule a
    // name out, because the item and its record must share it.
    QCOMPARE(result.resultingItemURL->path(), fx.trash() + "/files/notes.txt.2");
    QCOMPARE(readFile(fx.trash() + "/files/notes.txt.2"), std::string("new content"));
    QCOMPARE(*infoPath(readFile(fx.trash() + "/info/notes.txt.2.trashinfo")), item);
    // With only the file there, an attempt under the plain name must not leave a record that would
    // attach itself to the earlier item.
    if (earlierInfo)
        QCOMPARE(readFile(fx.trash() + "/info/notes.txt.trashinfo"), std::string("earlier info"));
    else
        QVERIFY(!exists(fx.trash() + "/info/notes.txt.trashinfo"));
    if (earlierFile)
        QCOMPARE(readFile(fx.trash() + "/files/notes.txt"), std::string("earlier file"));
}

// The Trash already holds 10,000 items of one name, numbered as desktop tools number them:
// three more of that name still move, each under a name of its own with its own info file.
// Where only files/ holds the names, each taken name is found at the rename, and the info
// file made for it goes again.
void TestTrashService::aTrashFullOfOneNameTakesThreeMore_data()
{
    // At least one half is taken in each row. The two halves are met at different steps: a taken
    // record when the info file is made, a taken file only at the rename.
    QTest::addColumn<bool>("takenInfo");  // info/f.txt[.n].trashinfo exist
    QTest::addColumn<bool>("takenFiles"); // files/f.txt[.n] exist
    QTest::newRow("items with their info") << true << true;
    QTest::newRow("items without info") << false << true;
    QTest::newRow("info without items") << true << false;
}

void TestTrashService::aTrashFullOfOneNameTakesThreeMore()
{
    QFETCH(bool, takenInfo);
    QFETCH(bool, takenFiles);
    constexpr int kTaken = 10000;
    TrashFixture fx;
    const std::string info = fx.dir.makeDir("home/.local/share/Trash/info");
    const std::string files = fx.dir.makeDir("home/.local/share/Trash/files");
    for (int n = 1; n <= kTaken; ++n) {
        // Gives f.txt, f.txt.2 and so on up to f.txt.10000, with no f.txt.1.
        const std::string name = n == 1 ? std::string("f.txt") : "f.txt." + std::to_string(n);
        // An empty string marks the half that this row leaves free.
        for (const std::string &path : {takenInfo ? info + "/" + name + ".trashinfo" : std::string(),
                                        takenFiles ? files + "/" + name : std::string()}) {
            if (path.empty())
                continue;
            // O_EXCL fails on a name that is there already, so the loop makes exactly kTaken
            // entries per taken half. Each descriptor is closed at once, as the first row opens
            // 20,000 files.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            QVERIFY2(fd >= 0, path.c_str());
            ::close(fd);
        }
    }

    FreedesktopTrashService service(fx.environment());
    std::set<std::string> trashNames;
    for (const char *folder : {"a", "b", "c"}) {
        // The content is the source folder's name, which later shows which of the three items a
        // Trash name holds.
        const std::string item = fx.dir.writeFile("home/" + std::string(folder) + "/f.txt", folder);
        const TrashResult result = service.trashItem(FileURL::fromPath(item), identityOf(item));
        QVERIFY2(result.succeeded(), qPrintable(result.errorDescription));
        QVERIFY(!exists(item));
        const std::string trashName = result.resultingItemURL->lastPathComponent();
        QVERIFY(trashName.starts_with("f.txt."));
        // insert() reports false for a name that is in the set already, so this fails if two of
        // the three items were given the same one.
        QVERIFY(trashNames.insert(trashName).second);
        QCOMPARE(readFile(files + "/" + trashName), std::string(folder));
        const std::optional<std::string> recorded = infoPath(readFile(info + "/" + trashName + ".trashinfo"));
        QVERIFY2(recorded, trashName.c_str());
        QCOMPARE(*recorded, item);
    }
    // Nothing of the earlier items changed, and no info file stands without its item.
    QCOMPARE(entries(info).size(), std::size_t((takenInfo ? kTaken : 0) + 3));
    // Where files/ was filled this is 10000 + 3 = 10003. Where only the records were there, it is
    // just the 3 new items.
    QCOMPARE(entries(files).size(), std::size_t((takenFiles ? kTaken : 0) + 3));
    if (takenInfo)
        QCOMPARE(readFile(info + "/f.txt.trashinfo"), std::string());
}

// Past the numbered names, an item goes under a name with a random part: desktop tools list it
// by its info file and restore it to where it was.
void TestTrashService::desktopTrashToolsRestoreARandomName()
{
    const QString lister = QStandardPaths::findExecutable(QStringLiteral("trash-list"));
    const QString restorer = QStandardPaths::findExecutable(QStringLiteral("trash-restore"));
    if (lister.isEmpty() || restorer.isEmpty())
        QSKIP("trash-list and trash-restore (package trash-cli) are not installed");
    TrashFixture fx;
    FreedesktopTrashService service(fx.environment());
    std::string item;
    std::string trashName;
    for (int round = 0; round < 7; ++round) {
        // Each round uses a folder of its own, so the items share a name but can be told apart by
        // the path they came from.
        item = fx.dir.writeFile("home/round-" + std::to_string(round) + "/notes.txt", "round " + std::to_string(round));
        const TrashResult result = service.trashItem(FileURL::fromPath(item), identityOf(item));
        QVERIFY2(result.succeeded(), qPrintable(result.errorDescription));
        trashName = result.resultingItemURL->lastPathComponent();
    }
    // The seventh item of one name has the random form: the 10 characters of "notes.txt." and 16
    // more, 26 in total.
    QCOMPARE(trashName.size(), std::strlen("notes.txt.") + 16);

    // Changes go to a copy for the child processes; the test's own environment stays as it is.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(fx.home));
    // Set along with HOME, because an inherited XDG_DATA_HOME would take precedence and lead the
    // tool to another Trash.
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(fx.home + "/.local/share"));
    QProcess list;
    list.setProcessEnvironment(env);
    list.start(lister, {});
    QVERIFY(list.waitForFinished(60000));
    const QString listed = QString::fromUtf8(list.readAllStandardOutput());
    for (int round = 0; round < 7; ++round)
        QVERIFY2(listed.contains(QString::fromStdString(fx.home + "/round-" + std::to_string(round) + "/notes.txt")), qPrintable(listed));

    // The last round's item, the only one trashed from its folder: restored as the first choice.
    QProcess restore;
    restore.setProcessEnvironment(env);
    restore.setWorkingDirectory(QString::fromStdString(fx.home));
    restore.start(restorer, {QString::fromStdString(fx.home + "/round-6")});
    QVERIFY(restore.waitForStarted(60000));
    // Answers the tool's question for an index. Closing the channel after it ends the input, so
    // the tool cannot wait for more.
    restore.write("0\n");
    restore.closeWriteChannel();
    QVERIFY(restore.waitForFinished(60000));
    QVERIFY2(exists(item), restore.readAllStandardOutput().constData());
    QCOMPARE(readFile(item), std::string("round 6"));
    // A restore has to take away both halves; a record left behind would go on listing an item
    // that is gone.
    QVERIFY(!exists(fx.trash() + "/files/" + trashName));
    QVERIFY(!exists(fx.trash() + "/info/" + trashName + ".trashinfo"));
}

void TestTrashService::veryLongNameStillFits_data()
{
    // Each name is 250 bytes long, the first as 247 + 2 + 1. The other two offer no place where a
    // character could end cleanly, which tests shortening that looks for one.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("isUtf8");
    // 250 bytes: legal as a name, too long once ".trashinfo" is added.
    QTest::newRow("two-byte character at the cut") << QByteArray(247, 'a') + "\xc3\xa9z" << true;
    // No character boundary anywhere: backing down to one emptied the name.
    QTest::newRow("only continuation bytes") << QByteArray(250, '\x80') << false;
    QTest::newRow("continuation bytes after a lead byte") << "\xe6" + QByteArray(249, '\x80') << false;
}

void TestTrashService::veryLongNameStillFits()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, isUtf8);
    TrashFixture fx;
    const std::string item = fx.dir.writeFile("home/" + name.toStdString(), "x");

    FreedesktopTrashService service(fx.environment());
    // Twice the same name: the second takes the numbered form, which must fit as well.
    for (int round = 0; round < 2; ++round) {
        // The first round moved the file away, so the second writes a new one at the same path to
        // cause a collision.
        if (round == 1)
            fx.dir.writeFile("home/" + name.toStdString(), "y");
        const TrashResult result = service.trashItem(FileURL::fromPath(item), identityOf(item));

        QVERIFY2(result.succeeded(), qPrintable(result.errorDescription));
        const std::string trashName = result.resultingItemURL->lastPathComponent();
        // Guards against shortening too much; only a few bytes have to go.
        QVERIFY(trashName.size() >= 200);
        // ".trashinfo" takes 10 of the 255 bytes, which leaves 245 for the name, so at least 5 of
        // the 250 must be dropped.
        QVERIFY(trashName.size() + std::strlen(".trashinfo") <= 255);
        // Decoding turns a broken sequence into a replacement character, so the bytes come back
        // the same only if the cut fell between characters. The names that were not UTF-8 to begin
        // with cannot pass this and are left out.
        if (isUtf8)
            QVERIFY(QString::fromUtf8(trashName).toUtf8().toStdString() == trashName); // no half character
        // Only the name in the Trash is shortened; the record keeps the full path, or the item
        // could not go back under its own name.
        QCOMPARE(*infoPath(readFile(fx.trash() + "/info/" + trashName + ".trashinfo")), item);
        // This is the record a name shortened to nothing would get.
        QVERIFY(!exists(fx.trash() + "/info/.trashinfo"));
        QVERIFY(!exists(item));
    }
    QCOMPARE(entries(fx.trash() + "/files").size(), size_t(2));
}

void TestTrashService::replacedItemIsNeverMoved_data()
{
    QTest::addColumn<QString>("replacement");
    QTest::newRow("symbolic link to a file") << "link-file";
    QTest::newRow("symbolic link to a folder") << "link-folder";
    QTest::newRow("another file") << "file";
}

void TestTrashService::replacedItemIsNeverMoved()
{
    QFETCH(QString, replacement);
    TrashFixture fx;
    const std::string item = fx.dir.writeFile("home/Library/Caches/app.db", "scanned");
    // Stands for what an earlier scan saw; the replacement is made after it.
    const FileIdentity scanned = identityOf(item);
    const std::string precious = fx.dir.writeFile("home/Documents/precious.txt", "keep me");
    fx.dir.writeFile("home/Documents/folder/inside.txt", "keep me too");

    // A hard link keeps the scanned inode alive, so the replacement cannot reuse its number.
    QVERIFY(::link(item.c_str(), (fx.dir / "home/keep-inode").c_str()) == 0);
    // Only the name goes. The inode lives on through the second link.
    QVERIFY(::unlink(item.c_str()) == 0);
    if (replacement == "link-file")
        fx.dir.makeSymlink("home/Library/Caches/app.db", precious);
    else if (replacement == "link-folder")
        fx.dir.makeSymlink("home/Library/Caches/app.db", fx.dir / "home/Documents/folder");
    else
        fx.dir.writeFile("home/Library/Caches/app.db", "another");
    const FileIdentity now = identityOf(item);
    // Without a different identity the refusal below would prove nothing.
    QVERIFY(!(now == scanned));

    FreedesktopTrashService service(fx.environment());
    const TrashResult result = service.trashItem(FileURL::fromPath(item), scanned);

    QVERIFY(!result.succeeded());
    QCOMPARE(result.failure, TrashFailure::itemChanged);
    // The replacement is still at the path, and the checks after it show that the files its links
    // lead to were not touched either.
    QCOMPARE(identityOf(item), now);
    QCOMPARE(readFile(precious), std::string("keep me"));
    QCOMPARE(readFile(fx.dir / "home/Documents/folder/inside.txt"), std::string("keep me too"));
    // The refusal leaves no half-made entry. This also holds if the folders were never made.
    QVERIFY(entries(fx.trash() + "/files").empty());
    QVERIFY(entries(fx.trash() + "/info").empty());
}

void TestTrashService::swapAtTheLastMomentIsPutBack_data()
{
    QTest::addColumn<bool>("swapForLink");
    QTest::newRow("swapped for a symbolic link") << true;
    QTest::newRow("swapped for another file") << false;
}

void TestTrashService::swapAtTheLastMomentIsPutBack()
{
    QFETCH(bool, swapForLink);
    TrashFixture fx;
    const std::string item = fx.dir.writeFile("home/Downloads/setup.pkg", "scanned");
    const FileIdentity scanned = identityOf(item);
    const std::string precious = fx.dir.writeFile("home/Documents/precious.txt", "keep me");
    // The scanned file is moved here and not deleted, so its inode stays in use and the newcomer
    // cannot get the same number.
    const std::string aside = fx.dir / "home/aside.pkg";

    TrashEnvironment env = fx.environment();
    std::optional<FileIdentity> swappedIn;
    // Called from inside trashItem(), just before the rename. It captures by reference, so the
    // variables it uses must live until that call returns.
    env.beforeRename = [&] {
        QVERIFY(::rename(item.c_str(), aside.c_str()) == 0);
        if (swapForLink)
            fx.dir.makeSymlink("home/Downloads/setup.pkg", precious);
        else
            fx.dir.writeFile("home/Downloads/setup.pkg", "another");
        // Noted inside the hook, because the test needs the identity of what was put there to
        // recognize it when it comes back.
        swappedIn = identityOf(item);
    };
    FreedesktopTrashService service(env);
    const TrashResult result = service.trashItem(FileURL::fromPath(item), scanned);

    QCOMPARE(result.failure, TrashFailure::itemChanged);
    // A failed QVERIFY in the hook only leaves the hook. An empty value here shows that the swap
    // did not run to its end.
    QVERIFY(swappedIn.has_value());
    // What the rename carried off by mistake is back at its old path: the newcomer, not the
    // scanned file.
    QCOMPARE(identityOf(item), *swappedIn);
    QCOMPARE(readFile(precious), std::string("keep me"));
    QCOMPARE(readFile(aside), std::string("scanned"));
    QVERIFY(entries(fx.trash() + "/files").empty());
    QVERIFY(entries(fx.trash() + "/info").empty());
}

void TestTrashService::linkOnTheWayIsRefused()
{
    TrashFixture fx;
    const std::string real = fx.dir.writeFile("home/real/Caches/blob", "data");
    fx.dir.makeSymlink("home/linked", fx.dir / "home/real");
    // The last component is an ordinary file; the link is a folder two levels above it.
    const std::string viaLink = fx.dir / "home/linked/Caches/blob";

    FreedesktopTrashService service(fx.environment());
    // The same inode is expected: only the path differs.
    const TrashResult result = service.trashItem(FileURL::fromPath(viaLink), identityOf(real));

    QCOMPARE(result.failure, TrashFailure::system);
    // ELOOP is the error for a link met where none may be followed. The identity matches, so it
    // cannot be the cause of the refusal.
    QCOMPARE(result.errorCode, ELOOP);
    QCOMPARE(readFile(real), std::string("data"));
    // The refusal comes before the Trash is set up, so not even the files folder is there.
    QVERIFY(!exists(fx.trash() + "/files"));
}

void TestTrashService::linkedTrashFoldersAreRefused_data()
{
    QTest::addColumn<QString>("linked");
    QTest::newRow("files") << "Trash/files";
    QTest::newRow("info") << "Trash/info";
}

void TestTrashService::linkedTrashFoldersAreRefused()
{
    QFETCH(QString, linked);
    TrashFixture fx;
    const std::string elsewhere = fx.dir.makeDir("elsewhere");
    const std::string link = "home/.local/share/" + linked.toStdString();
    // The Trash folder itself is a real one; only the folder inside it is a link.
    fx.dir.makeDir(std::filesystem::path(link).parent_path().string());
    fx.dir.makeSymlink(link, elsewhere);
    const std::string item = fx.dir.writeFile("home/item.bin", "data");

    FreedesktopTrashService service(fx.environment());
    // The question asked beforehand must agree with the move, or an item would be offered for a
    // Trash that then refuses it.
    QVERIFY(!service.hasUsableTrash(FileURL::fromPath(fx.home)));
    const TrashResult result = service.trashItem(FileURL::fromPath(item), identityOf(item));

    QVERIFY(!result.succeeded());
    QCOMPARE(result.errorCode, ELOOP);
    QCOMPARE(readFile(item), std::string("data"));
    // Neither the item nor a record may be written through the link.
    QVERIFY(entries(elsewhere).empty());
}

void TestTrashService::homeTrashThatIsALink_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("followed");
    // What the link names, from the fixture's root ("~" is the home folder), and whether an
    // item then goes there; the scan's question must give the same answer as the move.
    QTest::newRow("the user's Trash in use") << "/trash-in-use" << true;
    // Read from the link's own folder, home/.local/share, the three ".." lead to share's parent,
    // to home and to the fixture's root.
    QTest::newRow("relative") << "../../../trash-in-use" << true;
    // One link is followed, but not a second one behind it, although both end at the same folder.
    QTest::newRow("a link to a link") << "/second-link" << false;
    // The target itself is a real folder; a link among the folders leading to it is enough to
    // refuse.
    QTest::newRow("through a linked folder") << "/linked-folder/trash" << false;
    QTest::newRow("missing") << "/nothing-here" << false;
    QTest::newRow("a file") << "/a-file" << false;
    // The folder exists and is local. Only the mount table given below presents it as a network
    // share.
    QTest::newRow("on a share that may not answer") << "/share/trash" << false;
}

void TestTrashService::homeTrashThatIsALink()
{
    QFETCH(QString, target);
    QFETCH(bool, followed);
    TrashFixture fx;
    const std::string inUse = fx.dir.makeDir("trash-in-use");
    fx.dir.writeFile("trash-in-use/files/older.txt", "older");
    fx.dir.writeFile("trash-in-use/info/older.txt.trashinfo", "[Trash Info]\nPath=/older.txt\n");
    fx.dir.makeSymlink("second-link", inUse);
    fx.dir.makeDir("real-folder/trash");
    fx.dir.makeSymlink("linked-folder", fx.dir / "real-folder");
    fx.dir.makeDir("share/trash");
    fx.dir.writeFile("a-file", "x");
    fx.dir.makeDir("home/.local/share");
    // A target with a leading slash is moved under the fixture's root, so "/a-file" becomes the
    // fixture's a-file. A relative one is stored as it stands, because the link has to hold it in
    // that form.
    const std::string linkTarget = target.startsWith(u'/') ? fx.dir / target.mid(1).toStdString() : target.toStdString();
    fx.dir.makeSymlink("home/.local/share/Trash", linkTarget);
    const std::string item = fx.dir.writeFile("home/notes.tmp", "data");

    TrashEnvironment environment = fx.environment();
    const std::string share = fx.dir / "share";
    // Replaces the real mount table with two entries: a local root and a share of type fuse.sshfs.
    // The path is captured by copy, so the function does not depend on the local variable.
    environment.mountTable = [share] {
        return std::optional<std::vector<MountedVolume>>({{"/", "/dev/root", "ext4"}, {share, "server:/", "fuse.sshfs"}});
    };
    FreedesktopTrashService service(environment);
    // Asked before the move, while the Trash is still as the row set it up.
    QCOMPARE(service.hasUsableTrash(FileURL::fromPath(fx.home)), followed);
    const TrashResult result = service.trashItem(FileURL::fromPath(item), identityOf(item));

    QCOMPARE(result.succeeded(), followed);
    if (followed) {
        // Listed where the desktop looks for it, beside what the Trash held already.
        QCOMPARE(result.resultingItemURL->path(), fx.trash() + "/files/notes.tmp");
        // The result names the path through the link, while the data lies in the folder the link
        // points to.
        QCOMPARE(readFile(inUse + "/files/notes.tmp"), std::string("data"));
        QCOMPARE(infoPath(readFile(inUse + "/info/notes.tmp.trashinfo")), std::optional<std::string>(item));
        QCOMPARE(entries(inUse + "/files"), (std::vector<std::string>{"notes.tmp", "older.txt"}));
    } else {
        // Unlike a link at files/ or info/, which ends in ELOOP, this is reported as having no
        // usable Trash.
        QCOMPARE(result.failure, TrashFailure::noUsableTrash);
        QCOMPARE(readFile(item), std::string("data"));
        QCOMPARE(entries(inUse + "/files"), std::vector<std::string>{"older.txt"});
        QVERIFY(entries(fx.dir / "real-folder/trash").empty());
        QVERIFY(entries(fx.dir / "share/trash").empty());
    }
}

void TestTrashService::failedMoveLeavesNoInfoBehind()
{
    TrashFixture fx;
    // A folder cannot be moved into its own Trash below it: the rename fails.
    const std::string dataHome = fx.dir.makeDir("home/.local/share");
    // The Trash would be at home/.local/share/Trash, which is inside this item.
    const std::string item = fx.dir / "home/.local";

    FreedesktopTrashService service(fx.environment());
    const TrashResult result = service.trashItem(FileURL::fromPath(item), identityOf(item));

    QCOMPARE(result.failure, TrashFailure::system);
    // EINVAL is what rename() gives when the new path lies below the folder being moved.
    QCOMPARE(result.errorCode, EINVAL);
    QVERIFY(exists(dataHome));
    // The record is written ahead of the rename, so a failed rename has to take it away again.
    QVERIFY(entries(fx.trash() + "/info").empty());
    QVERIFY(entries(fx.trash() + "/files").empty());
}

void TestTrashService::missingItemsAreErrors_data()
{
    QTest::addColumn<QString>("path"); // "<fx>" stands for the fixture folder
    QTest::addColumn<int>("errorCode");
    QTest::newRow("item gone") << "<fx>/home/gone.txt" << ENOENT;
    QTest::newRow("parent gone") << "<fx>/home/no-such-folder/item.txt" << ENOENT;
    // The parent exists but is an ordinary file, hence ENOTDIR and not ENOENT.
    QTest::newRow("parent is a file") << "<fx>/home/plain/item.txt" << ENOTDIR;
    // A relative path is refused as such and never looked up from the working folder.
    QTest::newRow("relative path") << "home/item.txt" << EINVAL;
    // The root folder has no parent to be moved out of.
    QTest::newRow("root folder") << "/" << EBUSY;
}

void TestTrashService::missingItemsAreErrors()
{
    QFETCH(QString, path);
    QFETCH(int, errorCode);
    TrashFixture fx;
    fx.dir.writeFile("home/plain", "x");
    const std::string target = QString(path).replace("<fx>", QString::fromStdString(fx.dir.path())).toStdString();

    FreedesktopTrashService service(fx.environment());
    // Without an expected identity, the error can only come from the path.
    const TrashResult result = service.trashItem(FileURL::fromPath(target), std::nullopt);

    QCOMPARE(result.failure, TrashFailure::system);
    QCOMPARE(result.errorCode, errorCode);
    QVERIFY(!result.errorDescription.isEmpty());
    // A record for an item that could not be moved would list something that is not in the Trash.
    QVERIFY(!exists(fx.trash() + "/info") || entries(fx.trash() + "/info").empty());
}

void TestTrashService::otherVolumeUsesItsOwnTrash_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expectedRoot"); // relative to the volume's top folder; empty: refused
    const QString uid = QString::number(::getuid());
    // The folder names depend on who runs the test: for uid 1000 this is .Trash-1000, and the
    // shared form below is .Trash/1000.
    QTest::newRow("no shared Trash") << "" << ".Trash-" + uid;
    QTest::newRow("shared sticky Trash") << "sticky" << ".Trash/" + uid;
    // A shared folder that fails the checks does not end the search; the user's own .Trash-uid is
    // taken in its place.
    QTest::newRow("shared Trash without sticky bit") << "not-sticky" << ".Trash-" + uid;
    QTest::newRow("shared Trash is a link") << "shared-link" << ".Trash-" + uid;
    // There is nothing left to fall back on after the user's own folder, so from here on the rows
    // expect a refusal.
    QTest::newRow("own Trash is a link") << "own-link" << "";
    QTest::newRow("own Trash is someone else's") << "foreign" << "";
    QTest::newRow("no top folder") << "no-topdir" << "";
    QTest::newRow("top folder not above the item") << "wrong-topdir" << "";
    QTest::newRow("top folder this user cannot write") << "read-only-top" << "";
}

void TestTrashService::otherVolumeUsesItsOwnTrash()
{
    QFETCH(QString, setup);
    QFETCH(QString, expectedRoot);
    // The home folder goes on a memory file system, so the fixture disk is "another volume".
    char shmTemplate[] = "/dev/shm/purlex-home-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array.
    if (!::mkdtemp(shmTemplate))
        QSKIP("no /dev/shm for a second volume");
    const std::string home = shmTemplate;
    // Set up right after the folder is made, so it is removed also when one of the skips below
    // returns early.
    const auto cleanup = qScopeGuard([&] { std::filesystem::remove_all(home); });
    FixtureDir volume;
    const auto homeStatus = FileStatReader::statPath(home);
    const auto volumeStatus = FileStatReader::statPath(volume.path());
    QVERIFY(homeStatus && volumeStatus);
    // Equal device numbers would make this one volume, and the home Trash would rightly be used.
    if (homeStatus->device == volumeStatus->device)
        QSKIP("/dev/shm is on the fixture's volume");
    if (setup == "foreign" && ::geteuid() != 0)
        QSKIP("needs root to hand a folder to another user");
    if (setup == "read-only-top" && ::geteuid() == 0)
        QSKIP("permissions do not bind the superuser");

    const std::string top = volume.makeDir("vol");
    const std::string uid = std::to_string(::getuid());
    const std::string elsewhere = volume.makeDir("elsewhere");
    if (setup == "sticky" || setup == "not-sticky") {
        // The mode is set with chmod because the umask does not apply to it. The two rows differ
        // in the sticky bit alone.
        volume.makeDir("vol/.Trash");
        ::chmod((top + "/.Trash").c_str(), setup == "sticky" ? 01777 : 0777);
    } else if (setup == "shared-link") {
        ::chmod(elsewhere.c_str(), 01777);
        // The target has been given the sticky bit, so being a link is the only reason to pass it
        // over.
        volume.makeSymlink("vol/.Trash", elsewhere);
    } else if (setup == "own-link") {
        volume.makeSymlink("vol/.Trash-" + uid, elsewhere);
    } else if (setup == "foreign") {
        const std::string own = volume.makeDir("vol/.Trash-" + uid);
        // This row runs as root only, so the number just has to be a user other than root.
        QVERIFY(::chown(own.c_str(), 54321, 54321) == 0);
    }
    const std::string item = volume.writeFile("vol/projects/out/app.o", "object");
    // The item is written first, and only the top folder is locked. The item's own folder stays
    // writable, so what fails is making a Trash at the top.
    if (setup == "read-only-top")
        ::chmod(top.c_str(), 0555);
    // Declared after the fixture and therefore run before its destructor, which could not delete
    // entries from a folder that is still read-only.
    const auto restoreTop = qScopeGuard([&] { ::chmod(top.c_str(), 0755); });

    TrashEnvironment env;
    env.homeDirectory = home;
    env.uid = ::getuid();
    // Plays the part of the mount lookup, as the fixture's folder is no mount point. The last line
    // cuts the asked folder down to the length of top, which gives top for a folder at or below
    // it.
    env.mountPointOf = [&](const std::string &folder, uint64_t) -> std::optional<std::string> {
        if (setup == "no-topdir")
            return std::nullopt;
        // This folder exists on the volume but is not above the item, so the item has no path
        // relative to it.
        if (setup == "wrong-topdir")
            return volume.path() + "/elsewhere";
        return folder.substr(0, top.size());
    };
    FreedesktopTrashService service(env);
    // Asked beforehand, the service answers what the move then finds, and makes nothing.
    const std::vector<std::string> topBefore = entries(top);
    const std::string folder = FileURL::fromPath(item).deletingLastPathComponent().path();
    // A row with an empty expected root is one where the item must be refused.
    QCOMPARE(service.hasUsableTrash(FileURL::fromPath(folder)), !expectedRoot.isEmpty());
    QCOMPARE(entries(top), topBefore);
    const TrashResult result = service.trashItem(FileURL::fromPath(item), identityOf(item));

    if (expectedRoot.isEmpty()) {
        QCOMPARE(result.failure, TrashFailure::noUsableTrash);
        // EXDEV is the error for a rename across file systems. The item is not copied into the
        // home Trash to get round it.
        QCOMPARE(result.errorCode, EXDEV);
        QCOMPARE(readFile(item), std::string("object"));
        QVERIFY(entries(elsewhere).empty());
        QVERIFY(!exists(home + "/.local/share/Trash/files/app.o"));
        return;
    }
    QVERIFY2(result.succeeded(), qPrintable(result.errorDescription));
    const std::string root = top + "/" + expectedRoot.toStdString();
    QCOMPARE(result.resultingItemURL->path(), root + "/files/app.o");
    QCOMPARE(readFile(root + "/files/app.o"), std::string("object"));
    // Outside the home Trash the path is relative to the volume's top folder, so
    // top/projects/out/app.o is recorded without its beginning. The record then stays right if the
    // volume is mounted elsewhere.
    QCOMPARE(*infoPath(readFile(root + "/info/app.o.trashinfo")), std::string("projects/out/app.o"));
    const auto rootStat = FileStatReader::statPath(root);
    QCOMPARE(rootStat->mode & 07777, 0700u);
    QVERIFY(entries(elsewhere).empty());
}

void TestTrashService::mountTopFoundByWalkingUp()
{
    // /dev/shm is a mount of its own: its top folder is where the walk must stop.
    const auto shm = FileStatReader::statPath("/dev/shm");
    const auto root = FileStatReader::statPath("/dev");
    // A mount point has another device number than its parent folder; equal numbers mean /dev/shm
    // is just a folder here.
    if (!shm || !root || shm->device == root->device)
        QSKIP("/dev/shm is not a mount of its own");
    const std::string shmTrash = "/dev/shm/.Trash-" + std::to_string(::getuid());
    // The cleanup below deletes this folder, so the test goes on only if it was not there before.
    if (exists(shmTrash))
        QSKIP("/dev/shm already has a Trash folder; it is left alone");
    char itemTemplate[] = "/dev/shm/purlex-volume-XXXXXX";
    if (!::mkdtemp(itemTemplate))
        QSKIP("cannot write to /dev/shm");
    const std::string folder = itemTemplate;
    // Comes after the check above, so the Trash folder it removes can only have appeared since
    // then.
    const auto cleanup = qScopeGuard([&] {
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(shmTrash);
    });
    TrashFixture fx; // the home folder stays on the fixture disk
    const auto homeStatus = FileStatReader::statPath(fx.home);
    QVERIFY(homeStatus);
    // On one device the home Trash would be the right place and the walk would not be tested.
    if (homeStatus->device == shm->device)
        QSKIP("the fixture disk is /dev/shm");
    const std::string item = folder + "/session.lock";
    std::ofstream(item) << "lock";

    // No mountPointOf is set here, in contrast to the test before, so the service has to find the
    // top folder by itself.
    FreedesktopTrashService service(fx.environment());
    const TrashResult result = service.trashItem(FileURL::fromPath(item), identityOf(item));

    QVERIFY2(result.succeeded(), qPrintable(result.errorDescription));
    const std::string trashName = result.resultingItemURL->lastPathComponent();
    QCOMPARE(result.resultingItemURL->path(), shmTrash + "/files/" + trashName);
    // The record starts below the mount's top: the temporary folder's name and then session.lock.
    QCOMPARE(*infoPath(readFile(shmTrash + "/info/" + trashName + ".trashinfo")),
             folder.substr(std::strlen("/dev/shm/")) + "/session.lock");
    // An item from another volume must not cause a home Trash to be made.
    QVERIFY(!exists(fx.trash()));
}

// A bind mount shares its device with the file system it shows, but a rename cannot leave
// it: its items go to the Trash at its own top, and a read-only one has none to offer.
void TestTrashService::bindMountOnTheHomeDeviceUsesItsOwnTrash_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("writable bind") << false;
    QTest::newRow("read-only bind") << true;
}

void TestTrashService::bindMountOnTheHomeDeviceUsesItsOwnTrash()
{
    QFETCH(bool, readOnly);
    TrashFixture fx;
    // Declared after the fixture, so it is destroyed before the fixture's folder goes away.
    BindMounts mounts(fx.dir.path());
    const std::string shown = fx.dir.makeDir("shown");
    const std::string item = fx.dir.writeFile("shown/sub/old.log", "log");
    const std::string top = fx.dir.makeDir("var-tmp");
    // The macros skip the test where the system does not permit bind mounts.
    if (readOnly)
        BIND_WITH_OR_SKIP(mounts, bindReadOnly, shown, top);
    else
        BIND_OR_SKIP(mounts, shown, top);
    const auto shownStatus = FileStatReader::statPath(top + "/sub");
    const auto homeStatus = FileStatReader::statPath(fx.home);
    QVERIFY(shownStatus && homeStatus);
    // Confirms the premise: by device number alone the item would seem to belong to the home
    // Trash.
    QCOMPARE(shownStatus->device, homeStatus->device);

    FreedesktopTrashService service(fx.environment());
    const std::string viaMount = top + "/sub/old.log";
    // Asked for a folder below the mount and for its top, where the walk upward has nothing left
    // to climb.
    QCOMPARE(service.hasUsableTrash(FileURL::fromPath(top + "/sub")), !readOnly);
    QCOMPARE(service.hasUsableTrash(FileURL::fromPath(top)), !readOnly);
    const TrashResult result = service.trashItem(FileURL::fromPath(viaMount), identityOf(viaMount));
    // Holds in both rows: the home Trash is no fallback for the read-only mount either.
    QVERIFY(!exists(fx.trash() + "/files/old.log"));
    if (readOnly) {
        QVERIFY(!result.succeeded());
        QCOMPARE(readFile(item), std::string("log"));
        return;
    }
    QVERIFY2(result.succeeded(), qPrintable(result.errorDescription));
    const std::string root = top + "/.Trash-" + std::to_string(::getuid());
    QCOMPARE(result.resultingItemURL->path(), root + "/files/old.log");
    // Relative to the mount's top folder, not to the folder it shows: var-tmp/sub/old.log is
    // recorded as sub/old.log.
    QCOMPARE(*infoPath(readFile(root + "/info/old.log.trashinfo")), std::string("sub/old.log"));
    // The mount and the shown folder are two views of the same files, so the item is gone from
    // both.
    QVERIFY(!exists(item));
}

// A mount put on an empty folder inside the item between the last check and the rename went
// into the Trash with it: the item comes back with the mount, and nothing else is left.
void TestTrashService::mountPutInsideDuringTheMoveIsPutBack()
{
    TrashFixture fx;
    BindMounts mounts(fx.dir.path());
    const std::string other = fx.dir.makeDir("other");
    fx.dir.writeFile("other/precious.txt", "keep me");
    const std::string cache = fx.dir.makeDir("home/.cache/tool");
    fx.dir.writeFile("home/.cache/tool/blob", "cache");
    const std::string empty = fx.dir.makeDir("home/.cache/tool/empty");
    // Identifies the folder itself. Mounting something on a folder inside it does not change this,
    // so only a look for mounts can notice.
    const FileIdentity scanned = identityOf(cache);

    TrashEnvironment env = fx.environment();
    QString refused;
    // The mount appears inside the call, at the last step before the rename. An error text is
    // kept, as the hook has no way to skip the test.
    env.beforeRename = [&] { refused = mounts.bind(other, empty); };
    FreedesktopTrashService service(env);
    const TrashResult result = service.trashItem(FileURL::fromPath(cache), scanned);
    // Can be looked at only now, because the mount is attempted during the call above.
    if (!refused.isEmpty())
        QSKIP(qPrintable(u"bind mounts are refused here: "_qs + refused));

    QCOMPARE(result.failure, TrashFailure::itemChanged);
    QCOMPARE(identityOf(cache), scanned);
    QCOMPARE(readFile(cache + "/blob"), std::string("cache"));
    // The file belongs to the mounted folder. Reading it at the old path shows that the mount came
    // back with the item and that its contents survived.
    QCOMPARE(readFile(empty + "/precious.txt"), std::string("keep me"));
    QVERIFY(entries(fx.trash() + "/files").empty());
    QVERIFY(entries(fx.trash() + "/info").empty());
}

void TestTrashService::desktopTrashToolListsTheItem()
{
    // trash-cli (Debian "trash-cli") reads the Trash the way desktop tools restore from it.
    const QString lister = QStandardPaths::findExecutable(QStringLiteral("trash-list"));
    if (lister.isEmpty())
        QSKIP("trash-list (package trash-cli) is not installed");
    TrashFixture fx;
    // The space in the name must survive both the escaping in the record and the parsing of the
    // tool's output below.
    const std::string item = fx.dir.writeFile("home/Library/Logs/old report.log", "log");

    FreedesktopTrashService service(fx.environment());
    QVERIFY(service.trashItem(FileURL::fromPath(item), identityOf(item)).succeeded());

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(fx.home));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(fx.home + "/.local/share"));
    process.setProcessEnvironment(env);
    process.start(lister, {});
    QVERIFY(process.waitForFinished(60000));
    const QString listed = QString::fromUtf8(process.readAllStandardOutput());
    // Each line holds a date, a time and the path. The capture runs to the end of the line, so
    // spaces in the path are kept, and the multiline option lets ^ and $ match at each line.
    static const QRegularExpression line(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)$"),
                                         QRegularExpression::MultilineOption);
    QStringList paths;
    for (auto it = line.globalMatch(listed); it.hasNext();)
        paths << it.next().captured(1);
    // On failure the tool's complete output is shown, which tells a wrong path from an empty list.
    QVERIFY2(paths.contains(QString::fromStdString(item)), qPrintable(listed));
}

QTEST_GUILESS_MAIN(TestTrashService)
#include "tst_TrashService.moc"
