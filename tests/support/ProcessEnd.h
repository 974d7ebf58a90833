#pragma once

#include <QProcess>

// QProcess::waitForFinished answers false for a process that has already ended, and a wait for
// its output may have noticed that end: ask whether it has ended by then.
inline bool endsWithin(QProcess &process, int milliseconds)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(milliseconds);
}
