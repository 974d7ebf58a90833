/*
 * Checks how a container's metadata file is turned into an identity, and how identities are then
 * linked as component and parent. The reading tests write a property list with metadata() into a
 * temporary container folder and compare the kind, spelling and membership that come back. The
 * component tests need no disk: they build identities in memory with identity(), first looking at
 * one on its own and then at a whole map of them.
 */
#include "Services/Leftovers/ApplicationContainerMetadata.h"
#include "support/FixtureDir.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace ApplicationContainerMetadata;
using Kind = Result::Kind;

// QTest stores column values in QVariant, so the enum has to be a known meta type before
// addColumn() and QFETCH use it. The macro must stand outside any namespace.
Q_DECLARE_METATYPE(ApplicationContainerMetadata::Result::Kind)

namespace {

// Without a team the whole entitlements part is left out, and `applicationIdentifier` and `groups`
// are then ignored. Only the identifier is escaped, so the other values must be free of XML
// special characters.
std::string metadata(const QString &identifier, const QString &team = {}, const QString &applicationIdentifier = {},
                     const QStringList &groups = {})
{
    QString xml = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                  "<key>MCMMetadataIdentifier</key><string>%1</string>"_s.arg(identifier.toHtmlEscaped());
    if (!team.isEmpty()) {
        // Opens three nested dictionaries and the groups array, which the line after the loop
        // closes again. Both values are filled in by one arg() call, so a percent sign in the team
        // could not be taken for a placeholder.
        xml += u"<key>MCMMetadataInfo</key><dict><key>SandboxProfileDataValidationInfo</key><dict><key>Entitlements</key><dict>"
               "<key>com.apple.developer.team-identifier</key><string>%1</string>"
               "<key>com.apple.application-identifier</key><string>%2</string>"
               "<key>com.apple.security.application-groups</key><array>"_s.arg(team, applicationIdentifier);
        for (const QString &group : groups)
            xml += u"<string>%1</string>"_s.arg(group);
        xml += u"</array></dict></dict></dict>"_s;
    }
    xml += u"</dict></plist>"_s;
    return xml.toStdString();
}

// Stores its arguments unchanged, whereas reading a file lower-cases team and groups. Callers
// therefore pass those two in lower case already.
Identity identity(const QString &spelling, const QString &team, std::set<QString> groups)
{
    return {spelling, GroupMembership{team, std::move(groups)}};
}

} // namespace

class TestApplicationContainerMetadata : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void readKeepsSpellingAndMembership();
    void componentProductGroups();
    void componentParents();
};

void TestApplicationContainerMetadata::read_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<Kind>("expected");

    // The shape is matched against the branches in read(). "none" has no branch there, so no file
    // is written; a misspelt shape would silently do the same.
    QTest::newRow("no metadata file") << u"com.example.app"_s << u"none"_s << Kind::missing;
    // A link to nothing counts as missing, but the next row shows that a link to valid metadata is
    // still not accepted as an identity.
    QTest::newRow("dangling link") << u"com.example.app"_s << u"dangling"_s << Kind::missing;
    QTest::newRow("link to metadata") << u"com.example.app"_s << u"link"_s << Kind::unknown;
    QTest::newRow("folder") << u"com.example.app"_s << u"folder"_s << Kind::unknown;
    QTest::newRow("over one mebibyte") << u"com.example.app"_s << u"huge"_s << Kind::unknown;
    QTest::newRow("not a property list") << u"com.example.app"_s << u"garbage"_s << Kind::unknown;
    QTest::newRow("top level a list") << u"com.example.app"_s << u"list"_s << Kind::unknown;
    // The identifier in the file must agree with the folder name. The rows below show the
    // exception: a folder named by a UUID, in either case, has no name to compare and is
    // identified from the file alone.
    QTest::newRow("matching folder") << u"com.example.app"_s << u"good"_s << Kind::identified;
    QTest::newRow("other folder") << u"com.example.other"_s << u"good"_s << Kind::unknown;
    QTest::newRow("folder named by a UUID") << u"0A1B2C3D-4E5F-6789-ABCD-EF0123456789"_s << u"good"_s << Kind::identified;
    QTest::newRow("lower-case UUID") << u"0a1b2c3d-4e5f-6789-abcd-ef0123456789"_s << u"good"_s << Kind::identified;
    // Folder and identifier agree here, so the row fails only because the identifier has no dot.
    QTest::newRow("identifier of one piece") << u"example"_s << u"onepiece"_s << Kind::unknown;
}

void TestApplicationContainerMetadata::read()
{
    QFETCH(QString, folder);
    QFETCH(QString, shape);
    QFETCH(Kind, expected);

    FixtureDir dir;
    const std::string container = dir.makeDir("Containers/" + folder.toStdString());
    // This path is relative to the fixture folder, whereas `container` is the full path that is
    // handed to the reader.
    const std::string file = "Containers/" + folder.toStdString() + "/" + kMetadataFileName;
    if (shape == u"dangling")
        dir.makeSymlink(file, dir / "missing.plist");
    else if (shape == u"link")
        dir.makeSymlink(file, dir.writeFile("real.plist", metadata(u"com.example.app"_s)));
    else if (shape == u"folder")
        dir.makeDir(file);
    else if (shape == u"huge")
        dir.writeFile(file, metadata(u"com.example.app"_s) + std::string(kMaximumMetadataBytes, ' '));
    else if (shape == u"garbage")
        dir.writeFile(file, "garbage");
    else if (shape == u"list")
        dir.writeFile(file, "<plist version=\"1.0\"><array><string>com.example.app</string></array></plist>");
    else if (shape == u"good")
        dir.writeFile(file, metadata(u"com.example.app"_s));
    else if (shape == u"onepiece")
        dir.writeFile(file, metadata(u"example"_s));
    // The namespace has to be spelled out, because inside this class a plain read() would find the
    // test slot itself.
    QCOMPARE(ApplicationContainerMetadata::read(FileURL::fromPath(container), *FileManager::defaultManager()).kind, expected);
}

void TestApplicationContainerMetadata::readKeepsSpellingAndMembership()
{
    FixtureDir dir;
    const std::string container = dir.makeDir("Containers/com.example.app");
    // The capitals and the trailing space are deliberate: `spelling` must keep both, while
    // identifier() returns the trimmed, lower-case form.
    dir.writeFile("Containers/com.example.app/" + std::string(kMetadataFileName),
                  metadata(u"Com.Example.App "_s, u"ABCDE12345"_s, u"ABCDE12345.com.example.app"_s, {u"Group.Com.Example"_s}));
    Result result = ApplicationContainerMetadata::read(FileURL::fromPath(container), *FileManager::defaultManager());
    QCOMPARE(result.kind, Kind::identified);
    QCOMPARE(result.identity->spelling, u"Com.Example.App "_s);
    QCOMPARE(result.identity->identifier(), u"com.example.app"_s);
    // Team and groups come back in lower case, so later comparisons need not consider case.
    QCOMPARE(result.identity->membership, std::optional(GroupMembership{u"abcde12345"_s, {u"group.com.example"_s}}));

    // Entitlements that do not name this container give no membership.
    dir.writeFile("Containers/com.example.app/" + std::string(kMetadataFileName),
                  metadata(u"com.example.app"_s, u"ABCDE1234"_s, u"ABCDE1234.com.example.app"_s, {}));
    // The team used here has nine characters, one fewer than the team above. Losing the membership
    // does not affect the container's own identification.
    result = ApplicationContainerMetadata::read(FileURL::fromPath(container), *FileManager::defaultManager());
    QCOMPARE(result.kind, Kind::identified);
    QVERIFY(!result.identity->membership);
    dir.writeFile("Containers/com.example.app/" + std::string(kMetadataFileName),
                  metadata(u"com.example.app"_s, u"ABCDE12345"_s, u"ABCDE12345.com.example.other"_s, {}));
    // Here the team has its ten characters again, but the application identifier ends in another
    // container's name.
    result = ApplicationContainerMetadata::read(FileURL::fromPath(container), *FileManager::defaultManager());
    QVERIFY(!result.identity->membership);
}

void TestApplicationContainerMetadata::componentProductGroups()
{
    using Pairs = std::vector<std::pair<QString, QString>>;
    // The group without its "group." prefix is "com.example.app", which the identifier extends by
    // one piece. The result pairs that product with the group as it was spelled. The outer
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    QCOMPARE(identity(u"com.example.app.widget"_s, u"abcde12345"_s, {u"group.com.example.app"_s}).componentProductGroups(),
             (Pairs{{u"com.example.app"_s, u"group.com.example.app"_s}}));
    QCOMPARE(identity(u"com.example.app"_s, u"abcde12345"_s, {u"group.com.example"_s}).componentProductGroups(),
             (Pairs{{u"com.example"_s, u"group.com.example"_s}}));
    QVERIFY(identity(u"com.example.app"_s, u"abcde12345"_s, {u"group.com.other"_s}).componentProductGroups().empty());
    // The team can stand in front of both the identifier and the group. It is removed for the
    // comparison and from the product, but stays in the group, even though the identifier has it
    // in capitals.
    QCOMPARE(identity(u"ABCDE12345.com.example.app.share"_s, u"abcde12345"_s, {u"abcde12345.com.example.app"_s})
                 .componentProductGroups(),
             (Pairs{{u"com.example.app"_s, u"abcde12345.com.example.app"_s}}));
    // Without a membership there are no groups to compare, so the result is empty.
    QVERIFY((Identity{u"com.example.app.x"_s, std::nullopt}).componentProductGroups().empty());
}

void TestApplicationContainerMetadata::componentParents()
{
    const QString team = u"abcde12345"_s;
    // The keys repeat the identifiers. The two "com.other" entries share a group and their names
    // fit, so only the differing teams keep the extension from getting a parent.
    std::map<QString, Identity> containers{
        {u"com.example.app"_s, identity(u"com.example.app"_s, team, {u"group.com.example.app"_s})},
        {u"com.example.app.widget"_s, identity(u"com.example.app.widget"_s, team, {u"group.com.example.app"_s})},
        {u"com.example.app.widget.part"_s, identity(u"com.example.app.widget.part"_s, team, {u"group.com.example.app.widget"_s})},
        {u"com.other.app.ext"_s, identity(u"com.other.app.ext"_s, u"zzzzz99999"_s, {u"group.com.other.app"_s})},
        {u"com.other.app"_s, identity(u"com.other.app"_s, team, {u"group.com.other.app"_s})},
    };
    // Now "widget" shares a group with "widget.part" and could be its parent. The new group
    // carries the widget's own name, which must not count as a second parent for the widget
    // itself.
    containers[u"com.example.app.widget"_s].membership->groups.insert(u"group.com.example.app.widget"_s);
    std::map<QString, QString> parents = ApplicationContainerMetadata::componentParents(containers, {});
    // widget -> app; widget.part -> widget is dropped because widget is itself a component;
    // the other team's extension gets nothing.
    QCOMPARE(parents, (std::map<QString, QString>{{u"com.example.app.widget"_s, u"com.example.app"_s}}));
    // Naming the widget in the second argument lets it be a parent although it is a component, so
    // "widget.part" now gets an entry.
    QVERIFY(ApplicationContainerMetadata::componentParents(containers, {u"com.example.app.widget"_s}).count(u"com.example.app.widget.part"_s));

    // Two candidate parents: no parent at all.
    std::map<QString, Identity> ambiguous{
        {u"com.a"_s, identity(u"com.a"_s, team, {u"group.com.a"_s})},
        {u"com.a.b"_s, identity(u"com.a.b"_s, team, {u"group.com.a.b"_s})},
        {u"com.a.b.c"_s, identity(u"com.a.b.c"_s, team, {u"group.com.a"_s, u"group.com.a.b"_s})},
    };
    QVERIFY(!ApplicationContainerMetadata::componentParents(ambiguous, {u"com.a.b"_s}).count(u"com.a.b.c"_s));
}

QTEST_GUILESS_MAIN(TestApplicationContainerMetadata)
#include "tst_ApplicationContainerMetadata.moc"
