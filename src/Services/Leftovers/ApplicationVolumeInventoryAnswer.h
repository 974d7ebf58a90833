#pragma once

#include "Services/Leftovers/ApplicationVolumeInventory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What passes between the program and the helper for a volume's inventory. The request goes
// to the helper's standard input, so that any number of bundles fits ("home", "applications",
// "trash" or "bundle", a space and the path in hexadecimal, a line each; then "end"). The answer
// comes back a line at a time:
//   "walking <N>"              still getting on, N entries looked at so far (decimal, never less
//                              than before)
//   "item <JSON>"              one bundle: source, hexadecimal path, state, identity, issues
//   "issue <JSON>"             what a walk could not read
//   "end"
// The answer is outside input, read with no limit of its own on texts or their number: it
// carries what reading the same bundle here would give (the helper's output as a whole is
// bounded by IsolatedProbe's limits).
namespace ApplicationVolumeInventory {

std::string requestText(const Request &request);
// Absent when the text is not exactly what requestText() writes.
std::optional<Request> parseRequest(std::string_view text);

std::string itemLine(const Item &item);
std::string issueLine(const ApplicationPresenceCoverageIssue &issue);

// Reads an answer line by line. Anything but the forms above, a line after "end", or an item
// outside the request's places makes it malformed, and a malformed answer stays so.
class AnswerReader
{
public:
    // `places`: the request's folders and bundles; every item must lie at or under one.
    explicit AnswerReader(const Request &request);

    void read(std::string_view line);
    bool isMalformed() const { return m_malformed; }
    bool hasEnded() const { return m_ended; }
    // The entries the helper looked at, as its last "walking" line said.
    uint64_t progress() const { return m_progress; }
    // What was read so far; `finished` is left to the caller.
    Result &result() { return m_result; }

private:
    std::vector<std::string> m_places;
    Result m_result;
    bool m_ended = false;
    bool m_malformed = false;
    uint64_t m_progress = 0;
};

} // namespace ApplicationVolumeInventory
