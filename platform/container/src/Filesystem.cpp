// File helpers over POSIX calls.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "Container.h"

namespace Container {
namespace Filesystem {

namespace {

// Small file helpers that report failure by returning false. Both writeFileAtomically and copyFile
// go through replaceFile, which fills a temporary file beside the target, flushes it and renames
// it into place, so readers see the old contents or the new, not a mixture. Where a warning is
// logged on the way, errno is saved and put back, because callers may read it afterwards.
Logger* fsLogger() {
    static Logger* lg = Logger::logger("Filesystem");
    return lg;
}

// "/x/y" gives "/x", "/y" gives "/" and "y" gives ".", so the result can be opened as a folder in
// each case.
std::string folderOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
        // empty buffer succeeds without a call.
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The process umask, read without changing it (umask() itself would race with other threads).
mode_t processUmask() {
    // Read once and kept, so a later umask change in the process is not noticed. A line
    // "Umask:\t0022" is parsed in base 8 after the six-character label; strtol skips the tab.
    static mode_t mask = [] {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, 6, "Umask:") == 0) return static_cast<mode_t>(strtol(line.c_str() + 6, nullptr, 8));
        }
        // The usual default, for a system whose status file lacks the line or cannot be read.
        return static_cast<mode_t>(022);
    }();
    return mask;
}

// Opens a temporary file beside the target; the name is returned in tempPath.
int openTempBeside(const std::string& target, std::string* tempPath) {
    std::string name = getfileNameFromPath(target);
    std::string folder = folderOf(target);
    // In the same folder because rename cannot cross filesystems: "/x/a.txt" gives
    // "/x/.a.txt.XXXXXX".
    std::string pattern = folder + "/." + (name.empty() ? std::string("tmp") : name) + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    // mkostemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // zero byte.
    buf.push_back('\0');
    int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd >= 0) *tempPath = buf.data();
    return fd;
}

// Writes through fill into a temporary file, then renames it over the target.
template <class Fill>
bool replaceFile(const std::string& path, mode_t mode, Fill fill) {
    if (path.empty() || path[path.size() - 1] == '/') return false;
    std::string temp;
    int fd = openTempBeside(path, &temp);
    if (fd < 0) {
        const int error = errno;
        fsLogger()->warning("cannot make a temporary file beside %s: %s", path.c_str(), strerror(error));
        errno = error;
        return false;
    }
    // The data is flushed before the rename, or a crash could leave the target's name on an
    // incomplete file. fchmod ignores the umask, so mode must already be final.
    bool ok = fill(fd) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // Closed whether or not the writing worked; a failing close counts as a failed write, since
    // some filesystems report errors only then.
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        // The caller may name the failure: errno stays the write's.
        const int error = errno;
        fsLogger()->warning("cannot write %s: %s", path.c_str(), strerror(error));
        ::unlink(temp.c_str());
        errno = error;
        return false;
    }
    int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // Flushes the folder entry, so that the rename itself survives a crash. The new file is
        // already in place, so a failure here does not change the result.
        fsync(dir);
        ::close(dir);
    }
    return true;
}

// An existing regular file keeps its permission bits; a new one gets the fallback less the umask,
// for example 0666 with 022 gives 0644.
mode_t modeForReplacement(const std::string& path, mode_t fallback) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return fallback & ~processUmask();
}

}  // namespace

// stat follows links, so a link to nothing counts as missing. Anything that is not a folder counts
// as a file, devices included.
bool fileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool folderExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createFolder(const std::string& path) {
    if (path.empty()) return false;
    if (folderExists(path)) return true;
    std::string::size_type pos = 0;
    while (pos != std::string::npos) {
        // Grows the path by one part each time: "/a/b" tries "/a", then finds no further slash and
        // tries the whole, which ends the loop.
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (part.empty() || folderExists(part)) continue;
        // EEXIST is accepted because another process may have made the folder since the check. If
        // a plain file holds the name, the final folderExists returns false.
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            // The caller reads why from errno.
            const int error = errno;
            fsLogger()->warning("cannot create folder %s: %s", part.c_str(), strerror(error));
            errno = error;
            return false;
        }
    }
    return folderExists(path);
}

bool deleteFile(const std::string& path) {
    struct stat st;
    // lstat looks at a link itself, so a link to a folder or to nothing can be deleted and its
    // target is left alone.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

bool copyFile(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || folderExists(to)) {
        ::close(in);
        return false;
    }
    // The copy takes the source's permission bits without set-id or sticky bits, and the umask is
    // not applied.
    bool ok = replaceFile(to, st.st_mode & 0777, [in](int out) {
        char buf[65536];
        for (;;) {
            ssize_t r = ::read(in, buf, sizeof buf);
            if (r < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (r == 0) return true;
            if (!writeAll(out, buf, static_cast<size_t>(r))) return false;
        }
    });
    ::close(in);
    return ok;
}

// Searches the last path part only, so a dot in a folder name does not count. "a.tar.gz" gives
// "gz", and both "a" and "a." give an empty string.
std::string fileExtension(const std::string& path) {
    std::string name = getfileNameFromPath(path);
    std::string::size_type dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string getfileNameFromPath(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool getFileStats(const std::string& path, int32_t* mtime, uint32_t* size) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    if (mtime) *mtime = static_cast<int32_t>(st.st_mtime);
    if (size) *size = static_cast<uint32_t>(st.st_size);
    return true;
}

bool getUniqueRevision(const std::string& path, std::string* revision) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    // Joins modification time, size and inode: 12 s and 5 ns, 42 bytes, inode 99 give
    // "12.000000005-42-99". The inode tells apart a file replaced by rename even when time and
    // size agree.
    if (revision) {
        *revision = StringUtility::format("%lld.%09ld-%lld-%llu", static_cast<long long>(st.st_mtim.tv_sec),
                                          static_cast<long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_size),
                                          static_cast<unsigned long long>(st.st_ino));
    }
    return true;
}

bool writeFileAtomically(const std::string& path, const std::string& contents) {
    if (folderExists(path)) {
        // folderExists succeeded and so left no error behind; this gives the caller a reason.
        errno = EISDIR;
        return false;
    }
    return replaceFile(path, modeForReplacement(path, 0666),
                       [&contents](int fd) { return writeAll(fd, contents.data(), contents.size()); });
}

bool readFile(const std::string& path, std::string* contents) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // Opening a folder read-only succeeds, so it has to be turned away here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::string text;
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // Reads to the end instead of trusting st_size, which is 0 for files under /proc.
        if (r == 0) break;
        text.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    // Handed over only after a complete read, so on failure the caller's string is unchanged.
    if (ok && contents) contents->swap(text);
    return ok;
}

}  // namespace Filesystem
}  // namespace Container
