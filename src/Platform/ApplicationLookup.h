#pragma once

#include "Models/CancellationToken.h"
#include "Models/FileURL.h"
#include "Platform/FileManager.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The registry of applications by bundle identifier. Linux has none: the folders of the
// installed roots are searched for an ".app" bundle that declares the identifier.
namespace ApplicationLookup {

// How deep below an installed root a bundle is looked for.
inline constexpr int kMaximumDepth = 8;

// Every bundle of the roots by its identifier (trimmed and lower-cased); for an identifier
// declared twice, the first bundle depth first in listing order. Bundles are not entered,
// links not followed, folders deeper than kMaximumDepth not listed, and a folder reached
// twice (a bind mount of its own parent) is walked once; a root on, or a folder that is, the
// mount of a file system that may not answer is passed over by the mount table. The walk ends early, leaving
// `complete` false, when `cancellation` is cancelled. Folders are listed through `files`.
std::map<QString, FileURL> applicationURLs(FileManager &files, const std::vector<FileURL> &roots,
                                           const CancellationToken *cancellation = nullptr, bool *complete = nullptr);

// The bundle for one identifier, from a walk of its own.
std::optional<FileURL> applicationURL(FileManager &files, const QString &bundleIdentifier, const std::vector<FileURL> &roots);
// The same through the Linux layer.
std::optional<FileURL> applicationURL(const QString &bundleIdentifier, const std::vector<FileURL> &roots);

// The lookup one scan or clean asks many times: one walk per run gives the map every later
// question is answered from. Outside a run each question walks anew.
class Catalog
{
public:
    // Empty `files`: the Linux layer.
    explicit Catalog(std::vector<FileURL> roots, std::shared_ptr<FileManager> files = {})
        : m_roots(std::move(roots)), m_files(files ? std::move(files) : FileManager::defaultManager())
    {
    }

    // Starts a run: the map of the previous run is dropped. The token, when given, must
    // outlive the run; it ends the walk early.
    void beginRun(const CancellationToken *cancellation = nullptr);
    void endRun();
    std::optional<FileURL> find(const QString &bundleIdentifier);

private:
    std::mutex m_lock;
    std::vector<FileURL> m_roots;
    std::shared_ptr<FileManager> m_files;
    bool m_inRun = false;
    const CancellationToken *m_cancellation = nullptr;
    std::optional<std::map<QString, FileURL>> m_map;
};

} // namespace ApplicationLookup
