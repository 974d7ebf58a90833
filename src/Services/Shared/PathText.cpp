/*
 * Folds and inspects raw path bytes that need not be valid UTF-8. Lower-casing runs through
 * appendLowercased, which folds ASCII bytes directly and passes other sequences through decoding,
 * QChar::toLower and appendUtf8. Folded bypasses that for short ASCII names.
 */
#include "Services/Shared/PathText.h"

#include "Models/Utf8.h"

#include <QChar>

namespace {

void appendUtf8(std::string &out, char32_t c)
{
    // The lead byte takes the top bits and each further byte six more: U+00E9 becomes C3 A9.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

namespace PathText {

bool isAscii(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

void appendLowercased(std::string &out, std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(asciiLower(static_cast<char>(c)));
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const std::size_t length = Utf8::decode(text, i, codePoint);
        // Zero length means no code point starts here: one byte is copied and skipped, so the loop
        // still advances.
        if (length == 0) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        appendUtf8(out, QChar::toLower(codePoint));
        i += length;
    }
}

std::string lowercased(std::string_view text)
{
    std::string out;
    // Only a first guess: a lower-case form can need more bytes than its capital, as U+023A does.
    out.reserve(text.size());
    appendLowercased(out, text);
    return out;
}

Folded::Folded(std::string_view text)
{
    // ASCII folding keeps the length, so 256 bytes just fit. Empty text also ends here, with
    // m_size 0.
    if (text.size() <= kSmall && isAscii(text)) {
        for (const char c : text)
            m_small[m_size++] = asciiLower(c);
        return;
    }
    m_large = lowercased(text);
}

std::string_view extensionOf(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    // ".profile" and "name." give nothing, "a.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    // The view points into the caller's text, which must outlive it.
    return name.substr(dot + 1);
}

bool isStandardizedAbsolute(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return false;
    if (path.size() == 1)
        return true;
    if (path.back() == '/')
        return false;
    std::size_t pos = 1;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string_view::npos)
            next = path.size();
        const std::string_view part = path.substr(pos, next - pos);
        // In "/a//b" the second part is empty, so the path is refused.
        if (part.empty() || part == "." || part == "..")
            return false;
        pos = next + 1;
    }
    return true;
}

} // namespace PathText
