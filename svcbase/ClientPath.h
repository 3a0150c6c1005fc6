// Paths that clients name: resolved in one place, then confined to the phone's storage roots and
// kept out of the application's own data folder.
#ifndef SVCBASE_CLIENTPATH_H
#define SVCBASE_CLIENTPATH_H

#include <string>
#include <vector>

#include "HttpResponse.h"
#include "StrayBytes.h"
#include "SvcbaseExport.h"

namespace CommonPlugin {

enum class PathUse {
    TARGET,  // the operation follows every link (listing, reading, sending, writing, creating)
    ENTRY,   // the operation acts on the last component itself (unlink, rename): it is not followed
};

enum class PathVerdict { ALLOWED, UNRESOLVABLE, OUTSIDE_STORAGE, IN_APP_DATA };

// The absolute path with "." and ".." applied and every symbolic link of its existing part
// resolved, as the kernel would walk it; only components that do not exist yet are kept as
// written. A ".." applies to the path as it stands after following, and one that steps back over
// missing components lands on an existing path whose next components are examined and followed
// again (where the kernel would fail, the walk goes on: the path is about to be made).
// A byte of a name that is not part of UTF-8 is written in the escape form (StrayBytes.h): every
// escape of the path is taken as its byte, so that a name that is not UTF-8 can be named in a
// URL, which lighttpd takes only as UTF-8.
// False when it cannot be resolved fully: more than 40 links (a loop), a component that exists
// and is not a folder but is walked through, or a component that cannot be examined. A relative
// path is taken from the root.
SVCBASE_EXPORT bool resolveClientPath(const std::string& path, PathUse use, std::string* resolved);

// The resolved folders of STORAGE_ROOTS (comma separated, default "/sdcard,/mnt,/storage") and
// of APP_DATA_FOLDER; read on every call.
SVCBASE_EXPORT std::vector<std::string> storageRoots();
SVCBASE_EXPORT std::string appDataFolder();

// True when `path` is `folder` or lies below it (both resolved).
SVCBASE_EXPORT bool isInsideFolder(const std::string& path, const std::string& folder);

// True when the folder's file system takes a name with its ASCII letters in another case for the
// same entry (FAT and exFAT cards, the phone's emulated storage, a folder that folds case).
// Probed on the folder's entries once per mount; where no entry tells, FAT, exFAT, NTFS and FUSE
// file systems are taken to fold. False when the folder cannot be examined.
SVCBASE_EXPORT bool foldsCase(const std::string& folder);

// True when the two resolved paths name one entry: the same bytes, or names in the same folder
// that differ only in the case of ASCII letters where that folder folds case (foldsCase).
SVCBASE_EXPORT bool sameEntry(const std::string& a, const std::string& b);

// True when the resolved path is `folder` or lies below it in any spelling that the file systems
// on the way open as it: the same bytes; the same names but for the case of ASCII letters where
// the folder holding each such name folds case (so also while `folder` does not exist yet); or
// an existing folder on the way that is `folder` itself (its device and inode).
SVCBASE_EXPORT bool namesFolder(const std::string& path, const std::string& folder);

// True when the name is one the phone's writers give their temporary files (".tmp-", then the
// writer's own form): another request must never write, rename or remove one while it is made.
SVCBASE_EXPORT bool isTemporaryFileName(const std::string& name);

// Resolves the path and checks it: inside a storage root, and not inside the data folder nor a
// place the phone keeps as its own on a card (its upload buffer, its temporary files), in any
// spelling the card's file system takes for them.
SVCBASE_EXPORT PathVerdict checkClientPath(const std::string& path, PathUse use, std::string* resolved = nullptr);

// Why the check refused the path, as its 403 says (a refused path's verdict).
SVCBASE_EXPORT const char* describeVerdict(const std::string& path, PathVerdict verdict);

// The check with its reply: false after answering 403 (logged as a warning), else true with the
// resolved path in *resolved when given.
SVCBASE_EXPORT bool allowClientPath(Container::HttpResponse& response, const std::string& path, PathUse use,
                                    std::string* resolved = nullptr);

// The folder, a resolved and allowed path, with its missing folders made one by one below the
// storage root that holds it (never the root itself), no link followed: its O_PATH descriptor, or
// -1 with errno (EACCES outside the roots, ELOOP for a link in the way, ENOTDIR for a file).
SVCBASE_EXPORT int makeClientFolders(const std::string& folder);

// The 403 of a path that was allowed but whose act met a link put in between: the refusal of an
// unresolvable path (logged as a warning). Nothing was made or changed.
SVCBASE_EXPORT void refuseChangedPath(Container::HttpResponse& response, const std::string& path);

// True when every name that acting on the resolved path would make is valid UTF-8: its last
// component and the missing folders above it, up to the first entry that exists. A name that is
// not could never be named in a URL afterwards.
SVCBASE_EXPORT bool newNamesAreUtf8(const std::string& resolved);

// The 400 of a path whose new name is not valid UTF-8. Nothing was made or changed.
SVCBASE_EXPORT void refuseNonUtf8Name(Container::HttpResponse& response, const std::string& path);

// For tests: called with the resolved path after each check that allows it, before anything acts
// on it, so that a test can change the path in between. Null (the default) calls nothing.
typedef void (*ClientPathCheckedHook)(const std::string& resolved);
SVCBASE_EXPORT void setClientPathCheckedHook(ClientPathCheckedHook hook);

}  // namespace CommonPlugin

#endif
