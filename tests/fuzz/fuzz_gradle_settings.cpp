// Gradle settings scripts ("settings.gradle", "settings.gradle.kts").
#include "ManifestChecks.h"

#include "Services/Projects/ProjectBuildManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the dialect: Groovy admits the bare include.
    const bool groovy = data[0] & 1;
    const QByteArray script = FuzzSupport::bytes(data + 1, size - 1);
    if (const auto manifest = ProjectBuildManifest::gradle(script, groovy); manifest && manifest->modules)
        checkMembers(*manifest->modules);
    return 0;
}
