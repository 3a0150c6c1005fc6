#include "vorla/testing/LoopbackHttp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <random>
#include <string>

#include "Ascii.h"

namespace vorla {
namespace testing {

namespace {

// The shared file of port claims, open for every user: made 0666 whatever the umask of the
// process that makes it, and opened without O_CREAT when it is there (in sticky /tmp the kernel
// may refuse O_CREAT on another user's file). When it cannot be opened (an earlier one made only
// for its owner), one of this user's own: the user's processes still keep out of each other's way.
int openPortClaims() {
    const std::string own = "/tmp/vorla-test-ports-" + std::to_string(geteuid()) + ".lock";
    for (const std::string& path : {std::string("/tmp/vorla-test-ports.lock"), own}) {
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        }
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0777) != 0666) fchmod(fd, 0666);
        return fd;
    }
    return -1;
}

// Test processes running side by side may draw the same number before either server has bound
// it. Each claims the ports it draws with a lock on the port's byte of one shared file, held
// until the process ends (the kernel drops it then, however the process ends); a port another
// live process claimed is skipped. Without the file, the bind check alone decides.
bool claimPort(int port) {
    static const int fd = openPortClaims();
    if (fd < 0) return true;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = port;
    lock.l_len = 1;
    return fcntl(fd, F_SETLK, &lock) == 0;
}

bool connectToPort(int fd, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

}  // namespace

// Below the kernel's ephemeral range, so that no client socket of a test running beside this one
// takes the port between this check and the server's bind.
int freeLoopbackPort() {
    static std::mt19937 random(static_cast<unsigned>(std::random_device()() ^ static_cast<unsigned>(getpid())));
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int port = pick(random);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (free && claimPort(port)) return port;
    }
    // Everything tried was taken: let the kernel choose.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

int listenLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

std::string HttpReply::header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const size_t p = head.find(key);
    if (p == std::string::npos) return std::string();
    const size_t start = p + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

int connectLoopback(int port, int receiveBuffer) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if ((receiveBuffer > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) ||
        !connectToPort(fd, port)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (fd >= 0 && sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return fd >= 0;
}

HttpReply httpGet(int port, const std::string& path, const std::string& from, const std::string& extraHeaders) {
    return httpRequest(port, "GET", path, "", extraHeaders, from);
}

HttpReply httpRequest(int port, const std::string& method, const std::string& path, const std::string& body,
                      const std::string& extraHeaders, const std::string& from) {
    // A body, even an empty one, is announced for every method but GET, as browsers' scripts do.
    // No User-Agent: the tests' client is a program, which needs no proof of the phone's pages.
    const std::string length =
        method == "GET" && body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const std::string req = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\n" + length + extraHeaders + "\r\n" + body;
    return httpExchange("127.0.0.1", port, req, from);
}

HttpReply uploadFiles(int port, const std::string& folder,
                      const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string boundary = "vorlaTestUploadBoundary";
    const std::string b = "--" + boundary;
    std::string form = b + "\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\n" + folder + "\r\n";
    for (const auto& file : files) {
        form += b + "\r\nContent-Disposition: form-data; name=\"uploadedfile\"; filename=\"" + file.first +
                "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + file.second + "\r\n";
    }
    return httpRequest(port, "POST", "/ws/fcgiphp/ws_upload_file", form + b + "--\r\n",
                       "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n");
}

HttpReply httpExchange(const std::string& to, int port, const std::string& bytes, const std::string& from) {
    HttpReply r;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, to.c_str(), &target.sin_addr) != 1) return r;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return r;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The port is chosen at the connect, so no two connections to one server can be given the same.
    const int on = 1;
    if (!from.empty()) setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    if (!from.empty() && (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
                          bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)) {
        close(fd);
        return r;
    }
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return r;
    }
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    r = readHttpReply(fd);
    close(fd);
    return r;
}

HttpReply readHttpReply(int fd) {
    HttpReply r;
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<size_t>(n));
    const size_t split = all.find("\r\n\r\n");
    if (all.compare(0, 5, "HTTP/") != 0 || split == std::string::npos) return r;
    r.status = atoi(all.c_str() + all.find(' ') + 1);
    r.head = all.substr(0, split);
    r.body = all.substr(split + 4);
    return r;
}

std::string percentEncoded(const std::string& text, const std::string& kept) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (Container::Ascii::isAlnum(static_cast<char>(c)) || (c != 0 && kept.find(static_cast<char>(c)) != std::string::npos)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

int boundUnixSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return -1;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace testing
}  // namespace vorla
