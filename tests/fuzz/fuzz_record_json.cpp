// The JSON forms of the cleanup records. Every record that decodes encodes again to a form
// that decodes to the same record.
#include "FuzzSupport.h"

#include "Models/ApplicationResidueCandidateEvidence.h"
#include "Models/CacheActivityProtection.h"
#include "Models/CandidateResult.h"
#include "Models/CategorySummary.h"
#include "Models/CleanupCandidate.h"
#include "Models/CleanupHistoryEntry.h"
#include "Models/CleanupProviderStatus.h"
#include "Models/CleanupSummary.h"
#include "Models/CleanupTarget.h"
#include "Models/LocalizedMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

template<typename Record>
void roundTrip(const QJsonValue &value)
{
    const auto record = Record::fromJson(value);
    if (!record)
        return;
    const auto again = Record::fromJson(QJsonValue(record->toJson()));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QJsonDocument document = QJsonDocument::fromJson(FuzzSupport::bytes(data + 1, size - 1));
    const QJsonValue value = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    // The first byte picks the record type, so each seed reaches its own decoder first.
    switch (data[0] % 10) {
    case 0: roundTrip<CleanupCandidate>(value); break;
    case 1: roundTrip<CleanupTarget>(value); break;
    case 2: roundTrip<CleanupHistoryEntry>(value); break;
    case 3: roundTrip<CleanupSummary>(value); break;
    case 4: roundTrip<CandidateResult>(value); break;
    case 5: roundTrip<CategorySummary>(value); break;
    case 6: roundTrip<CleanupProviderStatus>(value); break;
    case 7: roundTrip<CacheActivityProtection>(value); break;
    case 8: roundTrip<ApplicationResidueCandidateEvidence>(value); break;
    default: roundTrip<LocalizedMessage>(value); break;
    }
    return 0;
}
