// The container manager's metadata file inside a sandbox container folder, read as the
// leftover scan reads it. The first byte picks the container folder's name: a UUID, or the
// identifier the seeds name.
#include "FuzzSupport.h"

#include "Models/ApplicationIdentity.h"
#include "Platform/FileManager.h"
#include "Services/Leftovers/ApplicationContainerMetadata.h"

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const std::string containers[] = {"Containers/0F6A3C52-8E1B-4C2D-9A7E-2B5D8C1F4E63", "Containers/com.example.app"};
    const std::string &container = containers[data[0] % 2];
    FuzzSupport::writeScratchFile(container + "/" + ApplicationContainerMetadata::kMetadataFileName, FuzzSupport::bytes(data + 1, size - 1));

    static const std::shared_ptr<FileManager> files = FileManager::defaultManager();
    const FileURL folder = FileURL::fromPath(FuzzSupport::scratchFolder() + "/" + container);
    const ApplicationContainerMetadata::Result result = ApplicationContainerMetadata::read(folder, *files);
    FUZZ_CHECK(result.identity.has_value() == (result.kind == ApplicationContainerMetadata::Result::Kind::identified));
    if (!result.identity)
        return 0;
    const ApplicationContainerMetadata::Identity &identity = *result.identity;
    FUZZ_CHECK(ApplicationIdentity::looksLikeBundleIdentifier(identity.identifier()));
    if (identity.membership)
        FUZZ_CHECK(identity.membership->team.size() == 10);

    // The group relation with a parent product of the same team, as the leftover scan builds it.
    std::map<QString, ApplicationContainerMetadata::Identity> known{{identity.identifier(), identity}};
    for (const auto &[product, group] : identity.componentProductGroups()) {
        ApplicationContainerMetadata::Identity parent{product, identity.membership};
        known.emplace(product, parent);
    }
    const auto parents = ApplicationContainerMetadata::componentParents(known, {});
    for (const auto &[child, parent] : parents)
        FUZZ_CHECK(known.count(child) && known.count(parent) && child != parent);
    return 0;
}
