// The panel's Qt Quick tests: the screens over the fake view model, with a few helpers the
// QML side cannot reach by itself (scenario files, the screenshot folder, font coverage, the
// shell's sizing pass).
#include "App/PanelGeometry.h"
#include "Extensions/DrawingFonts.h"
#include "Extensions/PanelLayoutState.h"
#include "Extensions/ResourceOnlyNetworkAccess.h"
#include "FakeCleanerViewModel.h"
#include "Models/DisplayText.h"
#include "ViewModels/CleanerViewModel.h"
#include "ViewModels/ScriptedWorkService.h"

#include <QTextLayout>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHostAddress>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRawFont>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextDocument>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(PurlexPlugin)

// A web server on the loopback address that only counts who calls: a screen that turned a
// name into markup would fetch its image here.
class CountingServer : public QObject
{
    Q_OBJECT

public:
    explicit CountingServer(QObject *parent = nullptr) : QObject(parent)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    int port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }

private:
    QTcpServer m_server;
    int m_connections = 0;
};

// What the tests ask of the machine: where the scenarios and the screenshots are, and whether
// some installed font draws every character of a text.
class PanelTestSupport : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString scenarioDir READ scenarioDir CONSTANT)
    Q_PROPERTY(QString screenshotDir READ screenshotDir CONSTANT)
    Q_PROPERTY(int serverPort READ serverPort CONSTANT)

public:
    int serverPort() const { return m_server.port(); }
    Q_INVOKABLE int serverConnections() const { return m_server.connections(); }
    // Whether a Text left to guess its format would draw `text` as markup.
    Q_INVOKABLE bool mightBeRichText(const QString &text) const { return Qt::mightBeRichText(text); }

    // The real view model over a scripted engine whose scan finds two rows made of an outside
    // name: a large file named `name` in ~/Downloads (its file name given as percent-encoded
    // bytes when `encodedFileName` is set) and an application's cache named `name` that is
    // protected by an unreadable folder. Its clean fails with a message naming the path.
    Q_INVOKABLE QObject *makeRealViewModelNamed(const QString &name, const QString &encodedFileName)
    {
        auto engine = std::make_shared<ScriptedWorkService>();
        engine->cleanOutcome = CandidateOutcome::failed;
        engine->cleanMessage = [](const CleanupCandidate &candidate) {
            return LocalizedMessage::unreadableDirectory(candidate.url ? candidate.url->displayPath() : QString());
        };
        const QByteArray fileName = encodedFileName.isEmpty() ? name.toUtf8()
                                                              : QByteArray::fromPercentEncoding(encodedFileName.toLatin1());
        const FileURL file = FileURL::fromPath(std::string("/home/tester/Downloads/") + fileName.toStdString());
        const FileURL cache = FileURL::fromPath(std::string("/home/tester/.cache/") + fileName.toStdString());
        engine->scanResult.candidates = {
            CleanupCandidate({.url = file,
                              .provider = CleanupProvider::spaceAnalysis,
                              .category = categoryOf(CleanupProvider::spaceAnalysis),
                              .displayName = name,
                              .byteSize = 2'000'000'000,
                              .risk = RiskLevel::safe,
                              .isSelected = true}),
            CleanupCandidate({.url = cache,
                              .provider = CleanupProvider::deepCleanup,
                              .category = categoryOf(CleanupProvider::deepCleanup),
                              .displayName = name,
                              .byteSize = 1'000'000'000,
                              .risk = RiskLevel::protected_,
                              .displayNameMessage = LocalizedMessage::appCacheNamed(name, name),
                              .protectionReason = LocalizedMessage::unreadableDirectory(cache.displayPath()),
                              .isSelected = false}),
        };
        engine->scanResult.scannedCount = 2;
        return makeViewModel(engine);
    }

    // The real view model over a scripted engine whose scan finds large files in ~/Downloads,
    // one per percent-encoded name, each named from its bytes as the scan names them.
    Q_INVOKABLE QObject *makeRealViewModelWithFiles(const QStringList &encodedNames)
    {
        auto engine = std::make_shared<ScriptedWorkService>();
        for (const QString &encoded : encodedNames) {
            const std::string name = QByteArray::fromPercentEncoding(encoded.toLatin1()).toStdString();
            engine->scanResult.candidates.push_back(
                CleanupCandidate({.url = FileURL::fromPath("/home/tester/Downloads/" + name),
                                  .provider = CleanupProvider::spaceAnalysis,
                                  .category = categoryOf(CleanupProvider::spaceAnalysis),
                                  .displayName = DisplayText::fromBytes(name),
                                  .byteSize = 2'000'000'000,
                                  .risk = RiskLevel::safe,
                                  .isSelected = true}));
        }
        engine->scanResult.scannedCount = int(encodedNames.size());
        return makeViewModel(engine);
    }

    // An image at `url` loaded by an engine set up as the panel's: returns the Image item.
    Q_INVOKABLE QObject *imageThroughPanelEngine(const QString &url)
    {
        if (!m_panelEngine) {
            m_panelEngine = std::make_unique<QQmlEngine>();
            ResourceOnlyNetworkAccessFactory::install(*m_panelEngine);
        }
        QQmlComponent component(m_panelEngine.get());
        component.setData("import QtQuick\nImage { asynchronous: true; cache: false }", QUrl());
        QObject *image = component.createWithInitialProperties({{QStringLiteral("source"), QUrl(url)}});
        if (image)
            image->setParent(m_panelEngine.get());
        return image;
    }
    // The engine and its images go while the application still runs: left for the end, the
    // engine's loader thread outlives the application and the test never quits.
    Q_INVOKABLE void dropPanelEngine() { m_panelEngine.reset(); }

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
        return makeViewModel(engine);
    }

    QObject *makeViewModel(std::shared_ptr<ScriptedWorkService> engine)
    {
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

    // One sizing pass of the shell over a panel root laid out at `content` with `reviewShare`
    // (NaN without a review), in `available` of space, the review's cap at `limit`.
    Q_INVOKABLE QVariantMap fitStep(double content, double reviewShare, double available, double limit) const
    {
        const PanelGeometry::SizingStep step = PanelGeometry::fitStep(
            {content, std::isnan(reviewShare) ? std::nullopt : std::optional<qreal>(reviewShare)}, available, limit);
        const char *action = step.action == PanelGeometry::SizingStep::Action::setReviewLimit ? "setReviewLimit"
                           : step.action == PanelGeometry::SizingStep::Action::resize       ? "resize"
                                                                                              : "none";
        return {{QStringLiteral("action"), QString::fromLatin1(action)},
                {QStringLiteral("reviewLimit"), step.reviewLimit},
                {QStringLiteral("height"), step.height}};
    }

    // How many pixels differ between two screenshots of one size outside a rectangle.
    Q_INVOKABLE int pixelsDifferingOutside(const QString &first, const QString &second, qreal x, qreal y, qreal width,
                                           qreal height) const
    {
        const QImage a(first);
        const QImage b(second);
        if (a.isNull() || a.size() != b.size())
            return -1;
        const QRect kept = QRectF(x, y, width, height).toAlignedRect();
        int differing = 0;
        for (int row = 0; row < a.height(); ++row) {
            for (int column = 0; column < a.width(); ++column) {
                if (!kept.contains(column, row) && a.pixel(column, row) != b.pixel(column, row))
                    ++differing;
            }
        }
        return differing;
    }

    // Where each "/"-separated part of a drawn text lands on its line, laid out as a text item
    // lays out one line: [left, right] per part that holds anything but direction marks.
    Q_INVOKABLE QVariantList partSpans(const QString &text, const QFont &font) const
    {
        QTextLayout layout(text, font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(100000);
        layout.endLayout();
        QVariantList spans;
        qsizetype start = 0;
        while (start <= text.size()) {
            qsizetype end = text.indexOf(u'/', start);
            if (end < 0)
                end = text.size();
            qreal left = 1e9;
            qreal right = -1e9;
            for (qsizetype i = start; i < end; ++i) {
                if (text.at(i).category() == QChar::Other_Format)
                    continue;
                for (const QTextLine::Edge edge : {QTextLine::Leading, QTextLine::Trailing}) {
                    const qreal x = line.cursorToX(int(i), edge);
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
            if (left <= right)
                spans.append(QVariant(QVariantList{left, right}));
            start = end + 1;
        }
        return spans;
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

private:
    CountingServer m_server;
    std::unique_ptr<QQmlEngine> m_panelEngine;
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QDir().mkpath(m_support.screenshotDir());
        // As the program sets it up.
        DrawingFonts::install();
        qmlRegisterType<FakeCleanerViewModel>("PurlexTest", 1, 0, "FakeCleanerViewModel");
        engine->rootContext()->setContextProperty(QStringLiteral("support"), &m_support);
    }

private:
    PanelTestSupport m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(PanelViews, Setup)

#include "tst_PanelViews.moc"
