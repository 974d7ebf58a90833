/*
 * Finds application bundles in use by looking at the current user's processes. For each process it
 * gathers up to two executable paths, cuts each down to the bundle that holds it, and describes a
 * bundle the first time it turns up. A process that yields no path is passed over.
 */
#include "Platform/RunningApplications.h"

#include "Models/FileURL.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/ProcessTable.h"

#include <limits.h>
#include <set>
#include <unistd.h>

namespace RunningApplications {

std::optional<std::string> bundlePathForExecutable(const std::string &executablePath)
{
    if (executablePath.empty() || executablePath.front() != '/')
        return std::nullopt;
    static constexpr std::string_view kMarker = ".app/Contents/MacOS/";
    // The last marker wins, which gives the innermost bundle:
    // "/A.app/Contents/MacOS/B.app/Contents/MacOS/b" yields "/A.app/Contents/MacOS/B.app". The 4
    // added below keeps the ".app" itself.
    const std::size_t marker = executablePath.rfind(kMarker);
    if (marker == std::string::npos)
        return std::nullopt;
    return Paths::standardize(executablePath.substr(0, marker + 4));
}

RunningApplicationDescriptor descriptorForBundle(const std::string &bundlePath)
{
    RunningApplicationDescriptor descriptor;
    descriptor.bundleURL = FileURL::fromPath(Paths::standardize(bundlePath));
    if (const std::optional<ApplicationBundle> bundle = ApplicationBundle::open(bundlePath))
        descriptor.bundleIdentifier = bundle->bundleIdentifier();
    return descriptor;
}

std::vector<RunningApplicationDescriptor> current(const ProcessTable &table)
{
    std::vector<RunningApplicationDescriptor> applications;
    const std::optional<std::vector<int32_t>> pids = table.processIDs(ProcessListKind::currentUser);
    // An unreadable process list gives the same empty result as no running application.
    if (!pids)
        return applications;
    std::set<std::string> seen;
    for (const int32_t pid : *pids) {
        // The kernel's link names the real executable; argument 0 is what the process claims.
        // Either may show a bundle: more running applications only protect more data.
        std::vector<std::string> executables;
        char target[PATH_MAX];
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        // readlink adds no terminator and cuts a long target silently, so a result that fills the
        // buffer is dropped as possibly cut.
        if (length > 0 && size_t(length) < sizeof target)
            executables.emplace_back(target, size_t(length));
        // Going through c_str() ends the copy at the first zero byte, which leaves argument 0
        // alone.
        if (const std::optional<std::string> commandLine = table.commandLine(pid))
            executables.emplace_back(commandLine->c_str());
        for (const std::string &executable : executables) {
            const std::optional<std::string> bundle = bundlePathForExecutable(executable);
            if (bundle && seen.insert(*bundle).second)
                applications.push_back(descriptorForBundle(*bundle));
        }
    }
    return applications;
}

std::vector<RunningApplicationDescriptor> current()
{
    return current(ProcessTable::system());
}

} // namespace RunningApplications
