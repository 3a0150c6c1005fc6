#include "LentFiles.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Container.h"

namespace Container {
namespace LentFiles {

namespace {

struct Lent {
    int file;
    int connection;
};

// True once the peer has hung up (or the connection failed): what it sent is read and dropped.
bool hungUp(int connection, short revents) {
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    if (!(revents & (POLLIN | POLLRDHUP))) return false;
    char scrap[512];
    for (;;) {
        const ssize_t n = ::recv(connection, scrap, sizeof scrap, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

void release(const Lent& lent) {
    ::close(lent.file);
    ::close(lent.connection);
}

// The files held, and a thread of their own that closes each as soon as its web server hangs up.
// Only that thread removes files; hold() only appends.
class Held {
public:
    ~Held() {
        {
            std::lock_guard<std::mutex> guard(_lock);
            _stopping = true;
        }
        wake();
        if (_reaper.joinable()) _reaper.join();
        for (const Lent& lent : _files) release(lent);
        if (_wake >= 0) ::close(_wake);
    }

    void hold(int file, int connection) {
        std::lock_guard<std::mutex> guard(_lock);
        _files.push_back({file, connection});
        if (!_started) start();
        if (!_started) sweepLocked();
        wake();
    }

    size_t count() {
        std::lock_guard<std::mutex> guard(_lock);
        return _files.size();
    }

private:
    void start() {
        _wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (_wake < 0) return;
        try {
            _reaper = std::thread([this] { reap(); });
            _started = true;
        } catch (const std::system_error&) {
            ::close(_wake);
            _wake = -1;
        }
    }

    void wake() {
        if (_wake < 0) return;
        const uint64_t one = 1;
        ssize_t n;
        do n = ::write(_wake, &one, sizeof one);
        while (n < 0 && errno == EINTR);
    }

    // Without a thread: the files whose web server hung up go when the next is lent.
    void sweepLocked() {
        std::vector<struct pollfd> watched;
        for (const Lent& lent : _files) watched.push_back({lent.connection, POLLIN | POLLRDHUP, 0});
        if (::poll(watched.data(), watched.size(), 0) <= 0) return;
        closeHungUp(watched, 0);
    }

    // Closes the files whose connection, watched[i + first] for _files[i], has hung up.
    void closeHungUp(const std::vector<struct pollfd>& watched, size_t first) {
        size_t kept = 0;
        for (size_t i = 0; i < _files.size(); ++i) {
            const bool watchedNow = i + first < watched.size();
            if (watchedNow && hungUp(_files[i].connection, watched[i + first].revents)) {
                release(_files[i]);
            } else {
                _files[kept++] = _files[i];
            }
        }
        _files.resize(kept);
    }

    void reap() {
        std::vector<struct pollfd> watched;
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(_lock);
                if (_stopping) return;
                watched.assign(1, {_wake, POLLIN, 0});
                for (const Lent& lent : _files) watched.push_back({lent.connection, POLLIN | POLLRDHUP, 0});
            }
            if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) return;
            uint64_t drained;
            while (::read(_wake, &drained, sizeof drained) > 0) {
            }
            std::lock_guard<std::mutex> guard(_lock);
            // Files lent since the poll began lie beyond what it watched, and stay.
            closeHungUp(watched, 1);
        }
    }

    std::mutex _lock;
    std::vector<Lent> _files;
    int _wake = -1;
    bool _started = false;
    bool _stopping = false;
    std::thread _reaper;
};

Held& heldFiles() {
    static Held held;
    return held;
}

}  // namespace

std::string pathOf(int fd) { return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd); }

bool webServerTakesThem(const char* requestRoot) {
    const std::string root = RuntimeConfig::instance()->readString("LIGHTTPD_LENT_FILES", "");
    return !root.empty() && root == "/proc/" + std::to_string(getpid()) + "/fd" && requestRoot != nullptr && root == requestRoot;
}

void hold(int file, int connection) { heldFiles().hold(file, connection); }

size_t held() { return heldFiles().count(); }

}  // namespace LentFiles
}  // namespace Container
