#include "HarnessCommands.h"

#include <QTextStream>

int runScanCommand(const QStringList &)
{
    QTextStream(stderr) << "not built yet\n";
    return 1;
}
