// XML property lists.
#include "FuzzSupport.h"

#include "Platform/PropertyListDecoders.h"
#include "Platform/PropertyListReader.h"

// Parses the bytes directly and through the general reader, and checks that both accept or reject
// them alike.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    const auto value = PropertyListDecoders::parseXml(input);
    // Input with the binary prefix is exempt from the comparison.
    if (!input.startsWith("bplist"))
        FUZZ_CHECK(PropertyListReader::parse(input).has_value() == value.has_value());
    if (value && value->typeId() == QMetaType::QVariantMap)
        FUZZ_CHECK(PropertyListReader::parseDictionary(input).has_value());
    return 0;
}
