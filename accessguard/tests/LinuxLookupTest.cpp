// Interface, ARP and /proc/net/tcp lookups against this machine's real loopback interface and
// real sockets of this process.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AccessGuardTesting.h"
#include "linux-common/LinuxCommon.h"
#include "vorla/testing/Testing.h"

using namespace Container;
using namespace agtest;
using vorla::testing::LogCapture;
using vorla::testing::TempDir;

namespace {

class LinuxLookup : public ::testing::Test {
protected:
    void SetUp() override { clearStores(); }
    void TearDown() override { clearStores(); }
};

// A listening socket on 127.0.0.1 and one established connection to it.
struct LoopbackPair {
    int listener = -1, client = -1, server = -1;
    uint16_t listenPort = 0, clientPort = 0;
    // The client end is bound to clientAddress (host order), an address of the loopback interface.
    explicit LoopbackPair(uint32_t clientAddress = INADDR_LOOPBACK) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0)
            throw std::runtime_error("listen");
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        listenPort = ntohs(a.sin_port);
        client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(clientAddress);
        if (bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) throw std::runtime_error("bind");
        if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
        server = accept(listener, nullptr, nullptr);
        sockaddr_in c{};
        len = sizeof c;
        getsockname(client, reinterpret_cast<sockaddr*>(&c), &len);
        clientPort = ntohs(c.sin_port);
    }
    ~LoopbackPair() {
        for (int fd : {client, server, listener})
            if (fd >= 0) close(fd);
    }
};

TEST_F(LinuxLookup, ListFindsTheLoopbackInterface) {
    std::list<SharedPtr<Network> > all;
    ASSERT_TRUE(Network::list(&all, 0, nullptr, nullptr));
    SharedPtr<Network> lo;
    for (auto& n : all)
        if (n->interfaceId == InterfaceId::LOOPBACK) lo = n;
    ASSERT_TRUE(lo) << "the machine has a loopback interface";
    EXPECT_TRUE(lo->is(Network::loopback));
    EXPECT_TRUE(lo->is(Network::up));
    EXPECT_FALSE(lo->is(Network::wifi)) << "loopback is never asked for wireless";
    EXPECT_FALSE(lo->is(Network::pointToPoint));
    EXPECT_EQ("127.0.0.1", lo->ip.asString());
    EXPECT_EQ(SSID::NULLSSID, lo->ssid);
    EXPECT_TRUE(lo->is(Network::httpAllowed));
    EXPECT_TRUE(Network::_networks.empty()) << "listing stores nothing";

    std::list<SharedPtr<Network> > noLoopback;
    ASSERT_TRUE(Network::list(&noLoopback, Network::LIST_NO_LOOPBACK, nullptr, nullptr));
    for (auto& n : noLoopback) EXPECT_FALSE(n->is(Network::loopback));
    EXPECT_EQ(all.size() - 1, noLoopback.size());
}

TEST_F(LinuxLookup, ListFilters) {
    std::list<SharedPtr<Network> > byIp;
    ASSERT_TRUE(Network::list(&byIp, 0, &IPAddress::LOCALHOST, nullptr));
    ASSERT_EQ(1u, byIp.size());
    EXPECT_EQ("lo", byIp.front()->interfaceId.asString());

    std::list<SharedPtr<Network> > none;
    const IPAddress absent = ip("203.0.113.77");
    EXPECT_TRUE(Network::list(&none, 0, &absent, nullptr)) << "no match is not a failure";
    EXPECT_TRUE(none.empty());

    std::list<SharedPtr<Network> > byName;
    ASSERT_TRUE(Network::list(&byName, 0, nullptr, &InterfaceId::LOOPBACK));
    ASSERT_EQ(1u, byName.size());
    SharedPtr<Network> out;
    EXPECT_TRUE(Network::findByInterfaceId(InterfaceId::LOOPBACK, &out));
    EXPECT_TRUE(out->is(Network::loopback));
    EXPECT_FALSE(Network::findByInterfaceId(InterfaceId("nosuch0"), &out));
}

TEST_F(LinuxLookup, FindByIPAddressPrefersTheStoredRecord) {
    SharedPtr<Network> live;
    ASSERT_TRUE(Network::findByIPAddress(IPAddress::LOCALHOST, &live));
    EXPECT_TRUE(Network::_networks.empty());
    SharedPtr<Network> stored = live->clone();
    stored->ip = IPAddress::NULLADDRESS;
    stored->flags |= Network::whiteListed;
    Network::put(stored, nullptr);
    SharedPtr<Network> found;
    ASSERT_TRUE(Network::findByIPAddress(IPAddress::LOCALHOST, &found));
    EXPECT_EQ(stored.get(), found.get());
    EXPECT_EQ("127.0.0.1", stored->ip.asString()) << "the stored record takes the live address";
    EXPECT_FALSE(Network::findByIPAddress(ip("203.0.113.77"), &found));
    EXPECT_EQ(stored.get(), found.get()) << "a miss leaves the out-pointer";
}

TEST_F(LinuxLookup, FindByHostName) {
    struct Case {
        const char* host;
        bool found;
    } cases[] = {
        {"127.0.0.1", true}, {"localhost", true}, {"LocalHost", true}, {"LOCALHOST", true},
        {"203.0.113.77", false},  // dotted, on no interface of this machine
        {"1.2.3", false},         // digits and dots that do not parse go to the resolver
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        SharedPtr<Network> n;
        EXPECT_EQ(c.found, Network::findByHostName(c.host, &n));
        if (c.found) {
            EXPECT_TRUE(n->is(Network::loopback));
        }
    }
}

TEST_F(LinuxLookup, InterfaceStateOfLoopbackAndOfAMissingInterface) {
    Network lo;
    lo.interfaceId = InterfaceId::LOOPBACK;
    EXPECT_EQ(0, refreshNetworkState(lo));
    EXPECT_TRUE(lo.is(Network::up));
    EXPECT_TRUE(lo.is(Network::loopback));
    EXPECT_FALSE(lo.is(Network::wifi));
    EXPECT_EQ("127.0.0.1", lo.ip.asString());
    EXPECT_EQ(0, setMacAddress(lo));
    EXPECT_EQ(MACAddress::NULLADDRESS, lo.apMac) << "the loopback interface has a zero hardware address";

    Network gone;
    gone.interfaceId = InterfaceId("nosuch0");
    gone.flags |= Network::up | Network::loopback | Network::pointToPoint;
    EXPECT_EQ(0, setNetworkFlags(gone)) << "a missing device is down, not an error";
    EXPECT_FALSE(gone.is(Network::up));
    EXPECT_FALSE(gone.is(Network::loopback));
    EXPECT_FALSE(gone.is(Network::pointToPoint));
    LogCapture log;
    EXPECT_EQ(ENODEV, setIpAddress(gone));
    EXPECT_TRUE(log.contains("Failed to call ioctl  SIOCGIFADDR error"));
}

TEST_F(LinuxLookup, ResolveClientMac) {
    SharedPtr<Network> lo;
    ASSERT_TRUE(Network::findByIPAddress(IPAddress::LOCALHOST, &lo));
    lo->apMac = mac("02:00:00:00:00:42");
    MACAddress out;
    EXPECT_TRUE(lo->resolveClientMac(ip("127.0.0.1"), &out));
    EXPECT_EQ("02:00:00:00:00:42", out.asString()) << "loopback answers its own address, no ARP";

    // The ARP table of an interface without such a neighbour: a failure, the target untouched.
    Network plain;
    plain.interfaceId = InterfaceId::LOOPBACK;
    MACAddress kept = mac("02:00:00:00:00:07");
    LogCapture log;
    EXPECT_FALSE(plain.resolveClientMac(ip("203.0.113.77"), &kept));
    EXPECT_EQ("02:00:00:00:00:07", kept.asString());
    EXPECT_TRUE(log.contains("Failed to get ARP MAC address error"));
}

TEST_F(LinuxLookup, LocalConnectionUidOfThisProcess) {
    LoopbackPair pair;
    uint32_t uid = 12345;
    EXPECT_TRUE(Connection::findLocalConnectionUid(pair.clientPort, &uid));
    EXPECT_EQ(static_cast<uint32_t>(getuid()), uid);
    uid = 12345;
    EXPECT_TRUE(Connection::findLocalConnectionUid(pair.clientPort, &uid, pair.listenPort))
        << "the full pair: client end and server end";
    EXPECT_EQ(static_cast<uint32_t>(getuid()), uid);
    EXPECT_FALSE(Connection::findLocalConnectionUid(pair.clientPort, nullptr, static_cast<uint16_t>(pair.listenPort + 1)));
}

TEST_F(LinuxLookup, LocalConnectionUidMatchesTheClientsOwnLoopbackAddress) {
    LoopbackPair pair(0x7F000002u);  // 127.0.0.2, another address of the loopback interface
    uint32_t uid = 12345;
    EXPECT_FALSE(Connection::findLocalConnectionUid(pair.clientPort, &uid, pair.listenPort))
        << "the client is not at 127.0.0.1";
    EXPECT_TRUE(Connection::findLocalConnectionUid(pair.clientPort, &uid, pair.listenPort, ip("127.0.0.2")));
    EXPECT_EQ(static_cast<uint32_t>(getuid()), uid);
    EXPECT_FALSE(Connection::findLocalConnectionUid(pair.clientPort, nullptr, pair.listenPort, ip("127.0.0.3")));
}

TEST_F(LinuxLookup, ListeningSocketIsNoClient) {
    LoopbackPair pair;
    // A listening socket has the local address 127.0.0.1:listenPort, but it is not ESTABLISHED,
    // and the accepted socket's local end is the listening port too: only a client end counts.
    int lone = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(lone, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(lone, 1));
    socklen_t len = sizeof a;
    getsockname(lone, reinterpret_cast<sockaddr*>(&a), &len);
    EXPECT_FALSE(Connection::findLocalConnectionUid(ntohs(a.sin_port), nullptr));
    close(lone);
}

TEST_F(LinuxLookup, TcpTableParsing) {
    TempDir dir;
    const std::string header =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    const std::string table = header +
        "   0: 0100007F:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 1 1\n"
        "   1: 0100007F:0050 0100007F:1A85 01 00000000:00000000 00:00000000 00000000  1002        0 2 1\n"
        "   2: 0100007F:0051 0100007F:1A85 06 00000000:00000000 03:00000ABC 00000000  1003        0 0 3\n"
        "   3: garbage line\n"
        "   4: 0100007f:0052 0100007F:1A85 01 00000000:00000000 00:00000000 00000000  1004        0 4 1\n";
    const std::string path = dir.writeFile("tcp", table);
    struct Case {
        const char* local;
        const char* remote;
        int result;
        uint32_t uid;
    } cases[] = {
        {"0100007F:0050", "", 1, 1002},               // the listening line before it does not count
        {"0100007F:0050", "0100007F:1A85", 1, 1002},  // with the full pair
        {"0100007F:0050", "0100007F:1A86", 0, 0},     // another peer
        {"0100007F:0051", "", 0, 0},                  // TIME_WAIT
        {"0100007F:0052", "", 1, 1004},               // hexadecimal in either case
        {"0100007F:0053", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.local) + " " + c.remote);
        uint32_t uid = 0;
        EXPECT_EQ(c.result, LinuxCommon::searchTcpTable(path.c_str(), c.local, c.remote, &uid));
        EXPECT_EQ(c.uid, uid);
    }
    LogCapture log;
    EXPECT_EQ(-1, LinuxCommon::searchTcpTable(dir.file("missing").c_str(), "0100007F:0050", "", nullptr));
    EXPECT_TRUE(log.contains("Failed to read " + dir.file("missing")));
}

}  // namespace
