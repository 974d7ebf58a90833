/*
 * Checks how running processes are turned into the set of folders that builds are using, and how
 * that set then keeps those folders from removal. The table-driven cases feed one command line,
 * environment value, working folder and list of open files to the service and compare the
 * resulting ProjectBuildActivity. Later cases go through activeOutputs, first over a fake process
 * table and then over real child processes, and ask the resulting activity which paths it
 * protects. They share one fixture tree, built in initTestCase before any other slot runs, and
 * some slots add folders of their own to it.
 */
#include "support/FakeProcessTable.h"

#include "Models/BuildOutputMatch.h"
#include "Services/Projects/ProjectBuildProcessService.h"
#include "support/FixtureDir.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <filesystem>
#include <memory>
#include <random>

#include <unistd.h>

namespace {

// QString columns have no null state that the rows could use, so this marker stands for "no
// value". It must stay distinct from the empty string, which is a case of its own: an empty
// environment value selects the working folder, while kNone means the variable is not set.
constexpr char kNone[] = "<none>";

// "@" stands for the fixture's canonical root in the rows below.
std::string expand(const QString &text, const std::string &root)
{
    // Only a leading "@" is replaced, so "@/app" becomes the root followed by "/app", while
    // options such as "-derivedDataPath" and relative values such as "ci/b" pass through
    // unchanged.
    const std::string value = text.toStdString();
    return value.starts_with('@') ? root + value.substr(1) : value;
}

// Order and duplicates are kept, because the result also serves as an argument list, where the
// position of each item matters. Callers that compare outputs turn it into a set themselves.
std::vector<std::string> expandAll(const QStringList &list, const std::string &root)
{
    std::vector<std::string> out;
    for (const QString &item : list)
        out.push_back(expand(item, root));
    return out;
}

} // namespace

class TestProjectBuildProcessService : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FixtureDir> m_fixture;
    // The root with its links resolved, as canonical returns it. Expected values are built from it
    // because outputs are reported in that form; some inputs use m_fixture->path() instead, to
    // show that a path that was not made canonical first leads to the same output.
    std::string m_root;

private slots:
    void initTestCase()
    {
        m_fixture = std::make_unique<FixtureDir>();
        m_root = ProjectBuildProcessService::canonical(FileURL::fromPath(m_fixture->path()));
        // Qt Test runs no test function when initTestCase fails, so an unsuitable fixture location
        // stops the whole class here instead of producing misleading results row by row.
        QVERIFY(isNeutralFixturePath(m_root));
        const FixtureDir &f = *m_fixture;
        f.makeDir("app");
        // The manifest lies in pkg and the rows start in pkg/Sources, so the package root is found
        // only by walking up one folder.
        f.writeFile("pkg/Package.swift", "// swift-tools-version:5.9\n");
        f.makeDir("pkg/Sources");
        f.writeFile("ws/app/Package.swift", "");
        f.writeFile("ws/lib/Package.swift", "");
        f.makeDir("loose");
        f.makeDir("real-scratch");
        // The link's target has another name, so an expected path with "real-scratch" in it can
        // only come from resolving the link.
        f.makeSymlink("scratch-link", f / "real-scratch");
        // Three folders end in the same ci/b and differ in their evidence: w has a build database
        // with workspace-state.json beside it, v has the database in its nested Xcode-style place,
        // and u has a bare database. The rows expect the first two to be accepted as scratch
        // folders and the last one not.
        f.writeFile("w/ci/b/build.db", "");
        f.writeFile("w/ci/b/workspace-state.json", "{}");
        f.writeFile("v/ci/b/out/Intermediates.noindex/XCBuildData/build.db", "");
        f.writeFile("u/ci/b/build.db", "");
    }
    void cleanupTestCase() { m_fixture.reset(); }

    // Each row gives one process as the service sees it, along with the outputs expected from it.
    // The last column also pins when the working folder is read: rows whose answer doesn't depend
    // on it expect no read at all, so a change that reads it too eagerly fails here.
    void outputActivity_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("environment");       // the build folder the environment names
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<QStringList>("openFiles");
        QTest::addColumn<QStringList>("expectedOutputs");
        // {kNone} means no suffix at all, while an empty list means one suffix with no components.
        // The two lead to different expected sets in outputActivity().
        QTest::addColumn<QStringList>("expectedSuffix"); // one unresolved suffix, or {kNone}
        QTest::addColumn<bool>("readsWorkingDirectory");

        const QString none = kNone;
        const QStringList noSuffix{none};
        const QStringList dflt{u"@/dd-default"_qs};

        QTest::newRow("xcodebuild -version") << QStringList{"xcodebuild", "-version"} << none << "@/app"
                                             << QStringList{} << QStringList{} << noSuffix << false;
        QTest::newRow("xcodebuild -list") << QStringList{"/usr/bin/xcodebuild", "-list"} << none << "@/app"
                                          << QStringList{} << QStringList{} << noSuffix << false;
        // Options end at "--", so this "-help" does not turn the command into one that only
        // prints, and the default folder still counts as in use.
        QTest::newRow("flag after -- does not count") << QStringList{"xcodebuild", "-scheme", "App", "--", "-help"}
                                                      << none << "@/app" << QStringList{} << dflt << noSuffix << false;
        QTest::newRow("xcodebuild default folder") << QStringList{"xcodebuild", "-scheme", "App"} << none << "@/app"
                                                   << QStringList{} << dflt << noSuffix << false;
        QTest::newRow("relative derived data") << QStringList{"xcodebuild", "-derivedDataPath", "dd"} << none << "@/app"
                                               << QStringList{} << QStringList{"@/app/dd"} << noSuffix << true;
        // The relative value needs a working folder, which is asked for and not available. The
        // default folder is reported in its place, so the process does not end up without any
        // output.
        QTest::newRow("relative derived data, folder unknown")
            << QStringList{"xcodebuild", "-derivedDataPath", "dd"} << none << none << QStringList{} << dflt << noSuffix
            << true;
        // The option is the last argument and has nothing after it to take as its value. The
        // result is the default folder, without a read of the working folder.
        QTest::newRow("derived data option without value")
            << QStringList{"xcodebuild", "-scheme", "App", "-derivedDataPath"} << none << "@/app" << QStringList{}
            << dflt << noSuffix << false;
        QTest::newRow("derived data written with =") << QStringList{"xcodebuild", "-derivedDataPath=dd"} << none
                                                     << "@/app" << QStringList{} << QStringList{"@/app/dd"} << noSuffix
                                                     << true;
        // A repeated option replaces the earlier value: only /app/b is expected, not /app/a as
        // well.
        QTest::newRow("last derived data wins")
            << QStringList{"xcodebuild", "-derivedDataPath", "a", "-derivedDataPath", "b"} << none << "@/app"
            << QStringList{} << QStringList{"@/app/b"} << noSuffix << true;
        // The link is resolved although the dd behind it does not exist, and an absolute value
        // needs no working folder.
        QTest::newRow("absolute derived data through a link")
            << QStringList{"xcodebuild", "-derivedDataPath", "@/scratch-link/dd"} << none << "@/app" << QStringList{}
            << QStringList{"@/real-scratch/dd"} << noSuffix << false;
        QTest::newRow("empty derived data value") << QStringList{"xcodebuild", "-derivedDataPath="} << none << "@/app"
                                                  << QStringList{} << dflt << noSuffix << false;

        // This form only prints a path, so it counts as no build even though the working folder is
        // a package.
        QTest::newRow("swift build --show-bin-path") << QStringList{"swift", "build", "--show-bin-path"} << none
                                                     << "@/pkg" << QStringList{} << QStringList{} << noSuffix << false;
        QTest::newRow("swift test is no build") << QStringList{"swift", "test"} << none << "@/pkg" << QStringList{}
                                                << QStringList{} << noSuffix << false;
        QTest::newRow("other build tools") << QStringList{"cmake", "--build", "out"} << none << "@/pkg"
                                           << QStringList{} << QStringList{} << noSuffix << false;
        // The search starts in pkg/Sources, finds no manifest there, moves up to pkg and reports
        // the .build folder beside that manifest.
        QTest::newRow("swift build below the package") << QStringList{"swift", "build"} << none << "@/pkg/Sources"
                                                       << QStringList{} << QStringList{"@/pkg/.build"} << noSuffix
                                                       << true;
        QTest::newRow("swift-build") << QStringList{"/usr/bin/swift-build", "-c", "release"} << none << "@/pkg/Sources"
                                     << QStringList{} << QStringList{"@/pkg/.build"} << noSuffix << true;
        // The walk from loose finds no manifest all the way up, so no output is named. This relies
        // on there being no Package.swift in any folder above the fixture.
        QTest::newRow("no package up to the root") << QStringList{"swift", "build"} << none << "@/loose"
                                                   << QStringList{} << QStringList{} << noSuffix << true;
        // Both candidates are reported: "../lib" taken from ws/app gives ws/lib, and the working
        // folder is a package of its own, so its .build is included too.
        QTest::newRow("package path and working folder")
            << QStringList{"swift", "build", "--package-path", "../lib"} << none << "@/ws/app" << QStringList{}
            << QStringList{"@/ws/lib/.build", "@/ws/app/.build"} << noSuffix << true;
        QTest::newRow("absolute scratch path through a link")
            << QStringList{"swift", "build", "--scratch-path", "@/scratch-link/s"} << none << "@/pkg" << QStringList{}
            << QStringList{"@/real-scratch/s"} << noSuffix << false;
        // The environment value replaces both options rather than adding to them. As it is
        // absolute, the working folder is not read.
        QTest::newRow("environment wins over the options")
            << QStringList{"swift", "build", "--scratch-path", "x", "--build-path", "y"} << "@/env-out" << "@/pkg"
            << QStringList{} << QStringList{"@/env-out"} << noSuffix << false;
        // A variable that is set but empty means the working folder itself. The result is
        // pkg/Sources, neither the package root above it nor a .build folder inside it.
        QTest::newRow("empty environment value is the working folder") << QStringList{"swift", "build"} << ""
                                                                       << "@/pkg/Sources" << QStringList{}
                                                                       << QStringList{"@/pkg/Sources"} << noSuffix
                                                                       << true;
        QTest::newRow("relative build path") << QStringList{"swift", "build", "--build-path", "out"} << none << "@/pkg"
                                             << QStringList{} << QStringList{"@/pkg/out"} << noSuffix << true;
        // In contrast to the empty environment value, an empty option value counts as not given,
        // so the usual search for the package root applies.
        QTest::newRow("empty scratch path is the default folder")
            << QStringList{"swift", "build", "--scratch-path="} << none << "@/pkg/Sources" << QStringList{}
            << QStringList{"@/pkg/.build"} << noSuffix << true;
        // With a relative scratch path and a package path together, the folder is identified by an
        // open database whose location ends in the named components. For ci/b, the open file
        // w/ci/b/build.db gives w/ci/b, and no unresolved suffix remains.
        QTest::newRow("scratch path found by its open build database")
            << QStringList{"swift", "build", "--scratch-path", "ci/b", "--package-path", "x"} << none << "@/w"
            << QStringList{"@/w/ci/b/build.db", "@/w/ci/b/workspace-state.json"} << QStringList{"@/w/ci/b"}
            << noSuffix << true;
        // The database lies under v while the process works in w, so the match rests on the open
        // file and not on the working folder. Taking off
        // out/Intermediates.noindex/XCBuildData/build.db leaves v/ci/b, which ends in the named
        // ci/b.
        QTest::newRow("scratch path found by the Xcode-style database")
            << QStringList{"swift", "build", "--scratch-path", "ci/b", "--package-path", "x"} << none << "@/w"
            << QStringList{"@/v/ci/b/out/Intermediates.noindex/XCBuildData/build.db"} << QStringList{"@/v/ci/b"}
            << noSuffix << true;
        // A file named build.db is too common to be proof by itself. Without the workspace state
        // the folder is not reported, and the suffix is kept so that the build does not go
        // unnoticed.
        QTest::newRow("database without workspace state stays unresolved")
            << QStringList{"swift", "build", "--scratch-path", "ci/b", "--package-path", "x"} << none << "@/w"
            << QStringList{"@/u/ci/b/build.db"} << QStringList{} << QStringList{"ci", "b"} << true;
        QTest::newRow("relative scratch path, folder unknown")
            << QStringList{"swift", "build", "--scratch-path", "ci/b"} << none << none << QStringList{}
            << QStringList{} << QStringList{"ci", "b"} << true;
        // Leading parent steps say nothing about how the final path ends, so "../b/.build" is kept
        // as the components b and .build.
        QTest::newRow("parent steps leave the suffix")
            << QStringList{"swift", "build", "--scratch-path", "../b/.build", "--package-path", "x"} << none << "@/w"
            << QStringList{} << QStringList{} << QStringList{"b", ".build"} << true;
        // The output is the working folder, which is unknown, and there are no components to
        // remember it by. The expected set therefore holds one suffix of zero components, which
        // differs from an empty set.
        QTest::newRow("empty environment value, folder unknown")
            << QStringList{"swift", "build"} << "" << none << QStringList{} << QStringList{} << QStringList{} << true;
    }
    void outputActivity()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, environment);
        QFETCH(QString, workingDirectory);
        QFETCH(QStringList, openFiles);
        QFETCH(QStringList, expectedOutputs);
        QFETCH(QStringList, expectedSuffix);
        QFETCH(bool, readsWorkingDirectory);

        // Counts the calls made through the lambda below, so the checks at the end can tell
        // whether the service asked for the working folder and that it did not ask twice.
        int workingDirectoryReads = 0;
        const auto readWorkingDirectory = [&]() -> std::optional<FileURL> {
            ++workingDirectoryReads;
            if (workingDirectory == kNone)
                return std::nullopt;
            return FileURL::fromPath(expand(workingDirectory, m_root));
        };
        const auto readOpenFiles = [&] {
            std::vector<FileURL> files;
            for (const std::string &path : expandAll(openFiles, m_root))
                files.push_back(FileURL::fromPath(path));
            return files;
        };
        // The explicit optional type gives both branches a common type. An empty string stays an
        // engaged optional here, which keeps "set but empty" apart from "not set".
        const std::optional<std::string> buildDirectory =
            environment == kNone ? std::nullopt : std::optional<std::string>(expand(environment, m_root));

        const ProjectBuildActivity activity = ProjectBuildProcessService::outputActivity(
            expandAll(arguments, m_root), FileURL::fromPath(m_root + "/dd-default"), buildDirectory,
            readWorkingDirectory, readOpenFiles);

        const std::vector<std::string> outputs = expandAll(expectedOutputs, m_root);
        QCOMPARE(activity.outputPaths, std::set<std::string>(outputs.begin(), outputs.end()));
        std::set<std::vector<std::string>> suffixes;
        // An empty expectedSuffix still inserts an empty vector, as the row with an empty
        // environment value and an unknown folder requires. Only the marker leaves the set empty.
        if (expectedSuffix != QStringList{kNone})
            suffixes.insert(expandAll(expectedSuffix, m_root));
        QCOMPARE(activity.unresolvedSwiftPMOutputSuffixes, suffixes);
        QCOMPARE(workingDirectoryReads > 0, readsWorkingDirectory);
        QVERIFY(workingDirectoryReads <= 1);
    }

    // The program is known by the last component of the first argument, compared with case.
    // "swift" needs "build" after it, while "swift-build" is enough alone; an empty argument list
    // must give false.
    void isSwiftPMBuild_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << QStringList{} << false;
        QTest::newRow("swift build") << QStringList{"/usr/bin/swift", "build"} << true;
        QTest::newRow("swift-build") << QStringList{"swift-build"} << true;
        QTest::newRow("swift alone") << QStringList{"swift"} << false;
        QTest::newRow("swift run") << QStringList{"swift", "run"} << false;
        QTest::newRow("case matters") << QStringList{"Swift", "build"} << false;
    }
    void isSwiftPMBuild()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, expected);
        QCOMPARE(ProjectBuildProcessService::isSwiftPMBuild(expandAll(arguments, m_root)), expected);
    }

    void canonicalResolvesLinksOfTheExistingPart()
    {
        using ProjectBuildProcessService::canonical;
        const std::string root = m_root;
        QCOMPARE(canonical(FileURL::fromPath(root + "/scratch-link")), root + "/real-scratch");
        // Nothing after the link exists, so the remainder is settled by its text alone: "yet/.."
        // cancels out and not/made is appended to the link's target.
        QCOMPARE(canonical(FileURL::fromPath(root + "/scratch-link/not/yet/../made")), root + "/real-scratch/not/made");
        QCOMPARE(canonical(FileURL::fromPath(root + "/app/./x/")), root + "/app/x");
        QCOMPARE(canonical(FileURL::fromPath("/")), std::string("/"));
        // The parent step leads from app back to the root before the link is followed, and the
        // final "." adds no component.
        QCOMPARE(canonical(FileURL::fromPath(root + "/app/../scratch-link/.")), root + "/real-scratch");
    }

    // Any process can hold such an argument: 8,000 components (2,000 already took seconds
    // when every prefix was rebuilt), and one longer than a path the kernel can look up.
    void canonicalOfVeryLongArguments_data()
    {
        QTest::addColumn<int>("components");
        QTest::newRow("8,000 components") << 8'000;
        QTest::newRow("beyond PATH_MAX") << 40'000;
    }

    void canonicalOfVeryLongArguments()
    {
        QFETCH(int, components);
        std::string tail;
        // Each component takes two characters, so the rows produce tails of 16,000 and 80,000
        // characters.
        for (int i = 0; i < components; ++i)
            tail += "/a";
        const std::string argument = m_fixture->path() + "/scratch-link" + tail;
        // Because the argument is absolute, the working folder is not needed, and both readers are
        // passed empty.
        const ProjectBuildActivity activity = ProjectBuildProcessService::outputActivity(
            {"xcodebuild", "-derivedDataPath", argument}, std::nullopt, std::nullopt, {}, {});
        QCOMPARE(activity.outputPaths, (std::set<std::string>{m_root + "/real-scratch" + tail}));
    }

    // The package root is looked for from a package path of any length a process can hold
    // (128 KiB, the kernel's limit for one argument): the walk up once rebuilt the whole path
    // at every folder and took 20 s for this one argument.
    void packageRootOfVeryLongPackagePaths_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("components");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("inside a package, 8,000 components") << u"pkg/Sources"_qs << 8'000 << QStringList{u"@/pkg/.build"_qs};
        // 65,000 components of two characters make 130,000, just under the 131,072 of 128 KiB.
        // What is left, about 1,000 characters, has to hold the fixture root and the start folder;
        // a higher count could exceed the limit for one argument.
        QTest::newRow("inside a package, 128 KiB") << u"pkg/Sources"_qs << 65'000 << QStringList{u"@/pkg/.build"_qs};
        QTest::newRow("no package, 128 KiB") << u"loose"_qs << 65'000 << QStringList{};
    }

    void packageRootOfVeryLongPackagePaths()
    {
        QFETCH(QString, start);
        QFETCH(int, components);
        QFETCH(QStringList, expected);
        std::string packagePath = m_root + "/" + start.toStdString();
        for (int i = 0; i < components; ++i)
            packagePath += "/a";
        // The working folder is searched for a package as well. It is set to a folder without one,
        // so any expected output can only come from the package path.
        const std::optional<FileURL> loose = FileURL::fromPath(m_root + "/loose");
        const ProjectBuildActivity activity = ProjectBuildProcessService::outputActivity(
            {"swift", "build", "--package-path", packagePath}, std::nullopt, std::nullopt, [&] { return loose; }, {});
        const std::vector<std::string> paths = expandAll(expected, m_root);
        QCOMPARE(activity.outputPaths, (std::set<std::string>(paths.begin(), paths.end())));
    }

    // The scan-time list over a whole process table: the output a build uses is found even
    // when the build named it through a link, and the guard then keeps it, what holds it and
    // what lies inside it.
    void activeOutputsFindsRunningBuildsAndGuardsThem()
    {
        const FixtureDir &f = *m_fixture;
        f.makeDir("app/dd/Build");
        f.writeFile("app/dd/Build/App.o", "x");
        f.makeSymlink("app-link", f / "app");
        f.makeDir("env-out");

        FakeProcessTable table;
        // The working folder is given through a link and from the fixture's plain path, yet the
        // expected output is the canonical app/dd. Removal checks on the real folder depend on
        // that.
        table.add(10, {"xcodebuild", "-derivedDataPath", "dd"}).workingDirectory = m_fixture->path() + "/app-link";
        table.add(11, {"swift-build"}).environment = FakeProcessTable::argumentArea({"SWIFTPM_BUILD_DIR=" + m_root + "/env-out"});
        // A process whose command line cannot be read sits in the middle of the table, so the
        // builds listed after it show that the scan goes on.
        table.processes[12].commandLine = std::nullopt;
        // This process alone yields only the suffix ci/b. Its child, process 14, holds
        // w/ci/b/build.db open, and the result is expected to be resolved with the child's
        // descriptors, leaving no suffix over.
        table.add(13, {"swift", "build", "--scratch-path", "ci/b", "--package-path", "x"}).workingDirectory = m_root + "/w";
        table.processes[13].children = {14};
        table.add(14, {"swift-build"}).descriptors = {{5, m_root + "/w/ci/b/build.db"}};
        // Without a package here, the child adds no output of its own that would upset the exact
        // comparison below.
        table.processes[14].workingDirectory = m_root + "/loose";
        // Another user's build is left out: its folder does not appear in the expected set.
        table.add(15, {"xcodebuild", "-derivedDataPath", "/w/other-user"}).isUsersOwn = false;

        const ProjectBuildActivity activity = ProjectBuildProcessService::activeOutputs(table);
        const std::set<std::string> expected{m_root + "/app/dd", m_root + "/env-out", m_root + "/w/ci/b"};
        QCOMPARE(activity.outputPaths, expected);
        QVERIFY(activity.unresolvedSwiftPMOutputSuffixes.empty());

        // The guard works in both directions. The output app/dd protects itself, the folder app
        // that contains it and the file App.o within it, and a path through app-link is resolved
        // before it is compared.
        QVERIFY(activity.protectsBeforeRemoval(FileURL::fromPath(m_root + "/app/dd"), true));
        QVERIFY(activity.protectsBeforeRemoval(FileURL::fromPath(m_root + "/app"), true));
        QVERIFY(activity.protectsBeforeRemoval(FileURL::fromPath(m_root + "/app/dd/Build/App.o"), false));
        QVERIFY(activity.protectsBeforeRemoval(FileURL::fromPath(m_fixture->path() + "/app-link/dd/Build"), true));
        QVERIFY(!activity.protectsBeforeRemoval(FileURL::fromPath(m_root + "/pkg"), true));
        // The name ddx starts with dd but is a different folder, so paths must be compared by
        // whole components and not as text prefixes.
        QVERIFY(!activity.protectsBeforeRemoval(FileURL::fromPath(m_root + "/app/ddx"), true));
    }

    // Where the list cannot be read, nothing is known free: every item counts as held.
    void activeOutputsOfAnUnreadableListHoldsEverything()
    {
        FakeProcessTable table;
        table.add(10, {"xcodebuild"});
        // An empty optional means the listing failed, unlike an empty vector, which would mean
        // that no processes run. Only the failure makes every path count as held.
        table.userListing = std::optional<std::vector<int32_t>>();
        const ProjectBuildActivity activity = ProjectBuildProcessService::activeOutputs(table);
        QVERIFY(activity.processesUnknown);
        QVERIFY(!(activity == ProjectBuildActivity{}));
        // Every absolute path lies below "/", so this single entry makes the plain path lookup
        // answer "in use" for everything too.
        QCOMPARE(activity.matchablePaths(), std::set<std::string>{"/"});
        QVERIFY(activity.holds(FileURL::fromPath(m_root + "/pkg")));
        QVERIFY(activity.protectsBeforeRemoval(FileURL::fromPath(m_root + "/pkg"), true));
        // Process 10 is in the table, but without a listing there is nothing to go through, so no
        // command line is read.
        QCOMPARE(table.totalCommandLineReads(), 0);
    }

    // The rows cover the ways a tool shows itself: by the name of its first argument, by its
    // executable when it has changed its title, or, for interpreters such as node and java, by
    // what they run. Names must match as a whole, so "cargo-watch-helper" is no match for cargo.
    void isLinuxBuildTool_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<bool>("expected");
        const QString none = kNone;
        QTest::newRow("cargo") << QStringList{"cargo", "build"} << "/home/u/.rustup/toolchains/stable/bin/cargo" << true;
        QTest::newRow("rustc by path") << QStringList{"/usr/bin/rustc", "--crate-name", "x"} << none << true;
        QTest::newRow("make") << QStringList{"make", "-j8"} << "/usr/bin/make" << true;
        QTest::newRow("ninja under cmake") << QStringList{"/usr/bin/ninja"} << none << true;
        QTest::newRow("go build") << QStringList{"go", "build", "./..."} << none << true;
        // The process has overwritten its arguments with a title, so the whole command arrives as
        // a single argument containing spaces.
        QTest::newRow("npm that retitled itself") << QStringList{"npm run build"} << "/usr/bin/node" << true;
        QTest::newRow("yarn script") << QStringList{"node", "/usr/share/yarn/bin/yarn.js", "build"} << "/usr/bin/node" << true;
        QTest::newRow("node running a script") << QStringList{"node", "server.js"} << "/usr/bin/node" << true;
        QTest::newRow("node under a title of its own") << QStringList{"next-server (v14.1.0)"} << "/usr/bin/node" << true;
        // Node without a script is an interactive prompt. An option such as --inspect is not a
        // script either, so the next row is expected to be false as well.
        QTest::newRow("node prompt") << QStringList{"node"} << "/usr/bin/node" << false;
        QTest::newRow("node prompt with options") << QStringList{"node", "--inspect"} << "/usr/bin/node" << false;
        // The java executable says nothing by itself. This row and the Maven one differ from
        // "app.jar" only in the class path and main class that they name.
        QTest::newRow("gradle wrapper") << QStringList{"/usr/lib/jvm/bin/java", "-classpath", "/p/gradle/wrapper/gradle-wrapper.jar",
                                                       "org.gradle.wrapper.GradleWrapperMain", "build"}
                                        << "/usr/lib/jvm/bin/java" << true;
        QTest::newRow("maven") << QStringList{"java", "-classpath", "/usr/share/maven/boot/plexus-classworlds-2.x.jar",
                                              "org.codehaus.plexus.classworlds.launcher.Launcher", "package"}
                               << none << true;
        QTest::newRow("another java program") << QStringList{"java", "-jar", "app.jar"} << "/usr/bin/java" << false;
        QTest::newRow("a shell") << QStringList{"-bash"} << "/usr/bin/bash" << false;
        QTest::newRow("an editor") << QStringList{"vim", "Cargo.toml"} << "/usr/bin/vim.basic" << false;
        QTest::newRow("a name that only contains one") << QStringList{"cargo-watch-helper"} << none << false;
        // An empty argument list gives false even when the executable is named cargo.
        QTest::newRow("empty") << QStringList{} << "/usr/bin/cargo" << false;
    }
    void isLinuxBuildTool()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, executable);
        QFETCH(bool, expected);
        std::vector<std::string> args;
        for (const QString &argument : arguments)
            args.push_back(argument.toStdString());
        const std::optional<std::string> exe = executable == kNone ? std::nullopt : std::optional(executable.toStdString());
        QCOMPARE(ProjectBuildProcessService::isLinuxBuildTool(args, exe), expected);
    }

    // A build tool uses its whole project: the outermost folder with a manifest between its
    // working folder and the home folder; its working folder where there is none.
    void buildProject_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("expected");
        // Both crates/a and ws have a Cargo.toml. The outermost one below the home folder wins, so
        // the whole workspace is marked and not just the member.
        QTest::newRow("a workspace member") << "@/bp/home/Documents/ws/crates/a/src" << "@/bp/home/Documents/ws";
        QTest::newRow("the project itself") << "@/bp/home/Documents/ws" << "@/bp/home/Documents/ws";
        // The package.json in web/app is nearer, but the .git folder further up counts as a
        // manifest too and moves the result to repo.
        QTest::newRow("a repository around it") << "@/bp/home/Documents/repo/web/app" << "@/bp/home/Documents/repo";
        QTest::newRow("no manifest") << "@/bp/home/Documents/loose/sub" << "@/bp/home/Documents/loose/sub";
        QTest::newRow("the home folder's own manifest does not count") << "@/bp/home/scratch" << "@/bp/home/scratch";
        // There is a Cargo.toml in outside/p, but the upward search applies only below the home
        // folder, so the working folder is returned as it is.
        QTest::newRow("outside the home folder") << "@/bp/outside/p/sub" << "@/bp/outside/p/sub";
        // In this row and those after it, there is no project. Each of these folders is so wide
        // that marking it would hold everything inside it.
        QTest::newRow("the home folder itself") << "@/bp/home" << kNone;
        QTest::newRow("around the home folder") << "@/bp" << kNone;
        QTest::newRow("the root") << "/" << kNone;
        QTest::newRow("the temporary folder") << "/tmp" << kNone;
    }
    void buildProject()
    {
        QFETCH(QString, directory);
        QFETCH(QString, expected);
        // This slot runs once for each row, so the same tree is written again every time; the
        // steps have to work on folders and files that already exist.
        const FixtureDir &f = *m_fixture;
        f.writeFile("bp/home/Makefile", "");
        f.writeFile("bp/home/Documents/ws/Cargo.toml", "");
        f.writeFile("bp/home/Documents/ws/crates/a/Cargo.toml", "");
        f.makeDir("bp/home/Documents/ws/crates/a/src");
        f.makeDir("bp/home/Documents/repo/.git");
        f.writeFile("bp/home/Documents/repo/web/app/package.json", "{}");
        f.makeDir("bp/home/Documents/loose/sub");
        f.makeDir("bp/home/scratch");
        f.writeFile("bp/outside/p/Cargo.toml", "");
        f.makeDir("bp/outside/p/sub");
        const std::optional<std::string> project = ProjectBuildProcessService::buildProject(expand(directory, m_root), m_root + "/bp/home");
        QCOMPARE(project, expected == kNone ? std::nullopt : std::optional(expand(expected, m_root)));
    }

    // The whole table: a build tool marks its project; every process of the user holds its
    // working folder, executable, open and mapped files; a shell in a project holds only the
    // project folder itself, and another user's process nothing.
    void activeOutputsTakesBuildToolsAndHeldPaths()
    {
        const FixtureDir &f = *m_fixture;
        f.writeFile("held/a/Cargo.toml", "");
        f.makeDir("held/a/target/debug");
        f.writeFile("held/b/package.json", "{}");
        f.writeFile("held/b/node_modules/addon/x.node", "x");
        f.writeFile("held/c/package.json", "{}");
        f.writeFile("held/c/node_modules/lib/index.js", "x");
        f.writeFile("held/d/node_modules/.bin/tool", "x");
        f.writeFile("held/e/node_modules/big.bin", "x");
        const std::string held = m_root + "/held";
        // The projects are found below the home folder, which the machine's folders above
        // the fixture must not be part of.
        const QByteArray home = qgetenv("HOME");
        // A failed check returns from the slot at once, so the old value is put back by a scope
        // guard. Otherwise the slots after this one would run with the fixture as their home
        // folder.
        const auto restore = qScopeGuard([&home] { qputenv("HOME", home); });
        qputenv("HOME", QByteArray::fromStdString(held));

        FakeProcessTable table;
        table.add(20, {"cargo", "build"}).workingDirectory = held + "/a";
        table.add(21, {"node", "server.js"}).workingDirectory = held + "/b";
        table.processes[21].executablePath = "/usr/bin/node";
        // The add-on is mapped but not open, and the system library beside it must not enter
        // heldPaths, as the checks below confirm.
        table.processes[21].mappedFiles = {"/usr/lib/x86_64-linux-gnu/libc.so.6", held + "/b/node_modules/addon/x.node"};
        table.add(22, {"-bash"}).workingDirectory = held + "/c";
        table.processes[22].executablePath = "/usr/bin/bash";
        table.processes[22].descriptors = {{0, "/dev/pts/1"}, {3, "pipe:[123]"}};
        table.add(23, {"tool"}).executablePath = held + "/d/node_modules/.bin/tool";
        // Linux adds " (deleted)" to the link of an open file that has been unlinked. The ending
        // has to be taken off for the path to match within e/node_modules.
        table.add(24, {"less", "big.bin"}).descriptors = {{4, held + "/e/node_modules/big.bin (deleted)"}};
        // This build tool works in held/c, where only a shell of the user sits. Were it counted,
        // held/c would become an output and the check that its node_modules is free would fail.
        table.add(25, {"cargo", "build"}).workingDirectory = held + "/c";
        table.processes[25].isUsersOwn = false;

        const ProjectBuildActivity activity = ProjectBuildProcessService::activeOutputs(table);
        QCOMPARE(activity.outputPaths, (std::set<std::string>{held + "/a", held + "/b"}));
        QVERIFY(activity.heldPaths);
        QVERIFY(!activity.heldPaths->contains("/usr/lib/x86_64-linux-gnu/libc.so.6"));
        QVERIFY(!activity.heldPaths->contains("/dev/pts/1"));

        const auto guards = [&activity](const std::string &path) {
            return activity.protectsBeforeRemoval(FileURL::fromPath(path), true);
        };
        QVERIFY(guards(held + "/a/target"));
        QVERIFY(guards(held + "/b/node_modules"));
        // A held working folder protects itself but not its contents. A terminal left open in a
        // project therefore does not keep that project's dependencies from being removed.
        QVERIFY(!guards(held + "/c/node_modules"));
        QVERIFY(guards(held + "/d/node_modules"));
        QVERIFY(guards(held + "/e/node_modules"));
        // Outputs and held paths are merged into one set here, and isUsing on that set has to give
        // the same answers as the guard does.
        const std::set<std::string> matchable = activity.matchablePaths();
        QVERIFY(ProjectBuildProcessService::isUsing(held + "/a/target", matchable));
        QVERIFY(ProjectBuildProcessService::isUsing(held + "/e/node_modules", matchable));
        QVERIFY(!ProjectBuildProcessService::isUsing(held + "/c/node_modules", matchable));
        // One read for each of the user's processes 20 to 24; process 25 belongs to another user,
        // and its maps are not read.
        QCOMPARE(table.mapReads, 5);
    }

    // Real processes of this user: a stand-in build tool working in one project, a program
    // holding a file open in another's dependencies, and a shell sitting in a third.
    void runningProcessesKeepWhatTheyUse()
    {
        const FixtureDir &f = *m_fixture;
        f.writeFile("live/one/package.json", "{}");
        f.writeFile("live/one/node_modules/lib/index.js", "x");
        f.writeFile("live/two/package.json", "{}");
        f.writeFile("live/two/node_modules/lib/index.js", "x");
        f.writeFile("live/three/package.json", "{}");
        f.writeFile("live/three/node_modules/lib/index.js", "x");
        const std::string live = m_root + "/live";
        const QByteArray home = qgetenv("HOME");
        const auto restore = qScopeGuard([&home] { qputenv("HOME", home); });
        qputenv("HOME", QByteArray::fromStdString(live));
        // A copy of sleep under the name cargo gives a process that looks like a build tool but
        // does nothing for 60 seconds.
        const std::string cargo = f.makeDir("live-bin") + "/cargo";
        std::filesystem::copy_file("/bin/sleep", cargo);
        std::filesystem::permissions(cargo, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);

        const auto start = [](QProcess &process, const std::string &folder, const QString &program, const QStringList &arguments) {
            process.setWorkingDirectory(QString::fromStdString(folder));
            process.start(program, arguments);
            QVERIFY(process.waitForStarted());
        };
        QProcess tool, holder, shell;
        start(tool, live + "/one", QString::fromStdString(cargo), {"60"});
        // The shell opens the file as descriptor 3 and then replaces itself with sleep, which
        // inherits the descriptor. The file is therefore held by a program that is no build tool.
        start(holder, live + "/two", "/bin/bash", {"-c", "exec 3<node_modules/lib/index.js; exec sleep 60"});
        // The trailing "true" keeps bash running as the parent. With sleep as the only command,
        // bash could replace itself with it, and no shell would be left in the folder.
        start(shell, live + "/three", "/bin/bash", {"-c", "sleep 60; true"});
        // Declared after the three processes, so it runs before they are destroyed and ends them
        // even when a check below returns early.
        const auto stop = qScopeGuard([&] {
            for (QProcess *process : {&tool, &holder, &shell}) {
                process->kill();
                process->waitForFinished();
            }
        });
        // The holder has replaced itself by sleep once its descriptor is open.
        const std::string holderExecutable = "/proc/" + std::to_string(holder.processId()) + "/exe";
        // A started process only means that bash runs, and its descriptor may not be open yet.
        // Once the exe link names sleep, the redirection before it is done, so the scan cannot
        // come too early.
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::read_symlink(holderExecutable).filename() == "sleep", 10000);

        const ProjectBuildActivity activity = ProjectBuildProcessService::activeOutputs();
        // Only membership is checked, as the real process table may contain other builds of the
        // same user.
        QVERIFY(activity.outputPaths.contains(live + "/one"));
        QVERIFY(activity.protectsBeforeRemoval(FileURL::fromPath(live + "/one/node_modules"), true));
        QVERIFY(activity.protectsBeforeRemoval(FileURL::fromPath(live + "/two/node_modules"), true));
        QVERIFY(!activity.protectsBeforeRemoval(FileURL::fromPath(live + "/three/node_modules"), true));
        // The holder's working folder is live/two, yet a file directly inside it stays free; only
        // the opened file and the folders above it are held.
        QVERIFY(!activity.protectsBeforeRemoval(FileURL::fromPath(live + "/two/package.json"), false));
    }

    // The lookup that serves large sets answers as the rule does, item by item.
    void isUsingAgreesWithTheMatchRule()
    {
        // The fixed seed repeats the same sequence on every run, so a mismatch can be reproduced.
        // The standard defines the output of mt19937, and taking remainders directly avoids
        // distributions, whose results differ between libraries.
        std::mt19937 random(7);
        // Space, "-" and "." sort before "/", so in an ordered set "/a-b" stands between "/a" and
        // "/a/b". A lookup that expects a folder's contents to follow it directly would go wrong
        // on these names.
        const std::vector<std::string> names{"a", "a-b", "a.b", "ab", "b", "a b"};
        const auto pathOf = [&](size_t depth) {
            std::string path;
            for (size_t i = 0; i < depth; ++i)
                path += "/" + names[random() % names.size()];
            return path.empty() ? std::string("/") : path;
        };
        for (int round = 0; round < 300; ++round) {
            std::set<std::string> outputs;
            const size_t count = random() % 6;
            // About a quarter of the entries end in "/.", such as "/a/b/.", and the others may be
            // "/" itself. With a count from 0 to 5, empty sets are covered as well.
            for (size_t i = 0; i < count; ++i)
                outputs.insert(random() % 4 == 0 ? pathOf(random() % 3) + "/." : pathOf(random() % 4));
            for (int query = 0; query < 20; ++query) {
                const std::string path = pathOf(1 + random() % 3);
                QCOMPARE(ProjectBuildProcessService::isUsing(path, outputs), BuildOutputMatch::isUsing(path, outputs));
            }
        }
    }

    void defaultDerivedDataLiesInTheHomeLibrary()
    {
        // The home folder varies between machines, so only the form is checked: an absolute path
        // with the fixed ending.
        const std::string path = ProjectBuildProcessService::defaultDerivedData().path();
        QVERIFY(path.starts_with('/'));
        QVERIFY(path.ends_with("/Library/Developer/Xcode/DerivedData"));
    }
};

// The main function without a GUI creates a QCoreApplication, so the tests need no display. The
// moc file is included after it because the Q_OBJECT class is defined in a source file and not in
// a header.
QTEST_GUILESS_MAIN(TestProjectBuildProcessService)
#include "tst_ProjectBuildProcessService.moc"
