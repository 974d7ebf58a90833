// The panel's Qt Quick tests: the screens over the fake view model, with a few helpers the
// QML side cannot reach by itself (scenario files, the screenshot folder, font coverage).
#include "Extensions/PanelLayoutState.h"
#include "FakeCleanerViewModel.h"
#include "ViewModels/CleanerViewModel.h"
#include "ViewModels/ScriptedWorkService.h"

#include <chrono>
#include <functional>
#include <memory>

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRawFont>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(PurlexPlugin)

// What the tests ask of the machine: where the scenarios and the screenshots are, and whether
// some installed font draws every character of a text.
class PanelTestSupport : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString scenarioDir READ scenarioDir CONSTANT)
    Q_PROPERTY(QString screenshotDir READ screenshotDir CONSTANT)

public:
    QString scenarioDir() const { return QStringLiteral(PURLEX_SCENARIO_DIR); }
    QString screenshotDir() const { return QStringLiteral(PURLEX_SCREENSHOT_DIR); }

    Q_INVOKABLE QString readScenario(const QString &name) const
    {
        QFile file(scenarioDir() + u'/' + name + QStringLiteral(".json"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The real view model over a scripted engine: a scan finds an eligible cache, a cache held
    // by a running application, and a project whose outputs are free; a clean moves them.
    Q_INVOKABLE QObject *makeRealViewModel()
    {
        auto engine = std::make_shared<ScriptedWorkService>();
        const auto candidate = [](const char *path, CleanupProvider provider, const char *name, int64_t size, bool selected,
                                  std::optional<LocalizedMessage> reason = std::nullopt) {
            return CleanupCandidate({.url = FileURL::fromPath(path),
                                     .provider = provider,
                                     .category = categoryOf(provider),
                                     .displayName = QString::fromUtf8(name),
                                     .byteSize = size,
                                     .risk = reason ? RiskLevel::protected_ : RiskLevel::safe,
                                     .protectionReason = reason,
                                     .isSelected = selected});
        };
        engine->scanResult.candidates = {
            candidate("/home/tester/.cache/pip", CleanupProvider::deepCleanup, "pip cache", 3'000'000'000, true),
            candidate("/home/tester/.cache/held", CleanupProvider::deepCleanup, "Held cache", 2'000'000'000, false,
                      LocalizedMessage::key(L10nKey::cleanupAppCacheRunning)),
            candidate("/home/tester/Documents/site/node_modules", CleanupProvider::projectArtifacts, "site", 1'000'000'000, false),
        };
        engine->scanResult.scannedCount = 1234;
        engine->scanResult.providers = {
            CleanupProviderStatus{CleanupProvider::deepCleanup, CleanupProviderOutcome::completed, 2, 5'000'000'000, std::nullopt},
            CleanupProviderStatus{CleanupProvider::projectArtifacts, CleanupProviderOutcome::completed, 1, 1'000'000'000, std::nullopt},
        };
        CleanerViewModel::Options options;
        options.service = engine;
        options.initializeDiskState = false;
        options.swapUsageProvider = [] { return std::optional<int64_t>(); };
        options.locale = AppLocale::fromIdentifier(QStringLiteral("en"));
        options.homePath = QStringLiteral("/home/tester");
        // The activity monitor never fires on its own during a test.
        options.monitorEnvironment.schedule = [](std::chrono::milliseconds, std::function<void()>) {
            return std::shared_ptr<void>();
        };
        auto *viewModel = new CleanerViewModel(std::move(options), this);
        QQmlEngine::setObjectOwnership(viewModel, QQmlEngine::CppOwnership);
        return viewModel;
    }

    Q_INVOKABLE bool fileExists(const QString &path) const { return QFileInfo(path).isFile(); }
    Q_INVOKABLE void removeFile(const QString &path) const { QFile::remove(path); }

    // The characters of `text` that no installed font can draw (Chinese text needs a CJK font).
    Q_INVOKABLE QString charactersWithoutGlyph(const QString &text) const
    {
        static const QStringList families = [] {
            QStringList list = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
            list += QFontDatabase::families(QFontDatabase::Latin);
            return list;
        }();
        static QList<QRawFont> fonts = [] {
            QList<QRawFont> list;
            for (const QString &family : families) {
                QFont font(family);
                font.setPixelSize(12);
                list.append(QRawFont::fromFont(font));
            }
            return list;
        }();
        QString missing;
        for (const QChar ch : text) {
            if (ch.isSpace() || ch.isPunct() || ch.category() == QChar::Symbol_Math || ch.isSurrogate())
                continue;
            bool found = false;
            for (const QRawFont &font : fonts) {
                if (font.isValid() && font.supportsCharacter(ch)) {
                    found = true;
                    break;
                }
            }
            if (!found && !missing.contains(ch))
                missing += ch;
        }
        return missing;
    }
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QDir().mkpath(m_support.screenshotDir());
        qmlRegisterType<FakeCleanerViewModel>("PurlexTest", 1, 0, "FakeCleanerViewModel");
        engine->rootContext()->setContextProperty(QStringLiteral("support"), &m_support);
    }

private:
    PanelTestSupport m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(PanelViews, Setup)

#include "tst_PanelViews.moc"
