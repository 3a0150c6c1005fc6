#include "HandedFile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "PathAct.h"

namespace CommonPlugin {

const char* const HandedFile::PREFIX = "/proc/self/fd/";

HandedFile::HandedFile(const std::string& resolved) : fd(-1), failure(0), st() {
    // O_PATH opens neither a FIFO nor a device; PathAct refuses a link itself with ELOOP.
    fd = PathAct(resolved).open(O_PATH);
    if (fd < 0 || fstat(fd, &st) != 0) {
        failure = errno != 0 ? errno : EIO;
        if (fd >= 0) ::close(fd);
        fd = -1;
        std::memset(&st, 0, sizeof(st));
        return;
    }
    named = PREFIX + std::to_string(fd);
}

HandedFile::~HandedFile() {
    if (fd >= 0) ::close(fd);
}

}  // namespace CommonPlugin
