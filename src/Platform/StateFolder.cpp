/*
 * Chooses the folder for the program's own state and creates it on request. The choice compares
 * the given home with the user's real one, since only then may $XDG_STATE_HOME redirect it.
 * Choosing a location creates nothing; that is left to a separate call.
 */
#include "Platform/StateFolder.h"

#include "Models/FileURL.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StateFolder {

namespace {

std::optional<std::string> absoluteValue(const char *value)
{
    if (!value || value[0] != '/')
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> usersHome()
{
    // A missing or relative $HOME falls through to the user database.
    if (auto home = absoluteValue(std::getenv("HOME")))
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no limit to suggest, hence the fallback size.
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry {};
    passwd *result = nullptr;
    // A user without an entry gives 0 with a null result, so both are tested. The directory text
    // lies in `buffer` and is copied before that goes away.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result)
        return absoluteValue(result->pw_dir);
    return std::nullopt;
}

bool isDirectory(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string location(const std::string &homeDirectory, const std::optional<std::string> &xdgStateHome, bool isUsersOwnHome)
{
    // The base-directory rules ignore a relative value: it would name a different folder
    // for every working folder the program is started from.
    if (isUsersOwnHome && xdgStateHome && !xdgStateHome->empty() && xdgStateHome->front() == '/')
        return Paths::join(Paths::standardize(*xdgStateHome), "Purlex");
    return Paths::join(Paths::standardize(homeDirectory), ".local/state/Purlex");
}

std::string location(const std::string &homeDirectory)
{
    const std::optional<std::string> home = usersHome();
    // The resolved forms are compared too, so a home reached through a link still counts as the
    // user's own.
    const bool own = home
        && (Paths::standardize(*home) == Paths::standardize(homeDirectory) || Paths::resolvedOrStandardized(*home) == Paths::resolvedOrStandardized(homeDirectory));
    const char *stateHome = std::getenv("XDG_STATE_HOME");
    return location(homeDirectory, stateHome ? std::optional<std::string>(stateHome) : std::nullopt, own);
}

bool create(const std::string &folder)
{
    const std::string path = Paths::standardize(folder);
    if (path.empty() || path.front() != '/')
        return false;
    if (isDirectory(path))
        return true;
    std::string prefix;
    for (const std::string &component : Paths::components(path)) {
        prefix += '/';
        prefix += component;
        // EEXIST is accepted because another process may make the folder between the two calls. A
        // file in the way also gives EEXIST; the next mkdir or the final check then fails.
        if (!isDirectory(prefix) && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return isDirectory(path);
}

} // namespace StateFolder
