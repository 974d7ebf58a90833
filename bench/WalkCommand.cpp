#include "HarnessCommands.h"

#include <QTextStream>

int runWalkCommand(const QStringList &)
{
    QTextStream(stderr) << "not built yet\n";
    return 1;
}
