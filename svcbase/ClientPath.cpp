#include "ClientPath.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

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
        if (slash - start > NAME_MAX) return true;
        start = slash + 1;
    }
    return false;
}

}  // namespace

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

void refuseNonUtf8Name(Container::HttpResponse& response, const std::string& path) {
    if (logger->level <= Container::LOG_WARNING) logger->warning("refused client path %s: a new name is not valid UTF-8", path.c_str());
    writeError(response, 400, "The name is not valid UTF-8");
}

bool resolveClientPath(const std::string& path, PathUse use, std::string* resolved) {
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
        if (missing > 0) {
            current = candidate;
            ++missing;
            continue;
        }
        struct stat st;
        if (lstat(candidate.c_str(), &st) != 0) {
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
            if (++links > MAX_LINKS) return false;
            std::string target(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096, '\0');
            const ssize_t n = readlink(candidate.c_str(), &target[0], target.size());
            if (n <= 0 || static_cast<size_t>(n) >= target.size()) return false;
            target.resize(static_cast<size_t>(n));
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

bool isInsideFolder(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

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

PathVerdict checkClientPath(const std::string& path, PathUse use, std::string* resolved) {
    std::string target;
    if (!resolveClientPath(path, use, &target)) return PathVerdict::UNRESOLVABLE;
    if (resolved) *resolved = target;
    bool inRoots = false;
    for (const std::string& root : storageRoots()) inRoots = inRoots || isInsideFolder(target, root);
    if (!inRoots) return PathVerdict::OUTSIDE_STORAGE;
    // lighttpd's bodies on a card are the application's as much as its data folder.
    if (isInsideFolder(target, appDataFolder()) || isInUploadBuffer(target)) return PathVerdict::IN_APP_DATA;
    if (ClientPathCheckedHook hook = checkedHook.load()) hook(target);
    return PathVerdict::ALLOWED;
}

int makeClientFolders(const std::string& folder) {
    for (const std::string& root : storageRoots()) {
        if (isInsideFolder(folder, root)) return PathAct::makeFolders(folder, root);
    }
    errno = EACCES;
    return -1;
}

void setClientPathCheckedHook(ClientPathCheckedHook hook) { checkedHook.store(hook); }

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

void refuse(Container::HttpResponse& response, const std::string& path, PathVerdict verdict) {
    const char* text = describeVerdict(path, verdict);
    if (logger->level <= Container::LOG_WARNING) logger->warning("refused client path %s: %s", path.c_str(), text);
    writeError(response, 403, text);
}

}  // namespace

bool allowClientPath(Container::HttpResponse& response, const std::string& path, PathUse use, std::string* resolved) {
    const PathVerdict verdict = checkClientPath(path, use, resolved);
    if (verdict == PathVerdict::ALLOWED) return true;
    refuse(response, path, verdict);
    return false;
}

void refuseChangedPath(Container::HttpResponse& response, const std::string& path) {
    refuse(response, path, PathVerdict::UNRESOLVABLE);
}

}  // namespace CommonPlugin
