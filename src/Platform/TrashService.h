#pragma once

#include "Models/FileIdentity.h"
#include "Models/FileURL.h"

#include <QString>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct FileStat;
struct MountedVolume;

// Why a move to the Trash did not happen. Whatever the reason, the item is where it was.
enum class TrashFailure {
    none,
    // A system call failed; `errorCode` is its errno (EACCES/EPERM mean a permission problem).
    system,
    // The item at the path is not the expected one (replaced, or turned into a symbolic link).
    itemChanged,
    // The item's volume has no Trash folder that may be used; it is never copied elsewhere.
    noUsableTrash,
};

// The outcome of one move: the item's new URL inside the Trash, or why it stayed.
struct TrashResult
{
    std::optional<FileURL> resultingItemURL;
    TrashFailure failure = TrashFailure::none;
    int errorCode = 0;          // errno; EXDEV for noUsableTrash, ESTALE for itemChanged
    QString errorDescription;   // English system text; never names the item

    bool succeeded() const { return failure == TrashFailure::none && resultingItemURL.has_value(); }

    static TrashResult moved(FileURL inTrash);
    static TrashResult failed(TrashFailure failure, int errorCode, QString description = {});
};

// The move-to-Trash call the engine makes for every confirmed target.
class TrashService
{
public:
    virtual ~TrashService() = default;

    // Moves the item at `url` (an absolute path, standardized here) into the Trash of its
    // volume, where desktop trash tools can restore it. With `expectedIdentity`, the item
    // must be exactly that item (FileStat::identityText()) at the moment of the move.
    // Never deletes, never copies, never follows a symbolic link on the way to the item.
    virtual TrashResult trashItem(const FileURL &url, const std::optional<FileIdentity> &expectedIdentity) = 0;

    // Whether items in the folder `folder` could go to a Trash this user may use, judged
    // without creating anything. False also when it cannot be told: the items then stay.
    virtual bool hasUsableTrash(const FileURL &folder) const;
};

// What the freedesktop.org Trash needs to know about the user and the machine.
struct TrashEnvironment
{
    std::string homeDirectory;
    // $XDG_DATA_HOME as found in the environment; used only when it is an absolute path.
    std::optional<std::string> xdgDataHome;
    uint32_t uid = 0;
    // The top folder of the mount holding `folderPath` (a standardized path) whose device is
    // `device`. Absent: found by walking up while the mount stays the same.
    std::function<std::optional<std::string>(const std::string &folderPath, uint64_t device)> mountPointOf;
    // The mount table, read afresh at each question. Absent: /proc/self/mountinfo.
    std::function<std::optional<std::vector<MountedVolume>>()> mountTable;
    // Called after the last identity check, right before the rename. Tests use it to change
    // the file system at the worst moment; production leaves it empty.
    std::function<void()> beforeRename;

    // The running process: $XDG_DATA_HOME and the real user id, with the given home folder.
    static TrashEnvironment current(const std::string &homeDirectory);
};

// The home Trash folder a move uses: `folder` is reached without a link; `shownPath` is the
// path the desktop knows it by (the link, where the Trash is the user's own link).
struct HomeTrashFolder
{
    std::string folder;
    std::string shownPath;
    bool throughLink = false;
};

// The freedesktop.org Trash: $XDG_DATA_HOME/Trash for items on the home volume,
// $topdir/.Trash/$uid or $topdir/.Trash-$uid on any other volume. An item keeps its name
// there where it is free, else takes "<name>.2" to "<name>.5", else "<name>.<16 hex digits>"
// of a random number: a name already taken never stops a move, however many there are.
class FreedesktopTrashService final : public TrashService
{
public:
    explicit FreedesktopTrashService(TrashEnvironment environment);

    TrashResult trashItem(const FileURL &url, const std::optional<FileIdentity> &expectedIdentity) override;
    bool hasUsableTrash(const FileURL &folder) const override;

    // "[Trash Info]" with the percent-encoded Path and the local DeletionDate.
    static std::string trashInfoText(const std::string &pathValue, std::time_t deletionTime);
    // The home Trash folder the environment designates (not checked, not created).
    std::string homeTrashPath() const;
    // The folder a move into the home Trash goes to: the designated one or, where that is the
    // user's own symbolic link, the user's folder it names, reached without another link and
    // not on a mount that may not answer. Absent where such a link cannot be followed.
    std::optional<HomeTrashFolder> homeTrashFolder() const;

private:
    // Whether the item is on the mount of the home Trash: a rename cannot leave its mount,
    // and a bind mount shares its device with the file system it shows.
    bool homeTrashHolds(const FileStat &item) const;
    // Whether `path` lies on a mount that may not answer (told by the mount table alone): no
    // call is made there, so nothing on it goes to a Trash.
    bool isOnUnansweringMount(const std::string &path) const;

    TrashEnvironment m_environment;
};
