#include "InstanceLock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "Container.h"

namespace Container {

namespace {

Logger* logger() {
    static Logger* l = Logger::logger("HttpHost");
    return l;
}

std::mutex heldLock;
// The data folder's and the lock file's descriptors, open (and locked) for the rest of the
// process's life once taken.
int heldFolder = -1;
int heldFile = -1;

// The pid written in the lock file, "" when there is none (not written yet, or the file is gone or
// is no regular file).
std::string writtenPid(const std::string& lockPath) {
    const int fd = open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "";
    struct stat st;
    char text[32];
    const ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? pread(fd, text, sizeof text - 1, 0) : -1;
    close(fd);
    std::string pid;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pid += text[i];
    return pid;
}

// The pid of the process holding an flock on the file `fd` is open on, as the kernel lists it;
// "" when it lists none this process can see.
std::string lockingPid(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return "";
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream in(line);
        std::string number, kind, mode, access, pid, device;
        // A waiter's line reads "N: -> FLOCK ...": not the holder.
        if (!(in >> number >> kind >> mode >> access >> pid >> device) || kind != "FLOCK") continue;
        unsigned int major = 0, minor = 0;
        unsigned long inode = 0;
        if (sscanf(device.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) continue;
        if (major == major(st.st_dev) && minor == minor(st.st_dev) && inode == st.st_ino && pid != "0" &&
            pid.find_first_not_of("0123456789") == std::string::npos)
            return pid;
    }
    return "";
}

std::string inUse(const std::string& folder, const std::string& pid) {
    return "The data folder " + folder + " is in use by the running process " +
           (pid.empty() ? std::string("(whose pid is not known)") : pid) +
           ": this start is refused and leaves that process and the folder as they are";
}

std::string cannotHold(const std::string& folder, const std::string& what, int error) {
    return "The data folder " + folder + " cannot be held for this start (" + what + ": " + strerror(error) +
           "): this start is refused and changes nothing of it";
}

}  // namespace

std::string holdDataFolder(const std::string& folder, const std::string& lockPath) {
    std::lock_guard<std::mutex> guard(heldLock);
    if (heldFolder >= 0) return "";
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return cannotHold(folder, "it cannot be opened", errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            close(fd);
            return cannotHold(folder, "it cannot be locked", error);
        }
        std::string pid = lockingPid(fd);
        close(fd);
        if (pid.empty()) pid = writtenPid(lockPath);
        // This very process, through a copy of the library loaded again: no other instance.
        if (pid == std::to_string(static_cast<long>(getpid()))) return "";
        return inUse(folder, pid);
    }
    // The folder is ours. An earlier build running on it holds only the lock file.
    const size_t slash = lockPath.rfind('/');
    if (slash != std::string::npos && slash > 0) mkdir(lockPath.substr(0, slash).c_str(), 0770);
    const int file = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st;
    if (file >= 0 && fstat(file, &st) == 0 && S_ISREG(st.st_mode)) {
        if (flock(file, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            std::string pid = lockingPid(file);
            if (pid.empty()) pid = writtenPid(lockPath);
            close(file);
            close(fd);
            if (pid == std::to_string(static_cast<long>(getpid()))) return "";
            return inUse(folder, pid);
        }
        char text[32];
        const int length = snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
        if (ftruncate(file, 0) != 0 || pwrite(file, text, static_cast<size_t>(length), 0) != length) {
            logger()->warning("Cannot write the pid into %s: %s", lockPath.c_str(), strerror(errno));
        }
        heldFile = file;
    } else {
        // The folder's lock refuses other starts all the same; only their message lacks the pid.
        logger()->warning("Cannot write the pid into %s (%s): the data folder %s is held without it", lockPath.c_str(),
                          file >= 0 ? "no regular file" : strerror(errno), folder.c_str());
        if (file >= 0) close(file);
    }
    heldFolder = fd;
    return "";
}

}  // namespace Container
