// purlex-panel-preview: opens the panel root over a fake view model read from a JSON scenario.
//
//   purlex-panel-preview SCENARIO [--theme light|dark|system] [--language en|zh-Hans]
//                        [--screenshot FILE.png] [--height-limit N] [--scroll-benchmark]
//
// SCENARIO is a file, or the name of a bundled one (idle, idle-limited, scanning, review,
// review-2000, cleaning, results, hostile-names, hostile-names-result). --scroll-benchmark
// scrolls the review list from top to bottom, one step per frame, and prints the frame times
// as one JSON line.
#include "Extensions/PanelLayoutState.h"
#include "Extensions/ResourceOnlyNetworkAccess.h"
#include "FakeCleanerViewModel.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <numeric>

Q_IMPORT_QML_PLUGIN(PurlexPlugin)

namespace {

// The panel over a backdrop like the shell's surface, so the screenshots show it as a user sees it.
const char *const hostQml = R"(
import QtQuick
import Purlex
Rectangle {
    id: host
    required property var viewModel
    required property PanelLayoutState layoutState
    property string themeMode: "system"
    width: 360
    height: panel.implicitHeight
    color: Theme.dark ? "#2b2d31" : "#eef1f6"
    MenuBarView {
        id: panel
        objectName: "menuBarView"
        viewModel: host.viewModel
        layoutState: host.layoutState
        themeMode: host.themeMode
        reduceMotion: true
    }
}
)";

QString scenarioPath(const QString &argument)
{
    if (QFileInfo::exists(argument))
        return argument;
    return QStringLiteral(PURLEX_PREVIEW_SCENARIOS) + u'/' + argument + QStringLiteral(".json");
}

void settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("scenario"), QStringLiteral("JSON scenario file or bundled name"));
    parser.addOption({QStringLiteral("theme"), QStringLiteral("light, dark or system"), QStringLiteral("theme"), QStringLiteral("system")});
    parser.addOption({QStringLiteral("language"), QStringLiteral("en or zh-Hans"), QStringLiteral("language"), QStringLiteral("en")});
    parser.addOption({QStringLiteral("screenshot"), QStringLiteral("write a PNG and quit"), QStringLiteral("file")});
    parser.addOption({QStringLiteral("height-limit"), QStringLiteral("review list maximum height"), QStringLiteral("points")});
    parser.addOption({QStringLiteral("scroll-benchmark"), QStringLiteral("scroll the review list and print frame times")});
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    FakeCleanerViewModel viewModel;
    viewModel.setLocaleIdentifier(parser.value(QStringLiteral("language")));
    if (!viewModel.loadScenarioFile(scenarioPath(parser.positionalArguments().first()))) {
        std::fprintf(stderr, "cannot read the scenario %s\n", qPrintable(parser.positionalArguments().first()));
        return 2;
    }
    PanelLayoutState layoutState;
    if (parser.isSet(QStringLiteral("height-limit")))
        layoutState.setCandidateReviewMaximumHeight(parser.value(QStringLiteral("height-limit")).toDouble());

    QQmlEngine engine;
    ResourceOnlyNetworkAccessFactory::install(engine);
    QQmlComponent component(&engine);
    component.setData(hostQml, QUrl(QStringLiteral("qrc:/preview/Host.qml")));
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    QObject *object = component.createWithInitialProperties(
        {{QStringLiteral("viewModel"), QVariant::fromValue<QObject *>(&viewModel)},
         {QStringLiteral("layoutState"), QVariant::fromValue(&layoutState)},
         {QStringLiteral("themeMode"), parser.value(QStringLiteral("theme"))}});
    auto *root = qobject_cast<QQuickItem *>(object);
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    root->setParentItem(window.contentItem());
    window.setTitle(QStringLiteral("Purlex panel preview"));
    const auto fit = [&] { window.resize(int(root->width()), std::max(1, int(root->height()))); };
    QObject::connect(root, &QQuickItem::heightChanged, &window, fit);
    fit();
    window.show();
    settle(100);

    // Rows the scenario marks as expanded open their details, as a click on their title would.
    if (auto *section = root->findChild<QQuickItem *>(QStringLiteral("candidateReviewSection"))) {
        for (const QString &id : viewModel.expandedCandidateIds())
            QMetaObject::invokeMethod(section, "setExpanded", Q_ARG(QVariant, id), Q_ARG(QVariant, true));
    }
    settle(300);

    if (parser.isSet(QStringLiteral("scroll-benchmark"))) {
        auto *list = root->findChild<QQuickItem *>(QStringLiteral("reviewList"));
        if (!list) {
            std::fprintf(stderr, "the scenario shows no review list\n");
            return 1;
        }
        std::vector<double> frames;
        // Work per frame: the processor time the process spent from one frame to the next
        // (bindings, delegate reuse, polish, sync, render), without the wait for the next frame.
        std::vector<double> work;
        const auto cpuMs = [] {
            timespec t{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
            return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
        };
        double lastCpu = -1;
        QElapsedTimer clock;
        clock.start();
        qint64 last = -1;

        const double step = 37; // points per frame: a brisk wheel scroll
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
            const qint64 now = clock.nsecsElapsed();
            const double cpu = cpuMs();
            if (last >= 0) {
                frames.push_back(double(now - last) / 1e6);
                work.push_back(cpu - lastCpu);
            }
            last = now;
            lastCpu = cpu;
            // Rows of estimated height move the list's origin as it scrolls: the end is where
            // the list says it is.
            const double y = list->property("contentY").toDouble();
            const double end = list->property("originY").toDouble() + list->property("contentHeight").toDouble()
                - list->height();
            if (list->property("atYEnd").toBool() || y >= end || frames.size() > 100000) {
                QTimer::singleShot(0, &app, &QCoreApplication::quit);
                return;
            }
            list->setProperty("contentY", std::min(y + step, end));
            // A step the list refused would otherwise leave no frame to wait for.
            if (list->property("contentY").toDouble() <= y) {
                QTimer::singleShot(0, &app, &QCoreApplication::quit);
                return;
            }
            window.requestUpdate();
        });
        // The first step makes the first frame; each frame then takes the next step.
        list->setProperty("contentY", list->property("contentY").toDouble() + 1.0);
        window.requestUpdate();
        app.exec();
        const auto stats = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            const auto at = [&](double q) { return values.empty() ? 0.0 : values[std::size_t(q * double(values.size() - 1))]; };
            const double mean = values.empty() ? 0.0 : std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
            return QString::asprintf("{\"meanMs\":%.2f,\"medianMs\":%.2f,\"p95Ms\":%.2f,\"maxMs\":%.2f}", mean, at(0.5),
                                     at(0.95), values.empty() ? 0.0 : values.back());
        };
        int delegates = 0;
        if (auto *contentItem = list->property("contentItem").value<QQuickItem *>())
            delegates = int(contentItem->childItems().size());
        std::printf("{\"rows\":%d,\"frames\":%zu,\"frameInterval\":%s,\"workPerFrame\":%s,\"delegateItems\":%d}\n",
                    viewModel.reviewCandidateCount(), frames.size(), qPrintable(stats(frames)), qPrintable(stats(work)),
                    delegates);
        return 0;
    }

    if (parser.isSet(QStringLiteral("screenshot"))) {
        fit();
        settle(200);
        const QImage image = window.grabWindow();
        if (image.isNull() || !image.save(parser.value(QStringLiteral("screenshot")))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(parser.value(QStringLiteral("screenshot"))));
            return 1;
        }
        return 0;
    }
    return app.exec();
}
