#pragma once

#include <QStringList>

// Each command takes the arguments after its name and returns the process exit code.
int runTreeCommand(const QStringList &args);
int runWalkCommand(const QStringList &args);
int runScanCommand(const QStringList &args);
int runCleanCommand(const QStringList &args);
