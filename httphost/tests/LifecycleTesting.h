// Helpers of the host's life tests: HTTP to any address of this machine (or of a test's network
// namespace), lighttpd's process among a process's children, and waiting for a process to end.
#ifndef HTTPHOST_TESTS_LIFECYCLETESTING_H
#define HTTPHOST_TESTS_LIFECYCLETESTING_H

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vorla/testing/LoopbackHttp.h"

namespace lifecycle {

// True when a TCP connection to address:port is accepted.
inline bool accepts(const std::string& address, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = inet_pton(AF_INET, address.c_str(), &a.sin_addr) == 1 &&
                    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A whole HTTP reply as read until the server closed (status 0: no answer at all).
inline vorla::testing::HttpReply parseReply(const std::string& all) {
    vorla::testing::HttpReply r;
    const size_t end = all.find("\r\n\r\n");
    if (all.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) return r;
    r.head = all.substr(0, end);
    r.body = all.substr(end + 4);
    r.status = atoi(all.c_str() + all.find(' ') + 1);
    return r;
}

// One HTTP/1.0 GET of a path at address:port; the whole reply (status 0: no answer at all).
inline vorla::testing::HttpReply get(const std::string& address, int port, const std::string& path) {
    vorla::testing::HttpReply r;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return r;
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return r;
    }
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + address + ":" + std::to_string(port) +
                                "\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) all.append(buffer, static_cast<size_t>(n));
    close(fd);
    return parseReply(all);
}

struct Url {
    std::string host;
    int port = 80;
    std::string path = "/";
};

// "http://host:port/path"; a path alone is taken relative to base.
inline Url parseUrl(const std::string& text, const Url& base = Url()) {
    if (text.compare(0, 7, "http://") != 0) {
        Url u = base;
        u.path = text.empty() || text[0] != '/' ? base.path + text : text;
        return u;
    }
    Url u;
    const size_t slash = text.find('/', 7);
    const std::string authority = text.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    const size_t colon = authority.find(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) u.port = atoi(authority.c_str() + colon + 1);
    u.path = slash == std::string::npos ? "/" : text.substr(slash);
    return u;
}

// GET, following redirects on the same server (at most three).
inline vorla::testing::HttpReply fetch(const Url& url) {
    Url at = url;
    vorla::testing::HttpReply r;
    for (int hops = 0; hops < 4; ++hops) {
        r = get(at.host, at.port, at.path);
        if (r.status < 300 || r.status >= 400) break;
        at = parseUrl(r.header("Location"), at);
    }
    return r;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The children of every thread of a process.
inline std::vector<pid_t> children(pid_t pid) {
    std::vector<pid_t> found;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return found;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::istringstream list(readText(tasks + "/" + e->d_name + "/children"));
        pid_t child;
        while (list >> child) found.push_back(child);
    }
    closedir(dir);
    return found;
}

// lighttpd among the children of a process; 0 when there is none.
inline pid_t lighttpdOf(pid_t pid) {
    for (pid_t child : children(pid)) {
        if (readText("/proc/" + std::to_string(child) + "/comm") == "lighttpd\n") return child;
    }
    return 0;
}

inline bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Waits for a process that is not our child to end, on its pid descriptor.
inline bool awaitEnd(pid_t pid, double seconds) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    struct pollfd p = {fd, POLLIN, 0};
    const bool ended = poll(&p, 1, static_cast<int>(seconds * 1000)) == 1;
    close(fd);
    return ended;
}

inline double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace lifecycle

#endif
