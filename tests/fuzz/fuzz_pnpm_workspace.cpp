// "pnpm-workspace.yaml": its package globs, compiled and tried on a few folders.
#include "FuzzSupport.h"

#include "Services/Projects/ProjectWorkspaceResolver.h"

using namespace Qt::StringLiterals;

// Reads globs from the bytes and matches each against fixed folders, dropping the answers: no
// particular match is expected.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto globs = ProjectWorkspaceResolver::pnpmPackages(FuzzSupport::bytes(data, size));
    if (!globs)
        return 0;
    static const QStringList folders{u"packages/web"_s, u"apps/a/b"_s, u".hidden/x"_s, u"x"_s};
    for (const QString &glob : *globs) {
        // A glob that does not compile is skipped and does not count as a failure.
        if (const auto pattern = ProjectWorkspaceResolver::WorkspacePattern::make(glob)) {
            for (const QString &folder : folders)
                pattern->matches(folder);
        }
    }
    return 0;
}
