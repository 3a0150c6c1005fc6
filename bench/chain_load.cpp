// Closed-loop HTTP/1.1 load generator for the chain benchmark: a fixed number of keep-alive
// connections, each sending its next GET as soon as the previous answer is complete, for a fixed
// time after a warm-up. Unlike wrk it can bind a source address, so that a client other than
// 127.0.0.1 can be measured; every variant of the benchmark goes through it so the figures compare.
//
//   chain_load --target 127.0.0.1:PORT --path /p [--source 127.0.0.2] [--connections 32]
//              [--duration 5] [--warmup 1] [--expect TEXT | --expect-body TEXT]
//   chain_load --free-port          prints a free TCP port on 127.0.0.1
//
// Prints one line of figures: rps, latency (mean, p50, p90, p99, max in ms), counts.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Ascii.h"
#include "LoadTools.h"

namespace {

struct Options {
    std::string targetHost = "127.0.0.1";
    int targetPort = 0;
    std::string source;
    std::string path = "/";
    int connections = 32;
    double duration = 5.0;
    double warmup = 1.0;
    std::string expect;
    bool exact = false;  // the body must be the expected text, byte for byte
};

using bench::isLoopback;
using bench::now;

struct Counters {
    std::vector<uint32_t> latenciesMicros;  // of the answers completed inside the window
    std::map<int, long> statuses;
    long errors = 0;       // connect failures, resets, time-outs, unparsable answers
    long reconnects = 0;   // connections opened after the first
    long badBodies = 0;    // 200 answers without the expected text
};

std::atomic<bool> stopping{false};

class Client {
public:
    Client(const Options& options, double windowStart, double windowEnd, Counters* counters)
        : _o(options), _windowStart(windowStart), _windowEnd(windowEnd), _c(counters) {
        // No User-Agent, as wrk and the phone's other programs send it: an agent no program
        // writes is a browser's, which needs the start page's cookie.
        _request = "GET " + _o.path + " HTTP/1.1\r\nHost: " + _o.targetHost + ":" + std::to_string(_o.targetPort) +
                   "\r\nAccept: */*\r\n\r\n";
    }
    ~Client() { closeSocket(); }

    void run() {
        bool first = true;
        while (!stopping.load(std::memory_order_relaxed) && now() < _windowEnd) {
            if (_fd < 0) {
                if (!open()) {
                    ++_c->errors;
                    usleep(10000);
                    continue;
                }
                if (!first) ++_c->reconnects;
                first = false;
            }
            double begin = now();
            int status = 0;
            bool keepAlive = false;
            std::string body;
            if (!exchange(&status, &keepAlive, &body)) {
                if (now() < _windowEnd) ++_c->errors;
                closeSocket();
                continue;
            }
            double end = now();
            if (end >= _windowStart && end < _windowEnd) {
                _c->latenciesMicros.push_back(static_cast<uint32_t>((end - begin) * 1e6));
                ++_c->statuses[status];
                if (status == 200 && !_o.expect.empty() &&
                    (_o.exact ? body != _o.expect : body.find(_o.expect) == std::string::npos))
                    ++_c->badBodies;
            }
            if (!keepAlive) closeSocket();
        }
    }

private:
    bool open() {
        _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (_fd < 0) return false;
        int one = 1;
        setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A server that stops answering ends the run instead of holding it.
        struct timeval tv = {3, 0};
        setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (!_o.source.empty()) {
            struct sockaddr_in local;
            memset(&local, 0, sizeof local);
            local.sin_family = AF_INET;
            inet_pton(AF_INET, _o.source.c_str(), &local.sin_addr);
            // The port is chosen at the connect, so no two connections to the server share one.
            setsockopt(_fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
            if (bind(_fd, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0) {
                closeSocket();
                return false;
            }
        }
        struct sockaddr_in remote;
        memset(&remote, 0, sizeof remote);
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<uint16_t>(_o.targetPort));
        inet_pton(AF_INET, _o.targetHost.c_str(), &remote.sin_addr);
        if (connect(_fd, reinterpret_cast<struct sockaddr*>(&remote), sizeof remote) != 0) {
            closeSocket();
            return false;
        }
        _buffer.clear();
        return true;
    }

    // Closed with a reset: a run that reconnects thousands of times (a server answering
    // "Connection: close") leaves no TIME_WAIT sockets behind on this machine's loopback.
    void closeSocket() {
        if (_fd >= 0) {
            struct linger abortive = {1, 0};
            setsockopt(_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            ::close(_fd);
        }
        _fd = -1;
        _buffer.clear();
    }

    // Reads more into the buffer; false on end, error or time-out.
    bool fill() {
        char chunk[16384];
        for (;;) {
            ssize_t n = recv(_fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                _buffer.append(chunk, static_cast<size_t>(n));
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }

    // A line ending in CRLF from the buffer (without it).
    bool readLine(std::string* line) {
        for (;;) {
            size_t eol = _buffer.find("\r\n");
            if (eol != std::string::npos) {
                line->assign(_buffer, 0, eol);
                _buffer.erase(0, eol + 2);
                return true;
            }
            if (_buffer.size() > 65536 || !fill()) return false;
        }
    }

    bool readBytes(size_t count, std::string* out) {
        while (_buffer.size() < count) {
            if (!fill()) return false;
        }
        out->append(_buffer, 0, count);
        _buffer.erase(0, count);
        return true;
    }

    bool exchange(int* status, bool* keepAlive, std::string* body) {
        size_t sent = 0;
        while (sent < _request.size()) {
            ssize_t n = send(_fd, _request.data() + sent, _request.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        std::string line;
        if (!readLine(&line) || line.compare(0, 5, "HTTP/") != 0) return false;
        size_t space = line.find(' ');
        if (space == std::string::npos) return false;
        *status = atoi(line.c_str() + space + 1);
        bool http10 = line.compare(0, 8, "HTTP/1.0") == 0;
        *keepAlive = !http10;
        long length = -1;
        bool chunked = false;
        for (;;) {
            if (!readLine(&line)) return false;
            if (line.empty()) break;
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            size_t v = line.find_first_not_of(" \t", colon + 1);
            std::string value = v == std::string::npos ? std::string() : line.substr(v);
            if (Container::Ascii::equalsIgnoreCase(name, "Content-Length")) {
                length = atol(value.c_str());
            } else if (Container::Ascii::equalsIgnoreCase(name, "Transfer-Encoding")) {
                chunked = Container::Ascii::containsIgnoreCase(value, "chunked");
            } else if (Container::Ascii::equalsIgnoreCase(name, "Connection")) {
                if (Container::Ascii::containsIgnoreCase(value, "close")) *keepAlive = false;
                if (Container::Ascii::containsIgnoreCase(value, "keep-alive")) *keepAlive = true;
            }
        }
        if (chunked) {
            for (;;) {
                if (!readLine(&line)) return false;
                char* end = nullptr;
                long size = strtol(line.c_str(), &end, 16);
                if (end == line.c_str() || size < 0) return false;
                if (size == 0) {
                    // Trailers, up to the empty line.
                    do {
                        if (!readLine(&line)) return false;
                    } while (!line.empty());
                    return true;
                }
                if (!readBytes(static_cast<size_t>(size), body) || !readLine(&line)) return false;
            }
        }
        if (length >= 0) return readBytes(static_cast<size_t>(length), body);
        // No length: the body ends with the connection.
        *keepAlive = false;
        while (fill()) {
        }
        body->swap(_buffer);
        _buffer.clear();
        return true;
    }

    const Options& _o;
    double _windowStart;
    double _windowEnd;
    Counters* _c;
    std::string _request;
    std::string _buffer;
    int _fd = -1;
};

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) return -1;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

[[noreturn]] void usage(const char* problem) {
    fprintf(stderr, "chain_load: %s\n", problem);
    fprintf(stderr,
            "usage: chain_load --target HOST:PORT --path PATH [--source ADDRESS] [--connections N]\n"
            "                  [--duration SECONDS] [--warmup SECONDS] [--expect TEXT | --expect-body TEXT]\n"
            "       chain_load --free-port\n");
    exit(2);
}

double percentile(const std::vector<uint32_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    size_t index = static_cast<size_t>(p * (sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--free-port") {
            int port = freePort();
            if (port <= 0) return 1;
            printf("%d\n", port);
            return 0;
        }
        if (i + 1 >= argc) usage(("missing value after " + a).c_str());
        std::string v = argv[++i];
        if (a == "--target") {
            size_t colon = v.rfind(':');
            if (colon == std::string::npos) usage("--target needs HOST:PORT");
            o.targetHost = v.substr(0, colon);
            o.targetPort = atoi(v.c_str() + colon + 1);
        } else if (a == "--source") {
            o.source = v;
        } else if (a == "--path") {
            o.path = v;
        } else if (a == "--connections") {
            o.connections = atoi(v.c_str());
        } else if (a == "--duration") {
            o.duration = atof(v.c_str());
        } else if (a == "--warmup") {
            o.warmup = atof(v.c_str());
        } else if (a == "--expect") {
            o.expect = v;
        } else if (a == "--expect-body") {
            o.expect = v;
            o.exact = true;
        } else {
            usage(("unknown argument " + a).c_str());
        }
    }
    if (o.targetPort <= 0 || o.targetPort > 65535) usage("--target needs a port in 1..65535");
    if (!isLoopback(o.targetHost) || (!o.source.empty() && !isLoopback(o.source)))
        usage("only loopback addresses (127.0.0.0/8) are allowed");
    if (o.connections < 1 || o.connections > 1024) usage("--connections must be 1..1024");
    if (o.duration <= 0 || o.duration > 120 || o.warmup < 0 || o.warmup > 60) usage("duration or warm-up out of range");
    if (o.path.empty() || o.path[0] != '/' || o.path.find_first_of(" \r\n") != std::string::npos)
        usage("--path must start with / and hold no spaces or line breaks");

    double windowStart = now() + o.warmup;
    double windowEnd = windowStart + o.duration;
    std::vector<Counters> counters(static_cast<size_t>(o.connections));
    std::vector<std::thread> threads;
    for (int i = 0; i < o.connections; ++i) {
        Counters* c = &counters[static_cast<size_t>(i)];
        c->latenciesMicros.reserve(1 << 16);
        threads.emplace_back([&o, windowStart, windowEnd, c] {
            Client client(o, windowStart, windowEnd, c);
            client.run();
        });
    }
    for (std::thread& t : threads) t.join();

    Counters all;
    for (const Counters& c : counters) {
        all.latenciesMicros.insert(all.latenciesMicros.end(), c.latenciesMicros.begin(), c.latenciesMicros.end());
        for (const auto& s : c.statuses) all.statuses[s.first] += s.second;
        all.errors += c.errors;
        all.reconnects += c.reconnects;
        all.badBodies += c.badBodies;
    }
    std::sort(all.latenciesMicros.begin(), all.latenciesMicros.end());
    double sum = 0;
    for (uint32_t l : all.latenciesMicros) sum += l;
    size_t n = all.latenciesMicros.size();
    long ok = 0;
    std::string statuses;
    for (const auto& s : all.statuses) {
        if (s.first >= 200 && s.first < 300) ok += s.second;
        if (!statuses.empty()) statuses += ",";
        statuses += std::to_string(s.first) + ":" + std::to_string(s.second);
    }
    // Only complete 2xx answers count as throughput; the rest is reported beside it.
    printf("rps=%.1f mean_ms=%.3f p50_ms=%.3f p90_ms=%.3f p99_ms=%.3f max_ms=%.3f requests=%zu non2xx=%ld "
           "statuses=%s errors=%ld reconnects=%ld bad_body=%ld\n",
           ok / o.duration, n ? sum / n / 1000.0 : 0.0, percentile(all.latenciesMicros, 0.50),
           percentile(all.latenciesMicros, 0.90), percentile(all.latenciesMicros, 0.99),
           n ? all.latenciesMicros.back() / 1000.0 : 0.0, n, static_cast<long>(n) - ok,
           statuses.empty() ? "none" : statuses.c_str(), all.errors, all.reconnects, all.badBodies);
    return n > 0 ? 0 : 1;
}
