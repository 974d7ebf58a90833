/*
 * Holds the fixed tables the cleanup scans consult, with the few matching functions that need more
 * than a lookup. The public tables are function-local statics, built at the first call and
 * returned by const reference, so callers share one copy and must not need to change it. Cache
 * rows are put together by small builders that take a policy by value, set a field or two and pass
 * it on. The artefact and marker sets of ProjectArtifacts are mostly derived from projectKinds(),
 * so a new kind reaches them by itself, while the shorter hand-written name lists beside them must
 * be kept in step.
 */
#include "Services/Shared/CleanupScanRules.h"

#include "Services/Shared/PathText.h"

#include <climits>
#include <fnmatch.h>
#include <cstdlib>
#include <memory>

namespace CleanupScanRules {

namespace {

LocalizedMessage keyMessage(L10nKey key)
{
    return LocalizedMessage::key(key);
}

// The two optional identifiers differ in effect and are told apart by position only. A row that
// gives nothing for the first and a value for the second, as the WeType row does, is named after
// that application but has no owner whose running would protect it.
CacheRootPolicy userPolicy(std::string relativePath, L10nKey source, bool selected,
                           std::optional<QString> bundleIdentifier = std::nullopt,
                           std::optional<QString> displayNameBundleIdentifier = std::nullopt,
                           bool protectWhenNPXRuns = false)
{
    CacheRootPolicy policy;
    policy.relativePath = std::move(relativePath);
    policy.source = keyMessage(source);
    policy.isSelectedByDefault = selected;
    policy.bundleIdentifier = std::move(bundleIdentifier);
    policy.displayNameBundleIdentifier = std::move(displayNameBundleIdentifier);
    policy.protectWhenNPXRuns = protectWhenNPXRuns;
    return policy;
}

// This builder and the ones below each set a field the others leave alone, so they can be nested
// in any order around a row.
CacheRootPolicy guardingRunningBuilds(CacheRootPolicy policy)
{
    policy.guardsRunningBuilds = true;
    return policy;
}

CacheRootPolicy linuxForm(CacheRootPolicy policy)
{
    policy.guardsAppData = true;
    return policy;
}

// ccache keeps "ccache.conf" beside its cache when the cache folder is "~/.ccache" (and
// wherever CCACHE_DIR points).
CacheRootPolicy keepingCcacheSettings(CacheRootPolicy policy)
{
    policy.settingsFileName = "ccache.conf";
    return policy;
}

// The files a tool writes into its own folder under names the guard would take for user state.
// "Run" marks what a fixture home held after a real run of the tool on Linux; the rest is the
// tool's documented layout. Tools not named here write nothing of that kind (checked by a run:
// pip's HTTP cache and wheels, ccache, Chrome's disk caches hold names the guard lets pass).
CacheRootPolicy writing(CacheRootPolicy policy, std::vector<std::string> toolFiles)
{
    // The list is replaced, not added to: wrapping one row twice would keep only the outer list.
    policy.toolFiles = std::move(toolFiles);
    return policy;
}

// Run (go build, Go 1.19): a README and "trim.txt" beside the 00..ff folders; `go clean
// -testcache` adds "testexpire.txt".
std::vector<std::string> goBuildFiles()
{
    return {"README", "trim.txt", "testexpire.txt"};
}

// Run (pnpm 9, `pnpm dlx`): the packages a dlx run installed, under dlx/<hash>/<time>/node_modules.
std::vector<std::string> pnpmFiles()
{
    // The pattern has four named steps before "**", so "dlx/ab/17/node_modules/x/README" matches,
    // while a file directly in "dlx/ab" does not and still counts as possible user state.
    return {"dlx/*/*/node_modules/**"};
}

// Run (Yarn 1.22 install): one unpacked package per folder, v6/npm-<name>-<version>-<hash>/node_modules.
std::vector<std::string> yarnFiles()
{
    return {"v*/*/node_modules/**"};
}

// Run (tsserver 5.3 acquiring types): an npm project per TypeScript version, <version>/node_modules.
std::vector<std::string> typescriptFiles()
{
    return {"*/node_modules/**"};
}

// The checksum list each Electron download is verified against, kept beside the archive in a
// folder named by the download's address.
std::vector<std::string> electronFiles()
{
    return {"*/SHASUMS256.txt"};
}

// The tool archives electron-builder unpacks, <tool>/<tool>-<version> (winCodeSign holds images).
std::vector<std::string> electronBuilderFiles()
{
    // The second step demands a hyphen, so "tool/tool-1.0/icon.png" matches and
    // "tool/notes/icon.png" does not.
    return {"*/*-*/**"};
}

// The URL cache of an application using the system's URL loading: a database and its journals.
std::vector<std::string> urlCacheFiles()
{
    return {"Cache.db", "Cache.db-shm", "Cache.db-wal"};
}

// Homebrew's name lists for completion and the downloads it fetched (<sha256>--<name>), in a
// folder whose name the guard keeps for the user's own.
std::vector<std::string> homebrewFiles()
{
    return {"api/*.txt", "downloads", "downloads/*--*"};
}

// SwiftPM's manifest cache database.
std::vector<std::string> swiftPMFiles()
{
    return {"manifests/manifest.db", "manifests/manifest.db-shm", "manifests/manifest.db-wal"};
}

// The page thumbnails Firefox takes, in each profile's cache folder.
std::vector<std::string> firefoxFiles(const std::string &profiles)
{
    return {profiles + "*/thumbnails/*.png"};
}

// There is no parameter for selection, so rows made here keep the default of not being selected.
// None for the display name either: a row that needs one has to go through userPolicy.
CacheRootPolicy developerPolicy(std::string relativePath, L10nKey source,
                                std::optional<ChildExpansion> expansion = std::nullopt,
                                std::optional<QString> platform = std::nullopt,
                                std::optional<QString> bundleIdentifier = std::nullopt)
{
    CacheRootPolicy policy;
    policy.relativePath = std::move(relativePath);
    policy.source = keyMessage(source);
    policy.expansion = expansion;
    policy.deviceSupportPlatform = std::move(platform);
    policy.bundleIdentifier = std::move(bundleIdentifier);
    return policy;
}

} // namespace

namespace CacheCleanup {

// Only the Safari and Xcode cache rows start selected. Rows that need a guard against a running
// program name an owner, set the npx flag or are wrapped for running builds; the others carry no
// such protection of their own.
const std::vector<CacheRootPolicy> &userPolicies()
{
    static const std::vector<CacheRootPolicy> table{
        writing(userPolicy("Library/Caches/com.apple.Safari", L10nKey::sourceSafariCache, true, u"com.apple.safari"_qs), urlCacheFiles()),
        writing(userPolicy("Library/Caches/com.apple.dt.Xcode", L10nKey::sourceXcodeCache, true, u"com.apple.dt.xcode"_qs), urlCacheFiles()),
        userPolicy("Library/Caches/WeType", L10nKey::sourceWeTypeCache, false, std::nullopt, u"com.tencent.inputmethod.wetype"_qs),
        userPolicy("Library/Caches/pip", L10nKey::sourcePipCache, false),
        userPolicy(".npm/_cacache", L10nKey::sourceNpmCache, false),
        userPolicy(".npm/_npx", L10nKey::sourceNpxCache, false, std::nullopt, std::nullopt, true),
        writing(userPolicy("Library/Caches/Homebrew", L10nKey::sourceHomebrewCache, false), homebrewFiles()),
        guardingRunningBuilds(userPolicy("Library/Developer/Xcode/DerivedData", L10nKey::sourceXcodeDerivedData, false, u"com.apple.dt.xcode"_qs)),
        // The pods CocoaPods downloaded, one source tree per version.
        writing(userPolicy("Library/Caches/CocoaPods", L10nKey::sourceCocoaPodsCache, false), {"Pods/Release/*/*/**", "Pods/External/*/*/**"}),
        writing(userPolicy("Library/Caches/org.swift.swiftpm", L10nKey::sourceSwiftPMCache, false), swiftPMFiles()),
        writing(userPolicy("Library/Caches/Yarn", L10nKey::sourceYarnCache, false), yarnFiles()),
        // Yarn 1 and pip use the same folder names on Linux: the same guard as in the Library.
        writing(linuxForm(userPolicy(".cache/yarn", L10nKey::sourceYarnCache, false)), yarnFiles()),
        userPolicy(".yarn/berry/cache", L10nKey::sourceYarnBerryCache, false),
        userPolicy(".bun/install/cache", L10nKey::sourceBunCache, false),
        userPolicy(".cargo/registry/cache", L10nKey::sourceCargoRegistryCache, false),
        userPolicy(".cargo/registry/index", L10nKey::sourceCargoRegistryIndex, false),
        userPolicy(".cargo/git/db", L10nKey::sourceCargoGitCache, false),
        userPolicy(".gradle/caches", L10nKey::sourceGradleCache, false),
        writing(userPolicy("Library/Caches/go-build", L10nKey::sourceGoBuildCache, false), goBuildFiles()),
        userPolicy("go/pkg/mod/cache/download", L10nKey::sourceGoModuleDownloadCache, false),
        // The same tools' caches in their Linux (XDG) places, after the rows above so the
        // order of those stays as it was. Rows whose folder is the same on both systems
        // (npm, npx, Yarn Berry, Bun, Cargo, Gradle, Go modules) need no second form.
        writing(linuxForm(userPolicy(".cache/Homebrew", L10nKey::sourceHomebrewCache, false)), homebrewFiles()),
        writing(linuxForm(userPolicy(".cache/org.swift.swiftpm", L10nKey::sourceSwiftPMCache, false)), swiftPMFiles()),
        writing(linuxForm(userPolicy(".cache/go-build", L10nKey::sourceGoBuildCache, false)), goBuildFiles()),
    };
    return table;
}

const std::vector<CacheRootPolicy> &developerPolicyRoots()
{
    // Shorthands for the rows below. Their values are copied into the table while it is built, so
    // nothing in it refers to these locals after the call.
    const auto version = ChildExpansion::version;
    const QString xcode = u"com.apple.dt.xcode"_qs;
    // The four DeviceSupport roots share one source message, so the platform text is what tells
    // their expanded versions apart. Backups are expanded too, but by the other rule, as they are
    // not named by version.
    static const std::vector<CacheRootPolicy> table{
        developerPolicy("Library/Developer/Xcode/iOS DeviceSupport", L10nKey::sourceXcodeDeviceSupport, version, u"iOS"_qs, xcode),
        developerPolicy("Library/Developer/Xcode/watchOS DeviceSupport", L10nKey::sourceXcodeDeviceSupport, version, u"watchOS"_qs, xcode),
        developerPolicy("Library/Developer/Xcode/tvOS DeviceSupport", L10nKey::sourceXcodeDeviceSupport, version, u"tvOS"_qs, xcode),
        developerPolicy("Library/Developer/Xcode/macOS DeviceSupport", L10nKey::sourceXcodeDeviceSupport, version, u"macOS"_qs, xcode),
        developerPolicy("Library/Developer/CoreSimulator/Caches", L10nKey::sourceCoreSimulatorCaches, std::nullopt, std::nullopt, u"com.apple.iphonesimulator"_qs),
        developerPolicy("Library/Developer/Xcode/Archives", L10nKey::sourceXcodeArchives, std::nullopt, std::nullopt, xcode),
        developerPolicy("Library/Application Support/MobileSync/Backup", L10nKey::sourceIOSDeviceBackup, ChildExpansion::iosDeviceBackup),
        developerPolicy(".gradle/wrapper/dists", L10nKey::sourceGradleWrapper),
        developerPolicy("Library/Caches/Google/Chrome", L10nKey::sourceChromeCache),
        writing(developerPolicy("Library/Caches/Firefox", L10nKey::sourceFirefoxCache, std::nullopt, std::nullopt, u"org.mozilla.firefox"_qs), firefoxFiles("Profiles/")),
        developerPolicy(".cache/uv", L10nKey::sourceUvCache),
        linuxForm(developerPolicy(".cache/pip", L10nKey::sourcePipCache)),
        developerPolicy(".cocoapods/repos", L10nKey::sourceCocoaPodsRepos),
        developerPolicy(".m2/repository", L10nKey::sourceMavenRepository),
        keepingCcacheSettings(developerPolicy(".ccache", L10nKey::sourceCcacheCache)),
        keepingCcacheSettings(developerPolicy("Library/Caches/ccache", L10nKey::sourceCcacheCache)),
        developerPolicy(".cargo/registry/src", L10nKey::sourceCargoRegistrySource),
        developerPolicy(".nvm/.cache", L10nKey::sourceNvmCache),
        writing(developerPolicy("Library/Caches/electron", L10nKey::sourceElectronCache), electronFiles()),
        writing(developerPolicy("Library/Caches/electron-builder", L10nKey::sourceElectronCache), electronBuilderFiles()),
        developerPolicy(".node-gyp", L10nKey::sourceNodeGypCache),
        writing(developerPolicy("Library/Caches/pnpm", L10nKey::sourcePnpmCache), pnpmFiles()),
        developerPolicy("Library/Caches/Codex", L10nKey::sourceCodexCache),
        writing(developerPolicy("Library/Caches/typescript", L10nKey::sourceTypescriptCache), typescriptFiles()),
        developerPolicy("Library/Caches/node-gyp", L10nKey::sourceNodeGypCache),
        // Linux forms, as for the user rows. Only folders that hold nothing but what the tool
        // fetches or builds again: pnpm's package store (~/.local/share/pnpm/store), which
        // installed projects link into, and the browsers' profiles stay out. A browser's cache
        // there is in use while the browser runs, as it is in Library/Caches.
        linuxForm(developerPolicy(".cache/google-chrome", L10nKey::sourceChromeCache, std::nullopt, std::nullopt, u"com.google.chrome"_qs)),
        writing(linuxForm(developerPolicy(".cache/mozilla/firefox", L10nKey::sourceFirefoxCache, std::nullopt, std::nullopt, u"org.mozilla.firefox"_qs)), firefoxFiles("")),
        keepingCcacheSettings(linuxForm(developerPolicy(".cache/ccache", L10nKey::sourceCcacheCache))),
        writing(linuxForm(developerPolicy(".cache/electron", L10nKey::sourceElectronCache)), electronFiles()),
        writing(linuxForm(developerPolicy(".cache/electron-builder", L10nKey::sourceElectronCache)), electronBuilderFiles()),
        writing(linuxForm(developerPolicy(".cache/pnpm", L10nKey::sourcePnpmCache)), pnpmFiles()),
        writing(linuxForm(developerPolicy(".cache/typescript", L10nKey::sourceTypescriptCache)), typescriptFiles()),
        linuxForm(developerPolicy(".cache/node-gyp", L10nKey::sourceNodeGypCache)),
    };
    return table;
}

// These rows find folders whose full name cannot be listed because part of it varies. Bazel, for
// one, appends the user's name, giving "_bazel_ann", so only the beginning is fixed.
const std::vector<RootPatternRule> &rootPatterns()
{
    static const std::vector<RootPatternRule> table{
        {RootPattern::cachesSuffix("-updater"), keyMessage(L10nKey::sourceUpdaterCache), true, true},
        {RootPattern::cachesSuffix(".shipit"), keyMessage(L10nKey::sourceUpdaterCache), true, true},
        {RootPattern::cachesChildDirectory("org.sparkle-project.Sparkle"), keyMessage(L10nKey::sourceUpdaterCache), true, true},
        {RootPattern::homePrefix("_bazel_"), keyMessage(L10nKey::sourceBazelCache), false},
        // Bazel's output root on Linux.
        {RootPattern::homePrefix("_bazel_", ".cache/bazel"), keyMessage(L10nKey::sourceBazelCache), false},
    };
    return table;
}

// Written in lower case and without the dot, unlike the marker suffixes and
// diskImageBundleSuffixes(), which carry theirs. The two forms cannot be swapped in a lookup.
const TextSet &updatePayloadExtensions()
{
    static const TextSet table{"zip", "dmg", "pkg", "mpkg", "xip", "delta", "tar", "gz", "bz2", "xz"};
    return table;
}

// Places where Chromium-based applications keep logins and site data, which cannot be fetched
// again like a cache. The entries are in lower case although Chromium writes "Session Storage" or
// "Cookies".
const TextSet &protectedAppStateNames()
{
    static const TextSet table{"cookies", "cookies-journal", "session storage", "service worker", "blob storage", "file system", "extensions"};
    return table;
}

// The keys use the same lower-case spelling as the bundle identifiers in the policy rows, and the
// map compares them exactly, so a change on one side needs the same on the other. One owner has
// several program names because Linux distributions package the same browser under different ones.
const std::map<QString, TextList> &linuxExecutablesByOwner()
{
    static const std::map<QString, TextList> table{
        {u"org.mozilla.firefox"_qs, {"firefox", "firefox-esr", "firefox-bin"}},
        {u"com.google.chrome"_qs, {"chrome", "google-chrome", "google-chrome-stable", "chromium"}},
    };
    return table;
}

// Compares the path with each pattern one component at a time, so a "*" cannot run across a "/".
// The first pattern that fits decides; a policy with no patterns gives false.
bool isToolFile(const CacheRootPolicy &policy, std::string_view relativePath)
{
    const std::vector<std::string> parts = Paths::components(relativePath);
    for (const std::string &pattern : policy.toolFiles) {
        const std::vector<std::string> steps = Paths::components(pattern);
        // Only a last "**" has this meaning. Elsewhere it goes to fnmatch like a plain "*" and
        // stands for exactly one component. A pattern of "**" alone would have no named steps and
        // fit every path.
        const bool below = !steps.empty() && steps.back() == "**";
        const size_t named = below ? steps.size() - 1 : steps.size();
        if (below ? parts.size() < named : parts.size() != named)
            continue;
        bool matches = true;
        // With flags of 0, "*" also matches a leading dot, and letters are compared with their
        // case: "README" does not match "readme".
        for (size_t i = 0; i < named && matches; ++i)
            matches = ::fnmatch(steps[i].c_str(), parts[i].c_str(), 0) == 0;
        if (matches)
            return true;
    }
    return false;
}

// Only the shared roots themselves get the system name. A folder inside one, such as "/tmp/build",
// is labelled as the user's.
L10nKey temporaryRootDisplayName(const FileURL &url)
{
    // This form is the one compared when the real path cannot be found, for example because the
    // folder does not exist.
    std::string path = Paths::standardize(url.path());
    // The shared folders are told by where they really are, so a link to one counts as it.
    if (const std::optional<std::string> real = Paths::realPath(path))
        path = *real;
    // On macOS "/tmp" and "/var" are links into "/private", so a resolved path has the longer
    // spelling there and the shorter one on Linux. Both are listed to fit either system and an
    // unresolved path.
    for (const char *system : {"/tmp", "/private/tmp", "/var/tmp", "/private/var/tmp"}) {
        if (path == system)
            return L10nKey::sourceTemporaryFilesSystem;
    }
    return L10nKey::sourceTemporaryFilesUser;
}

} // namespace CacheCleanup

namespace ProjectArtifacts {

// Each row gives a label, the .NET flag, marker names, marker suffixes and artefact folder names,
// in that order. The two marker lists and the artefact list are all plain strings, so a value put
// in the wrong braces still compiles. Kinds may share a folder name: "target" belongs to Rust and
// Maven, "build" to four kinds.
const std::vector<ProjectKind> &projectKinds()
{
    // The initialiser calls the two Gradle lists, so these must not call projectKinds() in turn:
    // entering a static again while it is being initialised is undefined.
    static const std::vector<ProjectKind> table = [] {
        TextList gradleMarkers = gradleBuildFiles();
        // The begin and end come from two separate calls and form a valid range only because both
        // return the same static list. A version returning by value would pair iterators of two
        // different vectors.
        gradleMarkers.insert(gradleMarkers.end(), gradleSettingsFiles().begin(), gradleSettingsFiles().end());
        return std::vector<ProjectKind>{
            {"JavaScript", false, {"package.json"}, {}, {"node_modules", "dist", ".next", ".turbo", ".parcel-cache", ".vite", "coverage"}},
            {"Rust", false, {"Cargo.toml"}, {}, {"target"}},
            {"Swift package", false, {"Package.swift"}, {}, {".build"}},
            {"Python", false, {"pyproject.toml", "setup.py", "requirements.txt"}, {},
             {".venv", "venv", ".pytest_cache", ".mypy_cache", ".ruff_cache"}},
            {"Xcode", false, {}, {".xcodeproj", ".xcworkspace"}, {"DerivedData", "build"}},
            {"CocoaPods", false, {"Podfile"}, {}, {"Pods"}},
            {"Dart", false, {"pubspec.yaml"}, {}, {".dart_tool", "build"}},
            {"Maven", false, {"pom.xml"}, {}, {"target"}},
            {"Gradle", false, std::move(gradleMarkers), {}, {"build"}},
            {"CMake", false, {"CMakeLists.txt"}, {}, {"build"}},
            // Its working folder is found by name alone: no marker is needed.
            {"Terraform", false, {}, {}, {".terraform"}},
            {".NET", true, {}, {".sln", ".csproj", ".fsproj"}, {"bin", "obj"}},
        };
    }();
    return table;
}

// Files that show a project root without belonging to a kind above, so they bring no artefact
// folder names with them. markerFileNames() adds them to the names of the kinds.
const TextList &sharedMarkerNames()
{
    static const TextList table{".git", "go.mod", "go.work", "Gemfile", "composer.json", "mix.exs"};
    return table;
}

// The artefact names of all kinds, the .NET ones included. Names shared by several kinds collapse
// in the set, so "build" is held once and a hit does not tell which kind it came from.
const TextSet &directoryNames()
{
    static const TextSet table = [] {
        TextSet names;
        for (const ProjectKind &kind : projectKinds())
            names.insert(kind.artifactNames.begin(), kind.artifactNames.end());
        return names;
    }();
    return table;
}

// Each name is also an artefact name in projectKinds(), but this list is written by hand, so a
// rename there has to be repeated here. Names with several owners or everyday uses, such as
// "build", "target" or "bin", are absent.
const TextSet &unambiguousNames()
{
    static const TextSet table{"DerivedData", "Pods", ".dart_tool", ".terraform"};
    return table;
}

// Yields "bin" and "obj" today. They are kept as a set of their own because "bin" is also a common
// name for folders of hand-written scripts, so it says little without a .NET marker nearby.
const TextSet &dotNetArtifactNames()
{
    static const TextSet table = [] {
        TextSet names;
        for (const ProjectKind &kind : projectKinds()) {
            if (kind.isDotNet)
                names.insert(kind.artifactNames.begin(), kind.artifactNames.end());
        }
        return names;
    }();
    return table;
}

// A hand-written subset of the artefact names: folders filled by installing packages, as opposed
// to build output such as "dist" or "target".
const TextSet &dependencyDirectoryNames()
{
    static const TextSet table{"node_modules", ".venv", "venv"};
    return table;
}

const TextSet &dotNetMarkerSuffixes()
{
    static const TextSet table = [] {
        TextSet suffixes;
        for (const ProjectKind &kind : projectKinds()) {
            if (kind.isDotNet) {
                // Suffixes are stored folded because isDotNetMarker() folds the file name before
                // comparing. The view belongs to a temporary that ends with the statement, so it
                // is copied into a string at once.
                for (const std::string &suffix : kind.markerSuffixes)
                    suffixes.insert(std::string(PathText::Folded(suffix).view()));
            }
        }
        return suffixes;
    }();
    return table;
}

// Files, relative to the named folder, that the build tool itself writes there, so finding one
// shows the folder was generated. "target" has two because Cargo leaves the first and Maven the
// second.
const TextListMap &generatedMarkerPaths()
{
    static const TextListMap table{
        {"build", {"CMakeCache.txt"}},
        {"dist", {".vite/manifest.json"}},
        {"target", {".rustc_info.json", "maven-archiver/pom.properties"}},
    };
    return table;
}

// Kept apart from the settings files so that each list can be used alone; projectKinds() joins
// them into the four Gradle markers. The ".kts" names are the Kotlin form of the same script.
const TextList &gradleBuildFiles()
{
    static const TextList table{"build.gradle", "build.gradle.kts"};
    return table;
}

const TextList &gradleSettingsFiles()
{
    static const TextList table{"settings.gradle", "settings.gradle.kts"};
    return table;
}

// The .NET kind is left out so that its projects are recognised through isDotNetMarker() alone.
// Any file name later given to that kind would therefore not be found here.
const TextSet &markerFileNames()
{
    static const TextSet table = [] {
        TextSet names;
        // Names go in folded, since isGeneralMarker() looks them up by a folded name. An entry
        // like "Cargo.toml" added as written could be missed.
        const auto add = [&names](const TextList &list) {
            for (const std::string &name : list)
                names.insert(std::string(PathText::Folded(name).view()));
        };
        for (const ProjectKind &kind : projectKinds()) {
            if (!kind.isDotNet)
                add(kind.markerNames);
        }
        add(sharedMarkerNames());
        return names;
    }();
    return table;
}

// Only the Xcode kind contributes at present, with ".xcodeproj" and ".xcworkspace".
const TextSet &markerSuffixes()
{
    static const TextSet table = [] {
        TextSet suffixes;
        for (const ProjectKind &kind : projectKinds()) {
            if (!kind.isDotNet) {
                for (const std::string &suffix : kind.markerSuffixes)
                    suffixes.insert(std::string(PathText::Folded(suffix).view()));
            }
        }
        return suffixes;
    }();
    return table;
}

const TextList &scanDirectoryNames()
{
    static const TextList table{"Documents", "Desktop", "Downloads"};
    return table;
}

// Tests endings, not whole names, because these files are named after the project: "App.csproj" is
// a marker, and "App.csproj.bak" is not.
bool isDotNetMarker(std::string_view fileName)
{
    // The folded name is held in a variable because the views taken from it in the loop are valid
    // only while it lives.
    const PathText::Folded name(fileName);
    for (const std::string &suffix : dotNetMarkerSuffixes()) {
        if (name.view().ends_with(suffix))
            return true;
    }
    return false;
}

// Tries the exact names first, then the suffixes: "package.json" is found by the set,
// "App.xcodeproj" by its ending. A .NET file such as "App.csproj" gives false, so a caller
// interested in every project must ask isDotNetMarker() as well.
bool isGeneralMarker(std::string_view fileName)
{
    const PathText::Folded name(fileName);
    if (markerFileNames().contains(name.view()))
        return true;
    for (const std::string &suffix : markerSuffixes()) {
        if (name.view().ends_with(suffix))
            return true;
    }
    return false;
}

} // namespace ProjectArtifacts

namespace ApplicationLeftovers {

// "Library/Preferences/ByHost" is listed beside its parent because it holds preference files of
// its own, one level deeper than a listing of "Library/Preferences" shows.
const TextList &leftoverRelativeDirectoryNames()
{
    static const TextList table{"Library/Application Support", "Library/Preferences", "Library/Preferences/ByHost",
                                "Library/Caches", "Library/Containers", "Library/Group Containers",
                                "Library/Saved Application State", "Library/WebKit", "Library/HTTPStorages",
                                "Library/Cookies", "Library/Application Scripts", "Library/LaunchAgents"};
    return table;
}

// Homebrew has two entries because its prefix is "/opt/homebrew" on Apple silicon and "/usr/local"
// on Intel. Input methods are bundles installed outside the Applications folders, so they need
// roots of their own.
const TextList &installedApplicationAbsoluteRoots()
{
    static const TextList table{"/Applications", "/opt/homebrew/Caskroom", "/usr/local/Caskroom",
                                "/Library/Input Methods", "/System/Library/Input Methods", "/System/Applications"};
    return table;
}

const TextList &installedApplicationHomeRelativeRoots()
{
    static const TextList table{"Applications", "Library/Application Support/Setapp/Applications", "Library/Input Methods"};
    return table;
}

// More than "app", since extensions, plug-ins and XPC services inside an application carry bundle
// identifiers of their own, which can differ from that of the application around them.
const TextSet &installedComponentBundleExtensions()
{
    static const TextSet table{"app", "appex", "bundle", "framework", "plugin", "xpc"};
    return table;
}

// A set lookup finds whole identifiers, not prefixes, so the debug identifier needs its own entry
// beside the one it extends.
const TextSet &excludedApplicationBundleIdentifiers()
{
    static const TextSet table{"com.purlex.app", "com.vexdra.purlex", "com.vexdra.purlex.debug", "com.quorvane.app"};
    return table;
}

} // namespace ApplicationLeftovers

namespace SpaceAnalysis {

const TextSet &installerExtensions()
{
    // The Linux counterparts follow the macOS kinds: disk images ("iso") and packages ("deb",
    // "rpm", offline "snap" and "flatpak" bundles). An AppImage is the application itself,
    // not something that installs one.
    static const TextSet table{"dmg", "pkg", "mpkg", "xip", "ipsw", "iso", "deb", "rpm", "snap", "flatpak"};
    return table;
}

// Pictures first, then video. Audio such as "mp3" is not included, nor is plain "ts", an ending
// that video streams share with TypeScript sources.
const TextSet &mediaExtensions()
{
    static const TextSet table{"jpg", "jpeg", "png", "heic", "heif", "gif", "webp", "tif", "tiff", "bmp", "avif",
                               "mov", "mp4", "m4v", "mkv", "avi", "webm", "mpg", "mpeg", "mts", "m2ts", "wmv"};
    return table;
}

// On macOS these libraries are folders shown as one item, so the extension belongs to a directory
// with many files below it.
const TextSet &mediaLibraryExtensions()
{
    static const TextSet table{"photoslibrary", "photolibrary", "musiclibrary"};
    return table;
}

// Differs from dependencyDirectoryNames(): a Python environment is recognised here by the
// "site-packages" folder inside it, whatever the environment is called. "dist-packages" is the
// Debian name for the same thing.
const TextSet &dependencyTreePathComponents()
{
    static const TextSet table{"node_modules", "site-packages", "dist-packages"};
    return table;
}

const TextSet &excludedComponents()
{
    static const TextSet table{"music.app", "photos.app", "itunes library.itl", "itunes library.xml"};
    return table;
}

// The final dot ends the identifier part: "com.apple.Music" matches, "com.applesauce.app" does
// not. Group containers start with "group.", so the first prefix cannot cover them.
const TextList &excludedComponentPrefixes()
{
    static const TextList table{"com.apple.", "group.com.apple."};
    return table;
}

const TextSet &vcsDirectoryNames()
{
    static const TextSet table{".git", ".svn", ".hg"};
    return table;
}

// These name folders rather than single files. A sparse bundle, for instance, spreads its image
// over many band files, so its size shows only when the folder is taken as a whole.
const TextSet &diskImageBundleSuffixes()
{
    static const TextSet table{".vmwarevm", ".pvm", ".sparsebundle", ".disk"};
    return table;
}

const TextList &userContentDirectoryNames()
{
    static const TextList table{"Downloads", "Desktop", "Documents", "Pictures", "Music", "Movies"};
    return table;
}

// Includes the containers and group containers because the two applications keep data there
// besides the library the user sees.
const TextList &protectedMediaHomeRelativePaths()
{
    static const TextList table{"Pictures/Photos Library.photoslibrary",
                                "Music/Music",
                                "Music/Music Library.musiclibrary",
                                "Music/Music/Music Library.musiclibrary",
                                "Library/Photos",
                                "Library/Containers/com.apple.Photos",
                                "Library/Group Containers/group.com.apple.Photos",
                                "Library/Containers/com.apple.Music",
                                "Library/Group Containers/group.com.apple.Music",
                                "Library/Application Support/Music"};
    return table;
}

// Both places are listed because macOS moved its own applications from "/Applications" to
// "/System/Applications".
const TextList &protectedMediaAbsolutePaths()
{
    static const TextList table{"/Applications/Photos.app", "/Applications/Music.app",
                                "/System/Applications/Photos.app", "/System/Applications/Music.app"};
    return table;
}

const TextList &diagnosticLogHomeRelativePaths()
{
    static const TextList table{"Library/Logs"};
    return table;
}

// On macOS the second path leads to the first through a link; a comparison of text would take them
// for different folders, so both spellings are given.
const TextList &diagnosticLogAbsolutePaths()
{
    static const TextList table{"/private/var/log", "/var/log"};
    return table;
}

// Each simulated device keeps a file system of its own in this folder, with system and application
// files that are not the user's documents.
const TextList &analysisExcludedHomeRelativePaths()
{
    static const TextList table{"Library/Developer/CoreSimulator/Devices"};
    return table;
}

// The entries have no trailing "/", so they have to be compared by whole components: as bare text,
// "/bin" would also be a prefix of "/binaries".
const TextList &cleanupAbsoluteProtectedPrefixes()
{
    static const TextList table{"/System", "/bin", "/sbin", "/usr", "/etc", "/Library/Extensions",
                                "/Library/Keychains", "/private/var/vm", "/private/var/db", "/private/var/log",
                                "/private/tmp", "/private/var/tmp", "/private/var/folders", "/var/tmp",
                                "/var/folders"};
    return table;
}

// Entries can be single files as well as folders: "Library/Safari/History.db" names just the
// database, not the Safari folder around it. "Library/Mobile Documents" is where iCloud Drive
// keeps its local files.
const TextList &userRelativeProtectedPaths()
{
    static const TextList table{"Library/Keychains", "Library/Messages", "Library/Mobile Documents",
                                "Library/Safari/History.db", "Pictures/Photos Library.photoslibrary"};
    return table;
}

// A narrower list than userContentDirectoryNames(), to which both names also belong.
const TextList &installerAppBundleRootNames()
{
    static const TextList table{"Downloads", "Desktop"};
    return table;
}

} // namespace SpaceAnalysis

} // namespace CleanupScanRules
