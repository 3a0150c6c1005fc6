/*
 * Keeps two tables over one inotify descriptor: wdToPath tells which folder an event belongs to,
 * pathToWd whether a path is already watched. add fills both, and remove, forget and clear change
 * both together, since a stale path would make a later add skip its folder. A reader can ask
 * hasEvents, fetch the raw records with readEvents and turn a record's descriptor into a path with
 * findPath.
 */
#include "FileModificationsNotifier.h"

#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <vector>

#include "Container.h"

namespace Container {

namespace {
Logger* const logger = Logger::logger("LinuxCommon/FileModificationsNotifier");
}

FileModificationsNotifier::FileModificationsNotifier() : inotifyFd(inotify_init1(IN_CLOEXEC)) {
    if (inotifyFd == -1) raiseError("failed to call inotify_init errno %d", errno);
}

FileModificationsNotifier::~FileModificationsNotifier() {
    // Closing releases every watch in the kernel.
    if (inotifyFd != -1) ::close(inotifyFd);
}

void FileModificationsNotifier::add(const std::string& path) {
    if (pathToWd.count(path)) return;
    int wd = inotify_add_watch(inotifyFd, path.c_str(), WATCH_MASK);
    if (wd == -1) return;
    if (logger->enabled(LOG_TRACE)) logger->trace("added watch list %d %s", wd, path.c_str());
    // The kernel returns the same descriptor for a second path to the same folder, and emplace
    // then keeps the first path: with /a and /b both at 3, findPath(3) gives /a while pathToWd
    // holds both.
    wdToPath.emplace(wd, path);
    pathToWd[path] = wd;
}

void FileModificationsNotifier::erase(int wd) {
    // Every path that shares the descriptor goes with it (two paths naming one folder).
    for (auto i = pathToWd.begin(); i != pathToWd.end();) {
        if (i->second == wd)
            i = pathToWd.erase(i);
        else
            ++i;
    }
    wdToPath.erase(wd);
}

bool FileModificationsNotifier::remove(int wd, std::string* path) {
    auto i = wdToPath.find(wd);
    if (i == wdToPath.end()) return false;
    // Copied before erase, which invalidates the iterator.
    if (path) *path = i->second;
    erase(wd);
    if (inotify_rm_watch(inotifyFd, wd) != 0) raiseError("failed to call inotify_rm_watch %d", errno);
    return true;
}

bool FileModificationsNotifier::forget(int wd, std::string* path) {
    auto i = wdToPath.find(wd);
    if (i == wdToPath.end()) return false;
    if (path) *path = i->second;
    erase(wd);
    return true;
}

bool FileModificationsNotifier::findPath(int wd, std::string* path) const {
    auto i = wdToPath.find(wd);
    if (i == wdToPath.end()) return false;
    if (path) *path = i->second;
    return true;
}

void FileModificationsNotifier::clear() {
    // The descriptors are copied out because the tables are emptied before the kernel calls.
    std::vector<int> wds;
    wds.reserve(wdToPath.size());
    for (auto& p : wdToPath) wds.push_back(p.first);
    wdToPath.clear();
    pathToWd.clear();
    for (int wd : wds) {
        // A watch whose folder is gone was dropped by the kernel already.
        if (inotify_rm_watch(inotifyFd, wd) != 0 && errno != EINVAL) raiseError("failed to call inotify_rm_watch %d", errno);
    }
}

bool FileModificationsNotifier::hasEvents() {
    struct pollfd p;
    p.fd = inotifyFd;
    p.events = POLLIN;
    p.revents = 0;
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n == -1 && errno == EINTR);
    if (n == -1) raiseError("FileModificationsNotifier select failed errno %d", errno);
    return n > 0 && (p.revents & POLLIN) != 0;
}

int FileModificationsNotifier::readEvents(char* buffer, uint32_t size) {
    ssize_t n;
    do {
        // The descriptor is opened without IN_NONBLOCK, so this waits on an empty queue unless
        // hasEvents was true; a buffer too small for the next event fails with EINVAL.
        n = ::read(inotifyFd, buffer, size);
    } while (n == -1 && errno == EINTR);
    if (n == -1) raiseError("FileModificationsNotifier read failed errno %d", errno);
    return static_cast<int>(n);
}

}  // namespace Container
