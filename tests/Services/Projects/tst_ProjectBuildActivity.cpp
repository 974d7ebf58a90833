/*
 * Checks when ProjectBuildActivity keeps an item from removal: it overlaps a build output, a Swift
 * package build with an unresolved output folder may be using it, or a running process holds
 * something in it. initTestCase lays out one fixture tree for the data-driven guard cases, and
 * later tests add their own folders to it. Output and held paths are written from a canonical
 * root, while guard passes items by the fixture's own path, so the code under test has to bring
 * both to one spelling. formUnion and holdsWithin work on made-up paths instead.
 */
#include "Services/Shared/ProjectBuildActivity.h"
#include "Models/BuildOutputMatch.h"
#include "Services/Projects/ProjectBuildProcessService.h"
#include "support/FixtureDir.h"
#include "support/UnlistableFileManager.h"

#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

using Suffixes = std::set<std::vector<std::string>>;

// An activity with no outputs and no held paths, so a protecting answer has to come from the
// suffixes. A suffix is the tail of an output folder's path, one string per component: {"ci", "b"}
// fits a folder whose path ends in ci/b.
ProjectBuildActivity unresolved(const Suffixes &suffixes)
{
    ProjectBuildActivity activity;
    activity.unresolvedSwiftPMOutputSuffixes = suffixes;
    return activity;
}

// Fixed answers to whether names on a volume differ by case, so the rows do not depend on the disk
// the tests run on. The third, nullopt, means that the volume cannot tell.
std::optional<bool> caseSensitive(const std::string &) { return true; }
std::optional<bool> caseInsensitive(const std::string &) { return false; }
std::optional<bool> caseUnknown(const std::string &) { return std::nullopt; }

// Fills a folder with empty files f0, f1 and so on. The folder is itself an entry of its parent,
// which counts in the totals of initTestCase.
void makeEntries(const FixtureDir &fixture, const std::string &folder, int count)
{
    const std::string path = fixture.makeDir(folder);
    for (int i = 0; i < count; ++i) {
        const std::string file = path + "/f" + std::to_string(i);
        // The descriptor is closed in the same round, so thousands of files do not run into the
        // process's limit on open files.
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        // On failure QVERIFY returns from this helper alone: the test is marked as failed, but the
        // caller goes on with its next line.
        QVERIFY(fd >= 0);
        ::close(fd);
    }
}

} // namespace

// QTest columns and QFETCH pass values through Qt's meta-type system, so the callback type is
// declared to it. The macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(ProjectBuildActivity::CaseSensitivitySource)

class TestProjectBuildActivity : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole run, so a folder that one test adds is still there for the next. New
    // tests need folder names that are not taken yet.
    std::unique_ptr<FixtureDir> m_fixture;
    std::string m_root;

private slots:
    void initTestCase()
    {
        m_fixture = std::make_unique<FixtureDir>();
        m_root = ProjectBuildProcessService::canonical(FileURL::fromPath(m_fixture->path()));
        // The guard also looks at the folders above an item. A root that lay below a .build folder
        // itself would make the clean cases protect.
        QVERIFY(isNeutralFixturePath(m_root));
        const FixtureDir &f = *m_fixture;
        f.writeFile("p/.build/debug/a.o", "x");
        f.writeFile("state/workspace-state.json", "{}");
        f.writeFile("state/sub/file.txt", "x");
        f.makeDir("holds-build/src/.build");
        f.makeDir("holds-link/src");
        // A .build entry that is a link has to count like a real folder, although its target lies
        // outside holds-link.
        f.makeSymlink("holds-link/src/.build", f / "p");
        f.writeFile("holds-state/deep/workspace-state.json", "{}");
        f.writeFile("plain-build-file/.build", "not a folder");
        f.makeDir("upper/src/.BUILD");
        f.writeFile("clean/src/main.swift", "x");
        f.writeFile("x/ci/b/file.o", "x");
        f.makeDir("holds-suffix/w/ci/b");
        f.writeFile("holds-suffix-file/w/ci/b", "plain file");
        // These two trees sit on either side of the limit. The first has 10000 files. The second
        // has 5000 + 4999 files plus the folders a and b, which makes 10001 entries.
        makeEntries(f, "big-10000", 10000);
        makeEntries(f, "big-10001/a", 5000);
        makeEntries(f, "big-10001/b", 4999);
        f.makeSymlink("linked-folder", f / "clean");
    }
    void cleanupTestCase() { m_fixture.reset(); }

    void guard_data()
    {
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<QList<QStringList>>("suffixes");
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<ProjectBuildActivity::CaseSensitivitySource>("caseSource");
        QTest::addColumn<bool>("protects");

        // One suffix without components, which stands for an unresolved build that uses the
        // default .build folder. It is not the same as noSuffix below, an empty list, which means
        // that no build is unresolved.
        const QList<QStringList> defaultFolder{QStringList{}};
        const QList<QStringList> ciB{QStringList{"ci", "b"}};
        const QList<QStringList> noSuffix{};
        const ProjectBuildActivity::CaseSensitivitySource exact = caseSensitive;

        QTest::newRow("output itself") << QStringList{"x/ci/b"} << noSuffix << "x/ci/b" << true << exact << true;
        QTest::newRow("folder holding the output") << QStringList{"x/ci/b"} << noSuffix << "x" << true << exact << true;
        QTest::newRow("item inside the output") << QStringList{"x/ci/b"} << noSuffix << "x/ci/b/file.o" << false << exact
                                                << true;
        // The output is clean/src and the item is linked-folder/src, so comparing the paths as
        // text finds no overlap. The guard has to resolve the link first.
        QTest::newRow("output reached through a link") << QStringList{"clean/src"} << noSuffix << "linked-folder/src"
                                                       << true << exact << true;
        // This tree is over the entry limit, yet it is not protected: without an unresolved suffix
        // its size is no reason to keep it.
        QTest::newRow("no overlap, no unresolved build") << QStringList{"x/ci/b"} << noSuffix << "big-10001" << true
                                                         << exact << false;

        QTest::newRow("default: item inside a .build folder")
            << QStringList{} << defaultFolder << "p/.build/debug/a.o" << false << exact << true;
        // The marker workspace-state.json lies in state, one level above the item's folder, so the
        // folders above have to be checked for it as well.
        QTest::newRow("default: item beside workspace state")
            << QStringList{} << defaultFolder << "state/sub/file.txt" << false << exact << true;
        QTest::newRow("default: tree holds a .build folder")
            << QStringList{} << defaultFolder << "holds-build" << true << exact << true;
        QTest::newRow("default: tree holds a .build link")
            << QStringList{} << defaultFolder << "holds-link" << true << exact << true;
        QTest::newRow("default: tree holds workspace state")
            << QStringList{} << defaultFolder << "holds-state" << true << exact << true;
        // The name alone is not enough: .build has to be a folder or a link, as in the rows above.
        QTest::newRow("default: plain file named .build")
            << QStringList{} << defaultFolder << "plain-build-file" << true << exact << false;
        QTest::newRow("default: clean folder") << QStringList{} << defaultFolder << "clean" << true << exact << false;
        QTest::newRow("default: clean file") << QStringList{} << defaultFolder << "clean/src/main.swift" << false
                                             << exact << false;
        QTest::newRow("default: .BUILD on a case-folding volume")
            << QStringList{} << defaultFolder << "upper" << true
            << ProjectBuildActivity::CaseSensitivitySource(caseInsensitive) << true;
        // An unknown answer counts as case-folding, because keeping a folder too many does less
        // harm than removing one in use.
        QTest::newRow("default: .BUILD when the volume cannot tell")
            << QStringList{} << defaultFolder << "upper" << true
            << ProjectBuildActivity::CaseSensitivitySource(caseUnknown) << true;
        QTest::newRow("default: .BUILD on a case-sensitive volume")
            << QStringList{} << defaultFolder << "upper" << true << exact << false;

        QTest::newRow("suffix: the folder itself") << QStringList{} << ciB << "x/ci/b" << true << exact << true;
        QTest::newRow("suffix: a file inside it") << QStringList{} << ciB << "x/ci/b/file.o" << false << exact << true;
        QTest::newRow("suffix: a folder holding it") << QStringList{} << ciB << "holds-suffix" << true << exact << true;
        // w/ci/b has the right name here but is a plain file, and a build's output is a folder.
        QTest::newRow("suffix: a plain file of that name")
            << QStringList{} << ciB << "holds-suffix-file" << true << exact << false;
        QTest::newRow("suffix: 10000 entries examined whole")
            << QStringList{} << ciB << "big-10000" << true << exact << false;
        // One entry more than can be examined. Since the rest of the tree might hold a match, the
        // answer changes to protect although none is there.
        QTest::newRow("suffix: 10001 entries too many")
            << QStringList{} << ciB << "big-10001" << true << exact << true;
        QTest::newRow("suffix: other case on a case-folding volume")
            << QStringList{} << QList<QStringList>{QStringList{"CI", "B"}} << "x/ci/b/file.o" << false
            << ProjectBuildActivity::CaseSensitivitySource(caseInsensitive) << true;
        QTest::newRow("suffix: other case on a case-sensitive volume")
            << QStringList{} << QList<QStringList>{QStringList{"CI", "B"}} << "x/ci/b/file.o" << false << exact
            << false;
        // A folder that cannot be listed gives no proof that it is free of outputs, so it is
        // protected too.
        QTest::newRow("suffix: missing folder cannot be examined")
            << QStringList{} << ciB << "does-not-exist" << true << exact << true;
    }
    void guard()
    {
        QFETCH(QStringList, outputs);
        QFETCH(QList<QStringList>, suffixes);
        QFETCH(QString, item);
        QFETCH(bool, isDirectory);
        QFETCH(ProjectBuildActivity::CaseSensitivitySource, caseSource);
        QFETCH(bool, protects);

        ProjectBuildActivity activity;
        // Outputs start from the canonical root, whereas the item below starts from the fixture's
        // path as it is.
        for (const QString &output : outputs)
            activity.outputPaths.insert(m_root + "/" + output.toStdString());
        for (const QStringList &suffix : suffixes) {
            std::vector<std::string> components;
            // For the default folder this loop runs zero times, and the empty vector itself is
            // inserted as the suffix.
            for (const QString &component : suffix)
                components.push_back(component.toStdString());
            activity.unresolvedSwiftPMOutputSuffixes.insert(components);
        }
        const FileURL url = FileURL::fromPath(m_fixture->path() + "/" + item.toStdString());
        QCOMPARE(activity.protectsBeforeRemoval(url, isDirectory, caseSource), protects);
    }

    void unreadableFolderInTheTreeProtects()
    {
        // Permission bits do not stop root from listing a folder, so the result would be wrong
        // there. The next test covers that case.
        if (::geteuid() == 0)
            QSKIP("root reads every folder");
        const std::string locked = m_fixture->makeDir("locked/inner");
        QCOMPARE(::chmod(locked.c_str(), 0), 0);
        // The result is kept in a variable so that the mode can be restored first. QVERIFY returns
        // on failure and would leave the folder unreadable.
        const bool protects = unresolved({{"ci", "b"}})
                                  .protectsBeforeRemoval(FileURL::fromPath(m_root + "/locked"), true, caseSensitive);
        ::chmod(locked.c_str(), 0755);
        QVERIFY(protects);
    }

    // The same through an injected file layer, so it runs as root too.
    void listingFailureInTheTreeProtects()
    {
        m_fixture->makeDir("unlisted/inner");
        UnlistableFileManager files;
        files.unlistable = {m_root + "/unlisted/inner"};
        const FileURL url = FileURL::fromPath(m_root + "/unlisted");
        // The same folder and suffix without the injected layer must not protect. That ties the
        // second result to the listing failure alone.
        QVERIFY(!unresolved({{"ci", "b"}}).protectsBeforeRemoval(url, true, caseSensitive));
        QVERIFY(unresolved({{"ci", "b"}}).protectsBeforeRemoval(url, true, caseSensitive, files));
    }

    void formUnionJoinsBothSets()
    {
        ProjectBuildActivity a;
        a.outputPaths = {"/w/a"};
        a.unresolvedSwiftPMOutputSuffixes = {{"x"}};
        ProjectBuildActivity b;
        b.outputPaths = {"/w/b", "/w/a"};
        // The empty suffix, the default .build folder, is an element of its own and must survive
        // the union beside {"x"}.
        b.unresolvedSwiftPMOutputSuffixes = {{}};
        a.formUnion(b);
        QCOMPARE(a.outputPaths, (std::set<std::string>{"/w/a", "/w/b"}));
        QCOMPARE(a.unresolvedSwiftPMOutputSuffixes, (Suffixes{{}, {"x"}}));

        a.heldPaths = std::make_shared<std::set<std::string>>(std::set<std::string>{"/h/a"});
        ProjectBuildActivity c;
        c.heldPaths = std::make_shared<std::set<std::string>>(std::set<std::string>{"/h/c"});
        // The held sets sit behind shared pointers, so the union must not write into the other
        // side's set: a ends with both paths, c still has just its own.
        a.formUnion(c);
        QCOMPARE(*a.heldPaths, (std::set<std::string>{"/h/a", "/h/c"}));
        QCOMPARE(*c.heldPaths, (std::set<std::string>{"/h/c"}));

        // Unknown processes stay unknown, whichever side knew them.
        ProjectBuildActivity unknown;
        unknown.processesUnknown = true;
        ProjectBuildActivity known = a;
        known.formUnion(unknown);
        QVERIFY(known.processesUnknown);
        // The union is taken in both directions, and both results must be equal, so the order of
        // merging makes no difference.
        unknown.formUnion(a);
        QVERIFY(unknown.processesUnknown);
        QCOMPARE(unknown, known);
        // known began as a copy of a, so comparing has to notice what the union with the unknown
        // side changed.
        QVERIFY(!(known == a));
    }

    // What a process holds keeps the item that is it or holds it, never the folder around it.
    // The other entries sit where a plain prefix search would stop on them ("-" and "." sort
    // before "/").
    void holdsWithin_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::newRow("the open file itself") << "/p/node_modules/x.node" << true;
        QTest::newRow("the folder holding it") << "/p/node_modules" << true;
        QTest::newRow("the project holding it") << "/p" << true;
        QTest::newRow("a working folder itself") << "/q/target/debug" << true;
        QTest::newRow("inside a working folder") << "/q/target/debug/deps" << false;
        QTest::newRow("the folder a shell sits in") << "/r" << true;
        QTest::newRow("inside the folder a shell sits in") << "/r/node_modules" << false;
        // "/p/node_modules/x.node" begins with "/p/node", but the next character is "_" and not
        // "/", so it is no match.
        QTest::newRow("a name that only begins alike") << "/p/node" << false;
        // In the sorted set, "/s/a-b/c" and "/s/a.b" come right after "/s/a". Neither lies below
        // it, and nothing else does.
        QTest::newRow("siblings sorting before the slash") << "/s/a" << false;
        QTest::newRow("one of those siblings") << "/s/a-b" << true;
    }
    void holdsWithin()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        ProjectBuildActivity activity;
        activity.heldPaths = std::make_shared<std::set<std::string>>(std::set<std::string>{
            "/p/node_modules/x.node", "/q/target/debug", "/r", "/s/a-b/c", "/s/a.b"});
        // Three matchers answer the same question and have to agree on each row; otherwise a scan
        // could offer an item that the guard then refuses to remove.
        QCOMPARE(activity.holdsWithin(path.toStdString()), expected);
        QCOMPARE(BuildOutputMatch::isUsing(path.toStdString(), activity.matchablePaths()), expected);
        QCOMPARE(ProjectBuildProcessService::isUsing(path.toStdString(), activity.matchablePaths()), expected);
        QVERIFY(!ProjectBuildActivity{}.holdsWithin(path.toStdString()));

        // Unknown processes may hold anything, and the scans' match rules agree.
        ProjectBuildActivity unknown;
        unknown.processesUnknown = true;
        // This holds for the rows that expect false as well. matchablePaths has to carry the
        // unknown state along, since both isUsing functions see nothing else of the activity.
        QVERIFY(unknown.holdsWithin(path.toStdString()));
        QVERIFY(BuildOutputMatch::isUsing(path.toStdString(), unknown.matchablePaths()));
        QVERIFY(ProjectBuildProcessService::isUsing(path.toStdString(), unknown.matchablePaths()));
    }

    // The guard asks the held paths first, with the item's links resolved.
    void guardKeepsWhatAProcessHolds()
    {
        const FixtureDir &f = *m_fixture;
        f.writeFile("held/p/node_modules/lib/index.js", "x");
        f.makeDir("held/p/src");
        f.makeSymlink("held/p-link", f / "held/p");
        // Held paths are stored without links, so the expected set is built from the resolved
        // folder.
        const std::string root = ProjectBuildProcessService::canonical(FileURL::fromPath(f / "held"));
        ProjectBuildActivity activity;
        activity.heldPaths = std::make_shared<std::set<std::string>>(
            std::set<std::string>{root + "/p/node_modules/lib/index.js", root + "/p/src"});
        // No outputs and no suffixes are set, so the held paths are the sole reason to protect.
        QVERIFY(activity.protectsBeforeRemoval(FileURL::fromPath(f / "held/p/node_modules"), true));
        QVERIFY(activity.protectsBeforeRemoval(FileURL::fromPath(f / "held/p-link/node_modules"), true));
        QVERIFY(activity.holds(FileURL::fromPath(f / "held/p-link/node_modules/lib")));
        // This folder does not exist. Unlike the missing folder in guard_data it is not protected,
        // as no suffix calls for a look inside.
        QVERIFY(!activity.protectsBeforeRemoval(FileURL::fromPath(f / "held/p/node_modules/other"), true));
        // Something holds p/src itself, and that does not extend to what lies below it.
        QVERIFY(!activity.holds(FileURL::fromPath(f / "held/p/src/deeper")));
    }
};

// Runs without a GUI application, so no display is needed. The moc output is included afterwards
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestProjectBuildActivity)
#include "tst_ProjectBuildActivity.moc"
