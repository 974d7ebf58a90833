#pragma once

#include "Models/FileURL.h"
#include "Platform/DirectoryListing.h"
#include "Platform/MountPoints.h"
#include "Platform/FileManager.h"
#include "Platform/FileStat.h"
#include "Services/Projects/ProjectMarkerKind.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Decides which folders are removable build outputs, dependency folders or tool caches,
// and which folders are projects at all. A folder qualifies only by its name and by
// evidence around it: a project marker in the folder or above it and, for names that
// other software uses too, files that a build tool generated inside it.
//
// Stateless; every read error, symbolic link and exhausted search budget gives the negative
// answer (not a marker, no evidence, not an artefact), so doubt never makes a folder
// removable. Links are never followed. Folders are listed through the file layer passed in.
namespace ProjectArtifactRecognizer {

// The type of a directory entry as a listing reports it (lstat semantics).
enum class EntryType { unknown, directory, regularFile, symbolicLink, other };

// One mapping for every project listing, so the scan and the clean-time re-check agree on
// what counts as a marker. A listing type absent here (DT_UNKNOWN) must be read with lstat.
EntryType entryType(const FileStat &stat);
std::optional<EntryType> listedEntryType(unsigned char direntType);

// One open, listed folder: the way every project listing reads a folder. Entry types come
// from the listing where the file system gives them, so a folder of sources costs no stat per
// entry; the rest are read once, relative to the open folder, on first use. `unknown` means
// the entry could not be read. Another mount is never listed: its mount point is passed over
// by name, as `mounts` (else the table as it is now) has it, without a call on it.
class ListedFolder
{
public:
    ListedFolder(FileManager &files, DirectoryListing &listing, const MountPoints *mounts = nullptr)
        : m_files(files), m_listing(listing), m_mounts(mounts)
    {
    }
    ~ListedFolder();
    ListedFolder(const ListedFolder &) = delete;
    ListedFolder &operator=(const ListedFolder &) = delete;

    // Opens `path` without following a link in its place and lists it: 0 or the errno of the
    // failed open or listing. A folder that failed to list has no entries.
    int open(const std::string &path);

    std::size_t size() const { return m_types.size(); }
    std::string_view name(std::size_t i) const { return m_listing.nameView(i); }
    EntryType type(std::size_t i);
    // The type read afresh with lstat, whatever the listing said.
    EntryType currentType(std::size_t i);

private:
    FileManager &m_files;
    DirectoryListing &m_listing;
    const MountPoints *m_mounts;
    int m_fd = -1;
    std::vector<std::optional<EntryType>> m_types;
};

// Entries examined per evidence search at most.
inline constexpr int kSearchBudget = 512;

// The marker family of an entry whose type the caller already knows (from its own
// listing). Names are tested first; most entries cost nothing more.
std::optional<ProjectMarkerKind> markerKind(std::string_view name, EntryType type);
// True when the name alone could make a marker; no file-system read.
bool isMarkerName(std::string_view name);
// The marker family of one entry, read with lstat only when its name qualifies.
std::optional<ProjectMarkerKind> projectMarkerKind(const FileURL &entry);

// The nearest folder, from the artefact's parent up to and including `root`, that holds a
// marker of the artefact's family (.NET for "bin"/"obj", general for every other name).
std::optional<FileURL> nearestProjectMarker(FileManager &files, const FileURL &artifact, const FileURL &root);

// Whether `folder` is an artefact of the project whose marker folder is given (absent when
// no marker was found up to the scan root).
bool isProjectArtifact(FileManager &files, const FileURL &folder, const std::optional<FileURL> &markerDirectory);

// A bounded search for a generated file in `folder`/`subfolder`: at most `depth` further
// folder levels and kSearchBudget entries, never through a link, first match wins.
bool containsGeneratedFile(FileManager &files, const FileURL &folder, std::string_view subfolder, int depth,
                           const std::function<bool(const FileURL &)> &matches);

// "TEST-*.xml", both parts case-sensitive.
bool isXMLTestReport(const FileURL &file);

} // namespace ProjectArtifactRecognizer
