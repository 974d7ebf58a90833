#pragma once

#include <string>

// Helpers of the walker tests: a hard link made or the test stopped, and the process's open
// descriptors counted (a walk must leave none behind).
void hardLink(const std::string &existing, const std::string &path);
int openDescriptorCount();
// The path of `name` inside the folder open as `dirFd` (the folder itself for ""), read back
// from /proc, so a fault-injecting file layer can match what it is asked by path.
std::string descriptorPath(int dirFd, const char *name);
