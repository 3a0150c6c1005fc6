// Acting on a client path exactly as it was checked. The check resolves a path by following its
// links; what acts on it afterwards follows none: the folders above its last component are opened
// from the root without following a link (openat2 with RESOLVE_NO_SYMLINKS, or one component at a
// time with O_NOFOLLOW where the kernel lacks it), and the entry is made, opened, renamed, removed
// or read through that folder's descriptor, itself not followed. A link put in between by another
// request or program makes the act fail with ELOOP instead of leading elsewhere.
#ifndef SVCBASE_PATHACT_H
#define SVCBASE_PATHACT_H

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "SvcbaseExport.h"

namespace CommonPlugin {

class SVCBASE_EXPORT PathAct {
public:
    // Opens the folder holding the last component of `path`, a resolved path ("/" stands for
    // itself, as "." of the root). A relative path is taken from the working folder.
    explicit PathAct(const std::string& path);
    ~PathAct();

    bool isOpen() const { return folderFd >= 0; }
    // The errno of the failed open (ELOOP: a component is a link now); 0 when open.
    int error() const { return failure; }
    int folder() const { return folderFd; }
    const std::string& name() const { return last; }
    // The path as given, without a slash at its end.
    const std::string& path() const { return whole; }

    // The entry's status, a link itself not followed. False with errno set.
    bool status(struct stat* st) const;
    // openat of the entry with O_NOFOLLOW and O_CLOEXEC added: -1 with errno (ELOOP for a link).
    int open(int flags, mode_t mode = 0) const;
    bool makeFolder(mode_t mode = 0777) const;
    // unlinkat: a file (or a link itself), or an empty folder when `folder`.
    bool remove(bool folder = false) const;
    // The entry renamed to `to`'s place (both open); never over an existing entry unless `replace`.
    bool renameTo(const PathAct& to, bool replace) const;
    // The entry moved to `to`'s place, never over an existing entry: renamed, or, where the two lie
    // on different file systems (EXDEV), copied through the folders' descriptors and then
    // removed. Only a regular file (with its permission bits and times) or a link itself (made
    // anew, never followed) is copied; anything else stays, EXDEV. A copy that fails leaves the
    // entry as it was and nothing under `to`'s name (ENOSPC and the like when `to`'s file system
    // is full, ELOOP when the entry turned into a link meanwhile). Only the very entry copied is
    // removed, and only a copy of what it held throughout its reading stays: when the file was
    // resized or written during the copy, or the name holds another file once the copy is whole,
    // the entry stays as it is now and nothing is left at `to`: false with SOURCE_CHANGED.
    bool moveTo(const PathAct& to) const;
    static constexpr int SOURCE_CHANGED = ESTALE;

    // renameat of `from` in the folder `fromFolder` to `to` in `toFolder`, never over an existing
    // entry unless `replace` (EEXIST).
    static bool renameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to, bool replace);

    // The folder itself, O_PATH | O_DIRECTORY, no link followed: -1 with errno (ELOOP for a link).
    static int openFolder(const std::string& folder);
    // The folder, with its missing folders below `base` made one by one, each under the descriptor
    // of the one before; `base` and what lies above it must exist. -1 with errno (ELOOP for a link,
    // ENOTDIR for a file in the way, EACCES when `folder` does not lie below or at `base`).
    static int makeFolders(const std::string& folder, const std::string& base, mode_t mode = 0777);
    // True for the failure of a link that lies in the way.
    static bool metLink(int error);
    // For tests: false walks component by component even where the kernel resolves whole paths.
    static void useKernelResolve(bool use);
    // For tests: called with the entry's path once a move's copy is whole at its destination,
    // before the entry is removed, so that a test can replace the entry in between. Null (the
    // default) calls nothing.
    typedef void (*CopiedHook)(const std::string& path);
    static void setCopiedHook(CopiedHook hook);
    // For tests: the same, called once a move's copy has read the entry's first block.
    static void setCopyingHook(CopiedHook hook);
    // For tests: called with the entry's path and the name it is set aside under before the
    // rename aside (renamed false) and after it (true), once its copy is whole.
    typedef void (*AsideHook)(const std::string& path, const std::string& aside, bool renamed);
    static void setAsideHook(AsideHook hook);

private:
    PathAct(const PathAct&) = delete;
    PathAct& operator=(const PathAct&) = delete;
    // The entry removed, after a copy, only while it is still `copied`.
    bool removeCopied(const struct stat& copied, bool* copyStays) const;

    int folderFd;
    int failure;
    std::string whole;
    std::string last;
};

}  // namespace CommonPlugin

#endif
