/*
 * Builds a throwaway home folder with a cleaning engine on top, so that a test can lay out files,
 * scan, change something and clean. Files are written through the directory fixture under "home/",
 * while the engine sees the same tree through its home path. Running applications and outputs in
 * use are plain members a test fills in. A scan returns candidates by value, which a test can hold
 * while it alters the disk and then hand to the cleaning step.
 */
#pragma once

#include "Models/CleanupEvent.h"
#include "Platform/ExtendedAttributes.h"
#include "Platform/TrashService.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Projects/ProjectBuildProcessService.h"
#include "support/EngineFixture.h"
#include "support/FixtureDir.h"
#include "support/UnlistableFileManager.h"

#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

// A home folder with its own Trash and an engine whose running builds, running applications,
// file layer and earlier providers a test controls.
struct SpaceAnalysisFixture
{
    // Member order matters: home is made from dir, and destruction runs backwards, so the engine
    // goes before the lists and the folder it works on.
    FixtureDir dir;
    std::string home = dir.makeDir("home");
    std::set<std::string> outputsInUse;
    std::vector<RunningApplicationLocation> running;
    std::shared_ptr<UnlistableFileManager> files = std::make_shared<UnlistableFileManager>();
    std::unique_ptr<CleanerService> engine;

    explicit SpaceAnalysisFixture(const std::function<void(CleanerService::Options &)> &adjust = {})
    {
        CleanerService::Options options = fixtureEngineOptions(home, files, outputsInUse);
        options.startupVolumeURL = FileURL::fromPath(home);
        // The list is read at each call, so an entry pushed after construction counts. The lambda
        // holds this, so the fixture must stay at its address.
        options.runningApplicationsProvider = [this] { return running; };
        // Runs after the defaults, so a test can override them, and before the engine takes the
        // options over.
        if (adjust)
            adjust(options);
        engine = std::make_unique<CleanerService>(std::move(options));
    }

    std::string path(const std::string &relative) const { return home + "/" + relative; }
    std::string trashFiles() const { return home + "/.local/share/Trash/files"; }
    void use(const std::string &relative)
    {
        outputsInUse.insert(ProjectBuildProcessService::canonical(FileURL::fromPath(path(relative))));
    }

    // A file of `size` logical bytes of which only the first block is written: large files
    // cost no disk, and their allocation stays above zero.
    std::string large(const std::string &relative, long long size = 12'000'000) const
    {
        const std::string p = dir.writeFile("home/" + relative, "x");
        if (::truncate(p.c_str(), size) != 0)
            qFatal("truncate %s: %s", p.c_str(), std::strerror(errno));
        return p;
    }

    void quarantine(const std::string &relative) const
    {
        const std::string p = path(relative);
        const char origin[] = "https://example.org/download";
        // One less than the array's size, so the terminating zero is not part of the attribute's
        // value.
        if (::setxattr(p.c_str(), ExtendedAttributes::kQuarantineAttributeName, origin, sizeof origin - 1, 0) != 0)
            qFatal("setxattr %s: %s", p.c_str(), std::strerror(errno));
    }

    void unquarantine(const std::string &relative) const
    {
        ::removexattr(path(relative).c_str(), ExtendedAttributes::kQuarantineAttributeName);
    }

    // An application bundle as a browser leaves it in Downloads: marked, with its property list.
    void installerApplication(const std::string &relative, long long payload, bool marked = true) const
    {
        dir.writeFile("home/" + relative + "/Contents/Info.plist",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<plist version=\"1.0\"><dict>"
                      "<key>CFBundlePackageType</key><string>APPL</string>"
                      "<key>CFBundleIdentifier</key><string>org.example.tool</string>"
                      "</dict></plist>\n");
        dir.writeSizedFile("home/" + relative + "/Contents/MacOS/tool", payload);
        // Comes last because the attribute is set on the bundle folder, which the writes above
        // create.
        if (marked)
            quarantine(relative);
    }

    UnifiedScanResult scanUnified()
    {
        CancellationToken token;
        return engine->scanUnified(token, {});
    }

    std::vector<CleanupCandidate> scan()
    {
        std::vector<CleanupCandidate> found;
        // The unified scan also returns other providers' candidates, which are dropped here.
        for (const CleanupCandidate &candidate : scanUnified().candidates) {
            if (candidate.provider == CleanupProvider::spaceAnalysis)
                found.push_back(candidate);
        }
        return found;
    }

    // Home-relative paths of the proposals, in their order.
    std::vector<std::string> relativePaths(const std::vector<CleanupCandidate> &candidates) const
    {
        std::vector<std::string> paths;
        // Cuts the home path and its slash: with home "/t/home", "/t/home/Movies/a.mov" becomes
        // "Movies/a.mov". The candidate must have a URL below home.
        for (const CleanupCandidate &candidate : candidates)
            paths.push_back(candidate.url->path().substr(home.size() + 1));
        return paths;
    }

    CandidateResult clean(CleanupCandidate candidate)
    {
        // Proposals arrive unselected. The parameter is a copy, so the caller's candidate stays as
        // scanned, and the plan holds it alone, so the first result is its own.
        candidate.isSelected = true;
        CleanupPlan plan{{candidate}, {candidate}, 0};
        CancellationToken token;
        return engine->execute(plan, token, {}).results.front();
    }
};
