#pragma once

#include <QString>

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A file URL whose path is kept as raw bytes. Linux file names need not be UTF-8, and a
// QString round trip would make the engine stat or move a different item.
class FileURL
{
public:
    FileURL() = default;
    // The path exactly as given (bytes). Use standardized() for the lexical normal form.
    static FileURL fromPath(std::string path);
    // Parses "file://" + percent-encoded path (host empty or "localhost"). Absent for any
    // other scheme, a relative path, or a malformed escape.
    static std::optional<FileURL> fromAbsoluteString(std::string_view text);
    static std::optional<FileURL> fromAbsoluteString(const QString &text);

    const std::string &path() const { return m_path; }
    bool isEmpty() const { return m_path.empty(); }
    bool isAbsolute() const { return !m_path.empty() && m_path.front() == '/'; }

    // "file://" followed by the percent-encoded path bytes.
    std::string absoluteString() const;
    QString absoluteQString() const;
    // For display only: DisplayText::fromBytes, bytes that are not UTF-8 spelled out.
    QString displayPath() const;

    // "." and ".." folded, repeated "/" collapsed, no trailing "/"; links are not resolved.
    FileURL standardized() const;

    FileURL appending(std::string_view component) const;
    FileURL deletingLastPathComponent() const;
    std::string lastPathComponent() const;
    // Text after the last "." of the last component; empty when none or a leading dot only.
    std::string pathExtension() const;
    FileURL deletingPathExtension() const;
    std::vector<std::string> pathComponents() const;

    friend bool operator==(const FileURL &, const FileURL &) = default;
    friend auto operator<=>(const FileURL &a, const FileURL &b) { return a.m_path <=> b.m_path; }

private:
    explicit FileURL(std::string path) : m_path(std::move(path)) {}
    std::string m_path;
};

namespace Paths {
// Lexical standardiser shared by every path comparison in the engine.
std::string standardize(std::string_view path);
// True when path equals root or lies below it at a "/" boundary. Both must be standardized.
bool isEqualOrUnder(std::string_view path, std::string_view root);
// True when path lies strictly below root at a "/" boundary.
bool isStrictlyUnder(std::string_view path, std::string_view root);
std::vector<std::string> components(std::string_view path);
std::string join(std::string_view base, std::string_view component);
std::string percentEncode(std::string_view bytes);
std::optional<std::string> percentDecode(std::string_view text);
// The path with every link resolved, as the file system has it now; absent where it cannot be.
std::optional<std::string> realPath(const std::string &path);
// realPath, else the lexical standard form.
std::string resolvedOrStandardized(const std::string &path);
} // namespace Paths

template<>
struct std::hash<FileURL>
{
    std::size_t operator()(const FileURL &url) const noexcept { return std::hash<std::string>{}(url.path()); }
};
