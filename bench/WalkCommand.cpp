#include "HarnessCommands.h"
#include "HarnessEngine.h"

#include "Models/CancellationToken.h"
#include "Models/FileURL.h"
#include "Services/Engine/DirectoryWalker.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <climits>
#include <string>
#include <unistd.h>

namespace {

QJsonObject toJson(const DirectoryScanMetrics &metrics)
{
    QJsonObject object{
        {u"allocatedBytes"_qs, qint64(metrics.allocatedBytes)},
        {u"logicalBytes"_qs, qint64(metrics.logicalBytes)},
        {u"fileCount"_qs, qint64(metrics.fileCount)},
        {u"isComplete"_qs, metrics.isComplete},
    };
    if (metrics.latestModificationDate)
        object.insert(u"latestModificationDate"_qs, *metrics.latestModificationDate);
    if (metrics.analysisObservations) {
        QJsonArray observations;
        for (const AnalysisFileObservation &o : *metrics.analysisObservations) {
            observations.append(QJsonObject{{u"url"_qs, o.url.absoluteQString()},
                                            {u"byteSize"_qs, qint64(o.byteSize)},
                                            {u"logicalByteSize"_qs, qint64(o.logicalByteSize)},
                                            {u"kind"_qs, rawValue(o.kind)}});
        }
        object.insert(u"analysisObservations"_qs, observations);
    }
    return object;
}

} // namespace

// Measures one folder the way a provider would, with no exclusions, no entry limit, and
// symbolic links neither followed nor counted; prints the totals as one JSON line. With
// PURLEX_BENCH_IGNORE_LOAD set, the walk takes no notice of what else runs on the machine.
int runWalkCommand(const QStringList &args)
{
    if (args.size() != 1 || args.first().startsWith(u'-')) {
        QTextStream(stderr) << "usage: purlex-harness walk DIR\n";
        return 2;
    }
    const std::string path = harnessAbsolutePath(args.first());
    // The root file system, which this program runs from, counts as answering.
    if (const std::optional<QString> why = harnessUnansweringMount(path, "/")) {
        QTextStream(stderr) << "walk: " << args.first() << ' ' << *why << '\n';
        return 2;
    }
    const FileURL root = FileURL::fromPath(path);
    CancellationToken cancellation;
    DirectoryWalker walker;
    // For timings beside other work: the walk goes as on a quiet machine, whatever runs.
    if (qEnvironmentVariableIsSet("PURLEX_BENCH_IGNORE_LOAD"))
        walker.setHeedsLoad(false);
    const auto metrics = walker.aggregateDirectoryMetrics(root, cancellation, DirectoryWalker::Options{});
    if (!metrics) {
        QTextStream(stderr) << "the walk was refused\n";
        return 1;
    }
    QTextStream(stdout) << QJsonDocument(toJson(*metrics)).toJson(QJsonDocument::Compact) << "\n";
    return 0;
}
