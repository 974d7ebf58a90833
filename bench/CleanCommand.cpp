#include "HarnessCommands.h"
#include "HarnessEngine.h"

#include "Models/CleanupHistoryEntry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <map>

// clean --home DIR --candidates FILE [inventory options]: executes a plan of the candidates in FILE (the lines
// `scan` prints; its summary line and blank lines are skipped). A candidate goes into the
// plan when the file marks it selected and it is eligible, as the review list would allow.
// Every target is re-checked before it moves, so the files may have changed since the scan.
// Prints the clean's summary as one JSON object, with "historyWritten": whether the cleanup
// history now holds its entry.
// Before the plan runs, the deep-cleanup pass runs once so the engine knows the roots that
// the program's own scan would have recorded.
int runCleanCommand(const QStringList &args)
{
    QTextStream err(stderr);
    QString error;
    QStringList single = harnessSingleInventoryOptions();
    single.append(QStringLiteral("--candidates"));
    const auto options = parseHarnessOptionSet(args, {QStringLiteral("--home"), QStringLiteral("--candidates")}, single,
                                               harnessRepeatableInventoryOptions(), &error);
    const std::optional<std::string> home =
        options ? harnessHomeFolder(options->at(QStringLiteral("--home")).front(), &error) : std::nullopt;
    auto engine = home ? makeHarnessEngine(*home, *options, &error) : nullptr;
    if (!engine) {
        err << "clean: " << error << "\nusage: purlex-harness clean --home DIR --candidates FILE" << harnessInventoryUsage() << '\n';
        return 2;
    }

    const QString candidatesPath = options->at(QStringLiteral("--candidates")).front();
    QFile file(candidatesPath);
    if (!file.open(QIODevice::ReadOnly)) {
        err << "clean: cannot read " << candidatesPath << ": " << file.errorString() << '\n';
        return 1;
    }
    CleanupPlan plan;
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty())
            continue;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            err << "clean: " << candidatesPath << ":" << lineNumber << ": not a JSON object"
                << (parseError.error != QJsonParseError::NoError ? ": " + parseError.errorString() : QString()) << '\n';
            return 1;
        }
        if (document.object().contains(u"summary"))
            continue;
        QString decodeError;
        const std::optional<CleanupCandidate> candidate = CleanupCandidate::fromJson(document.object(), &decodeError);
        if (!candidate) {
            err << "clean: " << candidatesPath << ":" << lineNumber << ": not a candidate: " << decodeError << '\n';
            return 1;
        }
        plan.allCandidates.push_back(*candidate);
        if (candidate->isSelected && candidate->isEligible())
            plan.selectedCandidates.push_back(*candidate);
    }
    if (file.error() != QFileDevice::NoError) {
        err << "clean: cannot read " << candidatesPath << ": " << file.errorString() << '\n';
        return 1;
    }

    // The program cleans with the engine that scanned, whose deep-cleanup pass recorded the
    // roots it resolved (updater and "_bazel_" roots, per-application caches and their
    // owners). A fresh engine has none, so the same pass runs here first; what it finds is
    // dropped, only those tables are kept.
    CancellationToken token;
    const bool hasRoutineRows = std::any_of(plan.selectedCandidates.begin(), plan.selectedCandidates.end(),
                                            [](const CleanupCandidate &c) { return c.category == CleanupCategory::routine; });
    if (hasRoutineRows) {
        std::vector<CleanupCandidate> found;
        std::vector<ScanDiagnostic> diagnostics;
        ScanCounter counter(CleanupProvider::deepCleanup, CleanupCategory::routine, {});
        UnifiedScanContext context;
        engine->scanRoutine(found, diagnostics, token, {}, counter, context);
        // The kind that chooses a row's re-checks is not written out: it comes from the same pass
        // (a row it no longer finds has none and is kept).
        std::map<std::string, DeepCleanupKind> kinds;
        for (const CleanupCandidate &candidate : found) {
            if (candidate.url && candidate.deepCleanupKind)
                kinds.emplace(Paths::standardize(candidate.url->path()), *candidate.deepCleanupKind);
        }
        for (auto *candidates : {&plan.allCandidates, &plan.selectedCandidates}) {
            for (CleanupCandidate &candidate : *candidates) {
                const auto kind = candidate.url ? kinds.find(Paths::standardize(candidate.url->path())) : kinds.end();
                if (candidate.provider == CleanupProvider::deepCleanup && kind != kinds.end())
                    candidate.deepCleanupKind = kind->second;
            }
        }
    }

    plan.confirmedAt = engine->now();
    const CleanupSummary summary = engine->execute(plan, token, {});
    // The engine does not say whether its history save went through (it gives up after a
    // second of another process's lock); the history, read back, does.
    const std::vector<CleanupHistoryEntry> history = engine->loadHistory();
    const bool historyWritten = std::any_of(history.begin(), history.end(), [&](const CleanupHistoryEntry &entry) {
        return entry.records(summary);
    });
    QJsonObject output = summary.toJson();
    output.insert(u"historyWritten", historyWritten);
    QTextStream(stdout) << QJsonDocument(output).toJson(QJsonDocument::Compact) << '\n';
    return 0;
}
