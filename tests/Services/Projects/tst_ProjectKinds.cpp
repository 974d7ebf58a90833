// Every kind of project the rules know, checked from the kinds table itself: a kind added later
// is checked as it is added. Each marker of a kind, alone in a project folder, makes every
// folder the kind leaves there a proposal of the project scan.
#include "Services/Engine/CleanerService.h"
#include "Services/Shared/CleanupScanRules.h"
#include "support/FixtureDir.h"

#include <QTest>

#include <algorithm>
#include <set>

namespace Rules = CleanupScanRules::ProjectArtifacts;

namespace {

struct Marker
{
    std::string name;
    bool isFolder = false;
};

// How a tool leaves each marker: a name is a file, a suffix names a folder (a file for .NET).
std::vector<Marker> markersOf(const Rules::ProjectKind &kind)
{
    std::vector<Marker> markers;
    for (const std::string &name : kind.markerNames)
        markers.push_back({name, false});
    for (const std::string &suffix : kind.markerSuffixes)
        markers.push_back({"App" + suffix, !kind.isDotNet});
    return markers;
}

// A folder name of some kind that its marker alone makes an artefact: no evidence inside, no
// family of its own, not found without a marker.
std::string plainArtifactName()
{
    for (const Rules::ProjectKind &kind : Rules::projectKinds()) {
        for (const std::string &name : kind.artifactNames) {
            if (!kind.isDotNet && !Rules::unambiguousNames().contains(name) && !Rules::generatedMarkerPaths().contains(name))
                return name;
        }
    }
    return {};
}

// Paths of every target the project scan proposes in a home made by `build`.
std::set<std::string> proposedTargets(const FixtureDir &dir, const std::string &home)
{
    CleanerService::Options options;
    options.homeDirectory = FileURL::fromPath(home);
    options.temporaryDirectoryURLs = std::vector<FileURL>{};
    options.minimumReclaimCandidateBytes = 1;
    options.runningBundleIdentifiersProvider = [] { return std::set<QString>(); };
    options.runningApplicationsProvider = [] { return std::vector<RunningApplicationLocation>(); };
    options.npxRunningProvider = [] { return false; };
    options.activeProjectBuildActivity = [] { return ProjectBuildActivity{}; };
    options.bootDateProvider = [] { return 0.0; };
    options.availableBytesSource = [] { return std::optional<int64_t>(0); };
    CleanerService engine(std::move(options));
    std::vector<CleanupCandidate> candidates;
    std::vector<ScanDiagnostic> diagnostics;
    UnifiedScanContext context;
    CancellationToken token;
    ScanCounter counter(CleanupProvider::projectArtifacts, CleanupCategory::developer, {});
    engine.scanDeveloper(candidates, diagnostics, token, {}, counter, context);
    std::set<std::string> paths;
    for (const CleanupCandidate &candidate : candidates) {
        for (const CleanupTarget &target : candidate.targets)
            paths.insert(target.url.path().substr(dir.path().size() + 1));
    }
    return paths;
}

} // namespace

class TestProjectKinds : public QObject
{
    Q_OBJECT

private slots:
    void kindsAreWellFormed()
    {
        std::set<std::string> names;
        for (const Rules::ProjectKind &kind : Rules::projectKinds()) {
            const char *name = kind.name.c_str();
            QVERIFY2(!kind.name.empty() && names.insert(kind.name).second, name);
            QVERIFY2(!kind.artifactNames.empty(), name);
            // Without a marker, only folders found by their name alone can be this kind's.
            if (kind.markerNames.empty() && kind.markerSuffixes.empty()) {
                for (const std::string &artifact : kind.artifactNames)
                    QVERIFY2(Rules::unambiguousNames().contains(artifact), (kind.name + ": " + artifact).c_str());
            }
            for (const std::string &suffix : kind.markerSuffixes)
                QVERIFY2(suffix.size() > 1 && suffix.front() == '.', (kind.name + ": " + suffix).c_str());
        }
        QVERIFY(!plainArtifactName().empty());
    }

    void everyMarkerFindsItsKindsFolders_data()
    {
        QTest::addColumn<QString>("marker");
        QTest::addColumn<bool>("markerIsFolder");
        QTest::addColumn<QStringList>("artifacts");
        const auto row = [](const std::string &kind, const Marker &marker, const std::vector<std::string> &artifacts) {
            QStringList names;
            for (const std::string &artifact : artifacts)
                names.append(QString::fromStdString(artifact));
            const std::string title = kind + ": " + (marker.name.empty() ? "no marker" : marker.name);
            QTest::newRow(title.c_str()) << QString::fromStdString(marker.name) << marker.isFolder << names;
        };
        for (const Rules::ProjectKind &kind : Rules::projectKinds()) {
            const std::vector<Marker> markers = markersOf(kind);
            if (markers.empty())
                row(kind.name, Marker{}, kind.artifactNames);
            for (const Marker &marker : markers)
                row(kind.name, marker, kind.artifactNames);
        }
        for (const std::string &marker : Rules::sharedMarkerNames())
            row("shared", Marker{marker, false}, {plainArtifactName()});
    }

    void everyMarkerFindsItsKindsFolders()
    {
        QFETCH(QString, marker);
        QFETCH(bool, markerIsFolder);
        QFETCH(QStringList, artifacts);

        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const std::string project = "home/Documents/project/";
        if (marker.isEmpty())
            dir.makeDir(project);
        else if (markerIsFolder)
            dir.makeDir(project + marker.toStdString());
        else
            dir.writeFile(project + marker.toStdString(), "marker\n");
        std::set<std::string> expected;
        for (const QString &artifact : artifacts) {
            const std::string folder = project + artifact.toStdString();
            // What the tool writes there, where the name alone is not evidence enough.
            const auto evidence = Rules::generatedMarkerPaths().find(artifact.toStdString());
            dir.writeFile(folder + "/" + (evidence == Rules::generatedMarkerPaths().end() ? "output" : evidence->second.front()), "x\n");
            expected.insert(folder);
        }

        const std::set<std::string> proposed = proposedTargets(dir, home);
        for (const std::string &folder : expected)
            QVERIFY2(proposed.contains(folder), ("not proposed: " + folder).c_str());
        QCOMPARE(proposed.size(), expected.size());
    }
};

QTEST_GUILESS_MAIN(TestProjectKinds)
#include "tst_ProjectKinds.moc"
