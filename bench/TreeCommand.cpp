#include "HarnessCommands.h"

#include <QTextStream>

int runTreeCommand(const QStringList &)
{
    QTextStream(stderr) << "not built yet\n";
    return 1;
}
