/*
 * Replaces the engine's questions to the machine with constants or test data, so that a run over a
 * fixture home does not depend on what the host is doing.
 */
#include "support/EngineFixture.h"

#include "Platform/TrashService.h"

#include <unistd.h>

CleanerService::Options fixtureEngineOptions(const std::string &home, std::shared_ptr<FileManager> files,
                                             const std::set<std::string> &outputsInUse,
                                             const std::set<std::string> *heldPaths)
{
    CleanerService::Options options;
    options.homeDirectory = FileURL::fromPath(home);
    options.temporaryDirectoryURLs = std::vector<FileURL>{};
    options.fileManager = std::move(files);
    options.runningBundleIdentifiersProvider = [] { return std::set<QString>(); };
    options.runningApplicationsProvider = [] { return std::vector<RunningApplicationLocation>(); };
    options.npxRunningProvider = [] { return false; };
    // The set is captured by reference and heldPaths as a raw pointer, so both must outlive the
    // options and any copy of this callback.
    options.activeProjectBuildActivity = [&outputsInUse, heldPaths] {
        ProjectBuildActivity activity{outputsInUse, {}};
        // Each call copies the held paths, so an activity already handed out keeps its contents
        // when the test edits its set.
        if (heldPaths)
            activity.heldPaths = std::make_shared<std::set<std::string>>(*heldPaths);
        return activity;
    };
    options.bootDateProvider = [] { return 0.0; };
    options.availableBytesSource = [] { return std::optional<int64_t>(0); };
    TrashEnvironment trash;
    trash.homeDirectory = home;
    trash.uid = ::getuid();
    options.trashService = std::make_shared<FreedesktopTrashService>(trash);
    return options;
}
