// The bounded file reader: the first two bytes give the limit, the rest is the file.
#include "FuzzSupport.h"

#include "Platform/BoundedFileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype limit = qsizetype(data[0] | data[1] << 8);
    const QByteArray content = FuzzSupport::bytes(data + 2, size - 2);
    static const std::string path = FuzzSupport::writeScratchFile("bounded", {});
    FuzzSupport::writeScratchFile("bounded", content);
    const auto read = BoundedFileReader::readRegularFile(path, limit);
    if (read)
        FUZZ_CHECK(*read == content && read->size() <= limit);
    else
        FUZZ_CHECK(content.isEmpty() || content.size() > limit);
    return 0;
}
