// Text templates of the string tables ("%@", "%lld", "%1$@"), filled with arguments of
// every shape: a table text never reaches a C formatter, whatever it holds.
#include "FuzzSupport.h"

#include "Models/TextFormat.h"

#include <QLocale>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the arguments: how many, and which are counts.
    const unsigned shape = data[0];
    const QString text = QString::fromUtf8(FuzzSupport::bytes(data + 1, size - 1));
    std::vector<FormatArgument> arguments;
    for (unsigned i = 0; i < (shape & 7); ++i) {
        if (shape & (8u << (i % 5)))
            arguments.emplace_back(qint64(i) * -1234567);
        else
            arguments.emplace_back(QStringLiteral("arg%1").arg(i));
    }
    QString error;
    const auto types = TextFormat::argumentTypes(text, &error);
    FUZZ_CHECK(types.has_value() || !error.isEmpty());
    if (types) {
        std::vector<FormatArgumentType> asked(types->begin(), types->end());
        FUZZ_CHECK(TextFormat::accepts(text, asked));
    }
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    static const QLocale chinese(QLocale::Chinese, QLocale::China);
    TextFormat::format(text, english, arguments);
    TextFormat::format(text, chinese, arguments);
    return 0;
}
