// One inotify instance and the folders it watches.
#ifndef MEDIAPLUGIN_FILEMODIFICATIONSNOTIFIER_H
#define MEDIAPLUGIN_FILEMODIFICATIONSNOTIFIER_H

#include <stdint.h>

#include <string>
#include <unordered_map>

namespace Container {

// No lock of its own: used only under the listing mutex.
class FileModificationsNotifier {
public:
    struct wd_hasher_t {
        size_t operator()(int wd) const { return std::hash<int>()(wd); }
        bool operator()(int a, int b) const { return a == b; }
    };
    struct path_hasher_t {
        size_t operator()(const std::string& s) const { return std::hash<std::string>()(s); }
        bool operator()(const std::string& a, const std::string& b) const { return a == b; }
    };

    // Modify, close-after-write, moves, create, delete, the folder's own delete and move, unmount
    // and queue overflow.
    static const uint32_t WATCH_MASK = 0x6FCA;

    FileModificationsNotifier();
    ~FileModificationsNotifier();

    // Watches the folder unless it is watched already; a folder that cannot be watched is skipped.
    void add(const std::string& path);
    // Drops a watch; false when the descriptor is unknown.
    bool remove(int wd, std::string* path);
    // Drops a watch the kernel has already removed (the folder went away): only the tables change.
    bool forget(int wd, std::string* path);
    bool findPath(int wd, std::string* path) const;
    bool isWatched(const std::string& path) const { return pathToWd.count(path) != 0; }
    void clear();
    // Never waits.
    bool hasEvents();
    int readEvents(char* buffer, uint32_t size);
    size_t size() const { return wdToPath.size(); }
    int descriptor() const { return inotifyFd; }

private:
    FileModificationsNotifier(const FileModificationsNotifier&) = delete;
    FileModificationsNotifier& operator=(const FileModificationsNotifier&) = delete;

    void erase(int wd);

    std::unordered_map<int, std::string, wd_hasher_t, wd_hasher_t> wdToPath;
    std::unordered_map<std::string, int, path_hasher_t, path_hasher_t> pathToWd;
    int inotifyFd;
};

}  // namespace Container

#endif
