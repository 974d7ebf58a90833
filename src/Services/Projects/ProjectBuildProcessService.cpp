#include "Services/Projects/ProjectBuildProcessService.h"

#include "Models/BuildOutputMatch.h"
#include "Services/Projects/ProcessInspectionService.h"
#include "Services/Shared/PathText.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <string_view>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A build command that carries one of these only prints and writes no output.
constexpr std::array<std::string_view, 8> kInformationalFlags{
    "-help", "--help", "-h", "-version", "--version", "-list", "-showBuildSettings", "--show-bin-path"};

// Where a build database sits inside a package-manager build folder.
constexpr std::array<std::string_view, 4> kBuildDatabaseTail{"out", "Intermediates.noindex", "XCBuildData", "build.db"};

std::string homeDirectory()
{
    if (const char *home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry {};
    passwd *result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

bool exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The options are the arguments after argument 0, up to the first "--".
std::vector<std::string> optionsOf(const std::vector<std::string> &arguments)
{
    if (arguments.size() < 2)
        return {};
    const auto begin = arguments.begin() + 1;
    return std::vector<std::string>(begin, std::find(begin, arguments.end(), std::string("--")));
}

// The value of an option written "name value" or "name=value"; the last occurrence wins.
std::optional<std::string> optionValue(const std::vector<std::string> &options, std::string_view name)
{
    for (size_t i = options.size(); i-- > 0;) {
        const std::string &option = options[i];
        if (option == name)
            return i + 1 < options.size() ? std::optional<std::string>(options[i + 1]) : std::nullopt;
        if (option.size() > name.size() && option.starts_with(name) && option[name.size()] == '=')
            return option.substr(name.size() + 1);
    }
    return std::nullopt;
}

std::string toolName(const std::vector<std::string> &arguments)
{
    return arguments.empty() ? std::string() : FileURL::fromPath(arguments.front()).lastPathComponent();
}

std::optional<FileURL> resolve(const std::string &path, const std::optional<FileURL> &base)
{
    if (path.empty())
        return std::nullopt;
    if (path.front() == '/')
        return FileURL::fromPath(path);
    if (!base)
        return std::nullopt;
    return base->appending(path);
}

// The nearest folder, from the given one up to "/", that holds a package manifest. Any
// process of the user can name a package path of 128 KiB, so the cost stays linear in its
// length: the folders are slices of one standardised string, only those whose manifest path
// the kernel can look up at all (under PATH_MAX bytes) are asked, and the walk starts at the
// deepest folder that exists. Since a folder exists only where its parent does, that one is
// found by bisection.
std::optional<FileURL> packageRoot(const FileURL &from)
{
    static constexpr std::string_view kManifest = "/Package.swift";
    const std::string path = Paths::standardize(from.path());
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    // ends[k]: where the folder of k components ends in `path`; 0 stands for "/".
    std::vector<size_t> ends{0};
    if (path.size() > 1) {
        for (size_t i = 1; i <= path.size(); ++i) {
            if (i == path.size() || path[i] == '/')
                ends.push_back(i);
        }
    }
    const auto folder = [&](size_t k) { return k == 0 ? std::string("/") : path.substr(0, ends[k]); };
    size_t high = ends.size() - 1;
    while (high > 0 && ends[high] + kManifest.size() >= PATH_MAX)
        --high;
    size_t deepest = high;
    if (!exists(folder(high))) {
        // Invariant: `low` exists (or is "/") and `high` does not.
        size_t low = 0;
        while (high - low > 1) {
            const size_t middle = low + (high - low) / 2;
            (exists(folder(middle)) ? low : high) = middle;
        }
        deepest = low;
    }
    for (size_t k = deepest + 1; k-- > 0;) {
        std::string manifest = k == 0 ? std::string() : path.substr(0, ends[k]);
        manifest.append(kManifest);
        if (exists(manifest))
            return FileURL::fromPath(folder(k));
    }
    return std::nullopt;
}

// The build folder that an open build database belongs to.
std::optional<FileURL> swiftPMOutputRoot(const FileURL &openFile)
{
    const FileURL file = openFile.standardized();
    if (file.lastPathComponent() != "build.db")
        return std::nullopt;
    const std::vector<std::string> components = file.pathComponents();
    if (components.size() >= kBuildDatabaseTail.size()
        && std::equal(kBuildDatabaseTail.rbegin(), kBuildDatabaseTail.rend(), components.rbegin())) {
        FileURL root = file;
        for (size_t i = 0; i < kBuildDatabaseTail.size(); ++i)
            root = root.deletingLastPathComponent();
        return root;
    }
    const FileURL folder = file.deletingLastPathComponent();
    if (exists(Paths::join(folder.path(), "workspace-state.json")))
        return folder;
    return std::nullopt;
}

bool endsWith(const std::vector<std::string> &components, const std::vector<std::string> &suffix)
{
    return suffix.size() <= components.size() && std::equal(suffix.rbegin(), suffix.rend(), components.rbegin());
}

ProjectBuildActivity xcodeBuildOutputs(const std::vector<std::string> &options,
                                       const std::optional<FileURL> &defaultDerivedData,
                                       const ProjectBuildProcessService::WorkingDirectorySource &workingDirectory)
{
    using ProjectBuildProcessService::canonical;
    ProjectBuildActivity activity;
    if (const auto value = optionValue(options, "-derivedDataPath"); value && !value->empty()) {
        if (value->front() == '/') {
            activity.outputPaths.insert(canonical(FileURL::fromPath(*value)));
            return activity;
        }
        if (const auto directory = workingDirectory ? workingDirectory() : std::nullopt) {
            activity.outputPaths.insert(canonical(directory->appending(*value)));
            return activity;
        }
    }
    if (defaultDerivedData)
        activity.outputPaths.insert(canonical(*defaultDerivedData));
    return activity;
}

ProjectBuildActivity swiftPMBuildOutputs(const std::vector<std::string> &options,
                                         const std::optional<std::string> &swiftPMBuildDirectory,
                                         const ProjectBuildProcessService::WorkingDirectorySource &workingDirectory,
                                         const ProjectBuildProcessService::OpenFilesSource &openFiles)
{
    using ProjectBuildProcessService::canonical;
    ProjectBuildActivity activity;

    // The environment wins over the options.
    std::optional<std::string> value;
    if (swiftPMBuildDirectory)
        value = swiftPMBuildDirectory->empty() ? std::string(".") : *swiftPMBuildDirectory;
    else if (auto scratch = optionValue(options, "--scratch-path"))
        value = std::move(scratch);
    else
        value = optionValue(options, "--build-path");

    if (value && !value->empty() && value->front() == '/') {
        activity.outputPaths.insert(canonical(FileURL::fromPath(*value)));
        return activity;
    }

    const std::optional<FileURL> directory = workingDirectory ? workingDirectory() : std::nullopt;
    const std::optional<std::string> packagePathOption = optionValue(options, "--package-path");
    const std::optional<FileURL> packagePath = packagePathOption ? resolve(*packagePathOption, directory) : std::nullopt;

    if (!value || value->empty()) {
        for (const auto &start : {packagePath, directory}) {
            if (!start)
                continue;
            if (const auto root = packageRoot(*start))
                activity.outputPaths.insert(canonical(root->appending(".build")));
        }
        return activity;
    }

    if (!packagePathOption) {
        if (const auto url = resolve(*value, directory)) {
            activity.outputPaths.insert(canonical(*url));
            return activity;
        }
    }

    // The folder is relative to a place we cannot see: look for it among the build
    // databases the process tree holds open.
    const std::vector<std::string> suffix = Paths::components(Paths::standardize("/" + *value));
    std::set<std::string> found;
    if (openFiles) {
        for (const FileURL &file : openFiles()) {
            const auto root = swiftPMOutputRoot(file);
            if (root && endsWith(root->pathComponents(), suffix))
                found.insert(canonical(*root));
        }
    }
    if (!found.empty())
        activity.outputPaths = std::move(found);
    else
        activity.unresolvedSwiftPMOutputSuffixes.insert(suffix);
    return activity;
}

} // namespace

namespace ProjectBuildProcessService {

ProjectBuildActivity activeOutputs(const ProcessTable &table)
{
    ProjectBuildActivity activity;
    const auto ids = ProcessInspectionService::processIDs(ProcessListKind::currentUser, table);
    if (!ids)
        return activity;
    for (int32_t pid : *ids) {
        const auto command = ProcessInspectionService::command(pid, true, table);
        if (command)
            activity.formUnion(outputActivity(*command, pid, table));
    }
    return activity;
}

ProjectBuildActivity outputActivity(const ProcessCommand &command, int32_t pid, const ProcessTable &table)
{
    return outputActivity(
        command.arguments, defaultDerivedData(), command.swiftPMBuildDirectory,
        [pid, &table] { return ProcessInspectionService::workingDirectory(pid, table); },
        [pid, &table] { return ProcessInspectionService::openFiles(pid, table); });
}

ProjectBuildActivity outputActivity(const std::vector<std::string> &arguments,
                                    const std::optional<FileURL> &defaultDerivedData,
                                    const std::optional<std::string> &swiftPMBuildDirectory,
                                    const WorkingDirectorySource &workingDirectory,
                                    const OpenFilesSource &openFiles)
{
    if (arguments.empty())
        return {};
    const bool isXcodeBuild = toolName(arguments) == "xcodebuild";
    if (!isXcodeBuild && !isSwiftPMBuild(arguments))
        return {};
    const std::vector<std::string> options = optionsOf(arguments);
    for (const std::string &option : options) {
        if (std::find(kInformationalFlags.begin(), kInformationalFlags.end(), option) != kInformationalFlags.end())
            return {};
    }
    if (isXcodeBuild)
        return xcodeBuildOutputs(options, defaultDerivedData, workingDirectory);
    return swiftPMBuildOutputs(options, swiftPMBuildDirectory, workingDirectory, openFiles);
}

bool isSwiftPMBuild(const std::vector<std::string> &arguments)
{
    if (arguments.empty())
        return false;
    const std::string tool = toolName(arguments);
    return tool == "swift-build" || (tool == "swift" && arguments.size() >= 2 && arguments[1] == "build");
}

bool isUsing(const std::string &path, const std::set<std::string> &outputPaths)
{
    return BuildOutputMatch::isUsing(path, outputPaths);
}

const FileURL &defaultDerivedData()
{
    static const FileURL folder =
        FileURL::fromPath(Paths::join(Paths::standardize(homeDirectory()), "Library/Developer/Xcode/DerivedData"));
    return folder;
}

std::string canonical(const FileURL &url)
{
    const std::string &path = url.path();
    if (path.empty() || path.front() != '/')
        return Paths::standardize(path);
    // Links are resolved in the part of the path that exists; the rest, which a build may
    // not have created yet, is kept as written. Any process of the user can hold a long
    // argument here, so the cost stays linear in its length: the prefixes are slices of one
    // string, and since a prefix resolves exactly when every shorter one does, the longest
    // that resolves is found by bisection. Only prefixes the kernel can look up at all
    // (under PATH_MAX bytes) are tried, so at most a few dozen bounded lookups run.
    std::string joined;
    joined.reserve(path.size());
    std::vector<size_t> prefixEnds{0};
    PathText::anyComponent(path, [&](std::string_view component) {
        joined.push_back('/');
        joined.append(component);
        prefixEnds.push_back(joined.size());
        return false;
    });
    auto resolve = [&](size_t count) -> std::optional<std::string> {
        const std::string prefix = count == 0 ? std::string("/") : joined.substr(0, prefixEnds[count]);
        return Paths::realPath(prefix);
    };
    size_t high = prefixEnds.size() - 1;
    while (high > 0 && prefixEnds[high] >= PATH_MAX)
        --high;
    std::optional<std::string> best = resolve(high);
    size_t count = high;
    if (!best) {
        // Invariant: `low` resolves (or is 0) and `high` does not.
        size_t low = 0;
        best = resolve(0);
        while (high - low > 1) {
            const size_t middle = low + (high - low) / 2;
            if (auto resolved = resolve(middle)) {
                low = middle;
                best = std::move(resolved);
            } else {
                high = middle;
            }
        }
        count = low;
    }
    if (!best)
        return Paths::standardize(path);
    best->append(joined, prefixEnds[count], std::string::npos);
    return Paths::standardize(*best);
}

} // namespace ProjectBuildProcessService
