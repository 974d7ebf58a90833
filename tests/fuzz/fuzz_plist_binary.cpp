// Binary property lists, as found in any application bundle a user unpacks.
#include "FuzzSupport.h"

#include "Platform/PropertyListDecoders.h"
#include "Platform/PropertyListReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Most inputs should reach the objects: give every one the header.
    QByteArray input = FuzzSupport::bytes(data, size);
    if (!input.startsWith("bplist00"))
        input.prepend("bplist00");
    const auto value = PropertyListDecoders::parseBinary(input);
    const auto viaReader = PropertyListReader::parse(input);
    FUZZ_CHECK(value.has_value() == viaReader.has_value());
    return 0;
}
