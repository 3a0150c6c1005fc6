/*
 * Resolves a path that a client sent, following links and dots, and decides whether a request may
 * act on the result. allowClientPath() asks checkClientPath(), which resolves the path, looks for
 * the storage root that holds it, and then refuses the application's data folder, the upload
 * buffers and temporary files; a refusal is written to the response as well. Components that do
 * not exist yet are accepted, so that new files and folders can be named. Comparisons with
 * protected names allow for file systems that ignore case, and what a probe learns of a mount is
 * shared between threads under a lock.
 */
#include "ClientPath.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "Container.h"
#include "PathAct.h"
#include "Reply.h"
#include "StrayBytes.h"
#include "UploadBuffers.h"

namespace CommonPlugin {

namespace {

Container::Logger* const logger = Container::Logger::logger("svcbase/ClientPath");

const int MAX_LINKS = 40;  // the kernel's own limit

std::atomic<ClientPathCheckedHook> checkedHook(nullptr);

// "/a/b" becomes "/a", and "/a" becomes "", which stands for the root. An empty path stays empty,
// so a ".." at the root remains there.
void dropLastComponent(std::string* current) {
    const size_t slash = current->rfind('/');
    current->erase(slash == std::string::npos ? 0 : slash);
}

// A component no file system takes: the reason a path cannot be resolved that the client can mend.
bool hasOverlongName(const std::string& path) {
    size_t start = 0;
    while (start < path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        // The length is counted in bytes, not characters: with a NAME_MAX of 255, a name of 255
        // bytes passes and one of 256 does not.
        if (slash - start > NAME_MAX) return true;
        start = slash + 1;
    }
    return false;
}

// Empty pieces are skipped, so "/a//b/" gives "a" and "b". A "." or ".." would be kept as a name,
// which is why callers pass resolved paths.
std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Changes ASCII letters only. A name without any comes back unchanged, which tells probeFolding()
// that it is no use as a question.
std::string swapCase(const std::string& text) {
    std::string swapped = text;
    for (char& c : swapped) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return swapped;
}

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

// Asks the folder's entries: a name in the other case that opens though no entry has it. False
// when no entry tells (none with a letter, or each variant an entry of its own).
bool probeFolding(int folder, bool* folds) {
    // A descriptor of its own, because closedir() closes the one given to fdopendir() while the
    // caller goes on using `folder`.
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    std::set<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        // Reads at most 256 names, which bounds the work in a large folder.
        if (names.size() >= 256) break;
        names.insert(entry->d_name);
    }
    bool told = false;
    for (const std::string& name : names) {
        const std::string variant = swapCase(name);
        // "Photo.jpg" is asked for as "pHOTO.JPG". When both spellings are entries, finding the
        // second proves nothing, so the name is passed over.
        if (variant == name || names.count(variant) > 0) continue;
        struct stat st;
        if (fstatat(dirfd(dir), variant.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            *folds = told = true;
            break;
        }
        // Only ENOENT proves that case matters here; after another error the next name is tried.
        if (errno == ENOENT) {
            *folds = false;
            told = true;
            break;
        }
    }
    closedir(dir);
    return told;
}

// Guards foldingOfMount, which holds only answers that a probe gave, never the guess from the file
// system's type.
std::mutex foldingLock;
std::map<MountKey, bool> foldingOfMount;

// Components of a resolved path that name one of the phone's temporary files, below `root`.
bool namesTemporary(const std::string& path, const std::string& root) {
    // The path must lie inside `root`, as its first root.size() bytes are cut off unseen.
    // checkClientPath() passes the root it found to hold the path.
    const size_t start = root == "/" ? 0 : root.size();
    std::string parent = root;
    for (const std::string& part : componentsOf(path.substr(start))) {
        if (isTemporaryFileName(part)) return true;
        // ".TMP-1A-2" is a temporary file's name only where the folder holding it ignores case.
        // The spelling is compared first because foldsCase() has to open the folder.
        if (isTemporaryFileName(Container::Ascii::toLower(part)) && foldsCase(parent)) return true;
        parent += (parent == "/" ? "" : "/") + part;
    }
    return false;
}

}  // namespace

// Asks in turn the folder's own flag, the remembered answer for its mount, its entries, and last
// the type of the file system. A folder that cannot be opened counts as one where case matters.
bool foldsCase(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Folding set on a folder of its own (ext4, f2fs, tmpfs): asked every time, as it is per folder.
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0) {
        ::close(fd);
        return true;
    }
    MountKey key;
    // Without a key the answer can be neither looked up nor remembered, so the folder is probed at
    // every call.
    bool known = mountKeyOf(fd, "", &key);
    if (known) {
        std::lock_guard<std::mutex> hold(foldingLock);
        const auto it = foldingOfMount.find(key);
        if (it != foldingOfMount.end()) {
            ::close(fd);
            return it->second;
        }
    }
    // The lock is not held while the folder is read, so a slow one does not hold up other threads.
    // Two threads may probe the same mount at once; each then stores its own answer.
    bool folds = false;
    const bool told = probeFolding(fd, &folds);
    if (!told) {
        // Nothing to ask yet: the kinds that cards and the emulated storage are fold.
        struct statfs fs;
        if (fstatfs(fd, &fs) == 0) {
            const unsigned long type = static_cast<unsigned long>(fs.f_type);
            folds = type == MSDOS_SUPER_MAGIC || type == EXFAT_SUPER_MAGIC || type == FUSE_SUPER_MAGIC || type == 0x5346544eUL;
        }
    }
    ::close(fd);
    // A guess from the type is not stored, so a later call asks again, when the folder may have an
    // entry that tells.
    if (told && known) {
        std::lock_guard<std::mutex> hold(foldingLock);
        foldingOfMount[key] = folds;
    }
    return folds;
}

// Compares names only and expects resolved paths. The parents must match byte for byte, and only
// the last name may differ in ASCII case: "/s/A.txt" and "/s/a.TXT" are the same if "/s" folds,
// while "/S/a" and "/s/a" are not.
bool sameEntry(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const size_t slash = a.rfind('/');
    if (slash == std::string::npos || slash != b.rfind('/') || a.compare(0, slash, b, 0, slash) != 0) return false;
    return Container::Ascii::equalsIgnoreCase(a.substr(slash + 1), b.substr(slash + 1)) && foldsCase(slash == 0 ? "/" : a.substr(0, slash));
}

// True for the folder itself and for what lies below it. The spelling is compared first, then each
// component with case ignored where its parent folds, and last the identity of the folders on
// disk.
bool namesFolder(const std::string& path, const std::string& folder) {
    if (isInsideFolder(path, folder)) return true;
    const std::vector<std::string> parts = componentsOf(path), own = componentsOf(folder);
    if (!own.empty() && parts.size() >= own.size()) {
        bool same = true;
        std::string parent = "/";
        for (size_t i = 0; same && i < own.size(); ++i) {
            // The parent is asked about folding only when the spellings differ, so an exact match
            // opens no folder. Each level is asked separately, since folding can change from one
            // folder to the next.
            if (parts[i] != own[i]) same = Container::Ascii::equalsIgnoreCase(parts[i], own[i]) && foldsCase(parent);
            parent += (i == 0 ? "" : "/") + own[i];
        }
        if (same) return true;
    }
    // Device and inode find the folder under a wholly different path too, as with a bind mount.
    // Every prefix of the path is compared, so an entry deep below the folder is recognised when
    // the walk passes the folder.
    struct stat target;
    if (stat(folder.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return false;
    std::string prefix;
    for (const std::string& part : parts) {
        prefix += "/" + part;
        struct stat st;
        // Below a component that is missing nothing exists that could be the folder, so the walk
        // ends.
        if (lstat(prefix.c_str(), &st) != 0) break;
        if (st.st_dev == target.st_dev && st.st_ino == target.st_ino) return true;
        if (!S_ISDIR(st.st_mode)) break;
    }
    return false;
}

// Judges the text alone; no such file needs to exist. Hex digits count in lower case only, so
// namesTemporary() lowers a name before asking a second time.
bool isTemporaryFileName(const std::string& name) {
    static const std::string PREFIX = ".tmp-";
    if (name.size() <= PREFIX.size() || name.compare(0, PREFIX.size(), PREFIX) != 0) return false;
    const std::string rest = name.substr(PREFIX.size());
    auto hex = [](const std::string& text) {
        return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    auto decimal = [](const std::string& text) { return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos; };
    // A write's "PID-N" and a move's "PID-mN", in hex.
    const size_t dash = rest.find('-');
    if (dash != std::string::npos && hex(rest.substr(0, dash))) {
        const std::string n = rest.substr(dash + 1);
        // "1a2b-3" and "1a2b-m3" both match, while a lone "m" after the dash does not.
        if (hex(n) || (n.size() > 1 && n[0] == 'm' && hex(n.substr(1)))) return true;
    }
    // A server file's "NAME.PID.N".
    const size_t last = rest.rfind('.');
    // For ".tmp-notes.412.7" the rest is "notes.412.7": the last dot is at 9, the one before at 5,
    // and "412" between them is the PID. A dot at 0 is turned away here, before last - 1 could
    // wrap round.
    if (last == std::string::npos || last == 0 || !decimal(rest.substr(last + 1))) return false;
    const size_t pid = rest.rfind('.', last - 1);
    return pid != std::string::npos && pid > 0 && decimal(rest.substr(pid + 1, last - pid - 1));
}

// Walks up from the end to the first component that exists and checks only the names below it.
// With just "/s" there, "/s/new/x" has "x" and then "new" checked; names already on the storage
// are accepted whatever their bytes.
bool newNamesAreUtf8(const std::string& resolved) {
    std::string path = resolved;
    while (path.size() > 1) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) return true;
        const size_t slash = path.rfind('/');
        if (!isValidUtf8(slash == std::string::npos ? path : path.substr(slash + 1))) return false;
        if (slash == std::string::npos) return true;
        path.erase(slash == 0 ? 1 : slash);
    }
    return true;
}

// Answered with 400, unlike the refusals by verdict, which get 403.
void refuseNonUtf8Name(Container::HttpResponse& response, const std::string& path) {
    if (logger->level <= Container::LOG_WARNING) logger->warning("refused client path %s: a new name is not valid UTF-8", path.c_str());
    writeError(response, 400, "The name is not valid UTF-8");
}

// `current` is the part already followed and `rest` the text still to be read. If "/s/link" points
// to "../t", then "/s/link/x" stops at current "/s" with rest "../t/x" and ends as "/t/x". A path
// without a leading slash is taken from the root, and *resolved is set only on success.
bool resolveClientPath(const std::string& path, PathUse use, std::string* resolved) {
    // The system calls would end the path at the NUL while the comparisons here went on past it.
    if (path.find('\0') != std::string::npos) return false;
    std::string current;  // "" stands for the root
    std::string rest = unescapeStrayBytes(path);
    size_t i = 0;
    int links = 0;
    // The last components of current that do not exist yet, taken as written. A ".." that steps
    // back over all of them lands on a followed path again, where the walk examines what comes next.
    size_t missing = 0;
    bool nonFolder = false;  // current exists and is not a folder: nothing may follow it
    while (i < rest.size()) {
        // Tested before the slashes are skipped, so even a trailing slash after a regular file is
        // refused.
        if (nonFolder) return false;
        while (i < rest.size() && rest[i] == '/') ++i;
        if (i >= rest.size()) break;
        size_t j = rest.find('/', i);
        if (j == std::string::npos) j = rest.size();
        const std::string part = rest.substr(i, j - i);
        i = j;
        if (part == ".") continue;
        if (part == "..") {
            dropLastComponent(&current);
            if (missing > 0) --missing;
            continue;
        }
        const std::string candidate = current + "/" + part;
        // Nothing can exist below a missing component, so no lstat() is needed.
        if (missing > 0) {
            current = candidate;
            ++missing;
            continue;
        }
        struct stat st;
        if (lstat(candidate.c_str(), &st) != 0) {
            // Only a missing entry may be taken as written. After another error, such as a folder
            // that may not be searched, what the component is stays unknown.
            if (errno != ENOENT) return false;
            missing = 1;
            current = candidate;
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // The last component of an entry operation is the link itself; a trailing slash
            // makes the kernel follow it, so then it is followed here too.
            if (use == PathUse::ENTRY && j == rest.size()) {
                current = candidate;
                continue;
            }
            // Counted over the whole path, so links that point at each other end here: 40 are
            // followed, the next is refused.
            if (++links > MAX_LINKS) return false;
            // One byte more than the link's stated size, so a target that fills the buffer may
            // have been cut short and is refused. A link that states size 0 gets 4096 bytes.
            std::string target(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096, '\0');
            const ssize_t n = readlink(candidate.c_str(), &target[0], target.size());
            if (n <= 0 || static_cast<size_t>(n) >= target.size()) return false;
            target.resize(static_cast<size_t>(n));
            // An absolute target starts over at the root. A relative one continues from the folder
            // holding the link, as `current` does not include the link itself.
            if (target[0] == '/') current.clear();
            rest = target + rest.substr(j);
            i = 0;
            continue;
        }
        current = candidate;
        nonFolder = !S_ISDIR(st.st_mode);
    }
    *resolved = current.empty() ? "/" : current;
    return true;
}

// Compares text only, so both paths must be resolved. The slash check keeps "/s/ab" out of "/s/a".
bool isInsideFolder(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

// The roots are resolved as client paths are, so that the two can be compared as text. One that
// cannot be resolved, or is not absolute, is left out.
std::vector<std::string> storageRoots() {
    std::vector<std::string> roots;
    for (const std::string& root : Container::RuntimeConfig::instance()->storageRoots()) {
        std::string resolved;
        if (root[0] == '/' && resolveClientPath(root, PathUse::TARGET, &resolved)) roots.push_back(resolved);
    }
    return roots;
}

std::string appDataFolder() {
    const std::string folder = Container::RuntimeConfig::instance()->appDataFolder();
    std::string resolved;
    // A folder that cannot be resolved is compared as written.
    return resolveClientPath(folder, PathUse::TARGET, &resolved) ? resolved : folder;
}

// *resolved is set for every verdict but UNRESOLVABLE, so having a path there does not mean that
// it is allowed.
PathVerdict checkClientPath(const std::string& path, PathUse use, std::string* resolved) {
    std::string target;
    if (!resolveClientPath(path, use, &target)) return PathVerdict::UNRESOLVABLE;
    if (resolved) *resolved = target;
    std::string holder;
    for (const std::string& root : storageRoots()) {
        // The longest root wins: with "/s" and "/s/card", the path "/s/card/x" is held by
        // "/s/card". Only the components below that root are then searched for temporary names.
        if (isInsideFolder(target, root) && root.size() >= holder.size()) holder = root;
    }
    if (holder.empty()) return PathVerdict::OUTSIDE_STORAGE;
    // A card mounted since the last request gets its buffer before anything acts on it.
    noticeCards();
    // lighttpd's bodies on a card and the files being written are the application's as much as
    // its data folder.
    if (namesFolder(target, appDataFolder()) || isInUploadBuffer(target) || namesTemporary(target, holder))
        return PathVerdict::IN_APP_DATA;
    // Loaded once, so the pointer tested is the one called even if another thread changes the hook
    // meanwhile. It runs for allowed paths only.
    if (ClientPathCheckedHook hook = checkedHook.load()) hook(target);
    return PathVerdict::ALLOWED;
}

// Expects a resolved folder. One outside every storage root gives -1 with EACCES and nothing is
// made.
int makeClientFolders(const std::string& folder) {
    for (const std::string& root : storageRoots()) {
        if (isInsideFolder(folder, root)) return PathAct::makeFolders(folder, root);
    }
    errno = EACCES;
    return -1;
}

void setClientPathCheckedHook(ClientPathCheckedHook hook) { checkedHook.store(hook); }

// `path` serves only to tell an overlong name from the other reasons for UNRESOLVABLE. ALLOWED has
// no text of its own and falls through to the general one.
const char* describeVerdict(const std::string& path, PathVerdict verdict) {
    switch (verdict) {
        case PathVerdict::ALLOWED:
            break;
        case PathVerdict::UNRESOLVABLE:
            return hasOverlongName(path) ? "The file name is too long" : "The path cannot be resolved";
        case PathVerdict::OUTSIDE_STORAGE:
            return "The path is outside the phone's storage";
        case PathVerdict::IN_APP_DATA:
            return "The application's data folder cannot be changed";
    }
    return "The path is refused";
}

namespace {

// The path goes to the log only; the client gets just the text of the verdict.
void refuse(Container::HttpResponse& response, const std::string& path, PathVerdict verdict) {
    const char* text = describeVerdict(path, verdict);
    if (logger->level <= Container::LOG_WARNING) logger->warning("refused client path %s: %s", path.c_str(), text);
    writeError(response, 403, text);
}

}  // namespace

// When this returns false the 403 has been written already, so the caller has nothing to add to
// the response.
bool allowClientPath(Container::HttpResponse& response, const std::string& path, PathUse use, std::string* resolved) {
    const PathVerdict verdict = checkClientPath(path, use, resolved);
    if (verdict == PathVerdict::ALLOWED) return true;
    refuse(response, path, verdict);
    return false;
}

// Gives the same reply as a path that cannot be resolved, without checking the path again.
void refuseChangedPath(Container::HttpResponse& response, const std::string& path) {
    refuse(response, path, PathVerdict::UNRESOLVABLE);
}

}  // namespace CommonPlugin
