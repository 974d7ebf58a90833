// ".strings" tables (UTF-8, or UTF-16 with a byte-order mark).
#include "FuzzSupport.h"

#include "Models/StringsTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString error;
    const auto table = StringsTable::parse(FuzzSupport::bytes(data, size), &error);
    FUZZ_CHECK(table.has_value() || !error.isEmpty());
    return 0;
}
