#pragma once

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Shared by the fuzz targets: building them with libFuzzer or with the replay driver gives
// the same entry point, LLVMFuzzerTestOneInput.
namespace FuzzSupport {

// A broken promise of a decoder: stop at once, so that libFuzzer (or the replay run) reports
// the input that did it.
#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (false)

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// An input made of several fields: they are separated by this line, so that seeds stay
// readable and the fuzzer finds the separator in the seeds.
inline std::vector<QByteArray> fields(const QByteArray &input, size_t count)
{
    static const QByteArray separator("\n#%#\n");
    std::vector<QByteArray> out;
    qsizetype start = 0;
    while (out.size() + 1 < count) {
        const qsizetype at = input.indexOf(separator, start);
        if (at < 0)
            break;
        out.push_back(input.mid(start, at - start));
        start = at + separator.size();
    }
    out.push_back(input.mid(start));
    out.resize(count);
    return out;
}

// A folder of our own for targets that read files: under $PURLEX_FIXTURE_ROOT or
// ~/purlex-fixtures like every fixture, made once per process and removed at exit.
const std::string &scratchFolder();

// Writes `content` to `name` in the scratch folder, replacing it; returns the path.
std::string writeScratchFile(const std::string &name, const QByteArray &content);

} // namespace FuzzSupport
