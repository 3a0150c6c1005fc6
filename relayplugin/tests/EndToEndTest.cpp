// Deliverable: relayplugin. Several browsers through Debian's lighttpd, the container and the
// dispatcher to the relay service and its store on a real file in the data folder, inside this
// process's JVM: delivery to a held poll, acknowledgement, a NACK after expiry, a client that
// goes away while its poll is held, and the stop that answers every held poll.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/SmallFileSystem.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

const std::string BASE = "/ws/msgqueue/1.0/";

// One HTTP/1.0 request sent at once; the reply is read when asked for.
class Request {
public:
    Request(int port, const std::string& method, const std::string& target) {
        _fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            ::close(_fd);
            _fd = -1;
            return;
        }
        const std::string text = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
        if (send(_fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) hangUp();
    }
    ~Request() { hangUp(); }
    void hangUp() {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
    }
    // True when the whole reply arrived (the server closed) within the time.
    bool wait(double seconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (_fd >= 0) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) return false;
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) continue;
            char buffer[4096];
            ssize_t n = recv(_fd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                hangUp();
                break;
            }
            _raw.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    int status() const {
        return _raw.size() > 12 && _raw.compare(0, 5, "HTTP/") == 0 ? std::stoi(_raw.substr(9, 3)) : 0;
    }
    std::string body() const {
        size_t end = _raw.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : _raw.substr(end + 4);
    }
    const std::string& raw() const { return _raw; }

private:
    int _fd = -1;
    std::string _raw;
};

class RelayEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        host.reset(new vt::PhoneHost(dir, config, "/ws/msgqueue/1.0/=librelayplugin.so", 3));
        port = host->port();
        config.set("WORKER_THREAD_GRACE_PERIOD", std::to_string(GRACE));
        // The store makes its database from the schema in the data folder.
        std::ifstream schema(vt::libDir() + "/schema_msgq.sql");
        std::stringstream text;
        text << schema.rdbuf();
        std::ofstream(host->data() + "/schema_msgq.sql") << text.str();
        ASSERT_TRUE(host->start(false)) << host->failure();
    }
    static const int GRACE = 5;
    void TearDown() override { host.reset(); }

    // A finished exchange.
    std::unique_ptr<Request> call(const std::string& method, const std::string& target) {
        std::unique_ptr<Request> r(new Request(port, method, target));
        EXPECT_TRUE(r->wait()) << method << " " << target;
        return r;
    }
    void ok(const std::string& method, const std::string& target) {
        auto r = call(method, target);
        ASSERT_EQ(200, r->status()) << method << " " << target << "\n" << r->raw();
    }
    std::unique_ptr<Request> poll(const std::string& client, const std::string& query = "?timeout=30") {
        return std::unique_ptr<Request>(new Request(port, "GET", BASE + client + "/messages-with-bodies/0/10" + query));
    }

    vt::TempDir dir;
    vt::ScopedConfig config;
    std::unique_ptr<vt::PhoneHost> host;
    int port = 0;
};

TEST_F(RelayEndToEnd, HeldPollGetsAnotherClientsMessageAndWaitsAgainAfterTheAck) {
    ok("PUT", BASE + "queues/chat?user_id=alice&publishToken=p");
    ok("PUT", BASE + "queues/chat/subscriptions/alice");
    ok("PUT", BASE + "queues/chat/subscriptions/bob");
    auto bob = poll("bob");
    auto carol = poll("carol");  // not subscribed: must not get chat's messages
    auto time = call("GET", BASE + "time");
    EXPECT_EQ(200, time->status());
    EXPECT_EQ(0u, time->body().find("{\"creationTimestamp\":")) << time->raw();

    ok("PUT", BASE + "queues/chat/m1?user_id=alice&text=hello%20bob&token=p");
    ASSERT_TRUE(bob->wait());
    EXPECT_EQ(200, bob->status()) << bob->raw();
    EXPECT_EQ("{\"items\":[{\"type\":\"m\",\"id\":\"m1\",\"sender_id\":\"alice\",\"queue_id\":\"chat\",\"flags\":\"0\","
              "\"text\":\"hello bob\"}],\"size\":1}",
              bob->body());
    ok("PUT", BASE + "bob/acks/?size=1&0=m1");
    // The next poll waits: it is answered by the next message only, not by the one acknowledged.
    auto again = poll("bob");
    auto wrongToken = call("PUT", BASE + "queues/chat/m2?user_id=alice&text=x");
    EXPECT_EQ(401, wrongToken->status());
    ok("PUT", BASE + "queues/chat/m3?user_id=alice&text=second&token=p");
    ASSERT_TRUE(again->wait());
    EXPECT_NE(std::string::npos, again->body().find("\"id\":\"m3\"")) << again->raw();
    EXPECT_EQ(std::string::npos, again->body().find("\"id\":\"m1\"")) << again->raw();
    // Carol's poll ends at its deadline with nothing; a short one so the test does not wait 28 s.
    auto carolShort = poll("carol", "?timeout=2.5");
    ASSERT_TRUE(carol->wait());
    EXPECT_EQ("{\"items\":[],\"size\":0}", carol->body());
    ASSERT_TRUE(carolShort->wait());
    EXPECT_EQ(200, carolShort->status());
    EXPECT_EQ("{\"items\":[],\"size\":0}", carolShort->body());
}

TEST_F(RelayEndToEnd, UnacknowledgedMessageSendsANackToThePublisher) {
    ok("PUT", BASE + "queues/nacks?user_id=pub");
    ok("PUT", BASE + "queues/work?user_id=pub&default_flags=2&nack_qid=nacks&default_timeout=1");
    ok("PUT", BASE + "queues/nacks/subscriptions/pub");
    ok("PUT", BASE + "queues/work/subscriptions/lazy");
    auto publisher = poll("pub");
    ok("PUT", BASE + "queues/work/job1?user_id=pub&text=do%20it&flags=2");
    ASSERT_TRUE(publisher->wait());
    EXPECT_EQ(200, publisher->status());
    EXPECT_NE(std::string::npos, publisher->body().find("\"type\":\"n\"")) << publisher->body();
    EXPECT_NE(std::string::npos, publisher->body().find("\"queue_id\":\"nacks\"")) << publisher->body();
}

TEST_F(RelayEndToEnd, ClientThatGoesAwayCostsNobodyElse) {
    ok("PUT", BASE + "queues/room?user_id=a");
    ok("PUT", BASE + "queues/room/subscriptions/gone");
    ok("PUT", BASE + "queues/room/subscriptions/stays");
    auto gone = poll("gone");
    auto stays = poll("stays");
    gone->hangUp();
    ok("PUT", BASE + "queues/room/r1?user_id=a&text=hi");
    ASSERT_TRUE(stays->wait());
    EXPECT_NE(std::string::npos, stays->body().find("\"id\":\"r1\"")) << stays->raw();
    // The one that went away comes back and still gets what it missed.
    auto back = poll("gone", "");
    ASSERT_TRUE(back->wait());
    EXPECT_NE(std::string::npos, back->body().find("\"id\":\"r1\"")) << back->raw();
}

TEST_F(RelayEndToEnd, StopAnswersEveryHeldPollWithinTheGracePeriod) {
    ok("PUT", BASE + "queues/s?user_id=a");
    std::vector<std::unique_ptr<Request> > held;
    for (int i = 0; i < 20; ++i) {
        ok("PUT", BASE + "queues/s/subscriptions/h" + std::to_string(i));
        held.push_back(poll("h" + std::to_string(i), "?timeout=600"));
    }
    // The plugin the dispatcher loaded: every poll is in its reader's table.
    void* library = dlopen((vt::libDir() + "/librelayplugin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, library);
    auto pending = reinterpret_cast<int (*)()>(dlsym(library, "relayReaderPendingPolls"));
    ASSERT_NE(nullptr, pending);
    EXPECT_TRUE(vt::waitUntil([pending] { return pending() == 20; }, 30)) << pending();
    const auto begin = std::chrono::steady_clock::now();
    host->stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, GRACE + 3.0);
    for (size_t i = 0; i < held.size(); ++i) {
        ASSERT_TRUE(held[i]->wait(5)) << i;
        EXPECT_EQ(503, held[i]->status()) << i << held[i]->raw();
        EXPECT_EQ("The server is shutting down.", held[i]->body()) << i;
    }
    dlclose(library);
}

// A clean stop leaves the store's database in the data folder and no journal beside it.
TEST_F(RelayEndToEnd, CleanStopLeavesTheDatabaseWithoutAJournal) {
    ok("PUT", BASE + "queues/j?user_id=alice");
    ok("PUT", BASE + "queues/j/subscriptions/bob");
    ok("PUT", BASE + "queues/j/m1?user_id=alice&text=kept");
    EXPECT_TRUE(vt::namesIn(host->data() + "/tmp").count("msgq.db-journal"));
    host->stop();
    const std::set<std::string> names = vt::namesIn(host->data() + "/tmp");
    EXPECT_TRUE(names.count("msgq.db")) << ::testing::PrintToString(names);
    EXPECT_FALSE(names.count("msgq.db-journal")) << ::testing::PrintToString(names);
}

// The relay on a data folder of its own (a small tmpfs) that is full when the relay is first used:
// 507 to a queue's creation, a subscription and a poll, and no database made. Once there is room
// again the relay opens its store at the next request, without a restart.
class RelayOnAFullDataFolder : public RelayEndToEnd {
protected:
    void SetUp() override {
        std::string why;
        if (!vt::inOwnMountNamespace(&ranOutside, &why)) {
            if (!ranOutside) GTEST_SKIP() << why;
            return;
        }
        dataFs.reset(new vt::SmallFileSystem(dir.mkdir("files"), 8ul << 20));
        RelayEndToEnd::SetUp();
    }
    void TearDown() override {
        if (ranOutside) return;
        RelayEndToEnd::TearDown();
        dataFs.reset();
    }

    // The exchange answered 507 with the relay's words for a full internal storage.
    void refusedForNoRoom(const std::pair<const char*, std::string>& request) {
        auto reply = call(request.first, request.second);
        EXPECT_EQ(507, reply->status()) << request.second << "\n" << reply->raw();
        EXPECT_EQ("No room on the phone's internal storage", reply->body()) << request.second;
    }

    bool ranOutside = false;
    std::unique_ptr<vt::SmallFileSystem> dataFs;
};

TEST_F(RelayOnAFullDataFolder, AnswersNoRoomThenServesOnceThereIsRoomWithoutARestart) {
    if (ranOutside) return;
    dataFs->fill("filler");
    const std::pair<const char*, std::string> refused[] = {
        {"PUT", BASE + "queues/fq?user_id=alice"},
        {"PUT", BASE + "queues/fq/subscriptions/bob"},
        {"GET", BASE + "bob/messages-with-bodies/0/10?timeout=30"},
    };
    for (const auto& r : refused) refusedForNoRoom(r);
    // The time needs no store.
    EXPECT_EQ(200, call("GET", BASE + "time")->status());
    for (const std::string& name : vt::namesIn(host->data() + "/tmp"))
        EXPECT_NE(0u, name.find("msgq.db")) << name << " was left in the data folder";

    ASSERT_EQ(0, unlink((host->data() + "/filler").c_str()));
    ok("PUT", BASE + "queues/fq?user_id=alice");
    ok("PUT", BASE + "queues/fq/subscriptions/bob");
    auto bob = poll("bob");
    ok("PUT", BASE + "queues/fq/m1?user_id=alice&text=room%20again");
    ASSERT_TRUE(bob->wait());
    EXPECT_EQ(200, bob->status()) << bob->raw();
    EXPECT_NE(std::string::npos, bob->body().find("\"text\":\"room again\"")) << bob->raw();
}

// The store open and in use when the data folder fills: a post, a subscription and an
// acknowledgement each get 507 and write nothing; once there is room each gets 200 without a
// restart, and every message posted with 200 is delivered.
TEST_F(RelayOnAFullDataFolder, AnOpenStoreAnswersNoRoomToEachWriteThenWritesOnceThereIsRoom) {
    if (ranOutside) return;
    ok("PUT", BASE + "queues/fq?user_id=alice");
    ok("PUT", BASE + "queues/fq/subscriptions/bob");
    ok("PUT", BASE + "queues/fq/m1?user_id=alice&text=one");
    ok("PUT", BASE + "queues/fq/m2?user_id=alice&text=two");
    dataFs->fill("filler");
    const std::pair<const char*, std::string> writes[] = {
        {"PUT", BASE + "queues/fq/m3?user_id=alice&text=three"},
        {"PUT", BASE + "queues/fq/subscriptions/carol"},
        {"PUT", BASE + "bob/acks/?size=1&0=m1"},
    };
    for (const auto& w : writes) refusedForNoRoom(w);
    // Nothing of them was written: bob has both messages unread, carol no subscription.
    auto peek = call("GET", BASE + "bob/messages-with-bodies/0/10");
    EXPECT_EQ(200, peek->status()) << peek->raw();
    EXPECT_NE(std::string::npos, peek->body().find("\"size\":2")) << peek->raw();
    EXPECT_EQ(404, call("GET", BASE + "queues/fq/subscriptions/carol")->status());

    ASSERT_EQ(0, unlink((host->data() + "/filler").c_str()));
    for (const auto& w : writes) ok(w.first, w.second);
    auto carol = poll("carol", "");
    ASSERT_TRUE(carol->wait());
    EXPECT_EQ(200, carol->status()) << carol->raw();
    for (const char* text : {"\"text\":\"one\"", "\"text\":\"two\"", "\"text\":\"three\""})
        EXPECT_NE(std::string::npos, carol->body().find(text)) << text << "\n" << carol->raw();
    // Bob acknowledged m1 at last: m2 and m3 are left for him.
    auto bob = poll("bob", "");
    ASSERT_TRUE(bob->wait());
    EXPECT_EQ(std::string::npos, bob->body().find("\"id\":\"m1\"")) << bob->raw();
    EXPECT_NE(std::string::npos, bob->body().find("\"id\":\"m2\"")) << bob->raw();
    EXPECT_NE(std::string::npos, bob->body().find("\"id\":\"m3\"")) << bob->raw();
}

}  // namespace
