#pragma once

#include <set>
#include <string>

// Whether a path is in use by a running build: it is one of the outputs, contains one, or
// lies inside one. Purely textual: callers pass the path and the outputs in the same form.
namespace BuildOutputMatch {
bool isUsing(const std::string &path, const std::set<std::string> &outputPaths);
} // namespace BuildOutputMatch
