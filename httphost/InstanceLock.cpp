#include "InstanceLock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>

#include "Container.h"

namespace Container {

namespace {

Logger* logger() {
    static Logger* l = Logger::logger("HttpHost");
    return l;
}

std::mutex heldLock;
// The lock file's descriptor, open (and locked) for the rest of the process's life once taken.
int heldFd = -1;

// The pid the holder wrote, "" when there is none yet (it has only just taken the lock).
std::string writtenPid(int fd) {
    char text[32];
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    std::string pid;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pid += text[i];
    return pid;
}

}  // namespace

std::string holdDataFolder(const std::string& folder, const std::string& lockPath) {
    std::lock_guard<std::mutex> guard(heldLock);
    if (heldFd >= 0) return "";
    // Opened as it is: a running holder's pid stays in it.
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        logger()->warning("Cannot make %s (%s): a second start on %s is not refused", lockPath.c_str(), strerror(errno),
                          folder.c_str());
        return "";
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            const std::string pid = writtenPid(fd);
            close(fd);
            // This very process, through a copy of the library loaded again: no other instance.
            if (pid == std::to_string(static_cast<long>(getpid()))) return "";
            return "The data folder " + folder + " is in use by the running process " +
                   (pid.empty() ? std::string("(whose pid is not written yet)") : pid) + " (" + lockPath +
                   "): this start is refused and leaves that process and the folder as they are";
        }
        close(fd);
        logger()->warning("Cannot lock %s (%s): a second start on %s is not refused", lockPath.c_str(), strerror(error),
                          folder.c_str());
        return "";
    }
    char pid[32];
    const int length = snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid, static_cast<size_t>(length), 0) != length) {
        logger()->warning("Cannot write the pid into %s: %s", lockPath.c_str(), strerror(errno));
    }
    heldFd = fd;
    return "";
}

}  // namespace Container
