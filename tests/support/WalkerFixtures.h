#pragma once

#include <string>

// Helpers of the walker tests: a hard link made or the test stopped, and the process's open
// descriptors counted (a walk must leave none behind).
void hardLink(const std::string &existing, const std::string &path);
int openDescriptorCount();
