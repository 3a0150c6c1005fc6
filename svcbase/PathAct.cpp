#include "PathAct.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "ClientFile.h"
#include "TemporaryFiles.h"

namespace CommonPlugin {

namespace {

const int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Cleared once the kernel answers ENOSYS, or by a test.
std::atomic<bool> kernelResolve(true);

std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// errno for an entry that is no folder where one must be: ELOOP when it is a link.
int notFolderError(int at, const char* name) {
    struct stat st;
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
    return ENOTDIR;
}

// One component below `at`, not followed: its descriptor, or -1 with errno.
int openComponent(int at, const std::string& name) {
    if (name == "..") {
        // A checked path holds none; one here could climb above what was checked.
        errno = EINVAL;
        return -1;
    }
    const int fd = openat(at, name.c_str(), FOLDER_FLAGS | O_NOFOLLOW);
    if (fd >= 0) {
        struct stat st;
        const bool read = fstat(fd, &st) == 0;
        if (read && S_ISDIR(st.st_mode)) return fd;
        ::close(fd);
        errno = read && S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        return -1;
    }
    if (errno == ENOTDIR || errno == ELOOP) errno = notFolderError(at, name.c_str());
    return -1;
}

int startOf(const std::string& path) { return ::open(!path.empty() && path[0] == '/' ? "/" : ".", FOLDER_FLAGS); }

// Walks `parts` from `fd` (taken over), making missing folders from index `makeFrom` on.
int walk(int fd, const std::vector<std::string>& parts, size_t makeFrom, mode_t mode) {
    for (size_t i = 0; i < parts.size() && fd >= 0; ++i) {
        int next = openComponent(fd, parts[i]);
        if (next < 0 && errno == ENOENT && i >= makeFrom) {
            // Made by another request in between is as good as made here.
            if (mkdirat(fd, parts[i].c_str(), mode) == 0 || errno == EEXIST) next = openComponent(fd, parts[i]);
        }
        const int error = errno;
        ::close(fd);
        fd = next;
        errno = error;
    }
    return fd;
}

int kernelOpen(const std::string& folder) {
    struct open_how how = {};
    how.flags = FOLDER_FLAGS;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how);
    return static_cast<int>(fd);
}

// The link `from` made anew at `to`'s place with its times: symlinkat never replaces an entry and
// makes the link whole at once.
bool copyLink(const PathAct& from, const PathAct& to, const struct stat& st) {
    char target[PATH_MAX];
    const ssize_t n = readlinkat(from.folder(), from.name().c_str(), target, sizeof target);
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= sizeof target) {
        errno = ENAMETOOLONG;
        return false;
    }
    target[n] = '\0';
    if (symlinkat(target, to.folder(), to.name().c_str()) != 0) return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (utimensat(to.folder(), to.name().c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) return true;
    const int error = errno;
    to.remove();
    errno = error;
    return false;
}

std::atomic<PathAct::CopiedHook> copiedHook(nullptr);
std::atomic<PathAct::CopiedHook> copyingHook(nullptr);
std::atomic<PathAct::AsideHook> asideHook(nullptr);
std::atomic<unsigned long> asideCounter(0);

// The same file, unchanged: written in place, resized or given another name's file, it differs.
// A rename sets the change time, so that is compared only where the entry has not been renamed.
bool sameFile(const struct stat& a, const struct stat& b, bool changeTime) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           (!changeTime || (a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec));
}

// The regular file `from` written whole into a temporary of `to`'s folder, with its permission
// bits and times, and put in `to`'s place unless an entry is there. *opened: the file's status as
// it was opened. Only what the file held from its opening to the end of its reading goes into
// place: a file resized or written meanwhile (its size, modification or change time another once
// read) leaves nothing at `to`, SOURCE_CHANGED.
bool copyFile(const PathAct& from, const PathAct& to, struct stat* opened) {
    struct stat& st = *opened;
    const int in = openClientFile(from, &st);
    if (in < 0) return false;
    AtomicFileWriter out(to, false);
    char buffer[65536];
    off_t taken = 0;
    bool first = true;
    while (out.isOpen() && out.error() == 0) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(in);
            errno = error;
            return false;
        }
        if (n == 0) break;
        out.write(buffer, static_cast<size_t>(n));
        taken += n;
        if (first) {
            first = false;
            if (PathAct::CopiedHook hook = copyingHook.load()) hook(from.path());
        }
    }
    struct stat after;
    const bool unchanged = fstat(in, &after) == 0 && sameFile(after, st, true) && taken == st.st_size;
    ::close(in);
    if (out.isOpen() && out.error() == 0 && !unchanged) {
        out.discard();
        errno = PathAct::SOURCE_CHANGED;
        return false;
    }
    out.keepAttributes(st);
    if (out.commit()) return true;
    errno = out.error();
    return false;
}

}  // namespace

void PathAct::setCopiedHook(CopiedHook hook) { copiedHook.store(hook); }
void PathAct::setCopyingHook(CopiedHook hook) { copyingHook.store(hook); }
void PathAct::setAsideHook(AsideHook hook) { asideHook.store(hook); }

int PathAct::openFolder(const std::string& folder) {
    if (kernelResolve.load()) {
        const int fd = kernelOpen(folder);
        if (fd >= 0 || errno != ENOSYS) {
            // RESOLVE_NO_SYMLINKS answers ELOOP for a link; ".." it takes as the kernel walks it.
            if (fd >= 0 && folder.find("..") != std::string::npos) {
                for (const std::string& part : componentsOf(folder)) {
                    if (part == "..") {
                        ::close(fd);
                        errno = EINVAL;
                        return -1;
                    }
                }
            }
            return fd;
        }
        kernelResolve.store(false);
    }
    const int start = startOf(folder);
    if (start < 0) return -1;
    return walk(start, componentsOf(folder), SIZE_MAX, 0);
}

int PathAct::makeFolders(const std::string& folder, const std::string& base, mode_t mode) {
    const std::vector<std::string> parts = componentsOf(folder), baseParts = componentsOf(base);
    if (baseParts.size() > parts.size() || (folder.empty() || folder[0] != '/') != (base.empty() || base[0] != '/')) {
        errno = EACCES;
        return -1;
    }
    for (size_t i = 0; i < baseParts.size(); ++i) {
        if (parts[i] != baseParts[i]) {
            errno = EACCES;
            return -1;
        }
    }
    const int whole = openFolder(folder);
    if (whole >= 0 || errno != ENOENT) return whole;
    const int start = startOf(folder);
    if (start < 0) return -1;
    return walk(start, parts, baseParts.size(), mode);
}

bool PathAct::metLink(int error) { return error == ELOOP; }

void PathAct::useKernelResolve(bool use) { kernelResolve.store(use); }

PathAct::PathAct(const std::string& path) : folderFd(-1), failure(0) {
    std::string& p = whole;
    p = path;
    while (p.size() > 1 && p[p.size() - 1] == '/') p.erase(p.size() - 1);
    if (p.empty()) {
        failure = ENOENT;
        return;
    }
    const size_t slash = p.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (last.empty()) last = ".";  // the root itself
    if (last == "..") {
        failure = EINVAL;
        return;
    }
    folderFd = openFolder(folder);
    if (folderFd < 0) failure = errno != 0 ? errno : EIO;
}

PathAct::~PathAct() {
    if (folderFd >= 0) ::close(folderFd);
}

bool PathAct::status(struct stat* st) const {
    if (folderFd < 0) {
        errno = failure;
        return false;
    }
    return fstatat(folderFd, last.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

int PathAct::open(int flags, mode_t mode) const {
    if (folderFd < 0) {
        errno = failure;
        return -1;
    }
    const int fd = openat(folderFd, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    // O_PATH opens a link itself: it is no folder or file of the path.
    if (fd >= 0 && (flags & O_PATH)) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
            ::close(fd);
            errno = ELOOP;
            return -1;
        }
    }
    if (fd < 0 && errno == ENOTDIR && (flags & O_DIRECTORY)) errno = notFolderError(folderFd, last.c_str());
    return fd;
}

bool PathAct::makeFolder(mode_t mode) const {
    if (folderFd < 0) {
        errno = failure;
        return false;
    }
    return mkdirat(folderFd, last.c_str(), mode) == 0;
}

bool PathAct::remove(bool folder) const {
    if (folderFd < 0) {
        errno = failure;
        return false;
    }
    return unlinkat(folderFd, last.c_str(), folder ? AT_REMOVEDIR : 0) == 0;
}

bool PathAct::renameTo(const PathAct& to, bool replace) const {
    if (folderFd < 0 || to.folderFd < 0) {
        errno = folderFd < 0 ? failure : to.failure;
        return false;
    }
    return renameAt(folderFd, last, to.folderFd, to.last, replace);
}

bool PathAct::renameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to, bool replace) {
    if (replace) return renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0;
    if (renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without RENAME_NOREPLACE: the place is looked at first.
    struct stat st;
    if (fstatat(toFolder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0;
}

bool PathAct::moveTo(const PathAct& to) const {
    if (renameTo(to, false)) return true;
    if (errno != EXDEV) return false;
    struct stat st;
    if (!status(&st)) return false;
    if (!S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode)) {
        errno = EXDEV;
        return false;
    }
    struct stat copied = st;
    if (!(S_ISLNK(st.st_mode) ? copyLink(*this, to, st) : copyFile(*this, to, &copied))) return false;
    struct stat copy;
    if (!to.status(&copy)) copy = {};
    if (CopiedHook hook = copiedHook.load()) hook(whole);
    bool copyStays = false;
    if (removeCopied(copied, &copyStays)) return true;
    const int error = errno;
    // The copy goes (only while it is still the copy made) unless the copied entry itself could
    // not be put back: then only the copy keeps its bytes under a name the user knows.
    struct stat now;
    if (!copyStays && to.status(&now) && now.st_dev == copy.st_dev && now.st_ino == copy.st_ino) to.remove();
    errno = error;
    return false;
}

// unlinkat removes whatever the name holds when it acts; another request or program may have put
// a new file there during the copy. So the entry is first renamed aside, to a name of its own in
// its folder, and only what then lies under that name is looked at and removed: the name it had is
// never emptied of a file it did not copy. A file put in its place in the instant between the
// last look and the rename is renamed back. The name aside is recorded with the identity of the
// file copied, so that a kill before the removal leaves no second copy behind, and a start removes
// nothing else. False with SOURCE_CHANGED, or another errno when the entry cannot go: back at its
// name, or, with *copyStays set, aside under a hidden name as another file took its own.
bool PathAct::removeCopied(const struct stat& copied, bool* copyStays) const {
    struct stat now;
    if (!status(&now) || !sameFile(now, copied, true)) {
        errno = SOURCE_CHANGED;
        return false;
    }
    char aside[48];
    snprintf(aside, sizeof aside, ".tmp-%lx-m%lx", static_cast<unsigned long>(getpid()), asideCounter.fetch_add(1));
    const size_t slash = whole.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "." : whole.substr(0, slash);
    const std::string asidePath = folderPath + "/" + aside;
    TemporaryFiles::Entry recorded = TemporaryFiles::record(asidePath, &copied);
    AsideHook hook = asideHook.load();
    if (hook) hook(whole, asidePath, false);
    if (!renameAt(folderFd, last, folderFd, aside, false)) {
        // Gone from its name since the look: it changed. Else the entry cannot go.
        if (errno == ENOENT) errno = SOURCE_CHANGED;
        return false;
    }
    if (hook) hook(whole, asidePath, true);
    const bool same = fstatat(folderFd, aside, &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, copied, false);
    if (same && unlinkat(folderFd, aside, 0) == 0) return true;
    const int error = same ? errno : SOURCE_CHANGED;
    // What lies aside goes back to its name. Should a newer file hold that name by now, it stays
    // under the name aside, out of the record, so that no start removes it.
    const bool back = renameAt(folderFd, aside, folderFd, last, false);
    recorded.forget();
    *copyStays = same && !back;
    errno = error;
    return false;
}

}  // namespace CommonPlugin
