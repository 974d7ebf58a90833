#include "Services/Projects/ProjectBuildProcessService.h"

#include "Services/Engine/StartFolders.h"
#include "Services/Projects/ProcessInspectionService.h"
#include "Services/Shared/PathText.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <string_view>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A build command that carries one of these only prints and writes no output.
constexpr std::array<std::string_view, 8> kInformationalFlags{
    "-help", "--help", "-h", "-version", "--version", "-list", "-showBuildSettings", "--show-bin-path"};

// Build tools of Linux, by the name of the program. Each writes into the project it works in.
constexpr std::array<std::string_view, 17> kBuildToolNames{
    "cargo", "rustc", "make", "gmake", "ninja", "cmake", "go", "gradle", "gradlew",
    "mvn", "mvnw", "bazel", "bazelisk", "npm", "pnpm", "yarn", "yarnpkg"};
constexpr std::array<std::string_view, 2> kNodeNames{"node", "nodejs"};
// Gradle and Maven run as Java programs: their launchers are known by their classes and jars.
constexpr std::array<std::string_view, 6> kJavaBuildMarks{
    "org.gradle.", "gradle-wrapper", "gradle-launcher", "org.codehaus.plexus.classworlds", "-Dmaven.home=",
    "-Dmaven.multiModuleProjectDirectory="};
// Files that make a folder a project or a build's top: the outermost such folder around a
// build tool's working folder is the project it builds (a workspace, a repository).
constexpr std::array<std::string_view, 27> kProjectManifests{
    ".git", "Cargo.toml", "package.json", "pnpm-workspace.yaml", "Package.swift", "pyproject.toml", "setup.py",
    "pom.xml", "build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts", "CMakeLists.txt",
    "Makefile", "makefile", "GNUmakefile", "build.ninja", "go.mod", "go.work", "WORKSPACE", "WORKSPACE.bazel",
    "MODULE.bazel", "pubspec.yaml", "Podfile", "Gemfile", "composer.json", "mix.exs"};
// Nothing under these is ever proposed, and every process maps files from them.
constexpr std::array<std::string_view, 12> kSystemFolders{
    "/proc", "/sys", "/dev", "/usr", "/etc", "/boot", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

template<size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N> &names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string_view baseName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether a folder holds one of the manifests. A folder that cannot be read may hold one: the
// project then reaches further out, which keeps more.
bool holdsProjectManifest(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return true;
    bool found = false;
    for (std::string_view name : kProjectManifests) {
        struct stat st {};
        if (::fstatat(fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
            found = true;
            break;
        }
    }
    ::close(fd);
    return found;
}

bool isHeldCandidate(const std::string &path)
{
    if (path.size() < 2 || path.front() != '/' || path.find('\0') != std::string::npos)
        return false;
    return std::none_of(kSystemFolders.begin(), kSystemFolders.end(),
                        [&path](std::string_view folder) { return Paths::isEqualOrUnder(path, folder); });
}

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
    if (!ids) {
        activity.processesUnknown = true;
        return activity;
    }
    // This program's own reads (a measurement, the walk of a scan) are not a use of the items.
    const int32_t self = int32_t(::getpid());
    auto held = std::make_shared<std::set<std::string>>();
    for (int32_t pid : *ids) {
        if (pid == self)
            continue;
        const auto command = ProcessInspectionService::command(pid, true, table);
        if (command)
            activity.formUnion(outputActivity(*command, pid, table));
        addHeldPaths(pid, table, *held);
    }
    activity.heldPaths = std::move(held);
    return activity;
}

ProjectBuildActivity outputActivity(const ProcessCommand &command, int32_t pid, const ProcessTable &table)
{
    ProjectBuildActivity activity = outputActivity(
        command.arguments, defaultDerivedData(), command.swiftPMBuildDirectory,
        [pid, &table] { return ProcessInspectionService::workingDirectory(pid, table); },
        [pid, &table] { return ProcessInspectionService::openFiles(pid, table); });
    // The name in the arguments decides first; the executable is read only where it does not.
    const bool isTool = isLinuxBuildTool(command.arguments, std::nullopt)
        || isLinuxBuildTool(command.arguments, table.executablePath(pid));
    if (!isTool)
        return activity;
    if (const auto directory = ProcessInspectionService::workingDirectory(pid, table)) {
        const std::string home = Paths::realPath(homeDirectory()).value_or(Paths::standardize(homeDirectory()));
        if (std::optional<std::string> project = buildProject(directory->path(), home))
            activity.outputPaths.insert(std::move(*project));
    }
    return activity;
}

bool isLinuxBuildTool(const std::vector<std::string> &arguments, const std::optional<std::string> &executablePath)
{
    if (arguments.empty())
        return false;
    // A program that rewrote its title ("npm run build") keeps its name in the first word.
    const std::string_view first = baseName(arguments.front());
    const std::string_view firstWord = baseName(std::string_view(arguments.front()).substr(0, arguments.front().find(' ')));
    const std::string_view executable = executablePath ? baseName(*executablePath) : std::string_view();
    for (std::string_view name : {first, firstWord, executable}) {
        if (!name.empty() && isOneOf(name, kBuildToolNames))
            return true;
    }
    if (isOneOf(first, kNodeNames) || isOneOf(executable, kNodeNames)) {
        // A bare prompt ("node", "node --inspect") sits like a shell; a script is at work,
        // and so is a program that gave itself another title.
        if (!isOneOf(first, kNodeNames))
            return true;
        return std::any_of(arguments.begin() + 1, arguments.end(),
                           [](const std::string &argument) { return !argument.empty() && argument.front() != '-'; });
    }
    if (first == "java" || executable == "java") {
        return std::any_of(arguments.begin() + 1, arguments.end(), [](const std::string &argument) {
            return std::any_of(kJavaBuildMarks.begin(), kJavaBuildMarks.end(),
                               [&argument](std::string_view mark) { return argument.find(mark) != std::string::npos; });
        });
    }
    return false;
}

std::optional<std::string> buildProject(const std::string &directory, const std::string &homeDirectory)
{
    const std::string start = Paths::standardize(directory);
    const std::string home = Paths::standardize(homeDirectory);
    // A daemon working in "/", a tool started in the home folder or in a temporary folder
    // builds nothing in particular there: taking its folder would keep every item.
    if (Paths::isEqualOrUnder(home, start) || start == "/tmp" || start == "/var/tmp")
        return std::nullopt;
    if (!Paths::isStrictlyUnder(start, home)
        || StartFolders::unansweringMountOf(FileURL::fromPath(home), FileURL::fromPath(start)))
        return start;
    std::string project = start;
    for (std::string folder = start; Paths::isStrictlyUnder(folder, home);
         folder = FileURL::fromPath(folder).deletingLastPathComponent().path()) {
        if (holdsProjectManifest(folder))
            project = folder;
    }
    return project;
}

void addHeldPaths(int32_t pid, const ProcessTable &table, std::set<std::string> &into)
{
    const auto add = [&into](std::optional<std::string> path) {
        static constexpr std::string_view kDeleted = " (deleted)";
        if (path && path->ends_with(kDeleted))
            path->resize(path->size() - kDeleted.size());
        if (path && isHeldCandidate(*path))
            into.insert(std::move(*path));
    };
    add(table.workingDirectory(pid));
    add(table.executablePath(pid));
    for (std::string &target : table.descriptorTargets(pid))
        add(std::move(target));
    for (std::string &mapped : table.mappedFiles(pid))
        add(std::move(mapped));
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
    if (outputPaths.empty())
        return false;
    if (outputPaths.contains(path))
        return true;
    // The path lies inside an output: one of its ancestors is one ("/" and "" hold every
    // absolute path).
    if (path.starts_with('/') && (outputPaths.contains("/") || outputPaths.contains(std::string())))
        return true;
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/' && outputPaths.contains(path.substr(0, i)))
            return true;
    }
    // An output lies inside the path: everything inside sorts together from "path/" on.
    const std::string prefix = path + '/';
    const auto inside = outputPaths.lower_bound(prefix);
    return inside != outputPaths.end() && inside->starts_with(prefix);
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
