#include "ClientFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>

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
    if (::stat(path.c_str(), &info) != 0) return false;
    if (st) *st = info;
    if (isKind(info, kind)) return true;
    errno = EINVAL;
    return false;
}

int openClientFile(const std::string& path, struct stat* st) {
    // Refused by its status first, so that no device is even opened; the open cannot block in
    // case the entry is replaced in between, and what was opened is checked again.
    if (!isClientFileKind(path, FileKind::FILE)) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info;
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

AtomicFileWriter::AtomicFileWriter(const std::string& path) : target(path), fd(-1), failure(0) {
    const std::string folder = folderOf(target);
    const std::string name = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
    if (name.empty()) {
        fail(EISDIR);
        return;
    }
    // Refused before a byte is written: the rename at the end would refuse it anyway.
    struct statvfs fs;
    if (statvfs(folder.c_str(), &fs) == 0 && fs.f_namemax > 0 && name.size() > fs.f_namemax) {
        fail(ENAMETOOLONG);
        return;
    }
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return;
    }
    char suffix[48];
    for (int i = 0; i < NAME_TRIES && fd < 0; ++i) {
        snprintf(suffix, sizeof suffix, "/.tmp-%lx-%lx", static_cast<unsigned long>(getpid()), temporaryCounter.fetch_add(1));
        temporary = (folder == "/" ? std::string() : folder) + suffix;
        recorded = TemporaryFiles::record(temporary);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

AtomicFileWriter::~AtomicFileWriter() { discard(); }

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
    if (::close(fd) != 0) fail(errno);
    fd = -1;
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) fail(errno);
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
    if (!temporary.empty()) ::unlink(temporary.c_str());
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
        case ENOSPC:
            return "No space left";
        default:
            return "The file cannot be written";
    }
}

}  // namespace CommonPlugin
