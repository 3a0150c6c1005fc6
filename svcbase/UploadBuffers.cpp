#include "UploadBuffers.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "ClientPath.h"
#include "Container.h"

namespace CommonPlugin {

const char* const UPLOAD_BUFFER_NAME = ".vorla-upload-buffer";

namespace {

const char* const NO_MEDIA = ".nomedia";

Container::Logger* logger() {
    static Container::Logger* l = Container::Logger::logger("svcbase/UploadBuffers");
    return l;
}

bool deviceOf(const std::string& path, dev_t* device) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    *device = st.st_dev;
    return true;
}

// Free bytes for an unprivileged writer; 0 when the file system cannot be read.
unsigned long long freeBytes(const std::string& path) {
    struct statvfs fs;
    if (statvfs(path.c_str(), &fs) != 0) return 0;
    return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
}

// FAT keeps times to two seconds, rounded down: a body made after the start may seem that much older.
const time_t TIME_GRAIN_SECONDS = 2;

// When this process last prepared the folders for a lighttpd (a start), 0 before.
std::atomic<time_t> runStarted(0);

// What each storage root was when last looked at.
std::mutex seenLock;
std::map<std::string, MountKey> seenRoots;

// Under seenLock: every root as it is now; the roots that changed since the last look.
std::set<std::string> lookAtRoots() {
    std::set<std::string> changed;
    for (const std::string& root : storageRoots()) {
        MountKey now(0, 0);
        mountKeyOf(AT_FDCWD, root, &now);
        const auto it = seenRoots.find(root);
        if (it != seenRoots.end() && it->second == now) continue;
        seenRoots[root] = now;
        changed.insert(root);
    }
    return changed;
}

// The folder is a folder of ours, reached without a link: its descriptor, else -1.
int openOwnFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The writable storage roots on file systems other than the internal folder's, one per file
// system, with the buffer folder's path.
std::vector<std::string> cardRoots(const std::string& internalFolder) {
    std::vector<std::string> roots;
    dev_t internal = 0;
    const bool internalKnown = deviceOf(internalFolder, &internal);
    std::set<dev_t> seen;
    for (const std::string& root : storageRoots()) {
        struct stat st;
        if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if ((internalKnown && st.st_dev == internal) || !seen.insert(st.st_dev).second) continue;
        roots.push_back(root);
    }
    return roots;
}

// Makes the card's buffer folder where missing, with its marker: its path, or "" when the card
// takes no bodies (read-only, not writable, or a name there that is not a folder of ours).
std::string readyBufferFolder(const std::string& root) {
    struct statvfs fs;
    if (statvfs(root.c_str(), &fs) != 0 || (fs.f_flag & ST_RDONLY) != 0 || access(root.c_str(), W_OK) != 0) return "";
    const std::string folder = root + "/" + UPLOAD_BUFFER_NAME;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        logger()->warning("Could not make the upload buffer %s: errno %d", folder.c_str(), errno);
        return "";
    }
    const int fd = openOwnFolder(folder);
    if (fd < 0) {
        logger()->warning("%s is not a folder of ours: bodies are not kept on that card", folder.c_str());
        return "";
    }
    const int marker = openat(fd, NO_MEDIA, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (marker >= 0) ::close(marker);
    ::close(fd);
    return folder;
}

}  // namespace

std::string internalUploadFolder() {
    const char* tmp = getenv("VORLA_TMP");
    if (tmp && *tmp) return tmp;
    return Container::RuntimeConfig::instance()->appDataFolder() + "/tmp";
}

#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

bool mountKeyOf(int at, const std::string& path, MountKey* key) {
    struct statx sx;
    if (statx(at, path.c_str(), path.empty() ? AT_EMPTY_PATH : 0, STATX_MNT_ID_UNIQUE | STATX_MNT_ID, &sx) != 0)
        return false;
    key->first = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    key->second = (sx.stx_mask & (STATX_MNT_ID_UNIQUE | STATX_MNT_ID)) ? sx.stx_mnt_id : 0;
    return true;
}

namespace {
// The body folders as lighttpd was given them at the start, in its order.
std::mutex preparedLock;
std::vector<std::string> prepared;
}  // namespace

std::vector<std::string> prepareCardBufferFolders(const std::string& internalFolder) {
    runStarted.store(time(nullptr));
    {
        // What the cards are now is what this start cleans.
        std::lock_guard<std::mutex> hold(seenLock);
        seenRoots.clear();
        lookAtRoots();
    }
    std::vector<std::pair<unsigned long long, std::string> > found;
    for (const std::string& root : cardRoots(internalFolder)) {
        const std::string folder = readyBufferFolder(root);
        if (!folder.empty()) found.emplace_back(freeBytes(folder), folder);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const std::pair<unsigned long long, std::string>& a,
                        const std::pair<unsigned long long, std::string>& b) { return a.first > b.first; });
    std::vector<std::string> folders;
    for (const auto& f : found) folders.push_back(f.second);
    // Every other root's folder too, made only once a card is mounted there (lighttpd's list is
    // fixed at its start, and it passes over a folder that does not exist). One on the internal
    // storage goes, so that lighttpd never keeps a body there past its share.
    dev_t internal = 0;
    const bool internalKnown = deviceOf(internalFolder, &internal);
    for (const std::string& root : storageRoots()) {
        const std::string folder = root + "/" + UPLOAD_BUFFER_NAME;
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
        dev_t device = 0;
        if (internalKnown && deviceOf(root, &device) && device == internal) removeCardBufferFolder(folder);
        // lighttpd would follow a link or fail on a file there: only a name that is free, or a
        // folder of ours, is listed.
        struct stat st;
        if (lstat(folder.c_str(), &st) == 0) {
            const int fd = openOwnFolder(folder);
            if (fd < 0) {
                logger()->warning("%s is not a folder of ours: bodies are not kept there", folder.c_str());
                continue;
            }
            ::close(fd);
        }
        folders.push_back(folder);
    }
    std::lock_guard<std::mutex> hold(preparedLock);
    prepared = folders;
    return folders;
}

std::vector<std::string> cardBufferFolders(const std::string& internalFolder) {
    std::vector<std::string> folders;
    for (const std::string& root : cardRoots(internalFolder)) {
        const std::string folder = root + "/" + UPLOAD_BUFFER_NAME;
        struct stat st;
        if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(folder);
    }
    return folders;
}

namespace {

int removeBodyFilesIn(const std::string& folder, bool throughLink, time_t before) {
    static const char PREFIX[] = "lighttpd-upload-";
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (throughLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return 0;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        if (strncmp(entry->d_name, PREFIX, sizeof PREFIX - 1) != 0) continue;
        struct stat st;
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // lighttpd writes its bodies as they come: a body of this run was written since its start.
        if (before != 0 && st.st_mtime >= before) continue;
        if (unlinkat(dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    closedir(dir);
    return removed;
}

// The body files of the folder last written before `before`: the number removed.
int removeBodyFilesBefore(const std::string& folder, time_t before) { return removeBodyFilesIn(folder, false, before); }

}  // namespace

int removeBodyFiles(const std::string& folder, bool throughLink) { return removeBodyFilesIn(folder, throughLink, 0); }

void noticeCards() {
    // Without a start here there is no lighttpd of this process to keep bodies on the cards.
    const time_t started = runStarted.load();
    if (started == 0) return;
    std::lock_guard<std::mutex> hold(seenLock);
    const std::set<std::string> changed = lookAtRoots();
    if (changed.empty()) return;
    for (const std::string& root : cardRoots(internalUploadFolder())) {
        if (changed.count(root) == 0) continue;
        const std::string folder = readyBufferFolder(root);
        if (folder.empty()) continue;
        // What this run's lighttpd keeps there since the mount is younger than its start (and than
        // now, should the clock have been set back since).
        const time_t now = time(nullptr);
        const int left = removeBodyFilesBefore(folder, std::min(started, now) - TIME_GRAIN_SECONDS);
        if (left > 0) logger()->info("Removed %d body files left in %s, a card mounted since the start", left, folder.c_str());
    }
}

void removeCardBufferFolder(const std::string& folder) {
    const int left = removeBodyFiles(folder);
    if (left > 0) logger()->info("Removed %d body files left in %s", left, folder.c_str());
    const int fd = openOwnFolder(folder);
    if (fd < 0) return;
    unlinkat(fd, NO_MEDIA, 0);
    ::close(fd);
    // Anything else in it (not ours) keeps the folder.
    if (rmdir(folder.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST) {
        logger()->warning("Could not remove the upload buffer %s: errno %d", folder.c_str(), errno);
    }
}

unsigned long long internalBodyAllowance(const std::string& internalFolder) {
    const unsigned long long free = freeBytes(internalFolder);
    return free > INTERNAL_KEPT_FREE_BYTES ? (free - INTERNAL_KEPT_FREE_BYTES) / 2 : 0;
}

std::vector<std::string> readyCardBufferFolders(const std::string& internalFolder) {
    std::vector<std::string> folders;
    for (const std::string& root : cardRoots(internalFolder)) {
        const std::string folder = readyBufferFolder(root);
        if (!folder.empty()) folders.push_back(folder);
    }
    return folders;
}

unsigned long long bodyMargin(unsigned long long length) {
    const std::string internal = internalUploadFolder();
    std::vector<std::string> folders = cardBufferFolders(internal);
    folders.push_back(internal);
    unsigned long long block = 4096;
    for (const std::string& folder : folders) {
        struct statvfs fs;
        if (statvfs(folder.c_str(), &fs) != 0) continue;
        block = std::max<unsigned long long>(block, std::max<unsigned long long>(fs.f_bsize, fs.f_frsize));
    }
    const unsigned long long files = (length + BODY_FILE_BYTES - 1) / BODY_FILE_BYTES;
    return BODY_FILE_BYTES + BODY_READ_BYTES + (files + 2) * block;
}

bool roomForBody(unsigned long long length) {
    if (length <= BODY_IN_MEMORY_BYTES) return true;
    noticeCards();
    const std::string internal = internalUploadFolder();
    unsigned long long room = internalBodyAllowance(internal);
    if (room >= length) return true;
    // A card mounted since the start gets its folder now, where lighttpd looks for it.
    for (const std::string& folder : readyCardBufferFolders(internal)) {
        room += freeBytes(folder);
        if (room >= length) return true;
    }
    return false;
}

namespace {

// The file system of the first of lighttpd's body folders that exists; false when none does (its
// files go to the internal folder then).
bool firstBodyFolderDevice(dev_t* device) {
    std::lock_guard<std::mutex> hold(preparedLock);
    for (const std::string& folder : prepared) {
        struct stat st;
        if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            *device = st.st_dev;
            return true;
        }
    }
    return false;
}

}  // namespace

bool bodyFilesOnInternal() {
    dev_t device = 0;
    return !firstBodyFolderDevice(&device);
}

bool bodyTarget(const std::string& resolved, BodyTarget* target) {
    bool inStorage = false;
    for (const std::string& root : storageRoots()) inStorage = inStorage || isInsideFolder(resolved, root);
    if (!inStorage) return false;
    // The nearest part of the path that exists: a card may be mounted below a root.
    std::string existing = resolved;
    dev_t device = 0;
    while (!deviceOf(existing, &device)) {
        const size_t slash = existing.rfind('/');
        if (slash == std::string::npos || existing == "/") return false;
        existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
    const std::string internal = internalUploadFolder();
    dev_t internalDevice = 0;
    const bool internalKnown = deviceOf(internal, &internalDevice);
    target->device = device;
    target->internal = internalKnown && device == internalDevice;
    target->room = target->internal ? internalBodyAllowance(internal) : freeBytes(existing);
    dev_t first = 0;
    target->keepsBodyFiles = firstBodyFolderDevice(&first) ? first == device : target->internal;
    return true;
}

bool isInUploadBuffer(const std::string& resolved) {
    const size_t nameLength = strlen(UPLOAD_BUFFER_NAME);
    for (size_t at = resolved.find(UPLOAD_BUFFER_NAME); at != std::string::npos; at = resolved.find(UPLOAD_BUFFER_NAME, at + 1)) {
        const size_t end = at + nameLength;
        if (at > 0 && resolved[at - 1] == '/' && (end == resolved.size() || resolved[end] == '/')) return true;
    }
    // Cards fold case, and a buffer not made yet is one all the same.
    for (const std::string& root : storageRoots()) {
        if (namesFolder(resolved, root == "/" ? std::string("/") + UPLOAD_BUFFER_NAME : root + "/" + UPLOAD_BUFFER_NAME)) return true;
    }
    return false;
}

}  // namespace CommonPlugin
