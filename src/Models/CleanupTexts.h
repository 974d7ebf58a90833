#pragma once

#include "Models/AppLocale.h"
#include "Models/CleanupEnums.h"
#include "Models/LocalizedMessage.h"

#include <QString>

// The names shown for providers and for the outcome of a cleaned row.
LocalizedMessage titleMessage(CleanupProvider provider);
LocalizedMessage detailMessage(CleanupProvider provider);
QString title(CleanupProvider provider, const AppLocale &locale);
QString detail(CleanupProvider provider, const AppLocale &locale);
QString title(CandidateOutcome outcome, const AppLocale &locale);
