// Where request bodies wait: the room a folder's file system has, and lighttpd's body files.
#ifndef VORLA_E2E_BODYFILES_H
#define VORLA_E2E_BODYFILES_H

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <set>
#include <string>

#include "vorla/testing/Testing.h"

namespace e2e {

inline unsigned long long usedBytes(const std::string& folder) {
    struct statvfs fs = {};
    if (statvfs(folder.c_str(), &fs) != 0) return 0;
    return static_cast<unsigned long long>(fs.f_blocks - fs.f_bfree) * fs.f_frsize;
}

inline unsigned long long freeBytes(const std::string& folder) {
    struct statvfs fs = {};
    if (statvfs(folder.c_str(), &fs) != 0) return 0;
    return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
}

// Names of lighttpd's body files in the folder.
inline std::set<std::string> bodyFilesIn(const std::string& folder) {
    std::set<std::string> found;
    for (const std::string& name : vorla::testing::namesIn(folder))
        if (name.compare(0, 16, "lighttpd-upload-") == 0) found.insert(name);
    return found;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace e2e

#endif
