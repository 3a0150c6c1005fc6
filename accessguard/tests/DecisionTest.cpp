// Access decisions: the rule table, the loopback user-id rule and the access-event grace period.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <limits.h>
#include <unistd.h>

#include "AccessGuardTesting.h"
#include "JavaControl.h"

using namespace Container;
using namespace agtest;

namespace {

// Checks what the security manager answers for a connection: first by a table of network and
// client-cache states, then for loopback clients by user id, and last how often access events
// reach the application. The tests build Network and Connection records by hand, pass them to
// isAuthentic or checkAuthentication and compare the response, the log text and the lastAccess
// stamps. The record stores are process-wide, so they are emptied before and after each test. The
// notification clock is process-wide too and is put back in TearDown, or a later test would run on
// the fake one.
class Decisions : public SecurityFileTest {
protected:
    void SetUp() override {
        clearStores();
        java::reset();
    }
    void TearDown() override {
        clearStores();
        SecurityManager::setNotificationClockForTesting(nullptr);
    }
};

// Expirations are given relative to the present second.
enum { NONE = -1000000 };
// One line of the rule table. Times are offsets in seconds, turned into absolute expirations once
// the clock is frozen; the flags are stored exactly as given. The message needs to be just a part
// of the log text.
struct Row {
    const char* what;
    bool hasNetwork;
    int netRel;          // network expiration - now (NONE: 0)
    uint32_t netFlags;   // Network bits
    bool cached;         // the client is in the cache with:
    int connRel;         // its expiration - now (NONE: 0)
    uint32_t connFlags;  // Connection bits of the cached entry
    bool ssl;            // the request came over SSL
    SecurityManager::SecutrityResponse expected;
    const char* message;
};

// Network and Connection have separate flag sets, so the client bits get names of their own, with
// a leading C. Mixing the two sets in a row would compile, as both are plain uint32_t.
const uint32_t W = Network::whiteListed, B = Network::blackListed, H = Network::httpAllowed;
const uint32_t CW = Connection::whiteListed, CB = Connection::blackListed, CH = Connection::httpAllowed;

// The rows pin the order of the rules. A current black or white client entry is decided before the
// network's listing, an expired white entry gives DONT_KNOW even on a white network, and an
// unlisted or expired unlisted client falls through to the network. Black wins over white at both
// levels. An expiration equal to the present second already counts as expired: offset 0 gives
// DONT_KNOW where 100 gives ACCEPTED.
TEST_F(Decisions, RuleTable) {
    const Row rows[] = {
        {"no network", false, 100, W | H, false, 0, 0, false, SecurityManager::REJECTED, "REJECTED: no network 10.9.8.7:40000"},
        {"unknown client, unlisted network", true, 100, H, false, 0, 0, false, SecurityManager::DONT_KNOW,
         "DONT_KNOW: Connection entry for IP 10.9.8.7 is not cached."},
        {"unknown client, expired white network", true, -5, W | H, false, 0, 0, false, SecurityManager::DONT_KNOW,
         "is not cached."},
        {"unknown client, white network with http", true, 100, W | H, false, 0, 0, false, SecurityManager::ACCEPTED,
         "ACCEPTED: network HomeNet is white listed listed"},
        {"unknown client, white network without http", true, 100, W, false, 0, 0, false, SecurityManager::REJECTED,
         "REJECTED: network HomeNet SSL must be enabled on network"},
        {"unknown client over SSL, white network without http", true, 100, W, false, 0, 0, true,
         SecurityManager::ACCEPTED, "is white listed listed"},
        {"black beats white on a network", true, 100, W | B | H, false, 0, 0, false, SecurityManager::REJECTED,
         "REJECTED: network HomeNet is black listed"},
        {"network expiring this second is undecided", true, 0, W | H, false, 0, 0, false, SecurityManager::DONT_KNOW,
         "DONT_KNOW: network not white listed nor black listed"},
        {"cached white client", true, NONE, H, true, 100, CW | CH, false, SecurityManager::ACCEPTED,
         "ACCEPTED: IP 10.9.8.7 is white listed"},
        {"black beats white on a client", true, NONE, H, true, 100, CW | CB | CH, false, SecurityManager::REJECTED,
         "REJECTED: IP 10.9.8.7 is black listed"},
        {"cached black client on a white network", true, 100, W | H, true, 100, CB, false, SecurityManager::REJECTED,
         "REJECTED: IP 10.9.8.7 is black listed"},
        {"white client expired, network listed", true, 100, W | H, true, -10, CW | CH, false, SecurityManager::DONT_KNOW,
         "DONT_KNOW: Connection entry for IP 10.9.8.7 is white listed but expired."},
        {"white client expiring this second", true, 100, B, true, 0, CW | CH, false, SecurityManager::DONT_KNOW,
         "is white listed but expired."},
        {"white client without http over plain http, network allows http but expired", true, -10, H | W, true, 100, CW,
         false, SecurityManager::DONT_KNOW, "DONT_KNOW: network not white listed nor black listed"},
        {"white client without http over plain http, current http network", true, 100, H, true, 100, CW, false,
         SecurityManager::ACCEPTED, "ACCEPTED: IP 10.9.8.7 is white listed"},
        {"white client without http over SSL", true, NONE, 0, true, 100, CW, true, SecurityManager::ACCEPTED,
         "ACCEPTED: IP 10.9.8.7 is white listed"},
        {"expired unlisted client on a black network", true, 100, B, true, -10, 0, false, SecurityManager::REJECTED,
         "REJECTED: network HomeNet is black listed"},
    };
    SecurityManager manager;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        clearStores();
        // Frozen before the present second is read, so the expirations computed from t and the
        // time the manager sees are the same second. Without it the rows with offset 0 or an exact
        // lastAccess could fail at a second boundary.
        FrozenClock frozen;
        const long t = now();
        SharedPtr<Network> net;
        if (r.hasNetwork) {
            net = network();
            // Assigned rather than or-ed, so bits set by the constructor cannot leak into a row
            // that leaves them out.
            net->flags = r.netFlags;
            net->expiration = r.netRel == NONE ? 0 : static_cast<int32_t>(t + r.netRel);
        }
        if (r.cached) {
            // The cached entry shares the request's address but has a network object of its own,
            // so the checks on net below concern the request's network alone.
            SharedPtr<Connection> entry = connection("10.9.8.7", network());
            entry->flags = r.connFlags;
            entry->expiration = r.connRel == NONE ? 0 : static_cast<int32_t>(t + r.connRel);
            entry->name = "cached name";
            Connection::update(entry);
        }
        // The request's connection is a new object without a name or list bits; what it knows
        // about the client afterwards must have come from the cache.
        SharedPtr<Connection> c = connection("10.9.8.7", net);
        if (r.ssl) c->flags |= Connection::ssl;
        LogCapture log;
        EXPECT_EQ(r.expected, manager.isAuthentic(c)) << log.dump();
        EXPECT_TRUE(log.contains(r.message)) << log.dump();
        if (r.hasNetwork) {
            EXPECT_EQ(t, c->lastAccess);
            EXPECT_EQ(t, net->lastAccess);
        }
        if (r.cached) {
            EXPECT_EQ("cached name", c->name) << "the cache's properties are loaded";
            // The stores were cleared at the top of the loop, so the first element is the one
            // entry this row cached.
            EXPECT_EQ(t, (*Connection::_connections.begin())->lastAccess);
        }
    }
}

// A client on the loopback network, or at any 127.x address whatever network it was given (a
// white-listed one here, which would let in any client on it): its user id alone decides.
TEST_F(Decisions, LoopbackClientsAreDecidedByTheirUserId) {
    // Set before the manager exists, so the id is in place whenever the manager asks for it.
    java::setBrowserUid(10042, false);
    SecurityManager manager;
    SharedPtr<Network> lo = network("", "lo", "00:00:00:00:00:00");
    // Both networks carry a listing that contradicts the user-id rule for some case: the black one
    // would refuse uid 0 and the white one would admit 10043. A decision taken from the network
    // would therefore show up as a wrong response.
    lo->flags |= Network::loopback | Network::blackListed;
    lo->expiration = INT_MAX;
    SharedPtr<Network> home = network();
    home->flags |= Network::whiteListed | Network::httpAllowed;
    home->expiration = INT_MAX;
    const struct {
        const char* address;
        SharedPtr<Network> net;
    } clients[] = {{"127.0.0.1", lo}, {"127.0.0.2", lo}, {"127.0.0.3", home}, {"127.255.255.254", home}};
    struct Case {
        uint32_t uid;
        SecurityManager::SecutrityResponse expected;
    } cases[] = {
        {0, SecurityManager::ACCEPTED},
        {2000, SecurityManager::ACCEPTED},
        {static_cast<uint32_t>(getuid()), SecurityManager::ACCEPTED},
        {10042, SecurityManager::ACCEPTED},
        {10043, SecurityManager::REJECTED},
        {Connection::INVALID_UID, SecurityManager::REJECTED},
    };
    // Four addresses times six user ids share one manager, so 24 decisions must cost a single
    // question for the browser's id.
    for (const auto& client : clients) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(client.address) + " uid " + std::to_string(k.uid));
            SharedPtr<Connection> c = connection(client.address, client.net);
            c->uid = k.uid;
            LogCapture log;
            EXPECT_EQ(k.expected, manager.isAuthentic(c));
            EXPECT_TRUE(log.contains(std::string(k.expected == SecurityManager::ACCEPTED ? "ACCEPTED" : "REJECTED") +
                                     ": connection from uid"))
                << log.dump();
            EXPECT_EQ(0, c->lastAccess) << "the uid rule touches nothing";
            EXPECT_EQ(0, client.net->lastAccess);
        }
    }
    EXPECT_EQ(1, java::browserUidCalls()) << "the allowed ids are made once";
    // Outside 127/8 the white-listed network decides, whatever the user id.
    SharedPtr<Connection> desktop = connection("128.0.0.1", home);
    desktop->uid = 10043;
    EXPECT_EQ(SecurityManager::ACCEPTED, manager.isAuthentic(desktop));
}

// A local client whose socket's owner could not be looked up is a user nobody knows: never let in
// by the loopback rule nor by its network, only by the user's own answer about it.
TEST_F(Decisions, ALocalClientOfAnUnknownUserIsDecidedByTheUsersAnswerAlone) {
    // UNKNOWN_UID differs from INVALID_UID, which is refused outright: here the result is
    // DONT_KNOW until a cached answer exists. The white-listed network case matters most, since
    // the same network admits an ordinary client without asking.
    SecurityManager manager;
    SharedPtr<Network> lo = network("", "lo", "00:00:00:00:00:00");
    lo->flags |= Network::loopback;
    SharedPtr<Network> home = network();
    home->flags |= Network::whiteListed | Network::httpAllowed;
    home->expiration = INT_MAX;
    struct Case {
        const char* what;
        SharedPtr<Network> net;
        bool answered;
        uint32_t answer;  // the cached entry's bits
        SecurityManager::SecutrityResponse expected;
    } cases[] = {
        {"not answered yet", lo, false, 0, SecurityManager::DONT_KNOW},
        {"on a white-listed network", home, false, 0, SecurityManager::DONT_KNOW},
        {"accepted by the user", lo, true, Connection::whiteListed | Connection::httpAllowed, SecurityManager::ACCEPTED},
        {"refused by the user", lo, true, Connection::blackListed, SecurityManager::REJECTED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        clearStores();
        if (k.answered) {
            SharedPtr<Connection> answer = connection("127.0.0.5", k.net);
            answer->flags = k.answer;
            answer->expiration = INT_MAX;
            Connection::update(answer);
        }
        SharedPtr<Connection> c = connection("127.0.0.5", k.net);
        c->uid = Connection::UNKNOWN_UID;
        LogCapture log;
        EXPECT_EQ(k.expected, manager.isAuthentic(c));
        EXPECT_TRUE(log.contains("the user id of the local client 127.0.0.5")) << log.dump();
    }
}

// The container's way: the uid behind a real loopback connection of this process, then the rule.
TEST_F(Decisions, ARealLocalClientOfThisProcessIsAccepted) {
    // One thread can play both ends, because the kernel completes the handshake through the listen
    // backlog before accept is called. The listener's port is left at zero, so the kernel picks a
    // free one and getsockname reads it back.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(listener, 1));
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a));
    int server = accept(listener, nullptr, nullptr);
    sockaddr_in peer{};
    len = sizeof peer;
    getpeername(server, reinterpret_cast<sockaddr*>(&peer), &len);

    SharedPtr<Network> lo;
    ASSERT_TRUE(Network::findByHostName("127.0.0.1", &lo));
    SharedPtr<Connection> c = connection("127.0.0.1", lo);
    // The rule needs the owner of the client's socket, so the record takes the peer's port as the
    // accepted socket sees it, and the server's port completes the pair for the lookup.
    c->port = ntohs(peer.sin_port);
    ASSERT_TRUE(Connection::findLocalConnectionUid(c->port, &c->uid, ntohs(a.sin_port)));
    SecurityManager manager;
    EXPECT_EQ(SecurityManager::ACCEPTED, manager.isAuthentic(c));
    close(client);
    close(server);
    close(listener);
    c->uid = Connection::INVALID_UID;
    EXPECT_EQ(SecurityManager::REJECTED, manager.isAuthentic(c)) << "no owner found: refused";
}

// The browser id is scripted to fail, so 10042, which is accepted when the call succeeds, must now
// be refused. The failure may not empty the rest of the allowed ids.
TEST_F(Decisions, ABrowserUidThatFailsIsLeftOut) {
    java::setBrowserUid(10042, true);
    SecurityManager manager;
    SharedPtr<Network> lo = network("", "lo", "00:00:00:00:00:00");
    lo->flags |= Network::loopback;
    SharedPtr<Connection> browser = connection("127.0.0.1", lo);
    browser->uid = 10042;
    EXPECT_EQ(SecurityManager::REJECTED, manager.isAuthentic(browser));
    SharedPtr<Connection> self = connection("127.0.0.1", lo);
    self->uid = static_cast<uint32_t>(getuid());
    EXPECT_EQ(SecurityManager::ACCEPTED, manager.isAuthentic(self)) << "the other ids stay allowed";
}

// The clock hook is a plain function pointer and cannot carry state, so the fake time lives in a
// variable at namespace scope.
double fakeSeconds = 0.0;
double fakeClock() { return fakeSeconds; }

// The period runs from the last report, not from the last call. After the report at 100.6, the
// call at 100.9 is too early, 101.1 is 0.5 later and reports, 101.5 is 0.4 later and does not, and
// 101.6 does. The first call reports nothing and only starts the period. The missing network makes
// each of the seven requests a rejection, reported or not.
TEST_F(Decisions, AccessEventsAtMostOncePerGracePeriod) {
    SecurityManager::setNotificationClockForTesting(&fakeClock);
    SecurityManager manager;  // no queue: events go to the application at once
    SharedPtr<ScriptedRequest> r = request(connection("10.0.0.1", SharedPtr<Network>()), false);
    struct Step {
        double at;
        bool reported;
    } steps[] = {{100.0, false}, {100.3, false}, {100.6, true}, {100.9, false}, {101.1, true}, {101.5, false},
                 {101.6, true}};
    int reports = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        fakeSeconds = s.at;
        EXPECT_TRUE(manager.checkAuthentication(*r));
        if (s.reported) ++reports;
        EXPECT_EQ(reports, java::accessEventCount());
    }
    for (int v : java::accessEvents()) EXPECT_EQ(SecurityManager::REJECTED, v);
    EXPECT_EQ(7, r->rejected.load());
}

// The calls are a full second apart, so the grace period does not hide the second and third. Both
// must arrive although the first of them threw; an exception left pending would break the JNI
// calls that follow.
TEST_F(Decisions, AnApplicationThatThrowsOnEventsDoesNotStopTheNext) {
    SecurityManager::setNotificationClockForTesting(&fakeClock);
    java::setThrowOnEvent(true);
    SecurityManager manager;
    fakeSeconds = 0;
    manager.checkAccessNotification(SecurityManager::ACCEPTED);  // first: never reported
    fakeSeconds = 1;
    manager.checkAccessNotification(SecurityManager::ACCEPTED);
    fakeSeconds = 2;
    manager.checkAccessNotification(SecurityManager::DONT_KNOW);
    EXPECT_EQ((std::vector<int>{0, 2}), java::accessEvents());
    JNIEnv* env = vorla::testing::jniEnv();
    EXPECT_FALSE(env->ExceptionCheck()) << "the exception was cleared";
}

}  // namespace
