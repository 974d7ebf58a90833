#pragma once

#include <optional>
#include <string>

// Where the program keeps the files it writes for itself (the cleanup history, the identity
// history and its lock): the XDG state folder, the place Linux gives to such data.
namespace StateFolder {

// $XDG_STATE_HOME/Purlex, else <home>/.local/state/Purlex. An unset, empty or relative
// $XDG_STATE_HOME means the default. `xdgStateHome` counts only for the user's own home: a
// fixture home (tests, the harness) keeps its state inside itself.
std::string location(const std::string &homeDirectory, const std::optional<std::string> &xdgStateHome, bool isUsersOwnHome);

// The same with $XDG_STATE_HOME and $HOME of the running process.
std::string location(const std::string &homeDirectory);

// Makes the folder and any missing parent, each 0700; a folder already there keeps its mode.
// True when the path is a folder afterwards (a link to one counts).
bool create(const std::string &folder);

} // namespace StateFolder
