#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text helpers over raw path bytes for the rule tests: case folding that keeps bytes which
// are not UTF-8 as they are, and splitting without building strings.
namespace PathText {

bool isAscii(std::string_view text);

// Unicode lower case of every UTF-8 code point (simple one-to-one mapping); ASCII fast path;
// bytes that are not valid UTF-8 are copied unchanged.
std::string lowercased(std::string_view text);
void appendLowercased(std::string &out, std::string_view text);

// The lower-cased form of one name, kept on the stack for ASCII names (the usual case),
// so the per-entry rule tests allocate nothing.
class Folded
{
public:
    explicit Folded(std::string_view text);
    Folded(const Folded &) = delete;
    Folded &operator=(const Folded &) = delete;

    std::string_view view() const { return m_large.empty() ? std::string_view(m_small, m_size) : std::string_view(m_large); }

private:
    static constexpr std::size_t kSmall = 256;
    char m_small[kSmall];
    std::size_t m_size = 0;
    std::string m_large;
};

// Text after the last "." of a name; empty when there is none, the name starts with its
// only dot, or the dot is last (the FileURL rule).
std::string_view extensionOf(std::string_view name);

// Calls `visit(component)` for each non-empty "/"-separated part, in order, until it
// returns true; returns whether one did.
template<typename Visit>
bool anyComponent(std::string_view path, Visit &&visit)
{
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string_view::npos)
            next = path.size();
        if (next > pos && visit(path.substr(pos, next - pos)))
            return true;
        pos = next + 1;
    }
    return false;
}

// Whether the Paths::standardize form of `path` is `path` itself (absolute paths only).
bool isStandardizedAbsolute(std::string_view path);

} // namespace PathText
