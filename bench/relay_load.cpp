// Load generator of the relay benchmark: one queue, N subscribers long-polling through the whole
// chain, one publisher posting at a fixed rate, every subscriber acknowledging what it got and
// polling again; beside them one client sending a trivial request in a loop. One thread drives
// the relay's sockets (poll(2)), HTTP/1.0, one request per connection, as browsers' long polls
// are. The trivial loop has a thread of its own, one blocking exchange at a time: its round trip
// is the server's, not the time the relay's thousand sockets keep it waiting in this program.
//
//   relay_load --port PORT --subscribers N [--rate 20] [--duration 5] [--idle 6]
//              [--trivial /ws/bench/hello] [--log CHAIN_LOG] [--poll-timeout 8]
//
// Prints one line of figures: delivery latency p50/p99 (ms), deliveries per second, the trivial
// request's p50 (ms), errors, lost polls, lost messages, and the reader's store queries per
// second while the N pollers are idle (read from the reader's "poll" debug lines in CHAIN_LOG).
// Every reply it times is checked: a poll's body is the relay's list whose texts are the posted
// ones, the trivial reply names its path. With any wrong reply it prints no figure and fails.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

int port = 0;
const std::string BASE = "/ws/msgqueue/1.0/";

enum Kind { POLL, ACK, POST, SETUP };

struct Exchange {
    int fd = -1;
    Kind kind = SETUP;
    int owner = -1;  // subscriber index
    std::string out;
    size_t sent = 0;
    std::string in;
    double started = 0;
    double arrived = 0;  // when the last bytes of the reply were read
};

int openSocket() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // only this machine
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

int statusOf(const std::string& raw) {
    if (raw.size() < 12 || raw.compare(0, 5, "HTTP/") != 0) return 0;
    return atoi(raw.c_str() + 9);
}
std::string bodyOf(const std::string& raw) {
    size_t e = raw.find("\r\n\r\n");
    return e == std::string::npos ? std::string() : raw.substr(e + 4);
}

// One blocking exchange (setup, teardown and the trivial loop).
int blocking(const std::string& method, const std::string& target, std::string* body = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    struct timeval tv = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return 0;
    }
    std::string req = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        return 0;
    }
    std::string raw;
    char buf[8192];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<size_t>(n));
    close(fd);
    if (body) *body = bodyOf(raw);
    return statusOf(raw);
}

// The last "store queries" figure of the reader's debug lines.
long long readerQueries(const std::string& log) {
    if (log.empty()) return -1;
    std::ifstream in(log);
    std::string line;
    long long last = -1;
    while (std::getline(in, line)) {
        size_t p = line.find(" store queries");
        if (p == std::string::npos) continue;
        size_t b = line.rfind(' ', p - 1);
        last = atoll(line.c_str() + b + 1);
    }
    return last;
}

// A poll's body: {"items":[...],"size":K}, K at least the items, each item's text the number
// its id carries ("m<seq>x<N>" was posted with text <seq>).
bool pollBodyRight(const std::string& body, size_t* items) {
    static const std::string head = "{\"items\":[", sizeKey = "],\"size\":";
    *items = 0;
    if (body.compare(0, head.size(), head) != 0 || body.empty() || body.back() != '}') return false;
    const size_t sizeAt = body.rfind(sizeKey);
    if (sizeAt == std::string::npos) return false;
    const std::string size = body.substr(sizeAt + sizeKey.size(), body.size() - 1 - sizeAt - sizeKey.size());
    if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos) return false;
    for (size_t p = body.find("\"id\":\"m"); p != std::string::npos && p < sizeAt; p = body.find("\"id\":\"m", p + 1)) {
        const size_t b = p + 7, x = body.find('x', b), t = body.find("\"text\":\"", b);
        if (x == std::string::npos || t == std::string::npos) return false;
        const std::string seq = body.substr(b, x - b);
        if (body.compare(t + 8, seq.size() + 2, seq + "\"}") != 0) return false;
        ++*items;
    }
    return static_cast<size_t>(atol(size.c_str())) >= *items;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    int subscribers = 10;
    double rate = 20, duration = 5, idle = 6, pollTimeout = 8;
    std::string trivial = "/ws/bench/hello", log;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--port") port = atoi(v.c_str());
        else if (k == "--subscribers") subscribers = atoi(v.c_str());
        else if (k == "--rate") rate = atof(v.c_str());
        else if (k == "--duration") duration = atof(v.c_str());
        else if (k == "--idle") idle = atof(v.c_str());
        else if (k == "--trivial") trivial = v;
        else if (k == "--log") log = v;
        else if (k == "--poll-timeout") pollTimeout = atof(v.c_str());
    }
    if (port <= 0 || subscribers <= 0 || rate <= 0) {
        fprintf(stderr, "usage: relay_load --port PORT --subscribers N [--rate R] [--duration S] [--idle S]\n");
        return 2;
    }
    const std::string queue = "bench" + std::to_string(subscribers);
    if (blocking("PUT", BASE + "queues/" + queue + "?user_id=publisher") != 200) {
        fprintf(stderr, "relay_load: could not create queue %s\n", queue.c_str());
        return 1;
    }
    for (int i = 0; i < subscribers; ++i) {
        if (blocking("PUT", BASE + "queues/" + queue + "/subscriptions/s" + std::to_string(i)) != 200) {
            fprintf(stderr, "relay_load: could not subscribe s%d\n", i);
            return 1;
        }
    }

    std::vector<std::unique_ptr<Exchange> > open;
    long errors = 0, lostPolls = 0, polls = 0, wrong = 0;
    std::string wrongSample;
    auto wrongReply = [&](const std::string& raw) {
        if (wrong++ == 0) wrongSample = raw.substr(0, 400);
    };
    const std::string trivialBody = "path=" + trivial.substr(0, trivial.find('?')) + "\n";
    std::vector<double> latencies, trivialTimes;
    std::vector<double> postedAt;
    std::vector<std::vector<char> > got(static_cast<size_t>(subscribers));
    long deliveries = 0;
    // Idle polls end at their deadline and come back: what the reader does for N idle pollers.
    char timeoutText[32];
    snprintf(timeoutText, sizeof timeoutText, "%g", pollTimeout);
    const std::string prefix = std::string("?timeout=") + timeoutText;

    auto start = [&](Kind kind, int owner, const std::string& method, const std::string& target) {
        std::unique_ptr<Exchange> e(new Exchange);
        e->kind = kind;
        e->owner = owner;
        e->fd = openSocket();
        e->out = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
        e->started = now();
        if (e->fd < 0) {
            ++errors;
            return;
        }
        open.push_back(std::move(e));
    };
    auto startPoll = [&](int s) {
        ++polls;
        start(POLL, s, "GET", BASE + "s" + std::to_string(s) + "/messages-with-bodies/0/100" + prefix);
    };

    for (int s = 0; s < subscribers; ++s) startPoll(s);

    // The trivial request, one after the other while posts go out; checked like every reply.
    std::atomic<bool> trivialOn(false), trivialEnd(false);
    long trivialErrors = 0, trivialWrong = 0;
    std::string trivialSample;
    std::thread trivialLoop([&]() {
        while (!trivialEnd.load()) {
            if (!trivialOn.load()) {
                usleep(1000);
                continue;
            }
            std::string body;
            const double t0 = now();
            const int status = blocking("GET", trivial, &body);
            const double t1 = now();
            if (status != 200) {
                ++trivialErrors;
            } else if (body.find(trivialBody) == std::string::npos) {
                if (trivialWrong++ == 0) trivialSample = body.substr(0, 400);
            } else {
                trivialTimes.push_back((t1 - t0) * 1000);
            }
        }
    });

    // Replies: the poll's items are acknowledged, then the subscriber polls again.
    auto finished = [&](Exchange& e, double at) {
        const int status = statusOf(e.in);
        if (e.kind == POST) {
            if (status != 200) ++errors;
            return;
        }
        const int s = e.owner;
        if (e.kind == ACK) {
            if (status != 200) ++errors;
            startPoll(s);
            return;
        }
        if (status != 200) {
            if (status == 0) ++lostPolls; else ++errors;
            startPoll(s);
            return;
        }
        const std::string body = bodyOf(e.in);
        size_t items = 0;
        if (!pollBodyRight(body, &items)) {
            wrongReply(e.in);
            startPoll(s);
            return;
        }
        std::vector<std::string> ids;
        for (size_t p = body.find("\"id\":\"m"); p != std::string::npos; p = body.find("\"id\":\"m", p + 1)) {
            size_t b = p + 6, q = body.find('"', b);
            std::string id = body.substr(b, q - b);
            ids.push_back(id);
            size_t seq = static_cast<size_t>(atol(id.c_str() + 1));
            if (seq < postedAt.size()) {
                auto& mine = got[static_cast<size_t>(s)];
                if (mine.size() <= seq) mine.resize(seq + 1, 0);
                if (!mine[seq]) {
                    mine[seq] = 1;
                    ++deliveries;
                    latencies.push_back((at - postedAt[seq]) * 1000);
                }
            }
        }
        if (ids.empty()) {
            startPoll(s);
            return;
        }
        std::string target = BASE + "s" + std::to_string(s) + "/acks/?size=" + std::to_string(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) target += "&" + std::to_string(i) + "=" + ids[i];
        start(ACK, s, "PUT", target);
    };

    auto pump = [&](double until, bool posting, double* nextPost, double postEnd) {
        std::vector<pollfd> fds;
        while (now() < until) {
            double t = now();
            if (posting && t >= *nextPost && t < postEnd) {
                const size_t seq = postedAt.size();
                postedAt.push_back(now());
                // Message ids are unique in the whole store: "m<seq>x<N>" (the number read back is seq).
                start(POST, -1, "PUT", BASE + "queues/" + queue + "/m" + std::to_string(seq) + "x" +
                                           std::to_string(subscribers) + "?user_id=publisher&text=" + std::to_string(seq));
                *nextPost += 1.0 / rate;
            }
            fds.resize(open.size());
            for (size_t i = 0; i < open.size(); ++i) {
                fds[i].fd = open[i]->fd;
                fds[i].events = open[i]->sent < open[i]->out.size() ? POLLOUT : POLLIN;
                fds[i].revents = 0;
            }
            int wait = posting ? std::max(0, std::min(10, static_cast<int>((*nextPost - now()) * 1000))) : 10;
            ::poll(fds.data(), fds.size(), wait);
            std::vector<std::unique_ptr<Exchange> > done;
            for (size_t i = 0; i < fds.size(); ++i) {
                Exchange& e = *open[i];
                if (!fds[i].revents) continue;
                if (e.sent < e.out.size()) {
                    ssize_t n = send(e.fd, e.out.data() + e.sent, e.out.size() - e.sent, MSG_NOSIGNAL);
                    if (n > 0) e.sent += static_cast<size_t>(n);
                    else if (errno != EAGAIN) { close(e.fd); e.fd = -1; }
                    continue;
                }
                char buf[16384];
                ssize_t n = recv(e.fd, buf, sizeof buf, 0);
                if (n > 0) {
                    e.in.append(buf, static_cast<size_t>(n));
                    e.arrived = now();
                    continue;
                }
                if (n < 0 && errno == EAGAIN) continue;
                close(e.fd);
                e.fd = -1;
            }
            const double at = now();
            for (size_t i = 0; i < open.size();) {
                if (open[i]->fd < 0) {
                    done.push_back(std::move(open[i]));
                    open[i] = std::move(open.back());
                    open.pop_back();
                } else {
                    ++i;
                }
            }
            // A reply counts from its last bytes, not from the turn of this loop that saw the
            // connection end.
            for (auto& e : done) finished(*e, e->arrived > 0 ? e->arrived : at);
        }
    };

    // Every poll registered before the first post: a short settling time.
    double next = now() + 1.0;
    const double postStart = next;
    pump(postStart, false, &next, 0);
    const double postEnd = postStart + duration;
    trivialOn = true;
    pump(postEnd, true, &next, postEnd);
    trivialOn = false;
    trivialEnd = true;
    trivialLoop.join();
    errors += trivialErrors;
    if (trivialWrong > 0) {
        wrong += trivialWrong;
        if (wrongSample.empty()) wrongSample = trivialSample;
    }
    // Drain: every subscriber should get every message.
    const double drainEnd = now() + 10;
    const long expected = static_cast<long>(postedAt.size()) * subscribers;
    while (deliveries < expected && now() < drainEnd) pump(now() + 0.2, false, &next, 0);
    const double deliveredPerSecond = deliveries / duration;
    // Idle: nothing is posted, the N polls wait.
    pump(now() + 2.0, false, &next, 0);
    const long long q0 = readerQueries(log);
    const double i0 = now();
    pump(i0 + idle, false, &next, 0);
    const long long q1 = readerQueries(log);
    const double idleRate = (q0 >= 0 && q1 >= 0) ? (q1 - q0) / (now() - i0) : -1;
    for (auto& e : open) close(e->fd);
    if (wrong > 0) {
        printf("subscribers=%d wrong_replies=%ld\n", subscribers, wrong);
        fprintf(stderr, "relay_load: %ld wrong replies, the first:\n%s\n", wrong, wrongSample.c_str());
        return 1;
    }

    printf("subscribers=%d posted=%zu p50_ms=%.2f p99_ms=%.2f delivered_per_s=%.0f trivial_p50_ms=%.3f errors=%ld "
           "lost_polls=%ld lost_messages=%ld polls=%ld idle_queries_per_s=%.1f\n",
           subscribers, postedAt.size(), percentile(latencies, 0.5), percentile(latencies, 0.99), deliveredPerSecond,
           percentile(trivialTimes, 0.5), errors, lostPolls, expected - deliveries, polls, idleRate);
    return 0;
}
