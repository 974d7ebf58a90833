#include "HarnessCommands.h"
#include "HarnessEngine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// scan --home DIR: runs the unified scan for that home folder and prints each candidate as
// one compact JSON line, then one summary line {"summary": {...}}.
int runScanCommand(const QStringList &args)
{
    QTextStream err(stderr);
    QString error;
    const auto options = parseHarnessOptions(args, {QStringLiteral("--home")}, &error);
    const std::optional<std::string> home = options ? harnessHomeFolder(options->at(QStringLiteral("--home")), &error) : std::nullopt;
    if (!home) {
        err << "scan: " << error << "\nusage: purlex-harness scan --home DIR\n";
        return 2;
    }

    auto engine = makeHarnessEngine(*home);
    CancellationToken token;
    const UnifiedScanResult result = engine->scanUnified(token, {});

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
