// Claims the single-instance lock in the folder given, prints its role, and as the primary
// prints "activated" for every request until it is killed or has seen `--quit-after` requests.
// With `--release-and-stay`, the first request makes it let go ("released") and then stay on,
// as a copy would whose ending is held up.
#include "App/SingleInstance.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    const int quitAfter = args.size() >= 4 && args[2] == u"--quit-after" ? args[3].toInt() : 0;
    const bool releaseAndStay = args.size() >= 3 && args[2] == u"--release-and-stay";
    SingleInstance instance(args[1]);
    const auto role = instance.claim();
    const char *name = role == SingleInstance::Role::primary     ? "primary"
                       : role == SingleInstance::Role::secondary ? "secondary"
                                                                 : "unguarded";
    std::printf("%s\n", name);
    std::fflush(stdout);
    if (role != SingleInstance::Role::primary)
        return 0;
    int seen = 0;
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, [&] {
        std::printf("activated\n");
        std::fflush(stdout);
        if (releaseAndStay) {
            instance.release();
            std::printf("released\n");
            std::fflush(stdout);
            for (;;)
                ::pause();
        }
        if (quitAfter && ++seen >= quitAfter)
            app.quit();
    });
    return app.exec();
}
