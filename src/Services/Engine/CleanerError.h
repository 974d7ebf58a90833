#pragma once

#include <exception>
#include <string>
#include <utility>

// Why a target must stay where it is. Thrown by the clean-time checks and caught inside the
// execution: it never leaves the engine's public calls.
class CleanerError : public std::exception
{
public:
    enum class Kind {
        invalidPath,          // outside the provider's roots, protected, a link, or reached another way
        missingPath,          // gone since the scan
        unreadableDirectory,  // could not be measured completely
        candidateChanged,     // identity, size, kind or payload changed since the scan
        taskFailed,
        unavailable,
        projectArtifactInUse, // a running build uses it
        unknown,
    };

    static CleanerError invalidPath(std::string path) { return {Kind::invalidPath, std::move(path)}; }
    static CleanerError missingPath(std::string path) { return {Kind::missingPath, std::move(path)}; }
    static CleanerError unreadableDirectory(std::string path) { return {Kind::unreadableDirectory, std::move(path)}; }
    static CleanerError candidateChanged(std::string path) { return {Kind::candidateChanged, std::move(path)}; }
    static CleanerError taskFailed(std::string text) { return {Kind::taskFailed, std::move(text)}; }
    static CleanerError unavailable(std::string text) { return {Kind::unavailable, std::move(text)}; }
    static CleanerError projectArtifactInUse() { return {Kind::projectArtifactInUse, {}}; }
    static CleanerError unknown() { return {Kind::unknown, {}}; }

    Kind kind() const { return m_kind; }
    // The path (bytes) of the path cases, the detail text of taskFailed/unavailable, else empty.
    const std::string &payload() const { return m_payload; }
    const char *what() const noexcept override { return "CleanerError"; }

    friend bool operator==(const CleanerError &a, const CleanerError &b)
    {
        return a.m_kind == b.m_kind && a.m_payload == b.m_payload;
    }

private:
    CleanerError(Kind kind, std::string payload) : m_kind(kind), m_payload(std::move(payload)) {}
    Kind m_kind;
    std::string m_payload;
};
