/*
 * Picks a subcommand by the first argument, hands it the remaining arguments and returns its
 * result as the exit code; a missing or unknown name prints the usage text and ends with 2.
 */
#include "HarnessCommands.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    // Must exist before arguments() is called, which reads the list the application object was
    // built with.
    QCoreApplication app(argc, argv);
    // Drops the program name. For walk DIR the list is then walk and DIR, and takeFirst leaves
    // only DIR for runWalkCommand.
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
    // Usage goes to stderr, which keeps stdout for results such as the JSON line of walk.
    QTextStream(stderr) << "usage: purlex-harness tree|walk|scan|clean [options]\n"
                           "  tree [--out DIR] [--seed N] [--entries N] [--shape home|deep] [deep-shape options]\n"
                           "       (purlex-harness tree --help lists the deep shape's options)\n"
                           "  walk DIR\n"
                           "  scan --home DIR [inventory options]\n"
                           "  clean --home DIR --candidates FILE [inventory options]\n"
                           "inventory options:\n"
                           "  --applications-root DIR   (repeatable) replaces the installed-application folders\n"
                           "  --volume DIR              (repeatable) a mounted volume root\n"
                           "  --running-app PATH        (repeatable) an application bundle treated as running\n"
                           "  --temporary-root DIR      (repeatable) replaces /tmp and /var/tmp\n"
                           "  --boot-time UNIX_SECONDS  the time of the last boot\n"
                           "  --npx-running yes|no      whether a package runner counts as running\n";
    return 2;
}
