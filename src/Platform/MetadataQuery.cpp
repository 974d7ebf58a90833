#include "Platform/MetadataQuery.h"

#include "Models/FileURL.h"
#include "Platform/SubfolderListing.h"

#include <array>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

bool DisabledMetadataQuery::start(const std::vector<std::string> &, const QString &, std::function<void()> onFinishGathering)
{
    m_started = true;
    if (onFinishGathering)
        onFinishGathering();
    return true;
}

MetadataQueryFactory DisabledMetadataQuery::factory()
{
    return [] { return std::make_unique<DisabledMetadataQuery>(); };
}

namespace {

bool hasExtension(std::string_view name, std::string_view extension)
{
    if (name.size() <= extension.size() + 1 || name[name.size() - extension.size() - 1] != '.')
        return false;
    const std::string_view tail = name.substr(name.size() - extension.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = (tail[i] >= 'A' && tail[i] <= 'Z') ? char(tail[i] - 'A' + 'a') : tail[i];
        if (c != extension[i])
            return false;
    }
    return true;
}

// Bundles other than applications: never entered.
constexpr std::array<std::string_view, 12> kBundleExtensions{"appex",   "bundle", "framework",   "plugin", "xpc",      "kext",
                                                             "prefpane", "saver", "qlgenerator", "mdimporter", "photoslibrary", "lproj"};

} // namespace

ApplicationBundleSearchQuery::ApplicationBundleSearchQuery(ScopeSource extraScopes)
    : m_extraScopes(std::move(extraScopes))
{
}

ApplicationBundleSearchQuery::~ApplicationBundleSearchQuery()
{
    stop();
}

bool ApplicationBundleSearchQuery::isPassedOver(std::string_view name)
{
    static constexpr std::array<std::string_view, 7> kNames{"node_modules", "bower_components", "jspm_packages", "__pycache__",
                                                            "CVS",          "_darcs",           "Pods"};
    if (name.empty() || name.front() == '.')
        return true;
    for (const std::string_view passed : kNames) {
        if (name == passed)
            return true;
    }
    return false;
}

bool ApplicationBundleSearchQuery::start(const std::vector<std::string> &scopes, const QString &, std::function<void()> onFinishGathering)
{
    if (m_started.exchange(true))
        return false;
    std::vector<std::string> all = scopes;
    if (m_extraScopes) {
        const std::vector<std::string> extra = m_extraScopes();
        all.insert(all.end(), extra.begin(), extra.end());
    }
    m_gathering = true;
    m_thread = std::thread([this, all = std::move(all), onFinishGathering = std::move(onFinishGathering)]() mutable {
        walk(std::move(all));
        const bool finished = !m_stopping.load();
        m_gathering = false;
        if (finished && onFinishGathering)
            onFinishGathering();
    });
    return true;
}

void ApplicationBundleSearchQuery::walk(std::vector<std::string> scopes)
{
    VisitedFolders visited;
    std::set<std::string> seenScopes;
    for (const std::string &scope : scopes) {
        const std::string root = Paths::standardize(scope);
        if (root.empty() || root.front() != '/' || !seenScopes.insert(root).second)
            continue;
        std::vector<std::string> stack{root};
        while (!stack.empty()) {
            if (m_stopping.load())
                return;
            const std::string folder = std::move(stack.back());
            stack.pop_back();
            // A scope may be reached through a link (a home under a linked "/home"); below it
            // nothing is followed.
            std::vector<std::string> children;
            forEachSubfolderOnce(folder, folder == root, visited, [&](int folderFd, std::string_view name) {
                if (m_stopping.load())
                    return false;
                if (isPassedOver(name))
                    return true;
                if (hasExtension(name, "app")) {
                    struct stat info;
                    const std::string infoPath = std::string(name) + "/Contents/Info.plist";
                    if (::fstatat(folderFd, infoPath.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                        std::lock_guard lock(m_lock);
                        m_results.emplace_back(Paths::join(folder, name));
                        return true;
                    }
                }
                bool isBundle = false;
                for (const std::string_view extension : kBundleExtensions)
                    isBundle = isBundle || hasExtension(name, extension);
                if (!isBundle)
                    children.push_back(Paths::join(folder, name));
                return true;
            });
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back(std::move(*it));
        }
    }
}

std::vector<std::optional<std::string>> ApplicationBundleSearchQuery::resultPaths() const
{
    std::lock_guard lock(m_lock);
    return m_results;
}

void ApplicationBundleSearchQuery::stop()
{
    m_stopping = true;
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

MetadataQueryFactory ApplicationBundleSearchQuery::factory(ScopeSource extraScopes)
{
    return [extraScopes = std::move(extraScopes)] { return std::make_unique<ApplicationBundleSearchQuery>(extraScopes); };
}
