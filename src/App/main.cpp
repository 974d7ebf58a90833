#include "App/AppDelegate.h"
#include "App/LagProbe.h"
#include "App/SingleInstance.h"
#include "Extensions/DrawingFonts.h"

#include <QApplication>
#include <QQuickWindow>
#include <QSettings>

#include <memory>

int main(int argc, char **argv)
{
    // A program cannot place its own window under Wayland: the panel runs on X11 (XWayland there).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qgetenv("XDG_SESSION_TYPE") == "wayland")
        qputenv("QT_QPA_PLATFORM", "xcb");

    // The panel is small and flat: Qt Quick's software renderer draws it without loading a GL
    // stack, which saves most of the start-up time and memory. QT_QUICK_BACKEND still chooses.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
            qputenv("QT_XCB_GL_INTEGRATION", "none");
    }

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Purlex"));
    QApplication::setApplicationName(QStringLiteral("Purlex"));
    QApplication::setApplicationVersion(QStringLiteral(PURLEX_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    DrawingFonts::install();

    SingleInstance instance(SingleInstance::defaultDirectory());
    if (instance.claim() == SingleInstance::Role::secondary)
        return 0;

    QSettings defaults;
    AppDelegate delegate(defaults, {});
    QObject::connect(&instance, &SingleInstance::activationRequested, &delegate, [&delegate] {
        delegate.showPanel();
    });
    // Ending may wait (a scan winding down); the next start must not wait for it.
    QObject::connect(&delegate, &AppDelegate::exiting, &instance, &SingleInstance::release);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &instance, &SingleInstance::release);
    delegate.applicationDidFinishLaunching();
    // A benchmark's run: one scan, measured, then the program ends.
    std::unique_ptr<LagProbe> probe;
    if (const QString report = qEnvironmentVariable("PURLEX_LAG_PROBE"); !report.isEmpty()) {
        probe = std::make_unique<LagProbe>(report, delegate.viewModel());
        probe->setRescanTrigger(qEnvironmentVariable("PURLEX_LAG_PROBE_RESCAN"));
        probe->start();
    }
    return app.exec();
}
