// Maven project files ("pom.xml").
#include "ManifestChecks.h"

#include "Services/Projects/ProjectBuildManifest.h"

// Parses the bytes as a project file and checks its modules, which a parsed manifest may lack.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (const auto manifest = ProjectBuildManifest::maven(FuzzSupport::bytes(data, size)); manifest && manifest->modules)
        checkMembers(*manifest->modules);
    return 0;
}
