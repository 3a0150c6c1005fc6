// Bodies side by side for the admission benchmark: PUTs of one size to the raw file service
// (julf), so many at a time, beside so many idle connections held open to the same lighttpd.
// Every answer must be 200 and every stored file the bytes sent, else it fails.
//
//   admission_load --target 127.0.0.1:PORT --folder DIR [--puts 64] [--size 102400]
//                  [--parallel 8] [--idle 0] [--name run]
//
// Prints one line of figures: per PUT p50, p90, mean and max in ms, the wall time of all of them,
// and how many idle connections were still open at the end.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoadTools.h"

namespace {

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string folder;
    int puts = 64;
    size_t size = 100 * 1024;
    int parallel = 8;
    int idle = 0;
    std::string name = "run";
};

using bench::isLoopback;
using bench::now;
using bench::percentile;

int connectTo(const Options& o) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(o.port));
    inet_pton(AF_INET, o.host.c_str(), &to.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string percentEncoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || strchr("-._/", c) != nullptr) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The body of PUT number i: bytes of its own, so a file stored under another's name shows.
std::string bodyOf(int i, size_t size) {
    std::string body(size, '\0');
    for (size_t j = 0; j < size; ++j) body[j] = static_cast<char>((static_cast<size_t>(i) * 131 + j * 7) % 251);
    return body;
}

std::string pathOf(const Options& o, int i) { return o.folder + "/" + o.name + "-" + std::to_string(i) + ".bin"; }

// One PUT and its whole answer (the service closes the connection): its status, 0 on failure.
int put(const Options& o, int i, const std::string& body) {
    const int fd = connectTo(o);
    if (fd < 0) return 0;
    const std::string head = "PUT /ws/fcgiphp/julf" + percentEncoded(pathOf(o, i)) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    int status = 0;
    if (sendAll(fd, head.data(), head.size()) && sendAll(fd, body.data(), body.size())) {
        std::string answer;
        char buffer[16384];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        if (answer.compare(0, 9, "HTTP/1.1 ") == 0 || answer.compare(0, 9, "HTTP/1.0 ") == 0)
            status = atoi(answer.c_str() + 9);
    }
    close(fd);
    return status;
}

bool storedWhole(const Options& o, int i, const std::string& body) {
    std::ifstream in(pathOf(o, i), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return stored == body;
}

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (v == nullptr) return false;
        if (a == "--target") {
            const std::string t = v;
            const size_t colon = t.rfind(':');
            if (colon == std::string::npos) return false;
            o->host = t.substr(0, colon);
            o->port = atoi(t.c_str() + colon + 1);
        } else if (a == "--folder") {
            o->folder = v;
        } else if (a == "--puts") {
            o->puts = atoi(v);
        } else if (a == "--size") {
            o->size = static_cast<size_t>(atol(v));
        } else if (a == "--parallel") {
            o->parallel = atoi(v);
        } else if (a == "--idle") {
            o->idle = atoi(v);
        } else if (a == "--name") {
            o->name = v;
        } else {
            return false;
        }
    }
    return o->port > 0 && !o->folder.empty() && o->puts > 0 && o->parallel > 0 && o->idle >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        fprintf(stderr,
                "usage: admission_load --target 127.0.0.1:PORT --folder DIR [--puts 64] [--size 102400] "
                "[--parallel 8] [--idle 0] [--name run]\n");
        return 2;
    }
    if (!isLoopback(o.host)) {
        fprintf(stderr, "admission_load: only loopback targets\n");
        return 2;
    }
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    std::vector<int> idle;
    for (int i = 0; i < o.idle; ++i) {
        const int fd = connectTo(o);
        if (fd < 0) {
            fprintf(stderr, "admission_load: idle connection %d: %s\n", i, strerror(errno));
            return 1;
        }
        idle.push_back(fd);
    }
    // lighttpd accepts them meanwhile.
    if (!idle.empty()) usleep(300 * 1000);

    std::vector<std::string> bodies;
    for (int i = 0; i < o.puts; ++i) bodies.push_back(bodyOf(i, o.size));
    std::vector<double> millis(static_cast<size_t>(o.puts), 0.0);
    std::vector<int> statuses(static_cast<size_t>(o.puts), 0);
    std::atomic<int> next(0);
    const double start = now();
    std::vector<std::thread> threads;
    for (int t = 0; t < o.parallel; ++t) {
        threads.emplace_back([&] {
            for (int i = next++; i < o.puts; i = next++) {
                const double t0 = now();
                statuses[static_cast<size_t>(i)] = put(o, i, bodies[static_cast<size_t>(i)]);
                millis[static_cast<size_t>(i)] = (now() - t0) * 1000.0;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const double wall = now() - start;

    int stillOpen = 0;
    for (int fd : idle) {
        char byte;
        if (recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++stillOpen;
        close(fd);
    }
    int failed = 0;
    for (int i = 0; i < o.puts; ++i) {
        if (statuses[static_cast<size_t>(i)] == 200 && storedWhole(o, i, bodies[static_cast<size_t>(i)])) continue;
        if (failed++ < 3)
            fprintf(stderr, "admission_load: PUT %d answered %d%s\n", i, statuses[static_cast<size_t>(i)],
                    statuses[static_cast<size_t>(i)] == 200 ? " but its file is not the body sent" : "");
    }
    double sum = 0;
    for (double m : millis) sum += m;
    printf("puts=%d size=%zu parallel=%d idle=%d open_after=%d p50=%.3f p90=%.3f mean=%.3f max=%.3f wall=%.3f failed=%d\n",
           o.puts, o.size, o.parallel, o.idle, stillOpen, percentile(millis, 0.5), percentile(millis, 0.9),
           sum / o.puts, *std::max_element(millis.begin(), millis.end()), wall * 1000.0, failed);
    return failed == 0 && stillOpen == o.idle ? 0 : 1;
}
