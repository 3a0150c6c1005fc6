// A burst of clients at once, as a page full of requests and held long polls make it: every valid
// request is answered, none with a 500 because of the others, through several lighttpd processes
// and accept loops.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../httphost/tests/LifecycleTesting.h"
#include "PhoneFixture.h"
#include "vorla/testing/FastCGIClient.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

// A listening UNIX socket's queue as the kernel reports it: connections waiting for accept() and
// the queue's length (the backlog).
struct ListenQueue {
    bool found = false;
    unsigned pending = 0;
    unsigned length = 0;
};

ListenQueue listenQueue(const std::string& path) {
    ListenQueue queue;
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return queue;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = 1u << TCP_LISTEN;
    message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_RQLEN;
    if (send(fd, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message)) {
        close(fd);
        return queue;
    }
    alignas(nlmsghdr) char buffer[32768];
    for (bool done = false; !done;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        int left = static_cast<int>(n);
        // NLMSG_OK by hand: the macro compares its unsigned length with an int, which clang warns of.
        for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buffer);
             left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
             static_cast<int>(h->nlmsg_len) <= left;
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            unix_diag_msg* entry = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
            int attributesLeft = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *entry));
            std::string name;
            ListenQueue seen;
            for (rtattr* a = reinterpret_cast<rtattr*>(entry + 1); RTA_OK(a, attributesLeft); a = RTA_NEXT(a, attributesLeft)) {
                if (a->rta_type == UNIX_DIAG_NAME) {
                    // The name as bound, which may include the NUL bytes after the path.
                    name.assign(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a));
                    name.erase(std::min(name.size(), name.find('\0')));
                } else if (a->rta_type == UNIX_DIAG_RQLEN && RTA_PAYLOAD(a) >= sizeof(unix_diag_rqlen)) {
                    const unix_diag_rqlen* q = static_cast<const unix_diag_rqlen*>(RTA_DATA(a));
                    seen.found = true;
                    seen.pending = q->udiag_rqueue;
                    seen.length = q->udiag_wqueue;
                }
            }
            if (name == path && seen.found) queue = seen;
        }
    }
    close(fd);
    return queue;
}

// One client of the burst: its socket, what it still has to send, and what it got.
struct Client {
    int fd = -1;
    std::string request;
    size_t sent = 0;
    std::string reply;
    bool done = false;
};

int status(const std::string& reply) {
    if (reply.compare(0, 5, "HTTP/") != 0) return 0;
    return atoi(reply.c_str() + reply.find(' ') + 1);
}

// Opens every client at once (non-blocking), sends each request as its socket allows and reads
// each reply until the server closes; returns when every client is done or nothing has happened
// for `idleSeconds` (the server stopped answering). `watch` is called after every round of
// events with the number of clients done.
void runBurst(std::vector<Client>& clients, int port, double idleSeconds,
              const std::function<void(int)>& watch = [](int) {}) {
    for (Client& c : clients) {
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(c.fd, 0) << strerror(errno);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int rc = connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << strerror(errno);
    }
    auto lastEvent = std::chrono::steady_clock::now();
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Client*> owners;
        for (Client& c : clients) {
            if (c.done) continue;
            fds.push_back({c.fd, static_cast<short>(c.sent < c.request.size() ? POLLOUT : POLLIN), 0});
            owners.push_back(&c);
        }
        watch(static_cast<int>(clients.size() - fds.size()));
        if (fds.empty()) return;
        const int ready = poll(fds.data(), fds.size(), 20);
        ASSERT_GE(ready, 0) << strerror(errno);
        if (ready == 0) {
            const double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastEvent).count();
            if (idle > idleSeconds) return;
            continue;
        }
        lastEvent = std::chrono::steady_clock::now();
        for (size_t i = 0; i < fds.size(); ++i) {
            Client& c = *owners[i];
            if (fds[i].revents == 0) continue;
            if (c.sent < c.request.size()) {
                const ssize_t n = send(c.fd, c.request.data() + c.sent, c.request.size() - c.sent, MSG_NOSIGNAL);
                if (n > 0) {
                    c.sent += static_cast<size_t>(n);
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    c.done = true;  // refused or reset: no reply, counted below
                }
                continue;
            }
            char buffer[4096];
            const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.reply.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                c.done = true;
            }
        }
    }
}

// The statuses of a burst's replies (0 = no answer) and how many of them were wrong by `right`
// (given a client's index, status and reply); the first few wrong ones fail the test. Closes
// every client.
struct Tally {
    std::map<int, int> statuses;
    int wrong = 0;
    std::string counts() const {
        std::string text;
        for (const auto& s : statuses) text += " " + std::to_string(s.first) + ":" + std::to_string(s.second);
        return text;
    }
};

Tally tally(std::vector<Client>& clients, const std::function<bool(int, int, const std::string&)>& right) {
    Tally t;
    for (size_t i = 0; i < clients.size(); ++i) {
        Client& c = clients[i];
        close(c.fd);
        const int s = status(c.reply);
        ++t.statuses[s];
        if (!right(static_cast<int>(i), s, c.reply) && t.wrong++ < 5) ADD_FAILURE() << "client " << i << ": " << c.reply.substr(0, 300);
    }
    return t;
}

class Burst : public e2e::Phone {
protected:
    static constexpr int CLIENTS = 500;

    void configure() override { allowOpenFiles(CLIENTS); }
    // The clients, lighttpd's connections and the container's (in this process) need room.
    static void allowOpenFiles(int clients) {
        struct rlimit limit;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
        const rlim_t needed = 4 * static_cast<rlim_t>(clients) + 1024;
        ASSERT_TRUE(limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed)
            << "open files are limited to " << limit.rlim_max << "; the burst needs " << needed;
        if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
            limit.rlim_cur = needed;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        }
    }
};

// The container is kept busy (each of its accept loops reads a request that a client of this test
// leaves unfinished) while every client of the burst comes, so that all of their authorizer
// connections wait in its listen queue at once, as on a loaded machine where the container's
// threads do not run for a while. Then the loops go on and every client is answered.
TEST_F(Burst, FiveHundredClientsAtOnceAreAllAnswered) {
    const std::string socketPath = data + "/tmp/cgihost.socket";
    const ListenQueue before = listenQueue(socketPath);
    ASSERT_TRUE(before.found) << "the kernel reports no listening socket " << socketPath;
    EXPECT_GE(before.length, static_cast<unsigned>(CLIENTS)) << "the container's listen queue is too short";

    std::vector<std::unique_ptr<vt::FastCGIClient> > stalls;
    for (int i = 0; i < vt::PhoneHost::ACCEPT_THREADS; ++i) {
        stalls.emplace_back(new vt::FastCGIClient(socketPath));
        vt::FastCGIClient& stall = *stalls.back();
        ASSERT_TRUE(stall.connect());
        ASSERT_TRUE(stall.beginRequest(vt::FastCGIClient::RESPONDER));
        ASSERT_TRUE(stall.sendRaw(vt::FastCGIClient::encodeRecord(
            vt::FastCGIClient::PARAMS, 1, vt::FastCGIClient::encodePair("REQUEST_METHOD", "GET"))));
    }
    // Each taken by an accept loop, which now waits for the rest of its parameters.
    ASSERT_TRUE(vt::waitUntil([&] { return listenQueue(socketPath).pending == 0; }, 20.0));

    // Mostly service requests (each one an authorizer and a responder exchange with the
    // container), some static pages (an authorizer exchange only).
    std::vector<Client> clients(CLIENTS);
    for (int i = 0; i < CLIENTS; ++i) {
        const std::string path = i % 5 == 4 ? "/www/index.html" : "/ws/e2e/burst?q=" + std::to_string(i);
        clients[i].request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    }
    // The loop goes on once every client's authorizer connection waits for it, or as soon as a
    // client was answered while it was held (which can only be a refusal).
    unsigned mostPending = 0;
    int answeredWhileHeld = 0;
    runBurst(clients, port, 30.0, [&](int done) {
        if (!stalls[0]->isConnected()) return;
        const unsigned pending = listenQueue(socketPath).pending;
        mostPending = std::max(mostPending, pending);
        if (pending >= static_cast<unsigned>(CLIENTS) || done > 0) {
            answeredWhileHeld = done;
            for (auto& stall : stalls) stall->close();
        }
    });
    EXPECT_EQ(answeredWhileHeld, 0) << "clients were answered while the container was busy";
    EXPECT_EQ(mostPending, static_cast<unsigned>(CLIENTS)) << "not every client's connection waited in the queue";
    Tally t = tally(clients, [](int i, int s, const std::string& reply) {
        return s == 200 && (i % 5 == 4 ? reply.find("<html>demo phone</html>") != std::string::npos
                                       : reply.find("\r\n\r\nuser=\n") != std::string::npos &&
                                             reply.find("\nq=" + std::to_string(i) + "\n") != std::string::npos);
    });
    EXPECT_EQ(t.wrong, 0) << "statuses (0 = no answer):" << t.counts() << "\n"
                          << dir.readFile("files/tmp/lighttpd-error.log");
    EXPECT_EQ(t.statuses[200], CLIENTS) << t.counts();
    // The server is not left worse off.
    std::vector<Client> after(1);
    after[0].request = "GET /ws/e2e/after HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    runBurst(after, port, 30.0);
    close(after[0].fd);
    EXPECT_EQ(status(after[0].reply), 200) << after[0].reply;
}

// Held long polls of the relay service beside a burst: the polls stay held while every client of
// the burst is answered, one message then answers every poll, and the stop answers the polls held
// after it within the grace period.
class BurstBesidePolls : public Burst {
protected:
    static constexpr int POLLS = 100;
    static constexpr int GRACE = 5;
    const std::string BASE = "/ws/msgqueue/1.0/";

    std::string routes() const override {
        return "/ws/e2e/=libvorla_e2e_plugin.so,/ws/msgqueue/1.0/=librelayplugin.so";
    }
    void configure() override {
        Burst::configure();
        if (HasFatalFailure()) return;
        config.set("WORKER_THREAD_GRACE_PERIOD", std::to_string(GRACE));
        // The store makes its database from the schema in the data folder.
        std::ifstream schema(vt::libDir() + "/schema_msgq.sql");
        std::stringstream text;
        text << schema.rdbuf();
        ASSERT_FALSE(text.str().empty());
        std::ofstream(data + "/schema_msgq.sql") << text.str();
    }
    void ok(const std::string& method, const std::string& target) {
        vt::HttpReply reply = vt::httpRequest(port, method, target);
        ASSERT_EQ(200, reply.status) << method << " " << target << "\n" << reply.head << reply.body;
    }
    std::string pollRequest(int i) const {
        return "GET " + BASE + "h" + std::to_string(i) + "/messages-with-bodies/0/10?timeout=600 HTTP/1.0\r\n"
               "Host: 127.0.0.1\r\n\r\n";
    }
    // The relay reader's count of held polls (the plugin is loaded by the first request).
    static int heldPolls() {
        void* library = dlopen((vt::libDir() + "/librelayplugin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (library == nullptr) return -1;
        auto pending = reinterpret_cast<int (*)()>(dlsym(library, "relayReaderPendingPolls"));
        const int held = pending ? pending() : -1;
        dlclose(library);
        return held;
    }
};

// The worker processes of the lighttpd whose pid file the host's configuration names.
int lighttpdWorkers(const std::string& pidFile) {
    std::ifstream in(pidFile);
    int master = 0;
    if (!(in >> master) || master <= 0) return -1;
    return static_cast<int>(lifecycle::children(master).size());
}

TEST_F(BurstBesidePolls, HeldPollsAndABurstAreAllAnsweredAndTheStopAnswersTheRest) {
    EXPECT_EQ(vt::PhoneHost::LIGHTTPD_PROCESSES, lighttpdWorkers(data + "/tmp/lighttpd.pid"))
        << "lighttpd does not run the worker processes asked for";
    ok("PUT", BASE + "queues/burst?user_id=pub");
    for (int i = 0; i < POLLS; ++i) ok("PUT", BASE + "queues/burst/subscriptions/h" + std::to_string(i));
    if (HasFatalFailure()) return;

    // The polls first; the burst once every one of them is held; the message once the burst is
    // answered.
    std::vector<Client> polls(POLLS);
    for (int i = 0; i < POLLS; ++i) polls[i].request = pollRequest(i);
    std::vector<Client> clients(CLIENTS);
    for (int i = 0; i < CLIENTS; ++i) {
        const std::string path = i % 5 == 4 ? "/www/index.html" : "/ws/e2e/burst?q=" + std::to_string(i);
        clients[i].request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    }
    bool burstStarted = false;
    bool posted = false;
    int pollsDoneBeforePost = -1;
    std::vector<Client> all;
    runBurst(polls, port, 30.0, [&](int done) {
        if (!burstStarted) {
            if (heldPolls() < POLLS && done == 0) return;
            burstStarted = true;
            EXPECT_EQ(0, done) << "polls were answered before any message";
            runBurst(clients, port, 30.0);
        }
        if (!posted) {
            posted = true;
            pollsDoneBeforePost = done;
            vt::HttpReply put = vt::httpRequest(port, "PUT", BASE + "queues/burst/b1?user_id=pub&text=to%20all");
            EXPECT_EQ(200, put.status) << put.head << put.body;
        }
    });
    ASSERT_TRUE(burstStarted) << "the relay never held all " << POLLS << " polls: " << heldPolls();
    EXPECT_EQ(0, pollsDoneBeforePost) << "polls ended during the burst";

    Tally t = tally(clients, [](int i, int s, const std::string& reply) {
        return s == 200 && (i % 5 == 4 ? reply.find("<html>demo phone</html>") != std::string::npos
                                       : reply.find("\nq=" + std::to_string(i) + "\n") != std::string::npos);
    });
    EXPECT_EQ(t.statuses[200], CLIENTS);
    for (int i = 0; i < POLLS; ++i) {
        Client& p = polls[i];
        close(p.fd);
        EXPECT_EQ(200, status(p.reply)) << i << ": " << p.reply.substr(0, 300);
        EXPECT_NE(std::string::npos, p.reply.find("\"id\":\"b1\"")) << i << ": " << p.reply.substr(0, 300);
        EXPECT_NE(std::string::npos, p.reply.find("\"text\":\"to all\"")) << i;
        if (HasFailure()) break;
    }

    // Acknowledged, the polls wait again; the stop answers every one of them.
    for (int i = 0; i < POLLS; ++i) ok("PUT", BASE + "h" + std::to_string(i) + "/acks/?size=1&0=b1");
    std::vector<Client> held(POLLS);
    for (int i = 0; i < POLLS; ++i) held[i].request = pollRequest(i);
    bool stopped = false;
    runBurst(held, port, 30.0, [&](int done) {
        if (stopped || (heldPolls() < POLLS && done == 0)) return;
        stopped = true;
        EXPECT_EQ(0, done);
        stop();
    });
    EXPECT_TRUE(stopped) << heldPolls();
    for (int i = 0; i < POLLS; ++i) {
        close(held[i].fd);
        EXPECT_EQ(503, status(held[i].reply)) << i << ": " << held[i].reply.substr(0, 300);
        if (HasFailure()) break;
    }
}

}  // namespace

// A burst of long polls as the first requests after a start, while the relay's plugin still loads
// and its reader starts: every poll gets a relay answer (its time-out's empty list, or the relay's
// 503 when its reader is full), never one of lighttpd's own. Each instance is a start of its own.
class PollBurstAfterStart : public BurstBesidePolls, public ::testing::WithParamInterface<int> {
protected:
    // As many polls as the reader takes at once: up to there each is held, beyond it the relay
    // answers 503.
    static constexpr int BURST = 4096;

    void configure() override {
        BurstBesidePolls::configure();
        if (!HasFatalFailure()) allowOpenFiles(BURST);
    }
};

TEST_P(PollBurstAfterStart, EveryPollGetsARelayAnswer) {
    std::vector<Client> polls(BURST);
    for (int i = 0; i < BURST; ++i) {
        // Held for a second, then answered with the empty list.
        polls[i].request = "GET " + BASE + "s" + std::to_string(GetParam()) + "c" + std::to_string(i) +
                           "/messages-with-bodies/0/10?timeout=3 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    }
    runBurst(polls, port, 60.0);
    const Tally t = tally(polls, [](int, int s, const std::string& reply) {
        return (s == 200 && reply.find("\r\n\r\n{\"items\":[],\"size\":0}") != std::string::npos) ||
               (s == 503 && reply.find("\r\n\r\nThe server is busy.") != std::string::npos);
    });
    const std::string errors = dir.readFile("files/tmp/lighttpd-error.log");
    EXPECT_EQ(t.wrong, 0) << "statuses (0 = no answer):" << t.counts() << "\nlighttpd's log (its end):\n"
                          << errors.substr(errors.size() > 3000 ? errors.size() - 3000 : 0);
}

INSTANTIATE_TEST_SUITE_P(Starts, PollBurstAfterStart, ::testing::Range(0, 4));
