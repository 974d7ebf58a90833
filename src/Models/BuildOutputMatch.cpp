#include "Models/BuildOutputMatch.h"

#include <string_view>

namespace {

bool hasDirectoryPrefix(std::string_view text, std::string_view prefix)
{
    // "/" already ends in the separator; appending another would match nothing.
    if (prefix == "/")
        return text.starts_with('/');
    return text.size() > prefix.size() && text.starts_with(prefix) && text[prefix.size()] == '/';
}

} // namespace

namespace BuildOutputMatch {

bool isUsing(const std::string &path, const std::set<std::string> &outputPaths)
{
    for (const std::string &output : outputPaths) {
        if (output == path)
            return true;
        // The output lies inside the path. No special case for the path "/" here: a path
        // of "/" is in use only by the output "/" itself.
        if (output.size() > path.size() && output.starts_with(path) && output[path.size()] == '/')
            return true;
        if (hasDirectoryPrefix(path, output))
            return true;
    }
    return false;
}

} // namespace BuildOutputMatch
