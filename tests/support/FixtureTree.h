#pragma once

#include <QMetaType>

#include <string>
#include <utility>
#include <vector>

class FixtureDir;

// Relative path to content. A path ending in "/" is a folder; content "->target" a
// symbolic link.
using FixtureTree = std::vector<std::pair<std::string, std::string>>;

Q_DECLARE_METATYPE(FixtureTree)

void buildTree(const FixtureDir &dir, const FixtureTree &tree);
