// libFuzzer target for the readers that take outside bytes about applications: the Mach-O
// code-signature reader, the property-list reader behind bundle dictionaries, launch items and
// entitlements, the ".strings" tables of localised names, and the mount table.
//
// The first byte picks the reader; the rest is its input.

#include "Models/StringsTable.h"
#include "Platform/MachOSignatureReader.h"
#include "Platform/MountedVolumes.h"
#include "Platform/PropertyListReader.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0:
        (void)MachOSignatureReader::parseBytes(input);
        break;
    case 1:
        (void)PropertyListReader::parse(input);
        break;
    case 2:
        (void)StringsTable::parse(input);
        break;
    default:
        (void)MountedVolumes::parseMountInfo(input);
        break;
    }
    return 0;
}
