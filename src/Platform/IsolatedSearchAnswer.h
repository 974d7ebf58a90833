#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The answer the helper program writes for a search of one scope, one line at a time:
//   "walked N"              how far the walk got (folders walked, entries examined), never
//                           less than before: written whenever it moves
//   "app <hex path>"        a bundle found: standardised, strictly below the scope
//   "end complete"          everything was read, or "end incomplete"
// It is outside input: any other line, or any line after the end, makes it malformed, and a
// malformed answer stays so.
class IsolatedSearchAnswer
{
public:
    explicit IsolatedSearchAnswer(std::string scope) : m_scope(std::move(scope)) {}

    void read(std::string_view line);

    uint64_t progress() const { return m_progress; }
    // The bundles found so far, in the order they came.
    const std::vector<std::string> &found() const { return m_found; }
    bool isMalformed() const { return m_malformed; }
    // Ended "complete", with nothing malformed on the way.
    bool isComplete() const { return m_ended && m_complete && !m_malformed; }

    // The helper's side.
    static std::string progressLine(uint64_t progress);
    static std::string appLine(std::string_view path);
    static std::string endLine(bool complete);

private:
    std::string m_scope;
    uint64_t m_progress = 0;
    std::vector<std::string> m_found;
    bool m_ended = false;
    bool m_complete = false;
    bool m_malformed = false;
};
