#include "HarnessCommands.h"
#include "HarnessEngine.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// scan --home DIR [inventory options]: runs the unified scan for that home folder and prints
// each candidate as one compact JSON line, then one summary line {"summary": {...}}. With
// PURLEX_BENCH_PHASES set, each provider's time goes to stderr as "phase NAME MILLISECONDS".
int runScanCommand(const QStringList &args)
{
    QTextStream err(stderr);
    QString error;
    const auto options = parseHarnessOptionSet(args, {QStringLiteral("--home")}, harnessSingleInventoryOptions(),
                                               harnessRepeatableInventoryOptions(), &error);
    const std::optional<std::string> home =
        options ? harnessHomeFolder(options->at(QStringLiteral("--home")).front(), &error) : std::nullopt;
    auto engine = home ? makeHarnessEngine(*home, *options, &error) : nullptr;
    if (!engine) {
        err << "scan: " << error << "\nusage: purlex-harness scan --home DIR" << harnessInventoryUsage() << '\n';
        return 2;
    }
    CancellationToken token;
    QElapsedTimer clock;
    clock.start();
    qint64 mark = 0;
    const bool phases = qEnvironmentVariableIsSet("PURLEX_BENCH_PHASES");
    const CleanupEventSink sink = [&](const CleanupEvent &event) {
        if (!phases || event.kind() != CleanupEvent::Kind::providerStatus)
            return;
        const auto &status = std::get<CleanupProviderStatus>(event.payload);
        if (status.outcome == CleanupProviderOutcome::running)
            return;
        const qint64 now = clock.nsecsElapsed();
        err << "phase " << status.toJson().value("provider").toString() << ' ' << (now - mark) / 1000000.0 << '\n';
        err.flush();
        mark = now;
    };
    const UnifiedScanResult result = engine->scanUnified(token, sink);

    QTextStream out(stdout);
    for (const CleanupCandidate &candidate : result.candidates)
        out << QJsonDocument(candidate.toJson()).toJson(QJsonDocument::Compact) << '\n';
    QJsonArray providers;
    for (const CleanupProviderStatus &status : result.providers)
        providers.append(status.toJson());
    QJsonArray diagnostics;
    for (const ScanDiagnostic &diagnostic : result.diagnostics)
        diagnostics.append(QJsonObject{{"category", rawValue(diagnostic.category)},
                                       {"message", diagnostic.message.toJson()},
                                       {"isWarning", diagnostic.isWarning}});
    const QJsonObject summary{{"candidateCount", qint64(result.candidates.size())},
                              {"scannedCount", qint64(result.scannedCount)},
                              {"isPartial", result.isPartial},
                              {"providers", providers},
                              {"diagnostics", diagnostics}};
    out << QJsonDocument(QJsonObject{{"summary", summary}}).toJson(QJsonDocument::Compact) << '\n';
    return 0;
}
