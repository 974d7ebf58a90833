#include "HarnessCommands.h"
#include "HarnessEngine.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <optional>
#include <utility>

// scan --home DIR [--progress] [inventory options]: runs the unified scan for that home folder
// and prints each candidate as one compact JSON line, then one summary line {"summary": {...}}.
// With PURLEX_BENCH_PHASES set, each provider's time goes to stderr as "phase NAME MILLISECONDS".
// With --progress, each change of a provider's progress goes to stderr as it comes:
// "progress SECONDS PROVIDER ITEMS BYTES", seconds since the scan began (3 decimals), the
// provider as the candidate lines name it, the items its line counts and the bytes of what it
// found (0 until it ends).
int runScanCommand(const QStringList &given)
{
    QTextStream err(stderr);
    QString error;
    QStringList args = given;
    const bool progress = args.removeAll(QStringLiteral("--progress")) > 0;
    const auto options = parseHarnessOptionSet(args, {QStringLiteral("--home")}, harnessSingleInventoryOptions(),
                                               harnessRepeatableInventoryOptions(), &error);
    const std::optional<std::string> home =
        options ? harnessHomeFolder(options->at(QStringLiteral("--home")).front(), &error) : std::nullopt;
    auto engine = home ? makeHarnessEngine(*home, *options, &error) : nullptr;
    if (!engine) {
        err << "scan: " << error << "\nusage: purlex-harness scan --home DIR [--progress]" << harnessInventoryUsage() << '\n';
        return 2;
    }
    CancellationToken token;
    QElapsedTimer clock;
    clock.start();
    qint64 mark = 0;
    const bool phases = qEnvironmentVariableIsSet("PURLEX_BENCH_PHASES");
    // Per provider: the items and bytes last written.
    std::map<CleanupProvider, std::pair<int64_t, int64_t>> told;
    const auto tell = [&](CleanupProvider provider, std::optional<int64_t> items, std::optional<int64_t> bytes) {
        const auto [entry, first] = told.try_emplace(provider, 0, 0);
        std::pair<int64_t, int64_t> &last = entry->second;
        const std::pair<int64_t, int64_t> now{items.value_or(last.first), bytes.value_or(last.second)};
        if (!first && now == last)
            return;
        last = now;
        err << "progress " << QString::number(double(clock.nsecsElapsed()) / 1e9, 'f', 3) << ' ' << rawValue(provider) << ' '
            << now.first << ' ' << now.second << '\n';
        err.flush();
    };
    const CleanupEventSink sink = [&](const CleanupEvent &event) {
        if (progress && event.kind() == CleanupEvent::Kind::scanProgress) {
            const auto &scanProgress = std::get<ScanProgress>(event.payload);
            if (scanProgress.provider)
                tell(*scanProgress.provider, scanProgress.processedEntries, std::nullopt);
        } else if (progress && event.kind() == CleanupEvent::Kind::providerStatus) {
            const auto &status = std::get<CleanupProviderStatus>(event.payload);
            if (status.outcome != CleanupProviderOutcome::running)
                tell(status.provider, std::nullopt, status.candidateBytes.value_or(0));
        }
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
