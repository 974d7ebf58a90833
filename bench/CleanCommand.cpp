#include "HarnessCommands.h"

#include <QTextStream>

int runCleanCommand(const QStringList &)
{
    QTextStream(stderr) << "not built yet\n";
    return 1;
}
