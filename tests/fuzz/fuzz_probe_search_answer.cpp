// The helper's answer to a search of one scope, and the hexadecimal form paths travel in.
// The first field is the scope, the second the answer's lines.
#include "FuzzSupport.h"

#include <QList>

#include "Models/FileURL.h"
#include "Platform/IsolatedProbe.h"
#include "Platform/IsolatedSearchAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<QByteArray> parts = FuzzSupport::fields(FuzzSupport::bytes(data, size), 2);
    const std::string scope = parts[0].toStdString();
    IsolatedSearchAnswer answer(scope);
    uint64_t progress = 0;
    bool malformed = false;
    for (const QByteArray &line : parts[1].split('\n')) {
        const std::string_view text(line.constData(), size_t(line.size()));
        answer.read(text);
        // A malformed answer stays so, and nothing it says afterwards counts.
        FUZZ_CHECK(!malformed || answer.isMalformed());
        FUZZ_CHECK(answer.progress() >= progress);
        malformed = answer.isMalformed();
        progress = answer.progress();

        // Hexadecimal: strict lowercase pairs, and back to the same text.
        std::string bytes;
        if (IsolatedProbe::fromHex(text, bytes))
            FUZZ_CHECK(IsolatedProbe::toHex(bytes) == text);
        else
            FUZZ_CHECK(bytes.empty());
        FUZZ_CHECK(IsolatedProbe::fromHex(IsolatedProbe::toHex(text), bytes) && bytes == text);
    }
    FUZZ_CHECK(!answer.isComplete() || !answer.isMalformed());
    // Every bundle taken lies strictly below the scope, written as one plain path.
    for (const std::string &path : answer.found()) {
        FUZZ_CHECK(path.find('\0') == std::string::npos);
        FUZZ_CHECK(Paths::standardize(path) == path);
        FUZZ_CHECK(Paths::isStrictlyUnder(path, scope));
    }
    // What the helper writes for a path below the scope is taken back as it was.
    if (!scope.empty() && scope.front() == '/' && Paths::standardize(scope) == scope && scope.find('\0') == std::string::npos) {
        const std::string path = Paths::standardize(scope + "/" + parts[1].left(300).replace('\0', '_').toStdString());
        if (Paths::isStrictlyUnder(path, scope)) {
            IsolatedSearchAnswer written(scope);
            for (const std::string &line : {IsolatedSearchAnswer::progressLine(7), IsolatedSearchAnswer::appLine(path),
                                            IsolatedSearchAnswer::endLine(true)})
                written.read(line);
            FUZZ_CHECK(written.isComplete() && written.found() == std::vector<std::string>{path});
        }
    }
    return 0;
}
