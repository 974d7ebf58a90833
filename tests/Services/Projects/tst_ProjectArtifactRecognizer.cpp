/*
 * Builds small file trees in a temporary folder and asks the recognizer three questions: whether
 * an entry marks a project, which folder above an artefact holds the nearest marker, and whether a
 * folder is a build or dependency artefact. Qt Test runs each function named with "_data" first,
 * then calls its namesake once per row, which creates the tree, forms URLs from relative paths and
 * compares the answer. A trailing slash in a tree entry stands for a folder and a leading "->" in
 * its content for a link. The marker folder is handed to the artefact check as an argument, so the
 * lookup and the check are tested apart. The last test bounds the number of entries a search may
 * examine.
 */
#include "Services/Projects/ProjectArtifactRecognizer.h"

#include "support/FixtureDir.h"
#include "support/FixtureTree.h"

#include <QTest>

#include <utility>
#include <vector>

namespace {

// The left tree is taken by value, so a base tree shared by several rows is copied and stays as it
// was. Entries of the right tree come after those of the left, and duplicates are kept.
FixtureTree operator+(FixtureTree a, const FixtureTree &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// Makes the optional known to Qt's type system, which the test table uses to store a column's
// values and hand them back through QFETCH. It has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<ProjectMarkerKind>)

class TestProjectArtifactRecognizer : public QObject
{
    Q_OBJECT

private slots:
    void projectMarkerKind_data()
    {
        QTest::addColumn<FixtureTree>("tree");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<std::optional<ProjectMarkerKind>>("kind");
        // The stream operator of a row checks each value's type against its column, so the three
        // answers are spelled out as full optionals. A bare std::nullopt or a plain enum value
        // would be of another type and not fit the column.
        const auto none = std::optional<ProjectMarkerKind>();
        const auto general = std::optional(ProjectMarkerKind::general);
        const auto dotNet = std::optional(ProjectMarkerKind::dotNet);

        QTest::newRow("package.json file") << FixtureTree{{"package.json", "{}"}} << "package.json" << general;
        QTest::newRow("package.json folder") << FixtureTree{{"package.json/", ""}} << "package.json" << none;
        // The link leads to a regular file, but the entry itself is examined without following it,
        // so a linked marker counts for nothing.
        QTest::newRow("linked package.json") << FixtureTree{{"real", "{}"}, {"package.json", "->real"}} << "package.json" << none;
        QTest::newRow("git folder") << FixtureTree{{".git/", ""}} << ".git" << general;
        // Both forms of .git count, the folder of a normal clone and the file of a work tree. The
        // package.json and xcodeproj rows show that other names are accepted in one form alone.
        QTest::newRow("git file of a work tree") << FixtureTree{{".git", "gitdir: /x\n"}} << ".git" << general;
        QTest::newRow("upper-case git folder") << FixtureTree{{".GIT/", ""}} << ".GIT" << general;
        QTest::newRow("xcodeproj folder") << FixtureTree{{"App.xcodeproj/", ""}} << "App.xcodeproj" << general;
        QTest::newRow("xcodeproj file") << FixtureTree{{"App.xcodeproj", ""}} << "App.xcodeproj" << none;
        // Names are matched without regard to case, in the extension here and in the whole name
        // for .GIT above.
        QTest::newRow("upper-case csproj") << FixtureTree{{"App.CSPROJ", "<Project/>"}} << "App.CSPROJ" << dotNet;
        QTest::newRow("solution") << FixtureTree{{"Shop.sln", ""}} << "Shop.sln" << dotNet;
        QTest::newRow("vbproj is no marker") << FixtureTree{{"app.vbproj", ""}} << "app.vbproj" << none;
        QTest::newRow("lock file is no marker") << FixtureTree{{"package-lock.json", "{}"}} << "package-lock.json" << none;
        QTest::newRow("mixed-case CMakeLists") << FixtureTree{{"CMakeLists.txt", ""}} << "CMakeLists.txt" << general;
        // Cargo.toml would be a marker by name, as a later table shows, but nothing is on disk, so
        // the answer is none and not an error.
        QTest::newRow("missing entry") << FixtureTree{} << "Cargo.toml" << none;
    }
    void projectMarkerKind()
    {
        QFETCH(FixtureTree, tree);
        QFETCH(QString, entry);
        QFETCH(std::optional<ProjectMarkerKind>, kind);
        FixtureDir dir;
        buildTree(dir, tree);
        QCOMPARE(ProjectArtifactRecognizer::projectMarkerKind(FileURL::fromPath(dir / entry.toStdString())), kind);
    }

    void nearestProjectMarker_data()
    {
        QTest::addColumn<FixtureTree>("tree");
        QTest::addColumn<QString>("artifact"); // relative to the scan root "root"
        QTest::addColumn<QString>("expected"); // relative to "root"; "-" for none

        QTest::newRow("marker beside") << FixtureTree{{"root/app/package.json", "{}"}} << "app/node_modules" << "app";
        // The search begins in the artefact's parent, app/crates/x, finds nothing there or in
        // app/crates, and stops at app.
        QTest::newRow("marker two levels up") << FixtureTree{{"root/app/Cargo.toml", ""}, {"root/app/crates/x/", ""}}
                                              << "app/crates/x/target" << "app";
        // An empty expectation means the scan root itself, which is still searched. The next row
        // puts the marker one level higher and gets none, so the root is the last folder examined.
        QTest::newRow("marker in scan root") << FixtureTree{{"root/go.mod", ""}, {"root/a/", ""}} << "a/dist" << "";
        QTest::newRow("marker above scan root") << FixtureTree{{"package.json", "{}"}, {"root/a/", ""}} << "a/node_modules"
                                                << "-";
        // The artefact's name decides which kind of marker counts: bin needs a .NET project file,
        // and a package.json beside it does not help.
        QTest::newRow("bin with a general marker only") << FixtureTree{{"root/web/package.json", "{}"}} << "web/bin" << "-";
        QTest::newRow("bin beside a project file") << FixtureTree{{"root/svc/Api.csproj", "<Project/>"}} << "svc/bin"
                                                   << "svc";
        // The reverse case: the .csproj right beside node_modules is passed over and the search
        // goes on up to the package.json in the scan root.
        QTest::newRow("node_modules ignores project files")
            << FixtureTree{{"root/svc/Api.csproj", "<Project/>"}, {"root/package.json", "{}"}} << "svc/node_modules" << "";
        // From root/app the link leads to x.json at the top of the fixture, a real file, so the
        // refusal comes from its being a link and not from a missing target.
        QTest::newRow("linked marker") << FixtureTree{{"x.json", "{}"}, {"root/app/package.json", "->../../x.json"}}
                                       << "app/node_modules" << "-";
    }
    void nearestProjectMarker()
    {
        QFETCH(FixtureTree, tree);
        QFETCH(QString, artifact);
        QFETCH(QString, expected);
        FixtureDir dir;
        dir.makeDir("root");
        buildTree(dir, tree);
        const FileURL root = FileURL::fromPath(dir / "root");
        // No row creates the artefact itself, so the answer comes from its name and from the
        // folders above it.
        const auto marker = ProjectArtifactRecognizer::nearestProjectMarker(
            *FileManager::defaultManager(), FileURL::fromPath(Paths::join(root.path(), artifact.toStdString())), root);
        if (expected == u"-") {
            QVERIFY(!marker);
        } else {
            QVERIFY(marker);
            // The root is used as it is for an empty expectation, so the test does not depend on
            // how an empty part is joined to a path.
            QCOMPARE(QString::fromStdString(marker->path()),
                     QString::fromStdString(expected.isEmpty() ? root.path() : Paths::join(root.path(), expected.toStdString())));
        }
    }

    // Folders shaped as the real tools leave them, with and without the evidence.
    void isProjectArtifact_data()
    {
        // Where hasMarker is false the recognizer is told of no marker, even if the tree has one.
        // The two node_modules rows use the same tree, so the argument alone turns the answer from
        // true to false.
        QTest::addColumn<FixtureTree>("tree");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("hasMarker"); // the folder's parent is its marker folder
        QTest::addColumn<bool>("expected");

        const FixtureTree npm = {{"p/package.json", "{\"name\": \"p\"}"}, {"p/node_modules/.package-lock.json", "{}"},
                          {"p/node_modules/left-pad/package.json", "{}"}};
        QTest::newRow("node_modules with a marker") << npm << "p/node_modules" << true << true;
        QTest::newRow("node_modules without a marker") << npm << "p/node_modules" << false << false;
        // The one row accepted with no marker folder given; node_modules and .venv are refused in
        // that case.
        QTest::newRow("Pods without a marker") << FixtureTree{{"ios/Pods/Manifest.lock", ""}} << "ios/Pods" << false << true;
        QTest::newRow("unknown name") << npm << "p" << true << false;

        const FixtureTree venv = {{"py/pyproject.toml", "[project]\nname = \"py\"\n"},
                           {"py/.venv/pyvenv.cfg", "home = /usr/bin\nversion = 3.11.2\n"},
                           {"py/.venv/bin/python", "->/usr/bin/python3"},
                           {"py/.venv/bin/activate", "# activate\n"},
                           {"py/.venv/lib/python3.11/site-packages/six.py", ""}};
        QTest::newRow("python virtual environment") << venv << "py/.venv" << true << true;
        QTest::newRow("venv without a project") << venv << "py/.venv" << false << false;

        const FixtureTree cmake = {{"c/CMakeLists.txt", "project(c)\n"}, {"c/build/CMakeCache.txt", "# cache\n"},
                            {"c/build/CMakeFiles/", ""}, {"c/build/build.ninja", ""}};
        QTest::newRow("cmake build folder") << cmake << "c/build" << true << true;
        // For a name as common as build, a marker in the parent is not enough: without a
        // CMakeCache.txt or another tool's traces the folder is refused.
        QTest::newRow("build without evidence") << FixtureTree{{"c/CMakeLists.txt", ""}, {"c/build/out.o", ""}} << "c/build"
                                                << true << false;
        // From c/build the link leads to the existing cache.txt at the top, so evidence, like a
        // marker, has to be a real file.
        QTest::newRow("linked CMakeCache") << FixtureTree{{"c/CMakeLists.txt", ""}, {"cache.txt", ""},
                                                   {"c/build/CMakeCache.txt", "->../../cache.txt"}}
                                           << "c/build" << true << false;

        const FixtureTree rust = {{"r/Cargo.toml", "[package]\nname = \"r\"\n"}, {"r/target/.rustc_info.json", "{}"},
                           {"r/target/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n"},
                           {"r/target/debug/r", ""}};
        QTest::newRow("cargo target") << rust << "r/target" << true << true;
        QTest::newRow("target without evidence") << FixtureTree{{"r/Cargo.toml", ""}, {"r/target/debug/r", ""}} << "r/target"
                                                 << true << false;

        // The base holds just a pom.xml and a class file. The rows add one piece of evidence each,
        // so a changed answer can be traced to that piece.
        const FixtureTree maven = {{"m/pom.xml", "<project/>"}, {"m/target/classes/App.class", ""}};
        QTest::newRow("maven archiver") << maven + FixtureTree{{"m/target/maven-archiver/pom.properties", ""}} << "m/target"
                                        << true << true;
        QTest::newRow("surefire report")
            << maven + FixtureTree{{"m/target/surefire-reports/TEST-com.example.AppTest.xml", "<testsuite/>"}} << "m/target"
            << true << true;
        // Unlike marker names, report names are matched with case: the "TEST-" prefix and the
        // ".xml" ending must be written exactly so.
        QTest::newRow("lower-case report") << maven + FixtureTree{{"m/target/surefire-reports/test-suite.xml", ""}}
                                           << "m/target" << true << false;
        QTest::newRow("upper-case report extension") << maven + FixtureTree{{"m/target/surefire-reports/TEST-a.XML", ""}}
                                                     << "m/target" << true << false;
        QTest::newRow("report one level too deep") << maven + FixtureTree{{"m/target/surefire-reports/x/TEST-a.xml", ""}}
                                                   << "m/target" << true << false;
        // Evidence counts only together with its own tool's marker. Here the parent has a
        // Cargo.toml, which does not vouch for a surefire report.
        QTest::newRow("report without pom") << FixtureTree{{"m/Cargo.toml", ""}, {"m/target/surefire-reports/TEST-a.xml", ""}}
                                            << "m/target" << true << false;

        const FixtureTree gradle = {{"g/build.gradle", "plugins { id 'com.android.application' }\n"},
                             {"g/build/intermediates/x", ""}};
        QTest::newRow("apk output") << gradle + FixtureTree{{"g/build/outputs/apk/debug/app-debug.apk", ""}} << "g/build" << true
                                    << true;
        // Counted below outputs/apk: a, b, c and d are levels one to four and x.apk is the fifth,
        // the deepest that is found. With e in between, the file in the next row is at level six
        // and is missed.
        QTest::newRow("apk five levels down") << gradle + FixtureTree{{"g/build/outputs/apk/a/b/c/d/x.apk", ""}} << "g/build"
                                              << true << true;
        QTest::newRow("apk six levels down") << gradle + FixtureTree{{"g/build/outputs/apk/a/b/c/d/e/x.apk", ""}} << "g/build"
                                             << true << false;
        QTest::newRow("upper-case apk") << gradle + FixtureTree{{"g/build/outputs/apk/debug/x.APK", ""}} << "g/build" << true
                                        << false;
        // From g/build/outputs the link climbs three levels to the top of the fixture and into
        // real, which does hold an APK. The search does not start through a link.
        QTest::newRow("linked outputs/apk")
            << gradle + FixtureTree{{"real/debug/x.apk", ""}, {"g/build/outputs/apk", "->../../../real"}} << "g/build" << true
            << false;
        QTest::newRow("bundle output") << gradle + FixtureTree{{"g/build/outputs/bundle/release/app.aab", ""}} << "g/build"
                                       << true << true;
        // This tree has no build.gradle, so settings.gradle.kts is enough to name the project as
        // Gradle's.
        QTest::newRow("jar in libs") << FixtureTree{{"g/settings.gradle.kts", ""}, {"g/build/libs/g.jar", ""}} << "g/build"
                                     << true << true;
        QTest::newRow("test results") << gradle + FixtureTree{{"g/build/test-results/test/TEST-AppTest.xml", ""}} << "g/build"
                                      << true << true;
        QTest::newRow("apk without a gradle file")
            << FixtureTree{{"g/package.json", "{}"}, {"g/build/outputs/apk/debug/x.apk", ""}} << "g/build" << true << false;
        QTest::newRow("linked gradle file")
            << FixtureTree{{"b.gradle", ""}, {"g/build.gradle", "->../b.gradle"}, {"g/build/outputs/apk/x.apk", ""}}
            << "g/build" << true << false;

        QTest::newRow("vite dist") << FixtureTree{{"v/package.json", "{}"}, {"v/dist/.vite/manifest.json", "{}"}} << "v/dist"
                                   << true << true;
        // An index page and an assets folder look like bundler output but could be hand-written,
        // so they do not count without the manifest.
        QTest::newRow("dist without vite manifest")
            << FixtureTree{{"v/package.json", "{}"}, {"v/dist/index.html", ""}, {"v/dist/assets/index.js", ""}} << "v/dist"
            << true << false;
        QTest::newRow("dist through a linked .vite")
            << FixtureTree{{"v/package.json", "{}"}, {"elsewhere/manifest.json", "{}"}, {"v/dist/.vite", "->../../elsewhere"}}
            << "v/dist" << true << false;

        const FixtureTree dotnet = {{"d/Api.csproj", "<Project Sdk=\"Microsoft.NET.Sdk.Web\"/>"},
                             {"d/bin/Debug/net8.0/Api.dll", ""},
                             {"d/obj/project.assets.json", "{}"}};
        QTest::newRow("dotnet bin") << dotnet << "d/bin" << true << true;
        QTest::newRow("dotnet obj") << dotnet << "d/obj" << true << true;
    }
    void isProjectArtifact()
    {
        QFETCH(FixtureTree, tree);
        QFETCH(QString, folder);
        QFETCH(bool, hasMarker);
        QFETCH(bool, expected);
        FixtureDir dir;
        buildTree(dir, tree);
        const FileURL url = FileURL::fromPath(dir / folder.toStdString());
        QVERIFY(isNeutralFixturePath(dir.path()));
        // The marker is simply the folder's parent, not the result of a search, so a fault in
        // nearestProjectMarker cannot change these answers.
        const std::optional<FileURL> marker = hasMarker ? std::optional(url.deletingLastPathComponent()) : std::nullopt;
        QCOMPARE(ProjectArtifactRecognizer::isProjectArtifact(*FileManager::defaultManager(), url, marker), expected);
    }

    // The search examines 512 entries at most, whatever the listing order.
    void searchBudget_data()
    {
        QTest::addColumn<int>("fillerFiles");
        QTest::addColumn<bool>("found");
        // One entry for "a", 509 fillers and one for "b" make 511, so app.apk is the 512th and
        // still within the limit. One more filler pushes it to 513.
        QTest::newRow("match is the 512th entry") << 509 << true;
        QTest::newRow("match is the 513th entry") << 510 << false;
    }
    void searchBudget()
    {
        QFETCH(int, fillerFiles);
        QFETCH(bool, found);
        FixtureDir dir;
        // outputs/apk holds "a" (1 entry); "a" holds the filler and "b" (fillerFiles + 1);
        // "b" holds the match, the next entry examined.
        dir.writeFile("g/build.gradle", "");
        // The sum holds because the whole of "a" is examined before anything inside "b". A search
        // that went down into "b" as soon as it was listed could meet the match early and make the
        // second row fail.
        for (int i = 0; i < fillerFiles; ++i)
            dir.writeFile("g/build/outputs/apk/a/f" + std::to_string(i) + ".txt", "");
        dir.writeFile("g/build/outputs/apk/a/b/app.apk", "");
        // The APK lies three levels below outputs/apk, well inside the depth limit, so the entry
        // limit alone decides the answer.
        QCOMPARE(ProjectArtifactRecognizer::isProjectArtifact(*FileManager::defaultManager(), FileURL::fromPath(dir / "g/build"),
                                                              FileURL::fromPath(dir / "g")),
                 found);
    }
};

// The test needs no graphical platform. The .moc file is included below because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestProjectArtifactRecognizer)
#include "tst_ProjectArtifactRecognizer.moc"
