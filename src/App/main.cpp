#include "App/AppDelegate.h"
#include "App/SingleInstance.h"

#include <QApplication>
#include <QSettings>

int main(int argc, char **argv)
{
    // A program cannot place its own window under Wayland: the panel runs on X11 (XWayland there).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qgetenv("XDG_SESSION_TYPE") == "wayland")
        qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Purlex"));
    QApplication::setApplicationName(QStringLiteral("Purlex"));
    QApplication::setApplicationVersion(QStringLiteral(PURLEX_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(SingleInstance::defaultDirectory());
    if (instance.claim() == SingleInstance::Role::secondary)
        return 0;

    QSettings defaults;
    AppDelegate delegate(defaults, {});
    QObject::connect(&instance, &SingleInstance::activationRequested, &delegate, [&delegate] {
        delegate.showPanel();
    });
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
