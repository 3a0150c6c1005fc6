#include "TemporaryFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "ClientPath.h"
#include "Container.h"

namespace CommonPlugin {

struct TemporaryFiles::Owner {
    ~Owner() {
        if (folder >= 0) ::close(folder);
        if (lock >= 0) ::close(lock);
    }
    std::string data;  // the data folder whose record this is
    int folder = -1;   // the record's folder
    int lock = -1;     // held locked while the owner is this process's
    std::string id;
    std::atomic<unsigned long> next{0};
};

namespace {

Container::Logger* const logger = Container::Logger::logger("svcbase/TemporaryFiles");

const char* const RECORD_PARTS[] = {"tmp", "temporaries"};
const char* const LOCK_SUFFIX = ".lock";
const int LOCK_TRIES = 100;

// A descriptor closed when it goes.
struct Descriptor {
    explicit Descriptor(int f = -1) : fd(f) {}
    ~Descriptor() { reset(); }
    void reset(int f = -1) {
        if (fd >= 0) ::close(fd);
        fd = f;
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// This process's owners, one for each data folder it recorded in, until the library goes.
struct Owners {
    std::mutex lock;
    std::vector<std::unique_ptr<TemporaryFiles::Owner> > list;
    std::set<std::string> warned;  // the data folders whose record failed
};
Owners& owners() {
    static Owners all;
    return all;
}

// Logs a failure of the record once for each data folder (under the owners' lock).
void warnOnce(const std::string& data, const char* what) {
    if (owners().warned.insert(data).second) {
        logger->warning("Temporary files are not recorded in %s (%s: %s): a kill leaves them", data.c_str(), what,
                        strerror(errno));
    }
}

// The record's folder below the data folder, opened without following links; its missing folders
// made when make is true. -1 when it is not there.
int openRecordFolder(const std::string& data, bool make) {
    Descriptor fd(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const char* part : RECORD_PARTS) {
        if (fd.fd < 0) return -1;
        if (make) mkdirat(fd.fd, part, 0700);
        fd.reset(openat(fd.fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return fd.release();
}

bool sameFile(int folder, const std::string& name, int fd) {
    struct stat named, opened;
    return fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// A lock file of a new owner, made, locked and still the file under its name: a clean-up may take
// a lock file in the moment between its making and its locking for an ended owner's and remove it.
bool takeLock(TemporaryFiles::Owner& owner) {
    std::random_device random;
    for (int i = 0; i < LOCK_TRIES; ++i) {
        char id[64];
        snprintf(id, sizeof id, "%lx-%08x%08x", static_cast<unsigned long>(getpid()), random(), random());
        const std::string name = std::string(id) + LOCK_SUFFIX;
        Descriptor fd(openat(owner.folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.fd < 0 && errno != EEXIST) return false;
        if (fd.fd >= 0 && flock(fd.fd, LOCK_EX | LOCK_NB) == 0 && sameFile(owner.folder, name, fd.fd)) {
            owner.id = id;
            owner.lock = fd.release();
            return true;
        }
    }
    return false;
}

// This process's owner in the data folder's record, made on first use; null when there can be none.
TemporaryFiles::Owner* ownerIn(const std::string& data) {
    std::lock_guard<std::mutex> hold(owners().lock);
    for (const auto& owner : owners().list) {
        if (owner->data == data) return owner.get();
    }
    std::unique_ptr<TemporaryFiles::Owner> owner(new TemporaryFiles::Owner());
    owner->data = data;
    owner->folder = openRecordFolder(data, true);
    if (owner->folder < 0) {
        warnOnce(data, "no folder");
        return nullptr;
    }
    if (!takeLock(*owner)) {
        warnOnce(data, "no lock");
        return nullptr;
    }
    owners().list.push_back(std::move(owner));
    return owners().list.back().get();
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Decimal digits, at least one.
bool isDecimal(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The names our writers give their temporary files.
bool isTemporaryName(const std::string& name) {
    static const std::string TEMPORARY = ".tmp-";
    if (name.size() > TEMPORARY.size() && name.compare(0, TEMPORARY.size(), TEMPORARY) == 0) return true;
    // The wallpaper's scaled copy keeps the name its image service is asked for.
    static const std::string WALLPAPER = "outImage-", PNG = ".png";
    return name.size() > WALLPAPER.size() + PNG.size() && name.compare(0, WALLPAPER.size(), WALLPAPER) == 0 &&
           name.compare(name.size() - PNG.size(), PNG.size(), PNG) == 0 &&
           isDecimal(name.substr(WALLPAPER.size(), name.size() - WALLPAPER.size() - PNG.size()));
}

// The name a move sets its source aside under: ".tmp-PID-mN", both in hexadecimal.
bool isAsideName(const std::string& name) {
    static const std::string TEMPORARY = ".tmp-";
    if (name.compare(0, TEMPORARY.size(), TEMPORARY) != 0) return false;
    const size_t dash = name.find("-m", TEMPORARY.size());
    if (dash == std::string::npos || dash == TEMPORARY.size() || dash + 2 == name.size()) return false;
    for (size_t i = TEMPORARY.size(); i < name.size(); ++i) {
        if (i != dash && i != dash + 1 && !Container::Ascii::isXDigit(name[i])) return false;
    }
    return true;
}

// The identity a record keeps of a file set aside.
struct Identity {
    bool known = false;
    unsigned long long device = 0, inode = 0, seconds = 0, nanoseconds = 0;
    long long size = 0;
};

std::string identityText(const Identity& id) {
    char text[160];
    snprintf(text, sizeof text, "file %llu %llu %lld %llu %llu", id.device, id.inode, id.size, id.seconds, id.nanoseconds);
    return text;
}

Identity identityOf(const struct stat& st) {
    Identity id;
    id.known = true;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    id.size = static_cast<long long>(st.st_size);
    id.seconds = static_cast<unsigned long long>(st.st_mtim.tv_sec);
    id.nanoseconds = static_cast<unsigned long long>(st.st_mtim.tv_nsec);
    return id;
}

// Only the very text identityText writes: anything else is no whole entry.
bool parseIdentity(const std::string& text, Identity* identity) {
    Identity id;
    if (sscanf(text.c_str(), "file %llu %llu %lld %llu %llu", &id.device, &id.inode, &id.size, &id.seconds,
               &id.nanoseconds) != 5 ||
        identityText(id) != text)
        return false;
    id.known = true;
    *identity = id;
    return true;
}

bool hasIdentity(const struct stat& st, const Identity& id) {
    const Identity now = identityOf(st);
    return now.device == id.device && now.inode == id.inode && now.size == id.size && now.seconds == id.seconds &&
           now.nanoseconds == id.nanoseconds;
}

// The storage root or data folder that holds a recorded temporary file; "" when the path is not
// one of our temporary names there (relative, with "." or ".." or an empty part, another name).
std::string rootOfTemporary(const std::string& path) {
    if (path.size() < 2 || path[0] != '/' || path.size() >= PATH_MAX) return "";
    for (size_t start = 1; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return "";
        start = end + 1;
    }
    if (!isTemporaryName(nameOf(path))) return "";
    const std::string folder = folderOf(path);
    std::vector<std::string> roots = storageRoots();
    roots.push_back(appDataFolder());
    for (const std::string& root : roots) {
        if (isInsideFolder(folder, root)) return root;
    }
    return "";
}

// Removes a recorded temporary file: the root is opened as configured, every folder below it
// without following a link, and only a regular file is unlinked; a file set aside only while it
// has the identity recorded.
bool removeTemporary(const std::string& path, const Identity& identity) {
    const std::string root = rootOfTemporary(path);
    if (root.empty()) {
        logger->warning("A record names %s, no temporary file of ours in the storage or the data folder: left alone",
                        path.c_str());
        return false;
    }
    Descriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string below = path.substr(root == "/" ? 1 : root.size() + 1);
    size_t start = 0;
    for (size_t slash; folder.fd >= 0 && (slash = below.find('/', start)) != std::string::npos; start = slash + 1) {
        const std::string part = below.substr(start, slash - start);
        folder.reset(openat(folder.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.fd < 0 && errno != ENOENT) {
            logger->warning("The folders of %s are not walked (%s): left alone", path.c_str(), strerror(errno));
        }
    }
    if (folder.fd < 0) return false;
    const std::string name = below.substr(start);
    struct stat st;
    if (fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        logger->warning("%s is no regular file: left alone", path.c_str());
        return false;
    }
    if (identity.known && !hasIdentity(st, identity)) {
        logger->warning("%s is not the file a move set aside there (another file, or that file changed since): left alone",
                        path.c_str());
        return false;
    }
    if (!identity.known && isAsideName(name)) {
        logger->warning("%s was set aside by a move, and its record does not say which file it was: left alone",
                        path.c_str());
        return false;
    }
    return unlinkat(folder.fd, name.c_str(), 0) == 0;
}

// The path an entry holds, and the identity of a file set aside; false when it is not a whole
// entry (a kill while it was written).
bool readEntry(int folder, const std::string& name, std::string* path, Identity* identity = nullptr) {
    Descriptor fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.fd < 0 || fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 2 ||
        st.st_size > PATH_MAX + 160) {
        return false;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    if (read(fd.fd, &text[0], text.size()) != static_cast<ssize_t>(text.size())) return false;
    const size_t end = text.find('\0');
    if (end == 0 || text.back() != '\0') return false;
    Identity id;
    if (end != text.size() - 1 && !parseIdentity(text.substr(end + 1, text.size() - end - 2), &id)) return false;
    if (identity) *identity = id;
    *path = text.substr(0, end);
    return true;
}

enum class Liveness { LIVE, ENDED, ELSEWHERE };

// Whether the owner of a lock file lives. When it has ended, *held is its lock file, locked by
// this process (-1 when there is none): no other clean-up handles that owner meanwhile.
Liveness livenessOf(int folder, const std::string& id, int* held) {
    *held = -1;
    const std::string name = id + LOCK_SUFFIX;
    Descriptor fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Only a clean-up removes a lock file, once its owner has ended.
    if (fd.fd < 0) return errno == ENOENT ? Liveness::ENDED : Liveness::ELSEWHERE;
    struct stat st;
    if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Liveness::ELSEWHERE;
    if (flock(fd.fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Liveness::LIVE : Liveness::ELSEWHERE;
    // Removed by another clean-up while it was opened here.
    if (!sameFile(folder, name, fd.fd)) return Liveness::ELSEWHERE;
    *held = fd.release();
    return Liveness::ENDED;
}

}  // namespace

TemporaryFiles::Entry::Entry(Entry&& other) noexcept : owner(other.owner), name(std::move(other.name)) {
    other.owner = nullptr;
}

TemporaryFiles::Entry& TemporaryFiles::Entry::operator=(Entry&& other) noexcept {
    if (this != &other) {
        forget();
        owner = other.owner;
        name = std::move(other.name);
        other.owner = nullptr;
    }
    return *this;
}

void TemporaryFiles::Entry::forget() {
    if (owner) unlinkat(owner->folder, name.c_str(), 0);
    owner = nullptr;
    name.clear();
}

std::string TemporaryFiles::folder() {
    std::string path = appDataFolder();
    for (const char* part : RECORD_PARTS) path += std::string("/") + part;
    return path;
}

TemporaryFiles::Entry TemporaryFiles::record(const std::string& path, const struct stat* identity) {
    Entry entry;
    std::string absolute = path;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return entry;
        absolute = std::string(cwd) + "/" + path;
    }
    // The folder as a clean-up compares it with the roots.
    std::string folder;
    if (!resolveClientPath(folderOf(absolute), PathUse::TARGET, &folder)) folder = folderOf(absolute);
    std::string text = (folder == "/" ? std::string() : folder) + "/" + nameOf(absolute) + '\0';
    if (identity) text += identityText(identityOf(*identity)) + '\0';
    const std::string data = appDataFolder();
    Owner* owner = ownerIn(data);
    if (!owner) return entry;
    const std::string name = owner->id + "." + std::to_string(owner->next.fetch_add(1));
    Descriptor fd(openat(owner->folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // One write, ended by the NUL: an entry that a kill cut short has no NUL at its end, and a
    // clean-up never acts on it.
    bool whole = fd.fd >= 0 && write(fd.fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd.fd >= 0 && ::close(fd.release()) != 0) whole = false;
    if (!whole) {
        const int error = errno;
        unlinkat(owner->folder, name.c_str(), 0);
        std::lock_guard<std::mutex> hold(owners().lock);
        errno = error;
        warnOnce(data, "no entry");
        return entry;
    }
    entry.owner = owner;
    entry.name = name;
    return entry;
}

int TemporaryFiles::removeLeftovers() {
    Descriptor folder(openRecordFolder(appDataFolder(), false));
    if (folder.fd < 0) return 0;
    // Entries by owner; the lock files' owners too, as an owner may have ended before its first.
    std::map<std::string, std::vector<std::string> > entries;
    {
        Descriptor copy(dup(folder.fd));
        DIR* list = copy.fd >= 0 ? fdopendir(copy.fd) : nullptr;
        if (!list) return 0;
        copy.release();
        while (const dirent* e = readdir(list)) {
            const std::string name = e->d_name;
            const size_t dot = name.rfind('.');
            if (dot == std::string::npos || dot == 0) continue;
            const std::string owner = name.substr(0, dot);
            if (name.compare(dot, std::string::npos, LOCK_SUFFIX) == 0) {
                entries[owner];
            } else if (isDecimal(name.substr(dot + 1))) {
                entries[owner].push_back(name);
            }
        }
        closedir(list);
    }
    // The paths live owners recorded: a later process given an ended owner's pid may be making a
    // temporary file of the very name that owner left.
    std::set<std::string> live;
    std::vector<std::pair<std::string, int> > ended;
    for (const auto& owner : entries) {
        int held = -1;
        const Liveness state = livenessOf(folder.fd, owner.first, &held);
        if (state == Liveness::ENDED) ended.emplace_back(owner.first, held);
        if (state != Liveness::LIVE) continue;
        for (const std::string& name : owner.second) {
            std::string path;
            if (readEntry(folder.fd, name, &path)) live.insert(path);
        }
    }
    int removed = 0;
    for (const auto& owner : ended) {
        for (const std::string& name : entries[owner.first]) {
            std::string path;
            Identity identity;
            if (readEntry(folder.fd, name, &path, &identity) && live.count(path) == 0 && removeTemporary(path, identity))
                ++removed;
            unlinkat(folder.fd, name.c_str(), 0);
        }
        if (owner.second >= 0) {
            unlinkat(folder.fd, (owner.first + LOCK_SUFFIX).c_str(), 0);
            ::close(owner.second);
        }
    }
    if (removed > 0) logger->info("Removed %d temporary files that ended processes left", removed);
    return removed;
}

}  // namespace CommonPlugin
