/*
 * Runs a CleanerViewModel against a scripted service and inspects it through JavaScript
 * expressions evaluated in a QQmlEngine. The types are registered once, before the test evaluates
 * anything. The test then walks one view model from idle through a quick clean to awaiting
 * confirmation and toggles its single candidate, so later checks depend on the state that earlier
 * steps left behind.
 */
#include "ScriptedWorkService.h"

#include "ViewModels/CleanerViewModel.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QSignalSpy>
#include <QTest>

// The view model as QML code sees it: properties readable, bindings that follow changes,
// invokables callable, row roles by name.
class TestCleanerViewModelQml : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Uncreatable types can be named in QML but not instantiated there; the last argument is
        // the error reported on an attempt.
        qmlRegisterUncreatableType<CleanerViewModel>("PurlexTest", 1, 0, "CleanerViewModel", "owned by the application");
        qmlRegisterUncreatableType<CandidateListModel>("PurlexTest", 1, 0, "CandidateListModel", "owned by the view model");
        qmlRegisterUncreatableType<ProviderStatusListModel>("PurlexTest", 1, 0, "ProviderStatusListModel", "owned by the view model");
    }

    void bindingsFollowTheViewModel()
    {
        auto engine = std::make_shared<ScriptedWorkService>();
        CleanupCandidate candidate({.url = FileURL::fromPath("/home/tester/a"),
                                    .provider = CleanupProvider::projectArtifacts,
                                    .displayName = QStringLiteral("a"),
                                    .byteSize = 1500,
                                    .risk = RiskLevel::safe});
        engine->scanResult.candidates = {candidate};
        engine->scanResult.providers = {CleanupProviderStatus{CleanupProvider::projectArtifacts, CleanupProviderOutcome::completed, 1, 1500, std::nullopt}};
        CleanerViewModel::Options options;
        options.service = engine;
        options.initializeDiskState = false;
        options.swapUsageProvider = [] { return std::optional<int64_t>(); };
        // Fixed to English because a check below compares a translated text with "Cancel".
        options.locale = AppLocale::fromIdentifier("en");
        CleanerViewModel vm(std::move(options));

        // Declared after vm, so the engine is destroyed first and does not outlive the object its
        // context points to.
        QQmlEngine qml;
        qml.rootContext()->setContextProperty(QStringLiteral("viewModel"), &vm);
        // A failed expression returns an invalid QVariant, which toString() turns into an empty
        // string and toBool() into false; the warning preserves the real reason.
        auto eval = [&](const QString &code) {
            QQmlExpression expression(qml.rootContext(), nullptr, code);
            const QVariant value = expression.evaluate();
            if (expression.hasError())
                qWarning() << expression.error().toString();
            return value;
        };
        // A binding: notified whenever what it read changes.
        QQmlExpression state(qml.rootContext(), nullptr, QStringLiteral("viewModel.appStateName"));
        // Must be on before the first evaluate(), which records the properties read; without both,
        // valueChanged would not fire.
        state.setNotifyOnValueChanged(true);
        QSignalSpy stateChanges(&state, &QQmlExpression::valueChanged);
        QCOMPARE(state.evaluate().toString(), QStringLiteral("idle"));

        QCOMPARE(eval("viewModel.scanProgress === null || viewModel.scanProgress === undefined").toBool(), true);
        QCOMPARE(eval("viewModel.appState === 0").toBool(), true);
        QCOMPARE(eval("viewModel.text('view.cancel')").toString(), QStringLiteral("Cancel"));
        QCOMPARE(eval("viewModel.formatBytes(0)").toString(), vm.formatBytes(0));

        vm.startQuickClean();
        // Checked without running the event loop, so the state has to change before
        // startQuickClean() returns. The end of the scan is polled for instead.
        QVERIFY(stateChanges.count() >= 1);
        QTRY_COMPARE(eval("viewModel.appStateName").toString(), QStringLiteral("awaitingConfirmation"));
        QCOMPARE(eval("viewModel.canShowCandidateReview").toBool(), true);
        QCOMPARE(eval("viewModel.reviewCandidates.count").toInt(), 1);
        QCOMPARE(eval("viewModel.displayedProviderStatuses.count").toInt(), 1);
        QCOMPARE(eval("viewModel.reviewGroups.length").toInt(), 1);
        QCOMPARE(eval("viewModel.reviewGroups[0].provider").toString(), QStringLiteral("projectArtifacts"));
        QCOMPARE(eval("viewModel.scanProgress.processedEntries").toInt(), 0);
        const QString before = eval("viewModel.headerSummary").toString();

        // 257 is the candidate id role, Qt::UserRole (256) + 1, passed as a bare number. The
        // checks at the end tie it to the enum, so renumbering the roles fails there too.
        eval("viewModel.toggleCandidate(viewModel.reviewCandidates.data(viewModel.reviewCandidates.index(0, 0), 257))");
        QCOMPARE(vm.candidates().front().isSelected, true);
        QVERIFY(eval("viewModel.headerSummary").toString() != before);
        QCOMPARE(eval("viewModel.selectedCount").toInt(), 1);

        const QHash<int, QByteArray> roles = vm.reviewCandidatesModel()->roleNames();
        QCOMPARE(roles.value(CandidateListModel::CandidateIdRole), QByteArray("candidateId"));
        QCOMPARE(int(CandidateListModel::CandidateIdRole), 257);
    }
};

// Needs no display, since only a QCoreApplication is created.
QTEST_GUILESS_MAIN(TestCleanerViewModelQml)
#include "tst_CleanerViewModelQml.moc"
