/*
 * Reads the helper's answer line by line into state, and writes the same lines for the helper's
 * side, so both ends of the pipe share one format. Once a line makes the answer malformed, read()
 * ignores what follows, while bundles already stored stay in the list.
 */
#include "Platform/IsolatedSearchAnswer.h"

#include "Models/FileURL.h"
#include "Platform/IsolatedProbe.h"

void IsolatedSearchAnswer::read(std::string_view line)
{
    if (m_malformed)
        return;
    if (m_ended) {
        m_malformed = true;
    } else if (line.starts_with("walked ")) {
        const std::string_view number = line.substr(7);
        uint64_t value = 0;
        // Nineteen digits at most keep the value below 10^19, which 64 bits hold, so an accepted
        // number cannot have wrapped. A longer one may wrap in the loop but is already refused.
        bool digits = !number.empty() && number.size() <= 19;
        for (const char c : number) {
            digits = digits && c >= '0' && c <= '9';
            value = value * 10 + uint64_t(c - '0');
        }
        if (!digits || value < m_progress)
            m_malformed = true;
        else
            m_progress = value;
    } else if (line.starts_with("app ")) {
        std::string path;
        if (!IsolatedProbe::fromHex(line.substr(4), path) || path.find('\0') != std::string::npos || Paths::standardize(path) != path
            || !Paths::isStrictlyUnder(path, m_scope))
            m_malformed = true;
        else
            m_found.push_back(std::move(path));
    } else if (line == "end complete" || line == "end incomplete") {
        m_ended = true;
        m_complete = line == "end complete";
    } else {
        m_malformed = true;
    }
}

std::string IsolatedSearchAnswer::progressLine(uint64_t progress)
{
    return "walked " + std::to_string(progress);
}

std::string IsolatedSearchAnswer::appLine(std::string_view path)
{
    return "app " + IsolatedProbe::toHex(path);
}

std::string IsolatedSearchAnswer::endLine(bool complete)
{
    return complete ? "end complete" : "end incomplete";
}
