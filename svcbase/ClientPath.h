// Paths that clients name: resolved in one place, then confined to the phone's storage roots and
// kept out of the application's own data folder.
#ifndef SVCBASE_CLIENTPATH_H
#define SVCBASE_CLIENTPATH_H

#include <string>
#include <vector>

#include "HttpResponse.h"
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

// Resolves the path and checks it: inside a storage root and not inside the data folder.
SVCBASE_EXPORT PathVerdict checkClientPath(const std::string& path, PathUse use, std::string* resolved = nullptr);

// The check with its reply: false after answering 403 (logged as a warning), else true with the
// resolved path in *resolved when given.
SVCBASE_EXPORT bool allowClientPath(Container::HttpResponse& response, const std::string& path, PathUse use,
                                    std::string* resolved = nullptr);

}  // namespace CommonPlugin

#endif
