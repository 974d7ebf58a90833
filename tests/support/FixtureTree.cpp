/*
 * Creates the listed items through FixtureDir in list order, so a link may come before its target.
 */
#include "support/FixtureTree.h"

#include "support/FixtureDir.h"

void buildTree(const FixtureDir &dir, const FixtureTree &tree)
{
    for (const auto &[path, content] : tree) {
        // Tested first, so a folder's content string is ignored.
        if (path.ends_with('/'))
            dir.makeDir(path);
        else if (content.starts_with("->"))
            dir.makeSymlink(path, content.substr(2));
        else
            dir.writeFile(path, content);
    }
}
