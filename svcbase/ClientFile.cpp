#include "ClientFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>

#include "PathAct.h"

namespace CommonPlugin {

namespace {

std::atomic<unsigned long> temporaryCounter(0);
const int NAME_TRIES = 100;

bool isKind(const struct stat& st, FileKind kind) {
    return kind == FileKind::FOLDER ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool isClientFileKind(const std::string& path, FileKind kind, struct stat* st) {
    struct stat info;
    if (!PathAct(path).status(&info)) return false;
    if (S_ISLNK(info.st_mode)) {
        errno = ELOOP;
        return false;
    }
    if (st) *st = info;
    if (isKind(info, kind)) return true;
    errno = EINVAL;
    return false;
}

int openClientFile(const std::string& path, struct stat* st) { return openClientFile(PathAct(path), st); }

int openClientFile(const PathAct& entry, struct stat* st) {
    // Refused by its status first, so that no device is even opened; the open cannot block in
    // case the entry is replaced in between, and what was opened is checked again.
    struct stat info;
    if (!entry.status(&info)) return -1;
    if (!S_ISREG(info.st_mode)) {
        errno = S_ISLNK(info.st_mode) ? ELOOP : EINVAL;
        return -1;
    }
    const int fd = entry.open(O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (st) *st = info;
    return fd;
}

AtomicFileWriter::AtomicFileWriter(const std::string& path)
    : target(path), fd(-1), failure(0), folder(-1), replace(true), keeping(false), kept() {
    if (!target.empty() && target[target.size() - 1] == '/') {
        fail(EISDIR);
        return;
    }
    start(PathAct(target));
}

AtomicFileWriter::AtomicFileWriter(const PathAct& entry, bool replacing)
    : target(entry.path()), fd(-1), failure(0), folder(-1), replace(replacing), keeping(false), kept() {
    start(entry);
}

void AtomicFileWriter::start(const PathAct& entry) {
    const std::string& name = entry.name();
    if (name.empty() || name == ".") {
        fail(EISDIR);
        return;
    }
    if (!entry.isOpen()) {
        fail(entry.error());
        return;
    }
    // Refused before a byte is written: the rename at the end would refuse it anyway.
    struct statvfs fs;
    if (fstatvfs(entry.folder(), &fs) == 0 && fs.f_namemax > 0 && name.size() > fs.f_namemax) {
        fail(ENAMETOOLONG);
        return;
    }
    struct stat st;
    const bool exists = entry.status(&st);
    if (exists && !replace) {
        fail(EEXIST);
        return;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        fail(S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EINVAL);
        return;
    }
    // Made, renamed and removed through the folder's own descriptor: the same folder throughout.
    folder = fcntl(entry.folder(), F_DUPFD_CLOEXEC, 0);
    if (folder < 0) {
        fail(errno);
        return;
    }
    finalName = name;
    const std::string folderPath = folderOf(target);
    char suffix[48];
    for (int i = 0; i < NAME_TRIES && fd < 0; ++i) {
        snprintf(suffix, sizeof suffix, ".tmp-%lx-%lx", static_cast<unsigned long>(getpid()), temporaryCounter.fetch_add(1));
        temporaryName = suffix;
        temporary = (folderPath == "/" ? std::string() : folderPath) + "/" + temporaryName;
        recorded = TemporaryFiles::record(temporary);
        fd = openat(folder, temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int error = errno;
        temporary.clear();
        fail(error);
        return;
    }
    if (exists) fchmod(fd, st.st_mode & 07777);
}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
    if (folder >= 0) ::close(folder);
}

void AtomicFileWriter::keepAttributes(const struct stat& of) {
    kept = of;
    keeping = true;
}

void AtomicFileWriter::fail(int error) {
    if (failure == 0) failure = error != 0 ? error : EIO;
}

bool AtomicFileWriter::write(const char* bytes, size_t count) {
    if (fd < 0 || failure != 0) return false;
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail(n < 0 ? errno : ENOSPC);
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFileWriter::commit() {
    if (fd < 0) {
        fail(EBADF);
        return false;
    }
    if (keeping && failure == 0) {
        // After the last write, which would set the time again.
        const struct timespec times[2] = {kept.st_atim, kept.st_mtim};
        if (fchmod(fd, kept.st_mode & 07777) != 0 || futimens(fd, times) != 0) fail(errno);
    }
    if (::close(fd) != 0) fail(errno);
    fd = -1;
    if (failure == 0 && !PathAct::renameAt(folder, temporaryName, folder, finalName, replace)) fail(errno);
    if (failure != 0) {
        discard();
        return false;
    }
    temporary.clear();
    recorded.forget();
    return true;
}

void AtomicFileWriter::discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!temporary.empty()) unlinkat(folder, temporaryName.c_str(), 0);
    temporary.clear();
    recorded.forget();
}

std::string describeFileError(int error) {
    switch (error) {
        case ENAMETOOLONG:
            return "File name too long";
        case EISDIR:
            return "Is a folder";
        case EINVAL:
            return "Not a regular file";
        default:
            return isNoSpaceError(error) ? "No space left on the phone's storage" : "The file cannot be written";
    }
}

bool isNoSpaceError(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

}  // namespace CommonPlugin
