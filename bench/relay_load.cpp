// Load generator of the relay benchmark: one queue, N subscribers long-polling through the whole
// chain, one publisher posting at most RATE times a second, every subscriber acknowledging what it
// got and polling again; a post goes out only once the one before reached every subscriber and
// all of them polled again, so that each post meets N held polls. Beside them one client sends a
// trivial request in a loop, while posts go out and again while the N polls are held idle. The subscribers are
// spread over LOOPS event loops (poll(2)), each on a thread of its own and owning its
// subscribers' sockets; the publisher has a loop and thread of its own. HTTP/1.0, one request per
// connection, as browsers' long polls are. A delivery is timed when its loop reads it: with a
// thousand sockets on one loop, the time measured was this program's queueing as much as the
// server's. The trivial loop has a thread of its own, one blocking exchange at a time: its round
// trip is the server's, not the time the relay's thousand sockets keep it waiting in this program.
//
//   relay_load --port PORT --subscribers N [--loops 4] [--rate 20] [--duration 5] [--idle 6]
//              [--trivial /ws/bench/hello] [--log CHAIN_LOG] [--poll-timeout 8]
//
// Prints one line of figures: delivery latency p50/p99 (ms), the p50 over posts of a post's first
// delivery and of its last (when it had reached every subscriber), deliveries per second, the
// trivial request's p50 (ms) beside the posts and beside the idle polls, errors, lost polls, lost
// messages, and the reader's store queries per second while the N pollers are idle (read from
// the reader's "poll" debug lines in CHAIN_LOG).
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

#include "LoadTools.h"

namespace {

using bench::now;
using bench::percentile;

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

// When each message went out, shared by the publisher that writes it and the loops that read it:
// a slot is written before the count that shows it, and the message is sent after both.
class Posts {
public:
    explicit Posts(size_t capacity) : _at(capacity) {}
    bool add(double at) {
        const size_t i = _count.load(std::memory_order_relaxed);
        if (i >= _at.size()) return false;
        _at[i] = at;
        _count.store(i + 1, std::memory_order_release);
        return true;
    }
    bool when(size_t seq, double* at) const {
        if (seq >= _count.load(std::memory_order_acquire)) return false;
        *at = _at[seq];
        return true;
    }
    size_t count() const { return _count.load(std::memory_order_acquire); }

private:
    std::vector<double> _at;
    std::atomic<size_t> _count{0};
};

struct Setup {
    int subscribers = 0;
    std::string queue, prefix;
    double rate = 0, postStart = 0, postEnd = 0;
    Posts* posts = nullptr;
    std::atomic<bool> done{false};          // every loop closes its sockets and ends
    std::atomic<bool> postingDone{false};   // the publisher sent its last post
    // A post goes out only when every earlier one reached every subscriber and each of them has
    // acknowledged and polled again: it meets N held polls, not the tail of the last post's burst.
    std::atomic<long> delivered{0}, acksOpen{0};
    bool settled(size_t posted) const {
        return acksOpen.load() == 0 && delivered.load() >= static_cast<long>(posted) * subscribers;
    }
};

// One event loop (poll(2)) over the sockets it owns: the subscribers first, first + stride, ...
// (polls, acknowledgements, re-polls), or the publisher's posts. Each has a thread of its own,
// so that a delivery's time is when its loop read it, not when one loop for all got round to it.
class Loop {
public:
    Loop(Setup& setup, int first, int stride, bool publisher)
        : _setup(setup), _first(first), _stride(stride), _publisher(publisher) {}

    void run() {
        if (!_publisher) {
            for (int s = _first; s < _setup.subscribers; s += _stride) startPoll(s);
        }
        double nextPost = _setup.postStart;
        while (!_setup.done.load()) {
            int wait = 10;
            if (_publisher && !_setup.postingDone.load()) {
                const double t = now();
                if (t >= _setup.postEnd) {
                    _setup.postingDone = true;
                } else {
                    if (t >= nextPost && _setup.settled(_setup.posts->count())) {
                        post();
                        nextPost = std::max(nextPost + 1.0 / _setup.rate, t);
                    }
                    wait = std::max(0, std::min(10, static_cast<int>((nextPost - now()) * 1000)));
                }
            }
            turn(wait);
        }
        for (auto& e : _open) close(e->fd);
    }

    long errors = 0, lostPolls = 0, polls = 0, wrong = 0;
    std::string wrongSample;
    std::vector<double> latencies;
    std::vector<std::pair<size_t, double> > bySeq;  // (message, latency) of each delivery
    std::atomic<long> deliveries{0};

private:
    void start(Kind kind, int owner, const std::string& method, const std::string& target) {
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
        if (kind == ACK) ++_setup.acksOpen;
        _open.push_back(std::move(e));
    }
    void startPoll(int s) {
        ++polls;
        start(POLL, s, "GET", BASE + "s" + std::to_string(s) + "/messages-with-bodies/0/100" + _setup.prefix);
    }
    void post() {
        const size_t seq = _setup.posts->count();
        if (!_setup.posts->add(now())) return;
        // Message ids are unique in the whole store: "m<seq>x<N>" (the number read back is seq).
        start(POST, -1, "PUT", BASE + "queues/" + _setup.queue + "/m" + std::to_string(seq) + "x" +
                                   std::to_string(_setup.subscribers) + "?user_id=publisher&text=" + std::to_string(seq));
    }
    void wrongReply(const std::string& raw) {
        if (wrong++ == 0) wrongSample = raw.substr(0, 400);
    }

    // Replies: the poll's items are acknowledged, then the subscriber polls again.
    void finished(Exchange& e, double at) {
        const int status = statusOf(e.in);
        if (e.kind == POST) {
            if (status != 200) ++errors;
            return;
        }
        const int s = e.owner;
        if (e.kind == ACK) {
            if (status != 200) ++errors;
            startPoll(s);
            --_setup.acksOpen;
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
            double postedAt = 0;
            if (_setup.posts->when(seq, &postedAt)) {
                auto& mine = _got[s];
                if (mine.size() <= seq) mine.resize(seq + 1, 0);
                if (!mine[seq]) {
                    mine[seq] = 1;
                    ++deliveries;
                    ++_setup.delivered;
                    latencies.push_back((at - postedAt) * 1000);
                    bySeq.push_back(std::make_pair(seq, (at - postedAt) * 1000));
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
    }

    void turn(int wait) {
        _fds.resize(_open.size());
        for (size_t i = 0; i < _open.size(); ++i) {
            _fds[i].fd = _open[i]->fd;
            _fds[i].events = _open[i]->sent < _open[i]->out.size() ? POLLOUT : POLLIN;
            _fds[i].revents = 0;
        }
        ::poll(_fds.data(), _fds.size(), wait);
        for (size_t i = 0; i < _fds.size(); ++i) {
            Exchange& e = *_open[i];
            if (!_fds[i].revents) continue;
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
        std::vector<std::unique_ptr<Exchange> > done;
        for (size_t i = 0; i < _open.size();) {
            if (_open[i]->fd < 0) {
                done.push_back(std::move(_open[i]));
                _open[i] = std::move(_open.back());
                _open.pop_back();
            } else {
                ++i;
            }
        }
        // A reply counts from its last bytes, not from the turn of this loop that saw the
        // connection end.
        for (auto& e : done) finished(*e, e->arrived > 0 ? e->arrived : at);
    }

    Setup& _setup;
    const int _first, _stride;
    const bool _publisher;
    std::vector<std::unique_ptr<Exchange> > _open;
    std::vector<pollfd> _fds;
    std::map<int, std::vector<char> > _got;  // per subscriber of this loop: the messages it has had
};

void sleepUntil(double t) {
    for (double left; (left = t - now()) > 0;) usleep(static_cast<useconds_t>(std::min(left, 0.01) * 1e6));
}

}  // namespace

int main(int argc, char** argv) {
    int subscribers = 10, loops = 4;
    double rate = 20, duration = 5, idle = 6, pollTimeout = 8;
    std::string trivial = "/ws/bench/hello", log;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--port") port = atoi(v.c_str());
        else if (k == "--subscribers") subscribers = atoi(v.c_str());
        else if (k == "--loops") loops = atoi(v.c_str());
        else if (k == "--rate") rate = atof(v.c_str());
        else if (k == "--duration") duration = atof(v.c_str());
        else if (k == "--idle") idle = atof(v.c_str());
        else if (k == "--trivial") trivial = v;
        else if (k == "--log") log = v;
        else if (k == "--poll-timeout") pollTimeout = atof(v.c_str());
    }
    if (port <= 0 || subscribers <= 0 || rate <= 0 || loops <= 0) {
        fprintf(stderr, "usage: relay_load --port PORT --subscribers N [--loops L] [--rate R] [--duration S] [--idle S]\n");
        return 2;
    }
    loops = std::min(loops, subscribers);
    Setup setup;
    setup.subscribers = subscribers;
    setup.rate = rate;
    setup.queue = "bench" + std::to_string(subscribers);
    if (blocking("PUT", BASE + "queues/" + setup.queue + "?user_id=publisher") != 200) {
        fprintf(stderr, "relay_load: could not create queue %s\n", setup.queue.c_str());
        return 1;
    }
    for (int i = 0; i < subscribers; ++i) {
        if (blocking("PUT", BASE + "queues/" + setup.queue + "/subscriptions/s" + std::to_string(i)) != 200) {
            fprintf(stderr, "relay_load: could not subscribe s%d\n", i);
            return 1;
        }
    }
    // Idle polls end at their deadline and come back: what the reader does for N idle pollers.
    char timeoutText[32];
    snprintf(timeoutText, sizeof timeoutText, "%g", pollTimeout);
    setup.prefix = std::string("?timeout=") + timeoutText;
    Posts posts(static_cast<size_t>(rate * duration) + 16);
    setup.posts = &posts;
    // Every poll registered before the first post: a short settling time.
    setup.postStart = now() + 1.0;
    setup.postEnd = setup.postStart + duration;

    std::vector<std::unique_ptr<Loop> > all;
    for (int i = 0; i < loops; ++i) all.emplace_back(new Loop(setup, i, loops, false));
    all.emplace_back(new Loop(setup, 0, 1, true));
    std::vector<std::thread> threads;
    for (auto& l : all) threads.emplace_back([&l]() { l->run(); });

    // The trivial request, one after the other while posts go out, and again while the N polls
    // are held idle; checked like every reply.
    const std::string trivialBody = "path=" + trivial.substr(0, trivial.find('?')) + "\n";
    std::vector<double> trivialTimes, trivialIdleTimes;
    std::atomic<int> trivialOn(0);  // 0: pause, 1: beside posts, 2: beside idle polls
    std::atomic<bool> trivialEnd(false);
    long trivialErrors = 0, trivialWrong = 0;
    std::string trivialSample;
    std::thread trivialLoop([&]() {
        while (!trivialEnd.load()) {
            const int phase = trivialOn.load();
            if (phase == 0) {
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
            } else if (phase == trivialOn.load()) {
                (phase == 1 ? trivialTimes : trivialIdleTimes).push_back((t1 - t0) * 1000);
            }
        }
    });
    auto delivered = [&]() {
        long sum = 0;
        for (auto& l : all) sum += l->deliveries.load();
        return sum;
    };

    sleepUntil(setup.postStart);
    trivialOn = 1;
    sleepUntil(setup.postEnd);
    while (!setup.postingDone.load()) usleep(1000);
    trivialOn = 0;
    // Drain: every subscriber should get every message.
    const double drainEnd = now() + 10;
    const long expected = static_cast<long>(posts.count()) * subscribers;
    while (delivered() < expected && now() < drainEnd) usleep(1000);
    const long deliveries = delivered();
    const double deliveredPerSecond = deliveries / duration;
    // Idle: nothing is posted, the N polls are held (and come back at their timeout).
    sleepUntil(now() + 2.0);
    const long long q0 = readerQueries(log);
    const double i0 = now();
    trivialOn = 2;
    sleepUntil(i0 + idle);
    trivialOn = 0;
    const long long q1 = readerQueries(log);
    const double idleRate = (q0 >= 0 && q1 >= 0) ? (q1 - q0) / (now() - i0) : -1;
    trivialEnd = true;
    trivialLoop.join();
    setup.done = true;
    for (auto& t : threads) t.join();

    long errors = trivialErrors, lostPolls = 0, polls = 0, wrong = trivialWrong;
    std::string wrongSample;
    std::vector<double> latencies;
    std::map<size_t, std::pair<double, double> > spread;  // per message: its first and last delivery
    for (auto& l : all) {
        for (const auto& d : l->bySeq) {
            auto f = spread.find(d.first);
            if (f == spread.end()) spread[d.first] = std::make_pair(d.second, d.second);
            else f->second = std::make_pair(std::min(f->second.first, d.second), std::max(f->second.second, d.second));
        }
        errors += l->errors;
        lostPolls += l->lostPolls;
        polls += l->polls;
        wrong += l->wrong;
        if (wrongSample.empty()) wrongSample = l->wrongSample;
        latencies.insert(latencies.end(), l->latencies.begin(), l->latencies.end());
    }
    if (wrongSample.empty()) wrongSample = trivialSample;
    if (wrong > 0) {
        printf("subscribers=%d wrong_replies=%ld\n", subscribers, wrong);
        fprintf(stderr, "relay_load: %ld wrong replies, the first:\n%s\n", wrong, wrongSample.c_str());
        return 1;
    }

    // A post's first delivery, and the time it took to reach every subscriber (its last).
    std::vector<double> firsts, lasts;
    for (const auto& s : spread) {
        firsts.push_back(s.second.first);
        lasts.push_back(s.second.second);
    }
    printf("subscribers=%d posted=%zu p50_ms=%.2f p99_ms=%.2f first_p50_ms=%.2f all_p50_ms=%.2f delivered_per_s=%.0f "
           "trivial_p50_ms=%.3f trivial_idle_p50_ms=%.3f errors=%ld lost_polls=%ld lost_messages=%ld polls=%ld "
           "idle_queries_per_s=%.1f\n",
           subscribers, posts.count(), percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(firsts, 0.5),
           percentile(lasts, 0.5), deliveredPerSecond, percentile(trivialTimes, 0.5), percentile(trivialIdleTimes, 0.5),
           errors, lostPolls, expected - deliveries, polls, idleRate);
    return 0;
}
