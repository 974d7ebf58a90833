/*
 * Checks how data inside an application's folder is sorted into regenerable, configuration, user
 * content or unknown, and which parts a walk over that folder returns. Tests that depend on file
 * types, contents or links build a temporary home folder, while those for root() and
 * isProtectedContent() use paths they never create. A disposition depends on both the item and the
 * namespace item it belongs to, which is why those tests pass two paths. In doubtful cases the
 * expected answer is "unknown".
 */
#include "Services/Leftovers/ApplicationDataClassifier.h"
#include "support/FixtureDir.h"
#include "support/UnlistableFileManager.h"

#include <QTest>

namespace {

// Preference files are parsed, so the tests need a property list that really is one.
const char *kPlist = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><true/></dict></plist>";

// A JSON object of exactly `size` bytes.
std::string jsonObjectOfSize(size_t size)
{
    std::string text = "{\"pad\":\"\"}";
    // The bare text is 10 bytes long and position 8 lies between the two quotes of the empty
    // value. For 1,048,576 bytes, 1,048,566 letters go in. `size` must be at least 10, since the
    // unsigned subtraction would wrap below that.
    text.insert(8, std::string(size - text.size(), 'x'));
    return text;
}

} // namespace

class TestApplicationDataClassifier : public QObject
{
    Q_OBJECT

private slots:
    void disposition_data()
    {
        QTest::addColumn<QString>("item");      // relative to the namespace item
        QTest::addColumn<QString>("content");   // "/" a folder, else file content
        QTest::addColumn<QString>("expected");
        // "Caches" is accepted in several places: directly in the namespace item, in its Library,
        // and in the Library of a container's Data folder.
        QTest::newRow("Caches directly") << u"Caches"_qs << u"/"_qs << u"regenerable"_qs;
        QTest::newRow("Caches in Library") << u"Library/Caches"_qs << u"/"_qs << u"regenerable"_qs;
        QTest::newRow("Caches in a container") << u"Data/Library/Caches"_qs << u"/"_qs << u"regenerable"_qs;
        QTest::newRow("Saved state in support") << u"Data/Library/Application Support/Saved Application State"_qs << u"/"_qs << u"regenerable"_qs;
        // The name alone is not enough: it must belong to a folder, and its case must match
        // exactly.
        QTest::newRow("a file named Caches") << u"Caches"_qs << u"x"_qs << u"unknown"_qs;
        QTest::newRow("caches in lower case") << u"caches"_qs << u"/"_qs << u"unknown"_qs;
        // Configuration needs three things together: a place directly in Preferences, the
        // extension in lower case and content that parses. Each of the next three rows breaks one
        // of them.
        QTest::newRow("preferences plist") << u"Library/Preferences/a.plist"_qs << QString::fromLatin1(kPlist) << u"configuration"_qs;
        QTest::newRow("PLIST in capitals") << u"Library/Preferences/a.PLIST"_qs << QString::fromLatin1(kPlist) << u"unknown"_qs;
        QTest::newRow("plist one level deeper") << u"Library/Preferences/x/a.plist"_qs << QString::fromLatin1(kPlist) << u"unknown"_qs;
        QTest::newRow("plist that is not one") << u"Library/Preferences/a.plist"_qs << u"not a list"_qs << u"unknown"_qs;
        // The limit is inclusive: 1,048,576 bytes are still read, and one more is refused although
        // the JSON is just as valid.
        QTest::newRow("identity object of 1 MiB") << u"identity/id.json"_qs << QString::fromStdString(jsonObjectOfSize(1'048'576)) << u"configuration"_qs;
        QTest::newRow("identity object one byte more") << u"identity/id.json"_qs << QString::fromStdString(jsonObjectOfSize(1'048'577)) << u"unknown"_qs;
        // Valid JSON, but its top level is a list and not an object.
        QTest::newRow("identity array") << u"identity/id.json"_qs << u"[1]"_qs << u"unknown"_qs;
        QTest::newRow("identity invalid") << u"identity/id.json"_qs << u"{"_qs << u"unknown"_qs;
        // User folder names are matched without regard to case and at any depth, unlike "Caches"
        // above.
        QTest::newRow("user folder at any depth") << u"Data/Stuff/DOCUMENTS/a.bin"_qs << u"x"_qs << u"userContent"_qs;
        QTest::newRow("other data") << u"Data/Stuff/a.bin"_qs << u"x"_qs << u"unknown"_qs;
    }
    void disposition()
    {
        QFETCH(QString, item);
        QFETCH(QString, content);
        QFETCH(QString, expected);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const std::string root = dir.makeDir("home/Library/Containers/com.example.app");
        const std::string relative = "home/Library/Containers/com.example.app/" + item.toStdString();
        // Both helpers return the full path they made, so the item exists as a folder or file
        // before it is classified.
        const std::string path = content == u"/" ? dir.makeDir(relative) : dir.writeFile(relative, content.toStdString());
        const ApplicationDataClassifier classifier{FileURL::fromPath(home)};
        // Comparing the text form lets the data rows name the expected value as a string.
        QCOMPARE(rawValue(classifier.disposition(FileURL::fromPath(path), FileURL::fromPath(root))), expected);
    }

    void itemsOutsideOrReachedThroughLinksAreUnknown()
    {
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const std::string root = dir.makeDir("home/Library/Application Support/App");
        dir.makeDir("elsewhere/Caches");
        // The path below this link looks like an ordinary "Library/Caches" inside the
        // application's folder. Only checking the folders on the way reveals that it leads
        // elsewhere.
        dir.makeSymlink("home/Library/Application Support/App/Library", dir / "elsewhere");
        // In this case the namespace item itself is the link, so everything below it is refused as
        // well.
        dir.makeSymlink("home/Library/Application Support/Linked", dir / "elsewhere");
        const ApplicationDataClassifier classifier{FileURL::fromPath(home)};
        const auto unknown = ApplicationDataDisposition::unknown;
        // The item must lie strictly inside the root: neither the root itself nor a folder above
        // it qualifies.
        QCOMPARE(classifier.disposition(FileURL::fromPath(root), FileURL::fromPath(root)), unknown);
        QCOMPARE(classifier.disposition(FileURL::fromPath(home), FileURL::fromPath(root)), unknown);
        QCOMPARE(classifier.disposition(FileURL::fromPath(root + "/Library/Caches"), FileURL::fromPath(root)), unknown);
        const std::string linked = home + "/Library/Application Support/Linked";
        QCOMPARE(classifier.disposition(FileURL::fromPath(linked + "/Caches"), FileURL::fromPath(linked)), unknown);
    }

    void targetsWalk()
    {
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const std::string root = dir.makeDir("home/Library/Containers/com.example.app");
        const std::string caches = dir.makeDir("home/Library/Containers/com.example.app/Data/Library/Caches");
        // A "Logs" folder inside a match must not appear on its own, because the walk does not go
        // into a folder it has already reported.
        dir.writeFile("home/Library/Containers/com.example.app/Data/Library/Caches/inner/Logs/x", "x");
        const std::string prefs = dir.writeFile("home/Library/Containers/com.example.app/Data/Library/Preferences/com.example.app.plist", kPlist);
        // None of these three may be found: the first lies in a user folder, the second in a place
        // where "Caches" has no meaning, the third below a hidden folder.
        dir.makeDir("home/Library/Containers/com.example.app/Data/Documents/Caches");
        dir.makeDir("home/Library/Containers/com.example.app/Data/Other/Caches");
        dir.makeDir("home/Library/Containers/com.example.app/Data/.hidden/Caches");
        const ApplicationDataClassifier classifier{FileURL::fromPath(home)};
        std::vector<std::string> found;
        for (const FileURL &url : classifier.targets(FileURL::fromPath(root), {}))
            found.push_back(url.path());
        // The order is part of the expectation: "Caches" comes before the file in "Preferences".
        QCOMPARE(found, (std::vector<std::string>{caches, prefs}));
    }

    void targetsWalkReportsUnlistableFolders()
    {
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const std::string root = dir.makeDir("home/Library/Application Support/App");
        const std::string library = dir.makeDir("home/Library/Application Support/App/Library");
        const std::string logs = dir.makeDir("home/Library/Application Support/App/Logs");
        auto files = std::make_shared<UnlistableFileManager>();
        // The path is registered before the walk, so listing "Library" fails while its neighbour
        // "Logs" stays readable.
        files->unlistable.insert(library);
        const ApplicationDataClassifier classifier{FileURL::fromPath(home), files};
        std::vector<std::string> failures;
        const auto found = classifier.targets(FileURL::fromPath(root), [&](const FileURL &url, int) { failures.push_back(url.path()); });
        // One failure does not end the walk: "Logs" is still returned, and the unreadable folder
        // reaches the caller through the callback and not as a target.
        QCOMPARE(found, std::vector<FileURL>{FileURL::fromPath(logs)});
        QCOMPARE(failures, std::vector<std::string>{library});
    }

    void root_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("expected");
        // The root is the namespace folder plus one name, however deep the path goes:
        // "group.x/a/b" leads back to "group.x".
        QTest::newRow("two levels inside a group container") << u"Library/Group Containers/group.x/a/b"_qs << u"Library/Group Containers/group.x"_qs;
        QTest::newRow("the item itself") << u"Library/Containers/com.x"_qs << u"Library/Containers/com.x"_qs;
        // An empty expectation stands for no root. The support folder itself has no name below it,
        // and "Library/Caches" is no namespace folder.
        QTest::newRow("the support folder itself") << u"Library/Application Support"_qs << QString();
        QTest::newRow("elsewhere") << u"Library/Caches/com.x"_qs << QString();
    }
    void root()
    {
        QFETCH(QString, relative);
        QFETCH(QString, expected);
        // Nothing is created under this home, so the answer has to come from the path alone.
        const ApplicationDataClassifier classifier{FileURL::fromPath("/Users/me")};
        const auto found = classifier.root(FileURL::fromPath("/Users/me/" + relative.toStdString()));
        QCOMPARE(found.has_value(), !expected.isEmpty());
        if (found)
            QCOMPARE(found->path(), "/Users/me/" + expected.toStdString());
    }

    void protectedContent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<bool>("expected");
        // The first three names are protected as folders; the file named "leveldb" further down
        // shows that the same name means nothing for a file.
        QTest::newRow("leveldb folder") << u"leveldb"_qs << true << true;
        QTest::newRow("Local Storage folder") << u"Local Storage"_qs << true << true;
        QTest::newRow("Pictures folder") << u"Pictures"_qs << true << true;
        // The database extension counts for a folder too, not just for a file.
        QTest::newRow("folder with a database extension") << u"store.sqlite"_qs << true << true;
        QTest::newRow("upper-case text file") << u"README.TXT"_qs << false << true;
        // The "-wal" companion of a database is protected like the database itself.
        QTest::newRow("write-ahead log") << u"a.sqlite3-wal"_qs << false << true;
        QTest::newRow("file named leveldb") << u"leveldb"_qs << false << false;
        QTest::newRow("archive") << u"update.zip"_qs << false << false;
        // A dot at the start makes a hidden name and not an extension, so ".db" is not taken for a
        // database.
        QTest::newRow("leading dot only") << u".db"_qs << false << false;
    }
    void protectedContent()
    {
        QFETCH(QString, name);
        QFETCH(bool, isDirectory);
        QFETCH(bool, expected);
        // The function is static and is told whether the path is a folder, so no classifier, home
        // or file is needed.
        QCOMPARE(ApplicationDataClassifier::isProtectedContent(FileURL::fromPath("/x/" + name.toStdString()), isDirectory), expected);
    }
};

QTEST_GUILESS_MAIN(TestApplicationDataClassifier)
#include "tst_ApplicationDataClassifier.moc"
