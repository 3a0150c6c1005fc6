// A small HTTP server of the tests' own on 127.0.0.1: each connection runs a script of the test
// (read a request, send bytes, wait until the client has read them, close), on a thread of its own.
#ifndef SITETOOLS_TESTS_LOOPBACKSERVER_H
#define SITETOOLS_TESTS_LOOPBACKSERVER_H

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sitetools_test {

class LoopbackServer;

// Every byte on the socket, as it is; false when the peer is gone.
inline bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One accepted connection, seen from the server's side.
class Peer {
public:
    Peer(LoopbackServer& server, int fd) : _server(server), _fd(fd) {}
    ~Peer() { close(); }

    // The next request's head (up to and including the empty line); false when the client closed
    // or nothing came within the time.
    bool readRequest(std::string* head, double seconds = 30);
    // Everything, as it is; false when the client is gone.
    bool send(const std::string& bytes) { return sendAll(_fd, bytes); }
    // Waits until the client process has taken every byte sent so far out of its socket, so
    // that what is sent next arrives in a read of its own; false when the client's socket is gone.
    bool waitDrained(double seconds = 30);
    // Waits until the client closes its end (or the time passes); true when it did.
    bool waitForClientClose(double seconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        char c[512];
        while (std::chrono::steady_clock::now() < end) {
            struct pollfd p = {_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = recv(_fd, c, sizeof(c), 0);
            if (n == 0 || (n < 0 && errno != EINTR)) return true;
        }
        return false;
    }
    void close() {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
    }
    int fd() const { return _fd; }

private:
    LoopbackServer& _server;
    int _fd;
    std::string _pending;  // bytes read past the last request head
};

class LoopbackServer {
public:
    typedef std::function<void(Peer&)> Script;

    explicit LoopbackServer(Script script) : _script(std::move(script)) {
        _listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        bind(_listen, reinterpret_cast<struct sockaddr*>(&a), sizeof(a));
        listen(_listen, 16);
        socklen_t length = sizeof(a);
        getsockname(_listen, reinterpret_cast<struct sockaddr*>(&a), &length);
        _port = ntohs(a.sin_port);
        _acceptor = std::thread([this] { acceptLoop(); });
    }
    ~LoopbackServer() {
        _stopping = true;
        _acceptor.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> g(_lock);
            threads.swap(_threads);
        }
        for (auto& t : threads) t.join();
        ::close(_listen);
    }

    int port() const { return _port; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(_port) + path; }
    int connections() const { return _connections.load(); }
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> g(_lock);
        return _requests;
    }
    // The request line of every request, in order.
    std::vector<std::string> requestLines() const {
        std::vector<std::string> lines;
        for (const std::string& r : requests()) lines.push_back(r.substr(0, r.find("\r\n")));
        return lines;
    }
    bool waitForRequests(size_t n, double seconds = 30) {
        std::unique_lock<std::mutex> g(_lock);
        return _changed.wait_for(g, std::chrono::duration<double>(seconds), [&] { return _requests.size() >= n; });
    }
    // Waits until every connection's script has ended.
    bool waitForScripts(double seconds = 30) {
        std::unique_lock<std::mutex> g(_lock);
        return _changed.wait_for(g, std::chrono::duration<double>(seconds),
                                 [&] { return _finished == _connections.load(); });
    }

    void recordRequest(const std::string& head) {
        std::lock_guard<std::mutex> g(_lock);
        _requests.push_back(head);
        _changed.notify_all();
    }

private:
    void acceptLoop() {
        while (!_stopping) {
            struct pollfd p = {_listen, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int fd = accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++_connections;
            std::lock_guard<std::mutex> g(_lock);
            _threads.emplace_back([this, fd] {
                {
                    Peer peer(*this, fd);
                    _script(peer);
                }
                std::lock_guard<std::mutex> g2(_lock);
                ++_finished;
                _changed.notify_all();
            });
        }
    }

    Script _script;
    int _listen = -1;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _connections{0};
    int _finished = 0;
    std::thread _acceptor;
    mutable std::mutex _lock;
    std::condition_variable _changed;
    std::vector<std::thread> _threads;
    std::vector<std::string> _requests;
};

inline bool Peer::readRequest(std::string* head, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const size_t e = _pending.find("\r\n\r\n");
        if (e != std::string::npos) {
            *head = _pending.substr(0, e + 4);
            _pending.erase(0, e + 4);
            _server.recordRequest(*head);
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        struct pollfd p = {_fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        ssize_t n = recv(_fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        _pending.append(buffer, static_cast<size_t>(n));
    }
}

// The bytes the client's end of a connection holds unread, as the kernel's table of TCP sockets
// shows them; -1 when that end is not open (no longer ESTABLISHED). The table is read rather than
// the client's descriptor, which its own thread may be closing meanwhile.
inline long clientUnread(const struct sockaddr_in& client, const struct sockaddr_in& server) {
    FILE* table = fopen("/proc/net/tcp", "re");
    if (table == nullptr) return -1;
    const unsigned ESTABLISHED = 1;
    long unread = -1;
    char line[512];
    while (unread < 0 && fgets(line, sizeof(line), table)) {
        unsigned localAddress, localPort, remoteAddress, remotePort, state;
        unsigned long unsent, unreadHere;
        if (sscanf(line, " %*u: %X:%X %X:%X %X %lX:%lX", &localAddress, &localPort, &remoteAddress, &remotePort,
                   &state, &unsent, &unreadHere) != 7)
            continue;
        // Addresses as the kernel holds them (network order), ports as numbers.
        if (localAddress == client.sin_addr.s_addr && localPort == ntohs(client.sin_port) &&
            remoteAddress == server.sin_addr.s_addr && remotePort == ntohs(server.sin_port) && state == ESTABLISHED)
            unread = static_cast<long>(unreadHere);
    }
    fclose(table);
    return unread;
}

inline bool Peer::waitDrained(double seconds) {
    struct sockaddr_in client = {}, server = {};
    socklen_t length = sizeof(client);
    if (getpeername(_fd, reinterpret_cast<struct sockaddr*>(&client), &length) != 0) return false;
    length = sizeof(server);
    if (getsockname(_fd, reinterpret_cast<struct sockaddr*>(&server), &length) != 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The bytes must have reached the client's socket (acknowledged) before "nothing to read"
    // means "read".
    for (;;) {
        int unsent = 0;
        if (ioctl(_fd, TIOCOUTQ, &unsent) == 0 && unsent == 0) break;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::yield();
    }
    while (std::chrono::steady_clock::now() < end) {
        const long unread = clientUnread(client, server);
        // A client that has closed its socket reads nothing more.
        if (unread < 0) return false;
        if (unread == 0) return true;
        std::this_thread::yield();
    }
    return false;
}

}  // namespace sitetools_test

#endif
