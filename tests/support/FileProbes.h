#pragma once

#include "Models/FileIdentity.h"

#include <cstddef>
#include <optional>
#include <string>

// Probes of what a clean left on disk; a path that cannot be read counts as absent.
bool exists(const std::string &path);
size_t entriesIn(const std::string &folder);
std::optional<FileIdentity> identityOf(const std::string &path);
