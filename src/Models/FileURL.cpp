#include "Models/FileURL.h"

#include "Models/DisplayText.h"

#include <cstdlib>

namespace {

// "%" is not in the list, so a literal percent in a name goes out as "%25" and decodes back to
// itself. "?" and "#" are left out too, since they would end the path part of a URL.
bool isPathSafe(unsigned char c)
{
    // RFC 3986 unreserved plus the sub-delimiters, ":" "@" and "/" that a path may carry as is.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/':
        return true;
    default:
        return false;
    }
}

// Both cases are read, although percentEncode writes upper case only; -1 marks a character that is
// no hex digit.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

namespace Paths {

// Keeps the parts as a stack of views into `path`, so nothing is copied until the end:
// "/a/./b//../c/" pushes a and b, pops b, pushes c, and gives "/a/c". Empty input stays empty.
std::string standardize(std::string_view path)
{
    if (path.empty())
        return {};
    const bool absolute = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t pos = 0;
    // With `<=` the text after a trailing "/" is read as one last empty part and skipped; the step
    // past `next` then ends the loop.
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string_view::npos)
            next = path.size();
        std::string_view part = path.substr(pos, next - pos);
        if (part.empty() || part == ".") {
            // skip
        } else if (part == "..") {
            // A ".." that has no name before it is kept in a relative path: "a/../../b" becomes
            // "../b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
            // ".." above "/" stays at "/".
        } else {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string out;
    if (absolute)
        out.push_back('/');
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out.push_back('/');
        out.append(parts[i]);
    }
    // Only a relative path that folded to nothing, such as "a/..", gets here; "." keeps it apart
    // from an empty path.
    if (out.empty())
        out = ".";
    return out;
}

std::optional<std::string> realPath(const std::string &path)
{
    // Given a null buffer, realpath allocates the result, so it is copied and then freed here. It
    // fails when any part of the path does not exist.
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::string real(resolved);
    std::free(resolved);
    return real;
}

// In the fallback, links in the folders that do exist stay unresolved as well, and a relative path
// stays relative.
std::string resolvedOrStandardized(const std::string &path)
{
    const std::optional<std::string> real = realPath(path);
    return standardize(real ? std::string_view(*real) : std::string_view(path));
}

bool isEqualOrUnder(std::string_view path, std::string_view root)
{
    return path == root || isStrictlyUnder(path, root);
}

bool isStrictlyUnder(std::string_view path, std::string_view root)
{
    // An empty root holds nothing. The length test also guarantees that the byte after the root
    // exists when it is read below.
    if (root.empty() || path.size() <= root.size())
        return false;
    if (path.substr(0, root.size()) != root)
        return false;
    // This root already ends in the separator, so the byte after it belongs to a name.
    if (root == "/")
        return true;
    // "/ab" starts with "/a" but has "b" here, so it is not below it; "/a/b" is.
    return path[root.size()] == '/';
}

// Unlike standardize, this keeps "." and ".." as components. A leading "/" leaves no trace: "/a/b"
// and "a//b/" both give a and b.
std::vector<std::string> components(std::string_view path)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string_view::npos)
            next = path.size();
        if (next > pos)
            out.emplace_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    return out;
}

std::string join(std::string_view base, std::string_view component)
{
    // A component with leading slashes is still placed below the base: "/a" and "/b" give "/a/b".
    // An empty base gives "/b".
    while (!component.empty() && component.front() == '/')
        component.remove_prefix(1);
    // One allocation: the walks join a name for every entry they read.
    std::string out;
    out.reserve(base.size() + 1 + component.size());
    out.append(base);
    if (out.empty() || out.back() != '/')
        out.push_back('/');
    out.append(component);
    return out;
}

std::string percentEncode(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    // The bytes must be unsigned: a negative char shifted right would index before `digits`. Byte
    // 0xE9 becomes "%E9".
    for (unsigned char c : bytes) {
        if (isPathSafe(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two digits must follow the "%": "%4" is refused, while "%41" just fits.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own step passes the "%".
        i += 2;
    }
    return out;
}

} // namespace Paths

FileURL FileURL::fromPath(std::string path)
{
    return FileURL(std::move(path));
}

std::optional<FileURL> FileURL::fromAbsoluteString(std::string_view text)
{
    constexpr std::string_view scheme = "file://";
    if (text.substr(0, scheme.size()) != scheme)
        return std::nullopt;
    text.remove_prefix(scheme.size());
    if (text.substr(0, 9) == "localhost")
        text.remove_prefix(9);
    if (text.empty() || text.front() != '/')
        return std::nullopt;
    auto decoded = Paths::percentDecode(text);
    // "%00" would decode to a NUL, at which a system call taking a C string would cut the path
    // short.
    if (!decoded || decoded->find('\0') != std::string::npos)
        return std::nullopt;
    return FileURL(std::move(*decoded));
}

std::optional<FileURL> FileURL::fromAbsoluteString(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return fromAbsoluteString(std::string_view(utf8.constData(), size_t(utf8.size())));
}

std::string FileURL::absoluteString() const
{
    return "file://" + Paths::percentEncode(m_path);
}

QString FileURL::absoluteQString() const
{
    // Lossless, because percentEncode leaves only ASCII characters.
    return QString::fromLatin1(absoluteString());
}

QString FileURL::displayPath() const
{
    return DisplayText::fromBytes(m_path);
}

FileURL FileURL::standardized() const
{
    return FileURL(Paths::standardize(m_path));
}

FileURL FileURL::appending(std::string_view component) const
{
    return FileURL(Paths::join(m_path, component));
}

// Standardizes first, so "/a/b/" gives "/a". The root and an empty path stay as they are, and a
// lone relative name gives ".".
FileURL FileURL::deletingLastPathComponent() const
{
    std::string p = Paths::standardize(m_path);
    if (p == "/" || p.empty())
        return FileURL(p.empty() ? std::string() : p);
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return FileURL(std::string("."));
    if (slash == 0)
        return FileURL(std::string("/"));
    return FileURL(p.substr(0, slash));
}

// Works on the path as stored, so "/a/.." gives "..". Trailing slashes are ignored, down to a
// single "/" for the root.
std::string FileURL::lastPathComponent() const
{
    std::string_view p(m_path);
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    if (p == "/")
        return "/";
    const size_t slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string FileURL::pathExtension() const
{
    const std::string name = lastPathComponent();
    const size_t dot = name.rfind('.');
    // ".profile" and "name." have no extension; "a.tar.gz" has "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return name.substr(dot + 1);
}

FileURL FileURL::deletingPathExtension() const
{
    const std::string ext = pathExtension();
    if (ext.empty())
        return *this;
    std::string p = m_path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    // With trailing slashes gone, as in lastPathComponent, the extension stands at the very end,
    // and the extra 1 is its dot: "/a/b.txt" shrinks from 8 bytes to 4, "/a/b".
    p.resize(p.size() - ext.size() - 1);
    return FileURL(std::move(p));
}

std::vector<std::string> FileURL::pathComponents() const
{
    return Paths::components(m_path);
}
