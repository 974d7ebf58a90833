#pragma once

#include "Models/CleanupEnums.h"
#include "Models/LocalizedMessage.h"

#include <QUuid>

// One problem (warning) or remark (information) met during a scan.
struct ScanDiagnostic
{
    QUuid id = QUuid::createUuid();
    CleanupCategory category = CleanupCategory::routine;
    LocalizedMessage message;
    bool isWarning = true;

    friend bool operator==(const ScanDiagnostic &, const ScanDiagnostic &) = default;
};
