#include "ClientFile.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "PathAct.h"
#include "WorkBlock.h"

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

// Every byte onto the descriptor: 0, else the errno of the failure (ENOSPC for a write that took
// nothing).
int writeAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? ENOSPC : errno != 0 ? errno : EIO;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

// The blocks of a large file and the thread that writes them in their order. The caller fills one
// block while the thread writes the others; it waits only when every block is full. After a failed
// write the thread drops what follows, and the caller learns of the failure at its next block.
class AtomicFileWriter::WriteBehind {
public:
    // Writes from `from` on, first claiming `room` bytes there when not 0. Throws std::bad_alloc
    // or std::system_error when it cannot start: nothing was written then.
    WriteBehind(int fd, unsigned long long from, unsigned long long room)
        : fd(fd),
          from(from),
          room(room),
          storage(BEHIND_BLOCK * BEHIND_BLOCKS),
          current(nullptr),
          used(0),
          failure(0),
          closing(false),
          dropping(false) {
        for (int i = 0; i < BEHIND_BLOCKS; ++i) spare.push_back(storage.data() + BEHIND_BLOCK * static_cast<size_t>(i));
        thread = std::thread([this] { run(); });
        pthread_setname_np(thread.native_handle(), THREAD_NAME);
    }
    ~WriteBehind() { finish(true); }

    // Takes every byte: 0, else the failure of an earlier write.
    int put(const char* bytes, size_t count) {
        while (count > 0) {
            if (current == nullptr) {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [this] { return !spare.empty() || failure != 0; });
                if (failure != 0) return failure;
                current = spare.back();
                spare.pop_back();
                used = 0;
            }
            const size_t n = count < BEHIND_BLOCK - used ? count : BEHIND_BLOCK - used;
            memcpy(current + used, bytes, n);
            used += n;
            bytes += n;
            count -= n;
            if (used == BEHIND_BLOCK) handOver();
        }
        std::lock_guard<std::mutex> hold(lock);
        return failure;
    }

    // Writes what is left (drops it when `drop`) and ends the thread: 0, else the first failure.
    int finish(bool drop) {
        if (!thread.joinable()) return failure;
        if (current != nullptr && used > 0 && !drop) handOver();
        {
            std::lock_guard<std::mutex> hold(lock);
            closing = true;
            dropping = drop;
        }
        changed.notify_all();
        thread.join();
        return failure;
    }

private:
    struct Block {
        char* bytes;
        size_t length;
    };

    void handOver() {
        {
            std::lock_guard<std::mutex> hold(lock);
            full.push_back({current, used});
        }
        changed.notify_all();
        current = nullptr;
        used = 0;
    }

    void run() {
        // Claimed a block at a time as each is written, the room saves the file system reserving
        // it page by page as the writes fill it; never more than the bytes at hand, as a body that
        // comes from lighttpd's files on the same storage is there once already (their room comes
        // back as lighttpd passes them on). Whatever fails here the writes find out for themselves.
        unsigned long long at = from;
        const unsigned long long end = from + room;
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [this] { return !full.empty() || closing; });
            if (full.empty()) return;
            const Block block = full.front();
            full.pop_front();
            const bool write = failure == 0 && !dropping;
            hold.unlock();
            if (write && at < end) {
                const unsigned long long claim = std::min<unsigned long long>(block.length, end - at);
                fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(claim));
            }
            at += block.length;
            const int error = write ? writeAll(fd, block.bytes, block.length) : 0;
            hold.lock();
            if (failure == 0) failure = error;
            spare.push_back(block.bytes);
            changed.notify_all();
        }
    }

    const int fd;
    const unsigned long long from;
    const unsigned long long room;
    WorkBlock storage;
    // The caller's block and how much of it is filled; the caller's alone.
    char* current;
    size_t used;
    // Under the lock.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Block> full;
    std::vector<char*> spare;
    int failure;
    bool closing;
    bool dropping;
    std::thread thread;
};

bool isClientFileKind(const std::string& path, FileKind kind, struct stat* st) {
    struct stat info;
    if (!PathAct(path).status(&info)) return false;
    if (S_ISLNK(info.st_mode)) {
        errno = ELOOP;
        return false;
    }
    if (st) *st = info;
    if (isKind(info, kind)) return true;
    errno = EINVAL;
    return false;
}

int openClientFile(const std::string& path, struct stat* st) { return openClientFile(PathAct(path), st); }

int openClientFile(const PathAct& entry, struct stat* st) {
    // Refused by its status first, so that no device is even opened; the open cannot block in
    // case the entry is replaced in between, and what was opened is checked again.
    struct stat info;
    if (!entry.status(&info)) return -1;
    if (!S_ISREG(info.st_mode)) {
        errno = S_ISLNK(info.st_mode) ? ELOOP : EINVAL;
        return -1;
    }
    const int fd = entry.open(O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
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

AtomicFileWriter::AtomicFileWriter(const std::string& path)
    : target(path), fd(-1), failure(0), folder(-1), replace(true), keeping(false), kept(), taken(0), expected(0) {
    if (!target.empty() && target[target.size() - 1] == '/') {
        fail(EISDIR);
        return;
    }
    start(PathAct(target));
}

AtomicFileWriter::AtomicFileWriter(const PathAct& entry, bool replacing)
    : target(entry.path()), fd(-1), failure(0), folder(-1), replace(replacing), keeping(false), kept(), taken(0), expected(0) {
    start(entry);
}

void AtomicFileWriter::start(const PathAct& entry) {
    const std::string& name = entry.name();
    if (name.empty() || name == ".") {
        fail(EISDIR);
        return;
    }
    if (!entry.isOpen()) {
        fail(entry.error());
        return;
    }
    // Refused before a byte is written: the rename at the end would refuse it anyway.
    struct statvfs fs;
    if (fstatvfs(entry.folder(), &fs) == 0 && fs.f_namemax > 0 && name.size() > fs.f_namemax) {
        fail(ENAMETOOLONG);
        return;
    }
    struct stat st;
    const bool exists = entry.status(&st);
    if (exists && !replace) {
        fail(EEXIST);
        return;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        fail(S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EINVAL);
        return;
    }
    // Made, renamed and removed through the folder's own descriptor: the same folder throughout.
    folder = fcntl(entry.folder(), F_DUPFD_CLOEXEC, 0);
    if (folder < 0) {
        fail(errno);
        return;
    }
    finalName = name;
    const std::string folderPath = folderOf(target);
    char suffix[48];
    for (int i = 0; i < NAME_TRIES && fd < 0; ++i) {
        snprintf(suffix, sizeof suffix, ".tmp-%lx-%lx", static_cast<unsigned long>(getpid()), temporaryCounter.fetch_add(1));
        temporaryName = suffix;
        temporary = (folderPath == "/" ? std::string() : folderPath) + "/" + temporaryName;
        recorded = TemporaryFiles::record(temporary);
        fd = openat(folder, temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

AtomicFileWriter::~AtomicFileWriter() {
    discard();
    if (folder >= 0) ::close(folder);
}

void AtomicFileWriter::keepAttributes(const struct stat& of) {
    kept = of;
    keeping = true;
}

void AtomicFileWriter::fail(int error) {
    if (failure == 0) failure = error != 0 ? error : EIO;
}

void AtomicFileWriter::endWriteBehind(bool drop) {
    if (!behind) return;
    const int error = behind->finish(drop);
    behind.reset();
    if (drop) return;
    if (error != 0) fail(error);
    // Room claimed beyond the file's end goes back: a truncation to the same size gives it back,
    // also after a claim that failed half way. Should it fail, only that room stays taken: the
    // file's bytes are whole.
    if (expected > taken && ftruncate(fd, static_cast<off_t>(taken)) != 0) return;
}

bool AtomicFileWriter::write(const char* bytes, size_t count) {
    if (fd < 0 || failure != 0) return false;
    if (!behind && taken + count > WRITE_BEHIND_FROM) {
        try {
            behind.reset(new WriteBehind(fd, taken, expected > taken ? expected - taken : 0));
        } catch (const std::bad_alloc&) {
            // Without memory or a thread the file is written at once, as a small one.
        } catch (const std::system_error&) {
        }
    }
    taken += count;
    const int error = behind ? behind->put(bytes, count) : writeAll(fd, bytes, count);
    if (error == 0) return true;
    fail(error);
    return false;
}

bool AtomicFileWriter::commit() {
    if (fd < 0) {
        fail(EBADF);
        return false;
    }
    endWriteBehind(false);
    if (keeping && failure == 0) {
        // After the last write, which would set the time again.
        const struct timespec times[2] = {kept.st_atim, kept.st_mtim};
        if (fchmod(fd, kept.st_mode & 07777) != 0 || futimens(fd, times) != 0) fail(errno);
    }
    if (::close(fd) != 0) fail(errno);
    fd = -1;
    if (failure == 0 && !PathAct::renameAt(folder, temporaryName, folder, finalName, replace)) fail(errno);
    if (failure != 0) {
        discard();
        return false;
    }
    temporary.clear();
    recorded.forget();
    return true;
}

void AtomicFileWriter::discard() {
    endWriteBehind(true);
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!temporary.empty()) unlinkat(folder, temporaryName.c_str(), 0);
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
        case EILSEQ:
            return "The name is not valid UTF-8";
        default:
            return isNoSpaceError(error) ? "No space left on the phone's storage" : "The file cannot be written";
    }
}

bool isNoSpaceError(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

}  // namespace CommonPlugin
