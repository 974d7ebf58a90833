// Go workspace files ("go.work").
#include "ManifestChecks.h"

#include "Services/Projects/ProjectBuildManifest.h"

// Parses the bytes as a workspace file and hands the members of any result to checkMembers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (const auto members = ProjectBuildManifest::goWorkspaceMembers(FuzzSupport::bytes(data, size)))
        checkMembers(*members);
    return 0;
}
