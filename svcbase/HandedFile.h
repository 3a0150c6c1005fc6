// A checked client path that the phone's platform opens by name (a contact's picture, the
// wallpaper, a file for the media store). The entry is opened here once, no link followed (see
// PathAct), and the platform is handed /proc/self/fd/N for as long as this lives: it runs in this
// process, so what it opens by that name is the entry that was opened, whatever link another
// request or program swaps in afterwards. Nothing is read here and nothing can block: the
// descriptor is O_PATH.
#ifndef SVCBASE_HANDEDFILE_H
#define SVCBASE_HANDEDFILE_H

#include <sys/stat.h>

#include <string>

#include "SvcbaseExport.h"

namespace CommonPlugin {

class SVCBASE_EXPORT HandedFile {
public:
    // The entry of a resolved path, of any kind but a link.
    explicit HandedFile(const std::string& resolved);
    ~HandedFile();

    bool isOpen() const { return fd >= 0; }
    // The errno of the failed open (ELOOP: a link lies in the way now, ENOENT: nothing there).
    int error() const { return failure; }
    // The entry's status as opened; all zero when not open.
    const struct stat& status() const { return st; }
    bool isFile() const { return isOpen() && S_ISREG(st.st_mode); }
    bool isFolder() const { return isOpen() && S_ISDIR(st.st_mode); }
    // "/proc/self/fd/N"; empty when not open.
    const std::string& path() const { return named; }

    // The prefix of the names path() gives.
    static const char* const PREFIX;

private:
    HandedFile(const HandedFile&) = delete;
    HandedFile& operator=(const HandedFile&) = delete;

    int fd;
    int failure;
    struct stat st;
    std::string named;
};

}  // namespace CommonPlugin

#endif
