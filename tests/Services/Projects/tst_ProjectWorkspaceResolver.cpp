/*
 * Lays small project trees out on disk and checks which folder ProjectWorkspaceResolver names as
 * the owner of a build artefact, and under what title. Each slot ending in _data fills a table,
 * and the slot of the same name runs once per row, reading the columns back by name. The owner
 * rows exercise the whole climb from artefact to workspace root, while the later tables pin the
 * parts it rests on: bounded manifest reading, the pnpm list parser and the glob matcher. A
 * resolver remembers what it has read, so each row makes a new one, and one test depends on
 * keeping the same resolver across a change on disk.
 */
#include "Services/Projects/ProjectWorkspaceResolver.h"

#include "support/FixtureDir.h"
#include "support/FixtureTree.h"

#include <QTest>

#include <sys/stat.h>

#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The result always holds a list, so globs({}) means "read, and lists nothing". That differs from
// an empty optional, which means the text was refused.
std::optional<QStringList> globs(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

} // namespace

// QTest keeps table cells in a QVariant, which needs the type declared. The macro specialises a Qt
// template, so it stands at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<QStringList>)

class TestProjectWorkspaceResolver : public QObject
{
    Q_OBJECT

private slots:
    // Most rows copy a base tree and change one entry, so the owner changes for one reason. The
    // copies address entries by index: in npmMono, 0 is the root's package.json and 1 the
    // member's. Inserting an entry before these would make the rows edit the wrong file.
    void owner_data()
    {
        QTest::addColumn<FixtureTree>("tree");
        QTest::addColumn<QString>("artifact");   // relative to the scan root "Documents"
        QTest::addColumn<QString>("marker");     // relative to "Documents"; "-" for none
        QTest::addColumn<QString>("ownerRoot");  // relative to "Documents"
        QTest::addColumn<QString>("ownerName");

        const FixtureTree npmMono = {
            {"Documents/mono/package.json", "{\"name\": \"mono\", \"private\": true, \"workspaces\": [\"packages/*\"]}"},
            {"Documents/mono/packages/app/package.json", "{\"name\": \"@mono/app\", \"version\": \"1.0.0\"}"},
            {"Documents/mono/packages/app/node_modules/", ""},
        };
        QTest::newRow("npm workspace member") << npmMono << "mono/packages/app/node_modules" << "mono/packages/app"
                                              << "mono" << "mono";

        FixtureTree excluded = npmMono;
        excluded[0].second = "{\"name\": \"mono\", \"workspaces\": [\"packages/*\", \"!packages/app\"]}";
        QTest::newRow("excluded member") << excluded << "mono/packages/app/node_modules" << "mono/packages/app"
                                         << "mono/packages/app" << "@mono/app";

        // A shell would expand the braces to app and lib, but WorkspacePattern::make refuses them.
        // The list then has no member, and app stays its own owner.
        FixtureTree braces = npmMono;
        braces[0].second = "{\"name\": \"mono\", \"workspaces\": [\"packages/{app,lib}\"]}";
        QTest::newRow("glob that does not compile lists nobody")
            << braces << "mono/packages/app/node_modules" << "mono/packages/app" << "mono/packages/app" << "@mono/app";

        // The object form keeps its patterns under "packages". The globstar has to cover a folder
        // only one level down here.
        FixtureTree yarnObject = npmMono;
        yarnObject[0].second = "{\"name\": \"mono\", \"workspaces\": {\"packages\": [\"packages/**\"], \"nohoist\": [\"**\"]}}";
        QTest::newRow("workspaces object form") << yarnObject << "mono/packages/app/node_modules" << "mono/packages/app"
                                                << "mono" << "mono";

        FixtureTree notStrings = npmMono;
        notStrings[0].second = "{\"name\": \"mono\", \"workspaces\": [\"packages/*\", 7]}";
        QTest::newRow("workspaces with a non-text entry") << notStrings << "mono/packages/app/node_modules"
                                                          << "mono/packages/app" << "mono/packages/app" << "@mono/app";

        // Shaped as the pnpm documentation's example file.
        const FixtureTree pnpm = {
            {"Documents/web/package.json", "{\"name\": \"web-root\", \"workspaces\": [\"nothing/*\"]}"},
            {"Documents/web/pnpm-workspace.yaml", "packages:\n"
                                                  "  # specify a package in a direct subdir of the root\n"
                                                  "  - 'my-app'\n"
                                                  "  # all packages in direct subdirs of packages/\n"
                                                  "  - 'packages/*'\n"
                                                  "  # all packages in subdirs of components/\n"
                                                  "  - 'components/**'\n"
                                                  "  # exclude packages that are inside test directories\n"
                                                  "  - '!**/test/**'\n"
                                                  "\n"
                                                  "catalog:\n"
                                                  "  react: ^18.2.0\n"},
            {"Documents/web/components/ui/button/package.json", "{\"name\": \"button\"}"},
            {"Documents/web/packages/x/test/fixture/package.json", "{\"name\": \"fixture\"}"},
        };
        QTest::newRow("pnpm deep member") << pnpm << "web/components/ui/button/node_modules"
                                          << "web/components/ui/button" << "web" << "web-root";
        QTest::newRow("pnpm exclusion wins") << pnpm << "web/packages/x/test/fixture/node_modules"
                                             << "web/packages/x/test/fixture" << "web/packages/x/test/fixture"
                                             << "fixture";

        // The leading document marker makes pnpmPackages refuse the text. The file still counts as
        // present, so the resolver does not fall back to the package.json list, which would have
        // made mono the owner.
        FixtureTree pnpmUnreadable = npmMono;
        pnpmUnreadable.push_back({"Documents/mono/pnpm-workspace.yaml", "---\npackages:\n  - 'packages/*'\n"});
        QTest::newRow("unreadable pnpm file hides package.json workspaces")
            << pnpmUnreadable << "mono/packages/app/node_modules" << "mono/packages/app" << "mono/packages/app"
            << "@mono/app";

        FixtureTree pnpmLinked = npmMono;
        pnpmLinked.push_back({"Documents/elsewhere.yaml", "packages:\n  - 'packages/*'\n"});
        pnpmLinked.push_back({"Documents/mono/pnpm-workspace.yaml", "->../elsewhere.yaml"});
        QTest::newRow("linked pnpm file is not read") << pnpmLinked << "mono/packages/app/node_modules"
                                                      << "mono/packages/app" << "mono/packages/app" << "@mono/app";

        FixtureTree nestedWorkspace = npmMono;
        nestedWorkspace[1].second = "{\"name\": \"@mono/app\", \"workspaces\": [\"plugins/*\"]}";
        QTest::newRow("a workspace root is no member of another")
            << nestedWorkspace << "mono/packages/app/node_modules" << "mono/packages/app" << "mono/packages/app"
            << "@mono/app";

        QTest::newRow("below a workspace root but not directly in it")
            << npmMono << "mono/tools/gen/node_modules" << "mono" << "mono/tools/gen" << "gen";

        // Trailing spaces keep the JSON valid, so size is the only difference. At 262145 bytes,
        // one more than 256 * 1024, the root manifest is not read and its workspaces list nobody.
        FixtureTree oversized = npmMono;
        oversized[0].second += std::string(262145 - oversized[0].second.size(), ' ');
        QTest::newRow("oversized package.json") << oversized << "mono/packages/app/node_modules" << "mono/packages/app"
                                                << "mono/packages/app" << "@mono/app";
        // The limit is inclusive: exactly 262144 bytes are still read, and mono owns app as in the
        // first row.
        FixtureTree atLimit = npmMono;
        atLimit[0].second += std::string(262144 - atLimit[0].second.size(), ' ');
        QTest::newRow("package.json at the limit") << atLimit << "mono/packages/app/node_modules" << "mono/packages/app"
                                                   << "mono" << "mono";

        // The same text is reached through a link this time. Entry 0 becomes the link's target,
        // and the link takes the manifest's old place, so only the kind of file differs from the
        // base tree.
        FixtureTree linkedPackage = npmMono;
        linkedPackage[0] = {"Documents/real.json", npmMono[0].second};
        linkedPackage.push_back({"Documents/mono/package.json", "->../real.json"});
        QTest::newRow("linked package.json") << linkedPackage << "mono/packages/app/node_modules" << "mono/packages/app"
                                             << "mono/packages/app" << "@mono/app";

        // An unusable name costs only the name: the workspaces of the same manifest still make
        // mono the owner. The expected "mono" can only be the folder's name, since the manifest
        // holds just spaces.
        FixtureTree badName = npmMono;
        badName[0].second = "{\"name\": \"  \", \"workspaces\": [\"packages/*\"]}";
        QTest::newRow("blank name falls back to folder") << badName << "mono/packages/app/node_modules"
                                                         << "mono/packages/app" << "mono" << "mono";
        // The doubled backslash leaves a JSON escape in the file, so the invisible character
        // appears only once the manifest is parsed, and the name has to be judged after parsing.
        FixtureTree controlName = npmMono;
        controlName[0].second = "{\"name\": \"a\\u200bb\", \"workspaces\": [\"packages/*\"]}";
        QTest::newRow("name with a zero-width space") << controlName << "mono/packages/app/node_modules"
                                                      << "mono/packages/app" << "mono" << "mono";
        // Judged as a file name would be shown: what joins an emoji or a script's letters stays,
        // what hides or reorders text makes the folder's own name the owner's.
        const auto named = [&npmMono](const char *json) {
            // The text goes between the JSON quotes as it is, so callers pass JSON escapes with
            // doubled backslashes. Folder and workspaces stay those of mono, which leaves the
            // title as the only thing that varies.
            FixtureTree tree = npmMono;
            tree[0].second = std::string("{\"name\": \"") + json + "\", \"workspaces\": [\"packages/*\"]}";
            return tree;
        };
        QTest::newRow("an emoji family") << named("\\ud83d\\udc68\\u200d\\ud83d\\udc69\\u200d\\ud83d\\udc67-site")
                                         << "mono/packages/app/node_modules" << "mono/packages/app" << "mono"
                                         << u"👨\u200D👩\u200D👧-site"_s;
        QTest::newRow("Bengali ra with ya-phala") << named("\\u09b0\\u200d\\u09cd\\u09af\\u09be\\u09ac")
                                                  << "mono/packages/app/node_modules" << "mono/packages/app" << "mono"
                                                  << u"র\u200D্যাব"_s;
        // The joiner is the last character here, after a virama, where it selects the chillu form
        // of the letter. A rule that wanted a letter on both sides of a joiner would refuse this
        // name.
        QTest::newRow("Malayalam old chillu") << named("\\u0d05\\u0d35\\u0d28\\u0d4d\\u200d")
                                              << "mono/packages/app/node_modules" << "mono/packages/app" << "mono"
                                              << u"അവന്\u200D"_s;
        // After U+202E the text is drawn right to left, so "gnp.exe" would read as "exe.png". The
        // folder's name is used instead.
        QTest::newRow("a right-to-left override") << named("site\\u202egnp.exe") << "mono/packages/app/node_modules"
                                                  << "mono/packages/app" << "mono" << "mono";
        // Between Latin letters the joiner changes nothing on screen, so this name would look the
        // same as "pq".
        QTest::newRow("a joiner between Latin letters") << named("p\\u200dq") << "mono/packages/app/node_modules"
                                                        << "mono/packages/app" << "mono" << "mono";

        // A Maven aggregator of an aggregator, as `mvn archetype:generate` lays it out.
        const char *pom = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n"
                          "  <modelVersion>4.0.0</modelVersion>\n  <artifactId>%1</artifactId>\n%2</project>\n";
        // The two-argument arg() fills %1 and %2 in one pass, so a percent sign inside the module
        // text is not taken for another placeholder.
        auto pomText = [pom](const char *id, const char *modules) {
            return QString::fromUtf8(pom).arg(QString::fromUtf8(id), QString::fromUtf8(modules)).toStdString();
        };
        const FixtureTree maven = {
            {"Documents/shop/pom.xml", pomText("shop", "  <modules>\n    <module>mid</module>\n  </modules>\n")},
            {"Documents/shop/mid/pom.xml", pomText("mid", "  <modules><module>leaf</module></modules>\n")},
            {"Documents/shop/mid/leaf/pom.xml", pomText("leaf", "")},
            {"Documents/shop/mid/leaf/target/", ""},
        };
        // Each aggregator lists only its direct child, so the climb takes two steps: leaf is
        // listed by mid, and mid by shop. Unlike a package.json workspace root, an aggregator may
        // itself be a member of another.
        QTest::newRow("maven modules followed upward") << maven << "shop/mid/leaf/target" << "shop/mid/leaf" << "shop"
                                                       << "shop";
        // shop no longer lists mid, so the chain ends one step earlier. mid still lists leaf and
        // becomes the owner.
        FixtureTree mavenGap = maven;
        mavenGap[0].second = pomText("shop", "  <modules><module>other</module></modules>\n");
        QTest::newRow("maven aggregator not listing mid") << mavenGap << "shop/mid/leaf/target" << "shop/mid/leaf"
                                                          << "shop/mid" << "mid";

        const FixtureTree gradle = {
            {"Documents/android/settings.gradle", "pluginManagement {\n  repositories { google() }\n}\n"
                                                  "rootProject.name = 'shop'\ninclude ':app'\n"},
            {"Documents/android/build.gradle", "plugins { id 'com.android.application' version '8.2.0' apply false }\n"},
            {"Documents/android/app/build.gradle", "plugins { id 'com.android.application' }\n"},
        };
        // The title comes from rootProject.name, so it is shop although the folder is called
        // android. The pluginManagement block ahead of it must not keep the include from being
        // found.
        QTest::newRow("gradle settings lists app") << gradle << "android/app/build" << "android/app" << "android"
                                                   << "shop";
        // Each script alone would include :app. With both present neither is used, so app owns
        // itself and is titled by its folder.
        FixtureTree gradleBoth = gradle;
        gradleBoth.push_back({"Documents/android/settings.gradle.kts", "include(\":app\")\n"});
        QTest::newRow("two settings scripts list nobody") << gradleBoth << "android/app/build" << "android/app"
                                                          << "android/app" << "app";
        // An include without parentheses and with single quotes is Groovy. In a .kts script it is
        // not a valid call, so it lists no module.
        FixtureTree gradleKts = gradle;
        gradleKts[0] = {"Documents/android/settings.gradle.kts", "include ':app'\n"};
        QTest::newRow("bare include in kotlin lists nobody") << gradleKts << "android/app/build" << "android/app"
                                                             << "android/app" << "app";

        const FixtureTree go = {
            {"Documents/gows/go.work", "go 1.22.0\n\nuse (\n\t./svc\n\t./tools\n)\n"},
            {"Documents/gows/svc/go.mod", "module example.com/svc\n\ngo 1.22.0\n"},
        };
        // "./svc" in the use block has to match the relative path svc. A go.work file carries no
        // name, so the title is the folder's and not the module path from go.mod. The listed
        // ./tools does not exist in the tree, which does not spoil the list.
        QTest::newRow("go workspace member") << go << "gows/svc/dist" << "gows/svc" << "gows" << "gows";

        FixtureTree ownGit = npmMono;
        ownGit.push_back({"Documents/mono/packages/app/.git", "gitdir: ../../.git/modules/app\n"});
        QTest::newRow("repository root is its own owner") << ownGit << "mono/packages/app/node_modules"
                                                          << "mono/packages/app" << "mono/packages/app" << "@mono/app";

        // outer lists repo/a by its exact path, so only the .git in between keeps it from being
        // the owner: the climb reaches repo and goes no further.
        const FixtureTree gitBetween = {
            {"Documents/outer/package.json", "{\"name\": \"outer\", \"workspaces\": [\"repo/a\"]}"},
            {"Documents/outer/repo/.git/", ""},
            {"Documents/outer/repo/a/package.json", "{\"name\": \"a\"}"},
        };
        QTest::newRow("climb ends at a repository") << gitBetween << "outer/repo/a/node_modules" << "outer/repo/a"
                                                    << "outer/repo/a" << "a";
        // Here the repository's root is the workspace itself. Its member list has to be tried
        // before the climb ends there, or no member of a repository would reach its own workspace
        // root.
        FixtureTree gitAtWorkspace = npmMono;
        gitAtWorkspace.push_back({"Documents/mono/.git/", ""});
        QTest::newRow("repository workspace tried before stopping")
            << gitAtWorkspace << "mono/packages/app/node_modules" << "mono/packages/app" << "mono" << "mono";

        // With no marker, and the scan root as the parent, the artefact becomes its own owner.
        // Naming Documents would group unrelated things under one title.
        QTest::newRow("artefact directly in a plain scan root") << FixtureTree{{"Documents/node_modules/", ""}}
                                                                << "node_modules" << "-" << "node_modules"
                                                                << "node_modules";
        // The empty marker stands for the scan root itself, unlike "-", which means no marker at
        // all. Even then the owner is the folder holding the artefact, tools/x.
        QTest::newRow("scan root holding only .git") << FixtureTree{{"Documents/.git/", ""}} << "tools/x/build" << ""
                                                     << "tools/x" << "x";

        // This manifest lies beside Documents and its pattern would match Documents/p. The climb
        // ends at the scan root, so it has no effect.
        const FixtureTree aboveRoot = {
            {"package.json", "{\"name\": \"above\", \"workspaces\": [\"Documents/*\"]}"},
            {"Documents/p/package.json", "{\"name\": \"p\"}"},
        };
        QTest::newRow("climb never passes the scan root") << aboveRoot << "p/node_modules" << "p" << "p" << "p";
    }
    void owner()
    {
        QFETCH(FixtureTree, tree);
        QFETCH(QString, artifact);
        QFETCH(QString, marker);
        QFETCH(QString, ownerRoot);
        QFETCH(QString, ownerName);

        FixtureDir dir;
        dir.makeDir("Documents");
        buildTree(dir, tree);
        const FileURL scanRoot = FileURL::fromPath(dir / "Documents");
        auto underRoot = [&](const QString &relative) {
            return FileURL::fromPath(relative.isEmpty() ? scanRoot.path() : Paths::join(scanRoot.path(), relative.toStdString()));
        };
        // "-" becomes an empty optional, while an empty text becomes the scan root through
        // underRoot. The two cases reach the resolver as different arguments.
        const std::optional<FileURL> markerURL = marker == u"-" ? std::nullopt : std::optional(underRoot(marker));

        ProjectWorkspaceResolver resolver;
        const auto owner = resolver.owner(underRoot(artifact), markerURL, scanRoot);
        QCOMPARE(QString::fromStdString(owner.root.path()), QString::fromStdString(underRoot(ownerRoot).path()));
        QCOMPARE(owner.name, ownerName);
        // Asked again within the scan, the remembered answer is the same.
        QVERIFY(resolver.owner(underRoot(artifact), markerURL, scanRoot) == owner);
    }

    // A project's title is its folder's name as every name from disk is shown, or its
    // manifest's name likewise: names that differ read apart.
    void titlesOfFoldersAndManifests_data()
    {
        // Folder names are carried as bytes because some rows are not valid UTF-8, and a QString
        // could not hold those bytes unchanged.
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << QByteArray("shop") << QByteArray("{}") << u"shop"_s;
        QTest::newRow("a byte that is not UTF-8") << QByteArray("p\xff") << QByteArray("{}") << u"p\\xFF"_s;
        // Plain decoding would turn both 0xFF and 0xFE into U+FFFD and give the two folders one
        // title. Written as escapes they stay apart.
        QTest::newRow("its twin") << QByteArray("p\xfe") << QByteArray("{}") << u"p\\xFE"_s;
        // This folder really contains a backslash, an x and two letters f. Doubling the backslash
        // keeps its title apart from the escape written for a raw byte.
        QTest::newRow("a real backslash") << QByteArray("p\\xff") << QByteArray("{}") << u"p\\\\xff"_s;
        // A folder's name is the last resort, so the joiner is written out as an escape here. In a
        // manifest's name the same joiner makes the title fall back to the folder.
        QTest::newRow("a zero-width joiner") << QByteArray("p\xe2\x80\x8dq") << QByteArray("{}") << u"p\\u{200D}q"_s;
        QTest::newRow("a manifest's name with a joiner: the folder's") << QByteArray("site")
                                                                       << QByteArray("{\"name\": \"p\u200dq\"}") << u"site"_s;
        // Unlike the joiner, a no-break space does not cost the manifest its name: it is escaped
        // and the rest is kept.
        QTest::newRow("a manifest's name with a no-break space") << QByteArray("site") << QByteArray("{\"name\": \"p\u00a0q\"}")
                                                                 << u"p\\u{00A0}q"_s;
        // Three layers of escaping: the file holds p\\xFF, JSON reads that as p\xFF, and the title
        // doubles the backslash again.
        QTest::newRow("a manifest's name with a backslash") << QByteArray("site") << QByteArray("{\"name\": \"p\\\\xFF\"}")
                                                            << u"p\\\\xFF"_s;
    }
    void titlesOfFoldersAndManifests()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, manifest);
        QFETCH(QString, title);
        FixtureDir dir;
        const std::string project = "Documents/" + folder.toStdString();
        dir.writeFile(project + "/package.json", manifest.toStdString());
        dir.makeDir(project + "/node_modules");
        const FileURL root = FileURL::fromPath(dir / "Documents");
        ProjectWorkspaceResolver resolver;
        const auto owner = resolver.owner(FileURL::fromPath(dir / (project + "/node_modules")), FileURL::fromPath(dir / project), root);
        QCOMPARE(owner.root.path(), dir / project);
        QCOMPARE(owner.name, title);
        // The replacement character would mean that a byte was lost in decoding instead of being
        // escaped.
        QVERIFY(!owner.name.contains(QChar::ReplacementCharacter));
    }

    // Facts are read once per scan: a manifest changed mid-scan does not regroup artefacts.
    void factsAreReadOncePerScan()
    {
        FixtureDir dir;
        buildTree(dir, {{"Documents/mono/package.json", "{\"name\": \"mono\", \"workspaces\": [\"packages/*\"]}"},
                        {"Documents/mono/packages/a/package.json", "{\"name\": \"a\"}"},
                        {"Documents/mono/packages/b/package.json", "{\"name\": \"b\"}"}});
        const FileURL root = FileURL::fromPath(dir / "Documents");
        ProjectWorkspaceResolver resolver;
        QCOMPARE(resolver.owner(FileURL::fromPath(dir / "Documents/mono/packages/a/node_modules"),
                                FileURL::fromPath(dir / "Documents/mono/packages/a"), root).name,
                 u"mono");
        // The new text drops the workspaces as well as changing the name, so reading it again
        // would change both the grouping and the title.
        dir.writeFile("Documents/mono/package.json", "{\"name\": \"renamed\"}");
        // b was not asked about before, so a remembered answer for a cannot explain the result.
        // What is remembered must be the facts read from mono's manifest.
        QCOMPARE(resolver.owner(FileURL::fromPath(dir / "Documents/mono/packages/b/node_modules"),
                                FileURL::fromPath(dir / "Documents/mono/packages/b"), root).name,
                 u"mono");
        // A new resolver starts with nothing remembered. It reads the changed manifest, finds no
        // workspaces, and leaves b as its own owner.
        ProjectWorkspaceResolver nextScan;
        QCOMPARE(nextScan.owner(FileURL::fromPath(dir / "Documents/mono/packages/b/node_modules"),
                                FileURL::fromPath(dir / "Documents/mono/packages/b"), root).name,
                 u"b");
    }

    void readManifest_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("readable");
        QTest::newRow("regular") << "regular" << true;
        QTest::newRow("at the limit") << "limit" << true;
        QTest::newRow("one byte over") << "over" << false;
        // An empty file gives no value rather than empty bytes, so callers see it just as they see
        // a missing file.
        QTest::newRow("empty") << "empty" << false;
        QTest::newRow("link to a regular file") << "link" << false;
        QTest::newRow("dangling link") << "dangling" << false;
        QTest::newRow("folder") << "folder" << false;
        // Nothing ever writes to this fifo, so an ordinary blocking open for reading would wait
        // forever. The row passes only if the reader returns as well as refuses.
        QTest::newRow("fifo") << "fifo" << false;
        QTest::newRow("missing") << "missing" << false;
    }
    void readManifest()
    {
        QFETCH(QString, kind);
        QFETCH(bool, readable);
        FixtureDir dir;
        const std::string path = dir / "manifest";
        // Written for every row, so the link row points at a file that is readable by itself and
        // is refused only for being a link. "missing" has no branch below and leaves the path
        // absent.
        dir.writeFile("target", "{}");
        if (kind == u"regular")
            dir.writeFile("manifest", "{}");
        else if (kind == u"limit")
            dir.writeFile("manifest", std::string(262144, 'x'));
        else if (kind == u"over")
            dir.writeFile("manifest", std::string(262145, 'x'));
        else if (kind == u"empty")
            dir.writeFile("manifest", "");
        else if (kind == u"link")
            dir.makeSymlink("manifest", "target");
        else if (kind == u"dangling")
            dir.makeSymlink("manifest", "nowhere");
        else if (kind == u"folder")
            dir.makeDir("manifest");
        else if (kind == u"fifo")
            QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        const auto bytes = ProjectWorkspaceResolver::readManifest(FileURL::fromPath(path));
        QCOMPARE(bytes.has_value(), readable);
    }

    void pnpmPackages_data()
    {
        QTest::addColumn<QByteArray>("yaml");
        QTest::addColumn<std::optional<QStringList>>("expected");
        // Stands for text the parser will not interpret. It is kept apart from an empty list, as
        // in "empty flow" and "no items", where the key was read and names no package.
        const auto none = std::optional<QStringList>();

        QTest::newRow("quoted items") << QByteArray("packages:\n  - 'apps/*'\n  - \"libs/**\"\n")
                                      << globs({"apps/*", "libs/**"});
        QTest::newRow("flow form") << QByteArray("packages: [apps/*, libs/x]\n") << globs({"apps/*", "libs/x"});
        QTest::newRow("flow with trailing comma") << QByteArray("packages: ['a', \"b\",]") << globs({"a", "b"});
        QTest::newRow("empty flow") << QByteArray("packages: [ ]") << globs({});
        // One trailing comma is allowed, as in the row above, but a gap between two commas refuses
        // the whole list.
        QTest::newRow("flow with empty part") << QByteArray("packages: [a,,b]") << none;
        QTest::newRow("flow unclosed") << QByteArray("packages: [a, b") << none;
        QTest::newRow("document marker") << QByteArray("---\npackages:\n  - a\n") << none;
        QTest::newRow("document end") << QByteArray("packages:\n  - a\n...\n") << none;
        QTest::newRow("directive") << QByteArray("%YAML 1.2\npackages:\n  - a\n") << none;
        QTest::newRow("two packages keys") << QByteArray("packages:\n  - a\npackages:\n  - b\n") << none;
        QTest::newRow("no packages key") << QByteArray("catalog:\n  a: 1\n") << none;
        // Only a packages key in the first column counts. Under another key it belongs to that
        // key's mapping.
        QTest::newRow("indented packages key") << QByteArray("root:\n  packages:\n    - a\n") << none;
        QTest::newRow("uneven items") << QByteArray("packages:\n  - a\n    - b\n") << none;
        QTest::newRow("indented non-item") << QByteArray("packages:\n  - a\n  other: b\n") << none;
        QTest::newRow("next key ends list") << QByteArray("packages:\n  - a\nonlyBuiltDependencies:\n  - esbuild\n")
                                            << globs({"a"});
        QTest::newRow("comment after item") << QByteArray("packages:\n  - apps/* # web apps\n") << globs({"apps/*"});
        QTest::newRow("hash inside quotes") << QByteArray("packages:\n  - 'a#b'\n") << globs({"a#b"});
        QTest::newRow("hash inside plain") << QByteArray("packages:\n  - a#b\n") << globs({"a#b"});
        // Outside quotes YAML reads a leading ! as a tag and a leading * as an alias, so neither
        // is a plain text item. Exclusions therefore have to be quoted, as two rows below.
        QTest::newRow("plain exclusion") << QByteArray("packages:\n  - !apps/x\n") << none;
        QTest::newRow("plain leading star") << QByteArray("packages:\n  - */x\n") << none;
        QTest::newRow("quoted exclusion") << QByteArray("packages:\n  - '!apps/x'\n") << globs({"!apps/x"});
        QTest::newRow("colon in plain") << QByteArray("packages:\n  - a: b\n") << none;
        QTest::newRow("unbalanced quote") << QByteArray("packages:\n  - 'a\n") << none;
        QTest::newRow("empty quoted") << QByteArray("packages:\n  - ''\n") << globs({""});
        QTest::newRow("no items") << QByteArray("packages:\n") << globs({});
        // More lenient than YAML itself, which forbids tabs as indentation. The carriage return
        // must not stay on the item.
        QTest::newRow("crlf and tabs") << QByteArray("packages:\r\n\t- a\r\n") << globs({"a"});
        QTest::newRow("not utf-8") << QByteArray("packages:\n  - \xff\n") << none;
    }
    void pnpmPackages()
    {
        QFETCH(QByteArray, yaml);
        QFETCH(std::optional<QStringList>, expected);
        QCOMPARE(ProjectWorkspaceResolver::pnpmPackages(yaml), expected);
    }

    void workspacePattern_data()
    {
        QTest::addColumn<QString>("glob");
        QTest::addColumn<bool>("compiles");
        QTest::addColumn<bool>("excludes");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("matches");

        QTest::newRow("star member") << "packages/*" << true << false << "packages/web" << true;
        QTest::newRow("star skips dot name") << "packages/*" << true << false << "packages/.cache" << false;
        QTest::newRow("star one level") << "packages/*" << true << false << "packages/web/src" << false;
        QTest::newRow("globstar depth") << "packages/**" << true << false << "packages/a/b/c" << true;
        QTest::newRow("globstar skips dot folders") << "packages/**" << true << false << "packages/.git/x" << false;
        QTest::newRow("globstar between") << "**/test/**" << true << false << "a/b/test/c" << true;
        QTest::newRow("question mark") << "app?" << true << false << "app1" << true;
        QTest::newRow("question mark skips dot") << "?x" << true << false << ".x" << false;
        QTest::newRow("literal characters") << "a.b+c" << true << false << "a.b+c" << true;
        QTest::newRow("dot is literal") << "a.b" << true << false << "axb" << false;
        // Empty parts and single dots are dropped from the glob: "./apps//web/" is compared as
        // apps/web.
        QTest::newRow("dot parts dropped") << "./apps//web/" << true << false << "apps/web" << true;
        // The exclamation mark only sets the excludes flag. matches still answers true for the
        // path, and the caller has to turn that into a removal.
        QTest::newRow("exclusion") << "!apps/legacy" << true << true << "apps/legacy" << true;
        QTest::newRow("parent part") << "../x" << false << false << "" << false;
        // A parent part is refused wherever it stands, not only at the start, so a pattern cannot
        // lead out of the workspace root.
        QTest::newRow("hidden parent part") << "a/../../x" << false << false << "" << false;
        QTest::newRow("absolute") << "/abs" << false << false << "" << false;
        QTest::newRow("excluded absolute") << "!/abs" << false << false << "" << false;
        QTest::newRow("double exclusion") << "!!a" << false << false << "" << false;
        QTest::newRow("globstar inside part") << "a/b**c" << false << false << "" << false;
        QTest::newRow("braces") << "packages/{a,b}" << false << false << "" << false;
        QTest::newRow("class") << "packages/[ab]" << false << false << "" << false;
        QTest::newRow("backslash") << "a\\b" << false << false << "" << false;
        QTest::newRow("control character") << "a\tb" << false << false << "" << false;
        // Once the dots are dropped no part is left, and a pattern without parts does not compile.
        QTest::newRow("only dots") << "./." << false << false << "" << false;
        QTest::newRow("question mark is one character") << "a?c/??" << true << false << "abc/日本" << true;
        QTest::newRow("question mark is never none") << "a?c" << true << false << "ac" << false;
        QTest::newRow("star inside a name") << "lib-*-js" << true << false << "lib--js" << true;
        // A dot written in the glob itself admits a hidden name, and the star then matches the
        // rest. A wildcard in first place never stands for that dot, as the next row shows.
        QTest::newRow("star after a literal dot") << ".config*" << true << false << ".config-x" << true;
        QTest::newRow("question mark skips dot name") << "?git" << true << false << ".git" << false;
        QTest::newRow("globstar then name") << "**/web" << true << false << "a/b/web" << true;
        QTest::newRow("globstar matches no level") << "**/web" << true << false << "web" << true;
        QTest::newRow("globstar stops at a dot folder") << "**/web" << true << false << "a/.b/web" << false;
        // The glob's own empty parts are dropped, but the path is taken as given. Between the two
        // slashes of a//b lies an empty name, which a globstar does not count as a level and a
        // single star does match.
        QTest::newRow("empty name is no level") << "a/**/b" << true << false << "a//b" << false;
        QTest::newRow("star may match an empty name") << "a/*/b" << true << false << "a//b" << true;
        // U+1F600 takes two UTF-16 units in a QString. The question mark has to consume both, or
        // the y would be compared with the second half.
        QTest::newRow("character outside the BMP") << "x?y" << true << false << u"x\U0001F600y"_s << true;
        // A backtracking matcher took seconds per folder on these and gave up with "no match".
        QTest::newRow("many stars, long name, match") << QString(u"*a"_s).repeated(12) + u"*b"_s << true << false
                                                      << QString(4'000, u'a') + u'b' << true;
        QTest::newRow("many stars, long name, no match") << QString(u"*a"_s).repeated(3) + u"*b"_s << true << false
                                                         << QString(4'000, u'a') << false;
        // Twenty a* parts take twenty of the 400 folders, and the globstars between them have to
        // absorb the other 380, which can be shared out in a huge number of ways.
        QTest::newRow("many globstars, deep path") << QString(u"**/a*/"_s).repeated(20) + u"b"_s << true << false
                                                   << QString(u"aa/"_s).repeated(400) + u"b"_s << true;
        // The length limit is inclusive: 1024 characters compile in the next row, and one more is
        // refused before anything is matched.
        QTest::newRow("too long") << QString(1025, u'a') << false << false << "" << false;
        QTest::newRow("longest allowed") << QString(1024, u'a') << true << false << QString(1024, u'a') << true;
    }
    void workspacePattern()
    {
        QFETCH(QString, glob);
        QFETCH(bool, compiles);
        QFETCH(bool, excludes);
        QFETCH(QString, path);
        QFETCH(bool, matches);
        const auto pattern = ProjectWorkspaceResolver::WorkspacePattern::make(glob);
        QCOMPARE(pattern.has_value(), compiles);
        // For a glob that does not compile, the excludes, path and matches columns are only
        // fillers, so the row ends here.
        if (!pattern)
            return;
        QCOMPARE(pattern->excludes, excludes);
        QCOMPARE(pattern->matches(path), matches);
    }
};

// The tests need no window system, so the main function creates only a core application. The class
// with Q_OBJECT is defined in this source file, so its generated moc code has to be included after
// it.
QTEST_GUILESS_MAIN(TestProjectWorkspaceResolver)
#include "tst_ProjectWorkspaceResolver.moc"
