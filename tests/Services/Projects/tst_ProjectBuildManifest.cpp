/*
 * Checks how ProjectBuildManifest reads a project's name and member folders from Gradle settings,
 * Maven poms and go.work files. The tables feed in scripts as bytes and distinguish three
 * outcomes: a file that cannot be read, a file that is read but whose members are unknown, and a
 * known set of members, which may be empty. The Gradle and Maven readers return a manifest or
 * nothing, while the go.work reader returns just the members, so there the first two outcomes are
 * one. A last test feeds generated noise to the three readers and checks that no member path
 * leaves the project.
 */
#include "Services/Projects/ProjectBuildManifest.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Modules = std::optional<std::set<std::string>>;
// Both optionals are column types in the tables below, so they are declared to Qt's meta-type
// system.
Q_DECLARE_METATYPE(Modules)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Builds an expected member set from literals. set({}) gives an empty set, which says that the
// project is known to have no members.
std::set<std::string> set(std::initializer_list<const char *> items)
{
    std::set<std::string> result;
    for (const char *item : items)
        result.insert(item);
    return result;
}

// The members could not be determined. This must stay distinct from an empty set: a caller may
// rely on an empty set as a complete list, but not on this.
const Modules unknown = std::nullopt;

} // namespace

class TestProjectBuildManifest : public QObject
{
    Q_OBJECT

private slots:
    // Gradle settings: readable or not, the name, and whether the members are known.
    void gradle_data()
    {
        // Where readable is false, the name and modules columns of the row are placeholders,
        // because gradle() returns before comparing them.
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("groovy");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<Modules>("modules");

        // A Gradle path uses colons: the leading one is dropped and the others become slashes, so
        // ":core:data" turns into core/data.
        const QByteArray shop = "rootProject.name = 'shop'\ninclude ':app', ':core:data'\n";
        QTest::newRow("groovy bare include") << shop << true << true << std::optional<QString>("shop")
                                             << Modules(set({"app", "core/data"}));
        // The same bytes under Kotlin rules. An include without parentheses is not a valid call
        // there, so the members become unknown, but the file stays readable and keeps its name.
        QTest::newRow("kotlin refuses bare include") << shop << false << true << std::optional<QString>("shop") << unknown;
        QTest::newRow("kotlin parenthesised") << QByteArray("include(\":app\")\n") << false << true
                                              << std::optional<QString>() << Modules(set({"app"}));
        // A literal counts as the name just when the statement ends after it. With "+ suffix"
        // behind it the value is not known, and "a" alone would be wrong.
        QTest::newRow("name from an expression") << QByteArray("rootProject.name = \"a\" + suffix\n") << true << true
                                                 << std::optional<QString>() << Modules(set({}));
        QTest::newRow("last name wins") << QByteArray("rootProject.name = 'a'\nrootProject.name = 'b'\n") << true << true
                                        << std::optional<QString>("b") << Modules(set({}));
        // The second assignment replaces the first even though its value cannot be read. Keeping
        // 'a' would report a name that the script overrides.
        QTest::newRow("later expression clears name")
            << QByteArray("rootProject.name = 'a'\nrootProject.name = x()\n") << true << true << std::optional<QString>()
            << Modules(set({}));
        // An empty literal is a name that was set, which is different from no name at all.
        QTest::newRow("empty name kept") << QByteArray("rootProject.name = ''") << true << true
                                         << std::optional<QString>("") << Modules(set({}));
        QTest::newRow("templated name") << QByteArray("rootProject.name = \"${base}\"") << true << true
                                        << std::optional<QString>() << Modules(set({}));
        QTest::newRow("only comments") << QByteArray("  // nothing\n/* still\n nothing */\n\t\n") << true << true
                                       << std::optional<QString>() << Modules(set({}));
        QTest::newRow("empty") << QByteArray() << true << true << std::optional<QString>() << Modules(set({}));
        // An if makes the members depend on something evaluated at run time, so they are unknown.
        // The name was set by a plain statement and is not affected.
        QTest::newRow("dynamic word keeps name") << QByteArray("rootProject.name = 'n'\nif (x) { include ':a' }\n")
                                                 << true << true << std::optional<QString>("n") << unknown;
        // One construct that is not understood spoils the whole list: ':a' is dropped as well,
        // since a partial set would look complete.
        QTest::newRow("dynamic word after include")
            << QByteArray("include ':a'\nincludeFlat 'b'\n") << true << true << std::optional<QString>() << unknown;
        QTest::newRow("two statements on a line") << QByteArray("include ':a'; include ':b'") << true << true
                                                  << std::optional<QString>() << Modules(set({"a", "b"}));
        QTest::newRow("missing comma") << QByteArray("include ':a' ':b'") << true << true << std::optional<QString>()
                                       << unknown;
        // A line break normally ends a bare include, but not straight after a comma.
        QTest::newRow("continued after comma") << QByteArray("include ':a',\n    ':b'\n") << true << true
                                               << std::optional<QString>() << Modules(set({"a", "b"}));
        QTest::newRow("template in path") << QByteArray("include ':$name'") << true << true << std::optional<QString>()
                                          << unknown;
        // A path that climbs out makes the whole list unknown here. The Maven and go.work readers
        // instead pass over such a member and keep the others.
        QTest::newRow("climbing path") << QByteArray("include ':../x'") << true << true << std::optional<QString>()
                                       << unknown;
        QTest::newRow("empty segment") << QByteArray("include ':a::b'") << true << true << std::optional<QString>()
                                       << unknown;
        QTest::newRow("empty parentheses") << QByteArray("include()") << false << true << std::optional<QString>()
                                           << unknown;
        // Reading ends at the include in the block, so the name stays 'r' and the later assignment
        // is not seen. Compare "last name wins", where nothing stops the reader.
        QTest::newRow("include inside block")
            << QByteArray("rootProject.name = 'r'\nsomething {\n include ':a'\n}\nrootProject.name = 'late'\n") << true
            << true << std::optional<QString>("r") << unknown;
        QTest::newRow("include mid statement") << QByteArray("x = include ':a'") << true << true
                                               << std::optional<QString>() << unknown;
        // Module names may contain letters outside ASCII as well as digits, "-", "_" and ".", and
        // both kinds of quotes are accepted in one call.
        QTest::newRow("unicode module") << QByteArray("include(':módulo-1', \":b_2.x\")") << false << true
                                        << std::optional<QString>() << Modules(set({"módulo-1", "b_2.x"}));
        QTest::newRow("code after bare include") << QByteArray("include ':a' foo") << true << true
                                                 << std::optional<QString>() << unknown;
        // From here on the text cannot be split into tokens reliably, so the reader returns
        // nothing at all, not even the include that came before.
        QTest::newRow("unclosed block comment") << QByteArray("include ':a'\n/* open") << true << false
                                                << std::optional<QString>() << unknown;
        // A slash that opens no comment makes the script unreadable, even where it is a plain
        // division.
        QTest::newRow("division") << QByteArray("x = a / b\n") << true << false << std::optional<QString>() << unknown;
        QTest::newRow("unterminated string") << QByteArray("rootProject.name = 'a\n") << true << false
                                             << std::optional<QString>() << unknown;
        QTest::newRow("multi-line string") << QByteArray("x = \"\"\"\nline\n\"\"\"\n") << true << false
                                           << std::optional<QString>() << unknown;
        // The braces are equal in number but in the wrong order, so comparing totals would miss
        // this. The depth must not fall below zero on the way.
        QTest::newRow("stray closing brace") << QByteArray("}\n{") << true << false << std::optional<QString>() << unknown;
        QTest::newRow("unclosed brace") << QByteArray("a {\n") << true << false << std::optional<QString>() << unknown;
        QTest::newRow("not utf-8") << QByteArray("rootProject.name = 'a\xff'") << true << false
                                   << std::optional<QString>() << unknown;
        // A line comment ends the line: the next token starts a statement.
        QTest::newRow("comment then include") << QByteArray("x = 1 // note\ninclude ':a'") << true << true
                                              << std::optional<QString>() << Modules(set({"a"}));
        // A block comment on one line does not: include is inside the previous statement.
        QTest::newRow("inline block comment") << QByteArray("x = 1 /* c */ include ':a'") << true << true
                                              << std::optional<QString>() << unknown;
        // The three bytes are U+2028, which counts as a line break, so include starts a statement
        // and is accepted.
        QTest::newRow("line separator breaks line") << QByteArray("x = 1\xe2\x80\xa8include ':a'") << true << true
                                                    << std::optional<QString>() << Modules(set({"a"}));

        // Shaped as Android Studio and `gradle init` write them.
        QTest::newRow("android studio groovy") << QByteArray("pluginManagement {\n"
            "    repositories {\n"
            "        google()\n"
            "        mavenCentral()\n"
            "        gradlePluginPortal()\n"
            "    }\n"
            "}\n"
            "dependencyResolutionManagement {\n"
            "    repositoriesMode.set(RepositoriesMode.FAIL_ON_PROJECT_REPOS)\n"
            "    repositories {\n"
            "        google()\n"
            "        mavenCentral()\n"
            "    }\n"
            "}\n"
            "rootProject.name = \"My Application\"\n"
            "include ':app'\n") << true << true << std::optional<QString>("My Application")
                                               << Modules(set({"app"}));
        // includeGroupByRegex sits in nested blocks and begins like include. It has to be matched
        // as a whole word, or the members would become unknown.
        QTest::newRow("android studio kotlin") << QByteArray("pluginManagement {\n"
            "    repositories {\n"
            "        google {\n"
            "            content {\n"
            "                includeGroupByRegex(\"com\\\\.android.*\")\n"
            "                includeGroupByRegex(\"com\\\\.google.*\")\n"
            "                includeGroupByRegex(\"androidx.*\")\n"
            "            }\n"
            "        }\n"
            "        mavenCentral()\n"
            "        gradlePluginPortal()\n"
            "    }\n"
            "}\n"
            "dependencyResolutionManagement {\n"
            "    repositoriesMode.set(RepositoriesMode.FAIL_ON_PROJECT_REPOS)\n"
            "    repositories {\n"
            "        google()\n"
            "        mavenCentral()\n"
            "    }\n"
            "}\n"
            "\n"
            "rootProject.name = \"My Application\"\n"
            "include(\":app\")\n"
            "include(\":core:data\")\n") << false << true << std::optional<QString>("My Application")
                                               << Modules(set({"app", "core/data"}));
        // Here the paths have no leading colon, and "app" means the same as ":app".
        QTest::newRow("gradle init kotlin") << QByteArray("/*\n"
            " * This file was generated by the Gradle 'init' task.\n"
            " */\n"
            "\n"
            "plugins {\n"
            "    // Apply the foojay-resolver plugin to allow automatic download of JDKs\n"
            "    id(\"org.gradle.toolchains.foojay-resolver-convention\") version \"0.8.0\"\n"
            "}\n"
            "\n"
            "rootProject.name = \"demo\"\n"
            "include(\"app\", \"list\", \"utilities\")\n") << false << true << std::optional<QString>("demo")
                                            << Modules(set({"app", "list", "utilities"}));
        // A string far longer than a backtracking tokenizer could follow: what comes after
        // it must still be read, not taken for the end of the script.
        const QByteArray longString = "rootProject.name = 'n'\ninclude ':a'\ndef s = \"" + QByteArray(30'000, 'x') + "\"\n";
        // The if at the end must still turn the members unknown. If reading stopped at the long
        // string, the result would be the set with just "a".
        QTest::newRow("long string then include and if")
            << longString + "include ':b'\nif (s) { }\n" << true << true << std::optional<QString>("n") << unknown;
        // The counterpart with nothing dynamic after the string: "b" is in the set only if the
        // reader got past the 30000 characters.
        QTest::newRow("long string then include") << longString + "include ':b'\n" << true << true
                                                  << std::optional<QString>("n") << Modules(set({"a", "b"}));
        // 30000 escaped quotes, none of which may close the string. The open comment after it then
        // makes the script unreadable, which shows that the end was reached.
        QTest::newRow("long escaped string then unterminated comment")
            << "def s = '" + QByteArray("\\'").repeated(30'000) + "'\n/* open" << true << false << std::optional<QString>()
            << unknown;
    }
    void gradle()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, groovy);
        QFETCH(bool, readable);
        QFETCH(std::optional<QString>, name);
        QFETCH(Modules, modules);

        const auto manifest = ProjectBuildManifest::gradle(script, groovy);
        // Checked first, because the dereferences below need a manifest.
        QCOMPARE(manifest.has_value(), readable);
        if (!manifest)
            return;
        QCOMPARE(manifest->name, name);
        QCOMPARE(manifest->modules, modules);
    }

    void gradleTokensMarkLineStarts()
    {
        // Covers three things at once: comments yield no tokens, a string token keeps its quotes,
        // and "\r\n" counts as a line break.
        const auto tokens = ProjectBuildManifest::gradleTokens(QStringLiteral("a 'b'\n/* x\n */ c // d\r\ne"));
        QVERIFY(tokens);
        // The flag tells whether a line break came before the token. "c" has it, since breaks lie
        // between it and 'b'. "a" does not, although it opens the text, so code that looks for the
        // start of a statement has to treat the first token separately.
        const std::vector<ProjectBuildManifest::GradleToken> expected = {
            {"a", false}, {"'b'", false}, {"c", true}, {"e", true}};
        QVERIFY(*tokens == expected);
    }

    void maven_data()
    {
        QTest::addColumn<QByteArray>("pom");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<Modules>("modules");

        // Shaped as `mvn archetype:generate` and IDEs write a multi-module aggregator.
        QTest::newRow("aggregator") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<project xmlns=\"http://maven.apache.org/POM/4.0.0\"\n"
            "         xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
            "         xsi:schemaLocation=\"http://maven.apache.org/POM/4.0.0 https://maven.apache.org/xsd/maven-4.0.0.xsd\">\n"
            "  <modelVersion>4.0.0</modelVersion>\n"
            "  <parent>\n"
            "    <groupId>org.springframework.boot</groupId>\n"
            "    <artifactId>spring-boot-starter-parent</artifactId>\n"
            "    <version>3.2.0</version>\n"
            "  </parent>\n"
            "  <groupId>com.example</groupId>\n"
            "  <artifactId>shop-parent</artifactId>\n"
            "  <version>1.0-SNAPSHOT</version>\n"
            "  <packaging>pom</packaging>\n"
            "  <name>Shop &amp; Co</name>\n"
            "  <modules>\n"
            "    <module>shop-api</module>\n"
            "    <module>shop-web</module>\n"
            "  </modules>\n"
            "  <profiles>\n"
            "    <profile>\n"
            "      <id>extra</id>\n"
            "      <modules><module>shop-extra</module></modules>\n"
            "    </profile>\n"
            "  </profiles>\n"
            "</project>\n") << true << std::optional<QString>("Shop & Co")
                                    << Modules(set({"shop-api", "shop-web"}));
        // "./api/" is trimmed to api and "web/pom.xml" is cut to its folder web. The other four
        // are passed over: two lie outside the project, one contains a backslash, and a bare
        // pom.xml names no subfolder.
        QTest::newRow("artifact id and module forms")
            << QByteArray("<project><artifactId>core</artifactId><modules><module>./api/</module>"
                          "<module>web/pom.xml</module><module>../x</module><module>/abs</module>"
                          "<module>a\\b</module><module>pom.xml</module></modules></project>")
            << true << std::optional<QString>("core") << Modules(set({"api", "web"}));
        // A name with a placeholder cannot be shown as it is, so artifactId takes its place. The
        // pom has no modules element, which leaves the members unknown.
        QTest::newRow("templated name falls back")
            << QByteArray("<project><name>${project.artifactId}</name><artifactId>lib</artifactId></project>") << true
            << std::optional<QString>("lib") << unknown;
        // An empty element does state the members, namely none. That is why the result differs
        // from a pom without the element.
        QTest::newRow("empty modules") << QByteArray("<project><modules/></project>") << true << std::optional<QString>()
                                       << Modules(set({}));
        // Elements are recognised by local name, so a namespace prefix makes no difference.
        QTest::newRow("prefixed namespace")
            << QByteArray("<p:project xmlns:p=\"http://maven.apache.org/POM/4.0.0\"><p:artifactId>x</p:artifactId>"
                          "<p:modules><p:module>m</p:module></p:modules></p:project>")
            << true << std::optional<QString>("x") << Modules(set({"m"}));
        // A name is used only as written, judged as a file name would be shown.
        QTest::newRow("an emoji family in the name")
            << QByteArray("<project><name>\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 shop</name>"
                          "<artifactId>shop</artifactId></project>")
            << true << std::optional<QString>(u"👨\u200D👩\u200D👧 shop"_s) << unknown;
        // The bytes before "gnp" are U+202E, which makes the text after it display from right to
        // left. Such a name is refused, and artifactId is used.
        QTest::newRow("an override in the name falls back")
            << QByteArray("<project><name>shop\xe2\x80\xaegnp.exe</name><artifactId>shop</artifactId></project>") << true
            << std::optional<QString>("shop") << unknown;
        // The fallback is judged by the same rule as the name. Both contain U+200B, so no name is
        // left, but the pom still counts as readable.
        QTest::newRow("a zero-width space in both")
            << QByteArray("<project><name>a\xe2\x80\x8b</name><artifactId>b\xe2\x80\x8b</artifactId></project>") << true
            << std::optional<QString>() << unknown;
        // A child element makes the name unusable without making the file unreadable, and there is
        // no artifactId to fall back on.
        QTest::newRow("name with child element") << QByteArray("<project><name>a<b/></name></project>") << true
                                                 << std::optional<QString>() << unknown;
        QTest::newRow("case of artifactId") << QByteArray("<project><artifactid>x</artifactid></project>") << true
                                            << std::optional<QString>() << unknown;
        // A document type is refused outright, even without entities, so declared entities are not
        // expanded from a pom.
        QTest::newRow("doctype") << QByteArray("<!DOCTYPE project><project><name>a</name></project>") << false
                                 << std::optional<QString>() << unknown;
        QTest::newRow("entity expansion")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY e \"x\">]><project><name>&e;</name></project>")
            << false << std::optional<QString>() << unknown;
        QTest::newRow("undeclared entity") << QByteArray("<project><name>&e;</name></project>") << false
                                           << std::optional<QString>() << unknown;
        QTest::newRow("not a project") << QByteArray("<settings><name>a</name></settings>") << false
                                       << std::optional<QString>() << unknown;
        QTest::newRow("malformed") << QByteArray("<project><name>a</project>") << false << std::optional<QString>()
                                   << unknown;
        // The module was complete before the text broke off, but a cut list might lack members, so
        // nothing is returned.
        QTest::newRow("truncated") << QByteArray("<project><modules><module>a</module>") << false
                                   << std::optional<QString>() << unknown;
        QTest::newRow("not utf-8") << QByteArray("<project><name>\xff</name></project>") << false
                                   << std::optional<QString>() << unknown;
        // The literal is split after \x7f because the "E" would otherwise be read as part of the
        // hex escape. The length 10 is given since the data contains zero bytes, at which a plain
        // C string would end.
        QTest::newRow("binary") << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0", 10) << false << std::optional<QString>()
                                << unknown;
    }
    void maven()
    {
        QFETCH(QByteArray, pom);
        QFETCH(bool, readable);
        QFETCH(std::optional<QString>, name);
        QFETCH(Modules, modules);

        const auto manifest = ProjectBuildManifest::maven(pom);
        QCOMPARE(manifest.has_value(), readable);
        if (!manifest)
            return;
        QCOMPARE(manifest->name, name);
        QCOMPARE(manifest->modules, modules);
    }

    void goWork_data()
    {
        // There is no readable column: for go.work, a broken file and one that is not understood
        // both give unknown.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Modules>("members");

        // Shaped as `go work init` / `go work use` write it.
        QTest::newRow("go tool output") << QByteArray("go 1.22.0\n\ntoolchain go1.22.3\n\nuse (\n\t./api\n\t./cmd/tool\n)\n\n"
                                                      "replace example.com/x => ../x\n")
                                        << Modules(set({"api", "cmd/tool"}));
        QTest::newRow("quoted member with space") << QByteArray("go 1.22\nuse (\n./a\n\"./b c\"\n)\n")
                                                  << Modules(set({"a", "b c"}));
        QTest::newRow("single use and comments") << QByteArray("// workspace\ngo 1.21 // version\nuse ./svc // main\n")
                                                 << Modules(set({"svc"}));
        // These three name a folder outside the workspace, an absolute path and the workspace root
        // itself. They are left out one by one, and the set remains known, here empty.
        QTest::newRow("outside members passed over") << QByteArray("go 1.22\nuse ../shared\nuse /abs\nuse .\n")
                                                     << Modules(set({}));
        // The lines inside a replace block are skipped up to the closing parenthesis. Its paths,
        // such as ../a, are not members.
        QTest::newRow("replace block passed over")
            << QByteArray("go 1.22\nreplace (\n a => ../a\n b v1 => c v2\n)\nuse ./m\n") << Modules(set({"m"}));
        QTest::newRow("crlf lines") << QByteArray("go 1.22\r\nuse (\r\n\t./a\r\n)\r\n") << Modules(set({"a"}));
        // Just plain version numbers are accepted on the go line, so a suffix such as rc1 gives
        // unknown.
        QTest::newRow("release candidate version") << QByteArray("go 1.22rc1\n") << unknown;
        QTest::newRow("missing go line") << QByteArray("use ./a\n") << unknown;
        QTest::newRow("second go line") << QByteArray("go 1.22\ngo 1.23\n") << unknown;
        QTest::newRow("godebug block") << QByteArray("go 1.22\ngodebug (\ndefault=go1.21\n)\n") << unknown;
        // A directive that the reader does not know might change which members count, so it gives
        // unknown instead of being skipped.
        QTest::newRow("unknown directive") << QByteArray("go 1.22\nrequire x v1\n") << unknown;
        QTest::newRow("use with two paths") << QByteArray("go 1.22\nuse ./a ./b\n") << unknown;
        QTest::newRow("stray close") << QByteArray("go 1.22\n)\n") << unknown;
        // Without the closing parenthesis the list may be cut short, so ./a is not reported.
        QTest::newRow("open block") << QByteArray("go 1.22\nuse (\n./a\n") << unknown;
        QTest::newRow("two tokens in use block") << QByteArray("go 1.22\nuse (\n./a ./b\n)\n") << unknown;
        // After the C++ escapes the file contains two backslashes inside the quotes. Escapes in
        // quoted paths are not decoded, and the result is unknown.
        QTest::newRow("escape in quoted path") << QByteArray("go 1.22\nuse \"./a\\\\b\"\n") << unknown;
        QTest::newRow("backslash path") << QByteArray("go 1.22\nuse .\\a\n") << unknown;
        QTest::newRow("not utf-8") << QByteArray("go 1.22\nuse ./\xfe\n") << unknown;
        // As with the long Gradle strings, the member after the long one must be found too, which
        // shows that reading went on to the end.
        QTest::newRow("long quoted member") << "go 1.22\nuse \"./" + QByteArray(30'000, 'm') + "\"\nuse ./n\n"
                                            << Modules(std::set<std::string>{std::string(30'000, 'm'), "n"});
        // If the reader gave up quietly at the long path, this would return a set instead of
        // unknown.
        QTest::newRow("long quoted member then unknown directive")
            << "go 1.22\nuse \"./" + QByteArray(30'000, 'm') + "\"\nrequire x v1\n" << unknown;
    }
    void goWork()
    {
        QFETCH(QByteArray, file);
        QFETCH(Modules, members);
        QCOMPARE(ProjectBuildManifest::goWorkspaceMembers(file), members);
    }

    // Whatever the bytes, a reader returns; members never climb out or start at "/".
    void garbageNeverEscapes()
    {
        QByteArray noise;
        // A fixed seed gives the same noise in each run, so a failure can be repeated.
        quint32 state = 12345;
        for (int round = 0; round < 200; ++round) {
            // The length grows by 7 bytes a round, from 64 up to 64 + 199 * 7 = 1457.
            noise.resize(64 + round * 7);
            for (char &c : noise) {
                // A linear congruential generator; unsigned arithmetic wraps at 32 bits, which is
                // well defined. The next line uses the upper bits because the low bits of such a
                // generator repeat after short periods.
                state = state * 1103515245u + 12345u;
                // The characters come from the syntax of the three formats, so the noise gets
                // further into the readers than random bytes would. The index runs from 0 to 43
                // and stays inside the 46-character literal.
                c = char("include(':/.\"'\n ,;{}$usego1.2#<>project/module"[(state >> 16) % 44]);
            }
            // An unreadable script falls back to a default manifest, so all three results have the
            // same optional type. The list holds its own values, so the temporary manifests may go
            // away.
            for (const auto &modules : {ProjectBuildManifest::gradle(noise, true).value_or(ProjectBuildManifest()).modules,
                                        ProjectBuildManifest::maven(noise).value_or(ProjectBuildManifest()).modules,
                                        ProjectBuildManifest::goWorkspaceMembers(noise)}) {
                // An unknown result becomes an empty set, and the loop then has nothing to check.
                for (const std::string &path : modules.value_or(std::set<std::string>())) {
                    // The test for an empty path comes first because front() and back() need at
                    // least one character. The path itself is the failure message.
                    QVERIFY2(!path.empty() && path.front() != '/' && path.back() != '/', path.c_str());
                    // Splitting also reveals a double slash: "a//b" gives an empty middle part,
                    // which the check rejects along with "." and "..".
                    for (const QString &part : QString::fromStdString(path).split(u'/'))
                        QVERIFY2(part != u".." && part != u"." && !part.isEmpty(), path.c_str());
                }
            }
        }
    }
};

// The readers work on bytes in memory, so an event loop without a GUI is enough for this program.
QTEST_GUILESS_MAIN(TestProjectBuildManifest)
#include "tst_ProjectBuildManifest.moc"
