#pragma once

#include <cstddef>
#include <string_view>

namespace Utf8 {

// Decodes the UTF-8 sequence at text[i]; returns its length, or 0 when the bytes there are
// not a valid, shortest-form sequence of a scalar value (no surrogates, nothing past U+10FFFF).
std::size_t decode(std::string_view text, std::size_t i, char32_t &codePoint);

} // namespace Utf8
