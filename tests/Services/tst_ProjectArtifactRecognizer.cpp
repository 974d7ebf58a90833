/*
 * Checks, on small folder trees built on disk, how ProjectArtifactRecognizer tells generated
 * folders from ordinary ones. Three questions are tested apart: whether an entry marks a project,
 * which folder at or below the scan root holds the nearest suitable marker, and whether a folder
 * carries the evidence its tool leaves behind. Each data row describes a tree, which build writes
 * into a FixtureDir made anew for that row. The last test skips the tree table and pins down how
 * many entries the evidence search may examine.
 */
#include "Services/ProjectArtifactRecognizer.h"

#include "support/FixtureDir.h"

#include <QTest>

#include <utility>
#include <vector>

namespace {

// Relative path to content. A path ending in "/" is a folder; content "->target" a
// symbolic link.
using Tree = std::vector<std::pair<std::string, std::string>>;

// Rows name nested files without listing their parent folders, so this relies on FixtureDir to
// create them. The slash is tested first, which means a folder's content string is ignored. Link
// targets are passed on as written after the arrow: "->../../x.json" becomes "../../x.json",
// relative to the folder that holds the link.
void build(const FixtureDir &dir, const Tree &tree)
{
    for (const auto &[path, content] : tree) {
        if (path.ends_with('/'))
            dir.makeDir(path);
        else if (content.starts_with("->"))
            dir.makeSymlink(path, content.substr(2));
        else
            dir.writeFile(path, content);
    }
}

// Lets a row extend a shared base tree without changing it: the left side is taken by value, and
// the right side's entries are created after it.
Tree operator+(Tree a, const Tree &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// Test data columns travel as QVariant, which needs these types registered. The macro specialises
// a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Tree)
Q_DECLARE_METATYPE(std::optional<ProjectMarkerKind>)

class TestProjectArtifactRecognizer : public QObject
{
    Q_OBJECT

private slots:
    void projectMarkerKind_data()
    {
        QTest::addColumn<Tree>("tree");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<std::optional<ProjectMarkerKind>>("kind");
        const auto none = std::optional<ProjectMarkerKind>();
        const auto general = std::optional(ProjectMarkerKind::general);
        const auto dotNet = std::optional(ProjectMarkerKind::dotNet);

        // The type of the entry counts as well as its name: package.json must be a regular file,
        // and a symbolic link to one does not qualify.
        QTest::newRow("package.json file") << Tree{{"package.json", "{}"}} << "package.json" << general;
        QTest::newRow("package.json folder") << Tree{{"package.json/", ""}} << "package.json" << none;
        QTest::newRow("linked package.json") << Tree{{"real", "{}"}, {"package.json", "->real"}} << "package.json" << none;
        // .git is accepted both as a folder and as a file, since a linked work tree has a file
        // there that points to the real repository folder.
        QTest::newRow("git folder") << Tree{{".git/", ""}} << ".git" << general;
        QTest::newRow("git file of a work tree") << Tree{{".git", "gitdir: /x\n"}} << ".git" << general;
        // Names match whatever their case, here and for App.CSPROJ below.
        QTest::newRow("upper-case git folder") << Tree{{".GIT/", ""}} << ".GIT" << general;
        // An Xcode project is a folder, so a plain file of that name is rejected, the reverse of
        // package.json.
        QTest::newRow("xcodeproj folder") << Tree{{"App.xcodeproj/", ""}} << "App.xcodeproj" << general;
        QTest::newRow("xcodeproj file") << Tree{{"App.xcodeproj", ""}} << "App.xcodeproj" << none;
        QTest::newRow("upper-case csproj") << Tree{{"App.CSPROJ", "<Project/>"}} << "App.CSPROJ" << dotNet;
        QTest::newRow("solution") << Tree{{"Shop.sln", ""}} << "Shop.sln" << dotNet;
        QTest::newRow("vbproj is no marker") << Tree{{"app.vbproj", ""}} << "app.vbproj" << none;
        QTest::newRow("lock file is no marker") << Tree{{"package-lock.json", "{}"}} << "package-lock.json" << none;
        QTest::newRow("mixed-case CMakeLists") << Tree{{"CMakeLists.txt", ""}} << "CMakeLists.txt" << general;
        // Nothing is created for this row: a matching name is not enough if the entry does not
        // exist.
        QTest::newRow("missing entry") << Tree{} << "Cargo.toml" << none;
    }
    void projectMarkerKind()
    {
        QFETCH(Tree, tree);
        QFETCH(QString, entry);
        QFETCH(std::optional<ProjectMarkerKind>, kind);
        FixtureDir dir;
        build(dir, tree);
        QCOMPARE(ProjectArtifactRecognizer::projectMarkerKind(FileURL::fromPath(dir / entry.toStdString())), kind);
    }

    void nearestProjectMarker_data()
    {
        QTest::addColumn<Tree>("tree");
        QTest::addColumn<QString>("artifact"); // relative to the scan root "root"
        QTest::addColumn<QString>("expected"); // relative to "root"; "-" for none

        // The artifact folder itself is not created here; the lookup starts from its path and
        // answers with the folder that holds the marker, not with the marker file.
        QTest::newRow("marker beside") << Tree{{"root/app/package.json", "{}"}} << "app/node_modules" << "app";
        QTest::newRow("marker two levels up") << Tree{{"root/app/Cargo.toml", ""}, {"root/app/crates/x/", ""}}
                                              << "app/crates/x/target" << "app";
        // The scan root itself is still searched, and the empty string stands for it as the
        // result.
        QTest::newRow("marker in scan root") << Tree{{"root/go.mod", ""}, {"root/a/", ""}} << "a/dist" << "";
        // The climb stops at the scan root, so a package.json one level above it is not found.
        QTest::newRow("marker above scan root") << Tree{{"package.json", "{}"}, {"root/a/", ""}} << "a/node_modules"
                                                << "-";
        // The artifact's name decides which kind of marker counts: bin needs a .NET project file,
        // and package.json does not serve.
        QTest::newRow("bin with a general marker only") << Tree{{"root/web/package.json", "{}"}} << "web/bin" << "-";
        QTest::newRow("bin beside a project file") << Tree{{"root/svc/Api.csproj", "<Project/>"}} << "svc/bin"
                                                   << "svc";
        // The reverse case: the climb passes over svc, which has only a .csproj, and goes on to
        // package.json in the root.
        QTest::newRow("node_modules ignores project files")
            << Tree{{"root/svc/Api.csproj", "<Project/>"}, {"root/package.json", "{}"}} << "svc/node_modules" << "";
        QTest::newRow("linked marker") << Tree{{"x.json", "{}"}, {"root/app/package.json", "->../../x.json"}}
                                       << "app/node_modules" << "-";
    }
    void nearestProjectMarker()
    {
        QFETCH(Tree, tree);
        QFETCH(QString, artifact);
        QFETCH(QString, expected);
        FixtureDir dir;
        dir.makeDir("root");
        build(dir, tree);
        const FileURL root = FileURL::fromPath(dir / "root");
        const auto marker = ProjectArtifactRecognizer::nearestProjectMarker(
            FileURL::fromPath(Paths::join(root.path(), artifact.toStdString())), root);
        // "-" means no marker at all, which is different from the empty string for the root.
        if (expected == u"-") {
            QVERIFY(!marker);
        } else {
            QVERIFY(marker);
            QCOMPARE(QString::fromStdString(marker->path()),
                     QString::fromStdString(expected.isEmpty() ? root.path() : Paths::join(root.path(), expected.toStdString())));
        }
    }

    // Folders shaped as the real tools leave them, with and without the evidence.
    void isProjectArtifact_data()
    {
        QTest::addColumn<Tree>("tree");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("hasMarker"); // the folder's parent is its marker folder
        QTest::addColumn<bool>("expected");

        const Tree npm = {{"p/package.json", "{\"name\": \"p\"}"}, {"p/node_modules/.package-lock.json", "{}"},
                          {"p/node_modules/left-pad/package.json", "{}"}};
        // The same tree gives both answers in these two rows. The marker is taken from the
        // argument, not looked up on disk, so package.json being present does not help when none
        // is passed.
        QTest::newRow("node_modules with a marker") << npm << "p/node_modules" << true << true;
        QTest::newRow("node_modules without a marker") << npm << "p/node_modules" << false << false;
        // Pods is accepted on the strength of its own Manifest.lock, with no marker passed.
        QTest::newRow("Pods without a marker") << Tree{{"ios/Pods/Manifest.lock", ""}} << "ios/Pods" << false << true;
        // A marker alone proves nothing if the folder's name is not one the recognizer knows.
        QTest::newRow("unknown name") << npm << "p" << true << false;

        const Tree venv = {{"py/pyproject.toml", "[project]\nname = \"py\"\n"},
                           {"py/.venv/pyvenv.cfg", "home = /usr/bin\nversion = 3.11.2\n"},
                           {"py/.venv/bin/python", "->/usr/bin/python3"},
                           {"py/.venv/bin/activate", "# activate\n"},
                           {"py/.venv/lib/python3.11/site-packages/six.py", ""}};
        QTest::newRow("python virtual environment") << venv << "py/.venv" << true << true;
        QTest::newRow("venv without a project") << venv << "py/.venv" << false << false;

        const Tree cmake = {{"c/CMakeLists.txt", "project(c)\n"}, {"c/build/CMakeCache.txt", "# cache\n"},
                            {"c/build/CMakeFiles/", ""}, {"c/build/build.ninja", ""}};
        QTest::newRow("cmake build folder") << cmake << "c/build" << true << true;
        // build is a common name for folders people make themselves, so object files beside a
        // CMakeLists.txt are not enough; CMakeCache.txt is what the row above has and this one
        // lacks.
        QTest::newRow("build without evidence") << Tree{{"c/CMakeLists.txt", ""}, {"c/build/out.o", ""}} << "c/build"
                                                << true << false;
        // The link resolves to a real file, yet evidence reached through a link does not count.
        QTest::newRow("linked CMakeCache") << Tree{{"c/CMakeLists.txt", ""}, {"cache.txt", ""},
                                                   {"c/build/CMakeCache.txt", "->../../cache.txt"}}
                                           << "c/build" << true << false;

        const Tree rust = {{"r/Cargo.toml", "[package]\nname = \"r\"\n"}, {"r/target/.rustc_info.json", "{}"},
                           {"r/target/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n"},
                           {"r/target/debug/r", ""}};
        QTest::newRow("cargo target") << rust << "r/target" << true << true;
        QTest::newRow("target without evidence") << Tree{{"r/Cargo.toml", ""}, {"r/target/debug/r", ""}} << "r/target"
                                                 << true << false;

        // Compiled classes alone are no evidence, as the failing rows built on this tree show;
        // each row adds the file that is meant to decide.
        const Tree maven = {{"m/pom.xml", "<project/>"}, {"m/target/classes/App.class", ""}};
        QTest::newRow("maven archiver") << maven + Tree{{"m/target/maven-archiver/pom.properties", ""}} << "m/target"
                                        << true << true;
        QTest::newRow("surefire report")
            << maven + Tree{{"m/target/surefire-reports/TEST-com.example.AppTest.xml", "<testsuite/>"}} << "m/target"
            << true << true;
        // Report names are matched by exact case, unlike marker names: both the TEST- prefix and
        // the .xml extension have to be written this way, and the file must lie directly in
        // surefire-reports.
        QTest::newRow("lower-case report") << maven + Tree{{"m/target/surefire-reports/test-suite.xml", ""}}
                                           << "m/target" << true << false;
        QTest::newRow("upper-case report extension") << maven + Tree{{"m/target/surefire-reports/TEST-a.XML", ""}}
                                                     << "m/target" << true << false;
        QTest::newRow("report one level too deep") << maven + Tree{{"m/target/surefire-reports/x/TEST-a.xml", ""}}
                                                   << "m/target" << true << false;
        // The report is well formed and a marker folder is passed, but the evidence counts only
        // together with a pom.xml in that folder.
        QTest::newRow("report without pom") << Tree{{"m/Cargo.toml", ""}, {"m/target/surefire-reports/TEST-a.xml", ""}}
                                            << "m/target" << true << false;

        // Like the Maven tree, this base is not accepted by itself; the intermediates folder is
        // ordinary content.
        const Tree gradle = {{"g/build.gradle", "plugins { id 'com.android.application' }\n"},
                             {"g/build/intermediates/x", ""}};
        QTest::newRow("apk output") << gradle + Tree{{"g/build/outputs/apk/debug/app-debug.apk", ""}} << "g/build" << true
                                    << true;
        // Levels are counted from outputs/apk: a, b, c and d are four and x.apk is the fifth, the
        // deepest still found. The next row adds e, which puts the file on the sixth.
        QTest::newRow("apk five levels down") << gradle + Tree{{"g/build/outputs/apk/a/b/c/d/x.apk", ""}} << "g/build"
                                              << true << true;
        QTest::newRow("apk six levels down") << gradle + Tree{{"g/build/outputs/apk/a/b/c/d/e/x.apk", ""}} << "g/build"
                                             << true << false;
        QTest::newRow("upper-case apk") << gradle + Tree{{"g/build/outputs/apk/debug/x.APK", ""}} << "g/build" << true
                                        << false;
        // From g/build/outputs the link leads to real at the top of the fixture, where an .apk
        // does exist; the search does not start through a link.
        QTest::newRow("linked outputs/apk")
            << gradle + Tree{{"real/debug/x.apk", ""}, {"g/build/outputs/apk", "->../../../real"}} << "g/build" << true
            << false;
        QTest::newRow("bundle output") << gradle + Tree{{"g/build/outputs/bundle/release/app.aab", ""}} << "g/build"
                                       << true << true;
        // settings.gradle.kts serves as the Gradle file here, with no build.gradle present.
        QTest::newRow("jar in libs") << Tree{{"g/settings.gradle.kts", ""}, {"g/build/libs/g.jar", ""}} << "g/build"
                                     << true << true;
        QTest::newRow("test results") << gradle + Tree{{"g/build/test-results/test/TEST-AppTest.xml", ""}} << "g/build"
                                      << true << true;
        // The .apk is where it should be, but package.json is no substitute for a Gradle file.
        QTest::newRow("apk without a gradle file")
            << Tree{{"g/package.json", "{}"}, {"g/build/outputs/apk/debug/x.apk", ""}} << "g/build" << true << false;
        // The Gradle file also has to be a real file; a link to one is rejected like linked
        // evidence.
        QTest::newRow("linked gradle file")
            << Tree{{"b.gradle", ""}, {"g/build.gradle", "->../b.gradle"}, {"g/build/outputs/apk/x.apk", ""}}
            << "g/build" << true << false;

        QTest::newRow("vite dist") << Tree{{"v/package.json", "{}"}, {"v/dist/.vite/manifest.json", "{}"}} << "v/dist"
                                   << true << true;
        QTest::newRow("dist without vite manifest")
            << Tree{{"v/package.json", "{}"}, {"v/dist/index.html", ""}, {"v/dist/assets/index.js", ""}} << "v/dist"
            << true << false;
        // Here the manifest is a regular file and its parent folder is the link, so a check of the
        // last path component alone would miss it.
        QTest::newRow("dist through a linked .vite")
            << Tree{{"v/package.json", "{}"}, {"elsewhere/manifest.json", "{}"}, {"v/dist/.vite", "->../../elsewhere"}}
            << "v/dist" << true << false;

        // One project file vouches for both bin and obj beside it.
        const Tree dotnet = {{"d/Api.csproj", "<Project Sdk=\"Microsoft.NET.Sdk.Web\"/>"},
                             {"d/bin/Debug/net8.0/Api.dll", ""},
                             {"d/obj/project.assets.json", "{}"}};
        QTest::newRow("dotnet bin") << dotnet << "d/bin" << true << true;
        QTest::newRow("dotnet obj") << dotnet << "d/obj" << true << true;
    }
    void isProjectArtifact()
    {
        QFETCH(Tree, tree);
        QFETCH(QString, folder);
        QFETCH(bool, hasMarker);
        QFETCH(bool, expected);
        FixtureDir dir;
        build(dir, tree);
        const FileURL url = FileURL::fromPath(dir / folder.toStdString());
        // Checked before the recognizer runs, so an unsuitable fixture location fails here and not
        // as a wrong verdict.
        QVERIFY(isNeutralFixturePath(dir.path()));
        // The parent is passed as the marker folder without checking that it holds a marker, as in
        // the "unknown name" row, where it is the fixture's top folder.
        const std::optional<FileURL> marker = hasMarker ? std::optional(url.deletingLastPathComponent()) : std::nullopt;
        QCOMPARE(ProjectArtifactRecognizer::isProjectArtifact(url, marker), expected);
    }

    // The search examines 512 entries at most, whatever the listing order.
    void searchBudget_data()
    {
        QTest::addColumn<int>("fillerFiles");
        QTest::addColumn<bool>("found");
        // The count is 1 for "a", 509 fillers, 1 for "b" and 1 for app.apk, which makes 512. One
        // more filler moves the match to 513, just past the budget.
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
        // The fillers lie beside "b", not inside it. The expected results hold in any listing
        // order only if all of "a" is examined before the search enters "b"; going into "b" at
        // once could find the match early.
        for (int i = 0; i < fillerFiles; ++i)
            dir.writeFile("g/build/outputs/apk/a/f" + std::to_string(i) + ".txt", "");
        dir.writeFile("g/build/outputs/apk/a/b/app.apk", "");
        // The marker folder is passed directly, so the budget is spent on the evidence search
        // alone.
        QCOMPARE(ProjectArtifactRecognizer::isProjectArtifact(FileURL::fromPath(dir / "g/build"),
                                                              FileURL::fromPath(dir / "g")),
                 found);
    }
};

// The recognizer tests need no windows, so a QCoreApplication is enough. The .moc include after it
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestProjectArtifactRecognizer)
#include "tst_ProjectArtifactRecognizer.moc"
