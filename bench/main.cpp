#include "HarnessCommands.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const QString command = args.isEmpty() ? QString() : args.takeFirst();
    if (command == u"tree")
        return runTreeCommand(args);
    if (command == u"walk")
        return runWalkCommand(args);
    if (command == u"scan")
        return runScanCommand(args);
    if (command == u"clean")
        return runCleanCommand(args);
    QTextStream(stderr) << "usage: purlex-harness tree|walk|scan|clean [options]\n"
                           "  tree --out DIR [--seed N] [--entries N]\n"
                           "  walk DIR\n"
                           "  scan --home DIR\n"
                           "  clean --home DIR --candidates FILE\n";
    return 2;
}
