// Bodies side by side for the admission benchmark: PUTs of one size to the raw file service
// (julf), so many at a time, beside so many idle connections held open to the same lighttpd,
// and beside so many held promises: connections that sent the head of a PUT of the same size and
// 2 bytes of its body, and wait (each admitted, its room promised). With --gets, GETs of the web
// UI's start page one at a time instead of PUTs: while the held promises are being made, and that
// many beside them once made. With --refuse, heads of PUTs refused for room, one at a time, beside
// the held promises (past the room with them, within it without), GETs in a loop meanwhile.
// Every answer must be 200 and every stored file the bytes sent (every page the page), every idle
// and held connection still open and unanswered at the end, else it fails.
//
//   admission_load --target 127.0.0.1:PORT --folder DIR [--puts 64] [--size 102400]
//                  [--parallel 8] [--idle 0] [--held 0] [--gets 0 --page FILE] [--refuse 0 --page FILE]
//                  [--name run]
//
// Prints one line of figures: per PUT (or GET) p50, p90, mean and max in ms, the wall time of all
// of them, and how many idle and held connections were still open at the end; for GETs also the
// p50 and max of those made while the promises were.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/time.h>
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

#include "Ascii.h"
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
    int held = 0;
    int gets = 0;
    std::string page;  // the start page's file, what a GET must answer
    int refuse = 0;    // heads refused for room, one at a time, while GETs run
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
        if (Container::Ascii::isAlnum(static_cast<char>(c)) || strchr("-._/", c) != nullptr) {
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

// Sends a request on a new connection and reads the whole answer (the server closes the
// connection after it), waiting at most `seconds` for each part where not 0: "" when it cannot be
// sent.
std::string exchange(const Options& o, const std::string& head, const std::string& body = std::string(),
                     int seconds = 0) {
    const int fd = connectTo(o);
    if (fd < 0) return std::string();
    const struct timeval bound = {seconds, 0};
    if (seconds > 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    std::string answer;
    if (sendAll(fd, head.data(), head.size()) && sendAll(fd, body.data(), body.size())) {
        char buffer[16384];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

// One PUT and its whole answer: its status, 0 on failure.
int put(const Options& o, int i, const std::string& body) {
    const std::string head = "PUT /ws/fcgiphp/julf" + percentEncoded(pathOf(o, i)) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    const std::string answer = exchange(o, head, body);
    if (answer.compare(0, 9, "HTTP/1.1 ") == 0 || answer.compare(0, 9, "HTTP/1.0 ") == 0) return atoi(answer.c_str() + 9);
    return 0;
}

// A held promise: the head of a PUT of o.size bytes and 2 bytes of its body; -1 on failure.
int holdPromise(const Options& o, int i) {
    const int fd = connectTo(o);
    if (fd < 0) return -1;
    const std::string head = "PUT /ws/fcgiphp/julf" + percentEncoded(o.folder + "/" + o.name + "-held-" + std::to_string(i)) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(o.size) + "\r\n\r\nhh";
    if (!sendAll(fd, head.data(), head.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// One GET of the start page and its whole answer: true when it is 200 with the page.
bool getPage(const Options& o, const std::string& page) {
    const std::string answer = exchange(o, "GET /www/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const size_t end = answer.find("\r\n\r\n");
    return answer.compare(0, 12, "HTTP/1.1 200") == 0 && end != std::string::npos && answer.substr(end + 4) == page;
}

// Still open, and nothing answered on it.
bool stillWaiting(int fd) {
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool storedWhole(const Options& o, int i, const std::string& body) {
    std::ifstream in(pathOf(o, i), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return stored == body;
}

// The length of a head to refuse beside the held promises: past the folder's room with them,
// within it without them (the room of a folder on the data folder's file system is its share,
// half its free room beyond 8 MB; each promise claims its body and margin); past the room itself
// beside none. 0 when the folder has too little room for the promises.
unsigned long long refusedLength(const Options& o) {
    struct statvfs fs;
    if (statvfs(o.folder.c_str(), &fs) != 0) return 0;
    const unsigned long long MB = 1024 * 1024, QUARTER = 256 * 1024;
    const unsigned long long free = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    const unsigned long long share = free > 8 * MB ? (free - 8 * MB) / 2 : 0;
    if (o.held == 0) return share + MB;
    const unsigned long long claim = o.size + 2 * QUARTER + ((o.size + QUARTER - 1) / QUARTER + 2) * 4096;
    const unsigned long long promised = static_cast<unsigned long long>(o.held) * claim;
    return share > 2 * promised ? share - promised / 2 : 0;
}

// A head of `length` bytes refused: true when answered 507 before its body.
bool refusedHead(const Options& o, unsigned long long length, int i) {
    const std::string head = "PUT /ws/fcgiphp/julf" + percentEncoded(o.folder + "/" + o.name + "-refused-" + std::to_string(i)) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(length) + "\r\n\r\n";
    // One admitted would wait for its body: given up after a while.
    return exchange(o, head, std::string(), 10).compare(0, 12, "HTTP/1.1 507") == 0;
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
        } else if (a == "--held") {
            o->held = atoi(v);
        } else if (a == "--gets") {
            o->gets = atoi(v);
        } else if (a == "--page") {
            o->page = v;
        } else if (a == "--refuse") {
            o->refuse = atoi(v);
        } else if (a == "--name") {
            o->name = v;
        } else {
            return false;
        }
    }
    return o->port > 0 && !o->folder.empty() && o->puts > 0 && o->parallel > 0 && o->idle >= 0 && o->held >= 0 &&
           o->gets >= 0 && (o->gets == 0 || !o->page.empty()) && o->refuse >= 0 && (o->refuse == 0 || !o->page.empty());
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        fprintf(stderr,
                "usage: admission_load --target 127.0.0.1:PORT --folder DIR [--puts 64] [--size 102400] "
                "[--parallel 8] [--idle 0] [--held 0] [--gets 0 --page FILE] [--refuse 0 --page FILE] [--name run]\n");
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

    // The held promises, made meanwhile when GETs are measured, before the PUTs otherwise.
    std::vector<int> held(static_cast<size_t>(o.held), -1);
    std::atomic<bool> holding(o.held > 0);
    std::thread holder([&] {
        for (int i = 0; i < o.held; ++i) held[static_cast<size_t>(i)] = holdPromise(o, i);
        holding = false;
    });
    // lighttpd serves the heads in turn, after the last was sent: what comes meanwhile waits for
    // them (as for any flood of requests), so the figures beside the promises start a moment later.
    const auto settle = [&] {
        if (o.held > 0) usleep(1000 * 1000);
    };
    if (o.gets == 0) {
        holder.join();
        settle();
    }

    if (o.refuse > 0) {
        // Refusals one at a time beside the held promises, GETs in a loop meanwhile.
        std::ifstream in(o.page, std::ios::binary);
        const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        unsigned long long length = refusedLength(o);
        if (length == 0) {
            fprintf(stderr, "admission_load: too little room in %s for %d promises\n", o.folder.c_str(), o.held);
            return 1;
        }
        std::atomic<bool> refusing(true);
        std::atomic<int> badGets(0);
        std::vector<double> getMillis;
        std::thread getter([&] {
            while (refusing) {
                const double start = now();
                if (!getPage(o, page)) ++badGets;
                getMillis.push_back((now() - start) * 1000);
            }
        });
        std::vector<double> millis;
        int admitted = 0;
        const double wallStart = now();
        for (int i = 0; i < o.refuse; ++i) {
            // Other processes write on the same disk meanwhile: the length follows its room.
            length = std::max(1ULL, refusedLength(o));
            const double start = now();
            if (!refusedHead(o, length, i)) ++admitted;
            millis.push_back((now() - start) * 1000);
        }
        const double wall = (now() - wallStart) * 1000;
        refusing = false;
        getter.join();
        int heldOpen = 0;
        for (int fd : held) {
            if (fd >= 0 && stillWaiting(fd)) ++heldOpen;
            if (fd >= 0) close(fd);
        }
        if (admitted > 0) fprintf(stderr, "admission_load: %d of %d heads of %llu bytes not refused\n", admitted, o.refuse, length);
        if (badGets > 0) fprintf(stderr, "admission_load: %d GETs not answered with the page\n", badGets.load());
        printf("refusals=%d length=%llu held=%d held_open=%d p50=%.3f p90=%.3f max=%.3f wall=%.3f gets=%zu get_p50=%.3f "
               "get_max=%.3f\n",
               o.refuse, length, o.held, heldOpen, percentile(millis, 0.5), percentile(millis, 0.9),
               *std::max_element(millis.begin(), millis.end()), wall, getMillis.size(), percentile(getMillis, 0.5),
               getMillis.empty() ? 0.0 : *std::max_element(getMillis.begin(), getMillis.end()));
        return admitted == 0 && badGets == 0 && heldOpen == o.held ? 0 : 1;
    }

    if (o.gets > 0) {
        std::ifstream in(o.page, std::ios::binary);
        const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        int failed = 0;
        const auto get = [&](std::vector<double>* millis) {
            const double t0 = now();
            if (!getPage(o, page) && failed++ < 3) fprintf(stderr, "admission_load: a GET failed\n");
            millis->push_back((now() - t0) * 1000.0);
        };
        // While the promises are made, as fast as one client makes them (lighttpd serves their
        // heads in turn, a GET's among them), and then beside them all.
        std::vector<double> during, millis;
        while (holding) get(&during);
        holder.join();
        settle();
        if (during.empty()) during.push_back(0);
        const double start = now();
        while (static_cast<int>(millis.size()) < o.gets) get(&millis);
        const double wall = now() - start;
        int heldOpen = 0, stillOpen = 0;
        for (int fd : held) {
            if (fd >= 0 && stillWaiting(fd)) ++heldOpen;
            if (fd >= 0) close(fd);
        }
        for (int fd : idle) {
            if (stillWaiting(fd)) ++stillOpen;
            close(fd);
        }
        double sum = 0;
        for (double m : millis) sum += m;
        printf("gets=%zu held=%d held_open=%d idle=%d open_after=%d p50=%.3f p90=%.3f mean=%.3f max=%.3f wall=%.3f "
               "during=%zu during_p50=%.3f during_max=%.3f failed=%d\n",
               millis.size(), o.held, heldOpen, o.idle, stillOpen, percentile(millis, 0.5), percentile(millis, 0.9),
               sum / static_cast<double>(millis.size()), *std::max_element(millis.begin(), millis.end()), wall * 1000.0,
               o.held > 0 ? during.size() : 0, percentile(during, 0.5), *std::max_element(during.begin(), during.end()),
               failed);
        return failed == 0 && stillOpen == o.idle && heldOpen == o.held ? 0 : 1;
    }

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

    int stillOpen = 0, heldOpen = 0;
    for (int fd : idle) {
        if (stillWaiting(fd)) ++stillOpen;
        close(fd);
    }
    for (int fd : held) {
        if (fd >= 0 && stillWaiting(fd)) ++heldOpen;
        if (fd >= 0) close(fd);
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
    printf("puts=%d size=%zu parallel=%d idle=%d open_after=%d held=%d held_open=%d p50=%.3f p90=%.3f mean=%.3f max=%.3f "
           "wall=%.3f failed=%d\n",
           o.puts, o.size, o.parallel, o.idle, stillOpen, o.held, heldOpen, percentile(millis, 0.5), percentile(millis, 0.9),
           sum / o.puts, *std::max_element(millis.begin(), millis.end()), wall * 1000.0, failed);
    return failed == 0 && stillOpen == o.idle && heldOpen == o.held ? 0 : 1;
}
