// Interface, ARP and TCP socket lookups (socket diagnostics and /proc/net/tcp) against this
// machine's real loopback interface and real sockets of this process.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AccessGuardTesting.h"
#include "linux-common/LinuxCommon.h"
#include "vorla/testing/NoNetlink.h"
#include "vorla/testing/Testing.h"

using namespace Container;
using namespace agtest;
using vorla::testing::LogCapture;
using vorla::testing::TempDir;
using LinuxCommon::TcpEnds;
using LinuxCommon::TcpLookup;
using LinuxCommon::TcpSocket;

namespace {

// Runs the network listing, address, ARP and socket-owner lookups against the live loopback
// interface and real TCP sockets, then compares the answers with what getsockname, fstat, getuid
// and socket options say of the same objects. LoopbackPair supplies a connection with known ports,
// endsOf, cookieOf and inodeOf give the independent view, and the last test parses a written table
// instead of the kernel's. The stores are cleared around each test because some lookups prefer a
// stored record. Socket states change asynchronously after a close, so those tests poll with
// waitUntil before they assert.
class LinuxLookup : public ::testing::Test {
protected:
    void SetUp() override { clearStores(); }
    void TearDown() override { clearStores(); }
};

// A listening socket on 127.0.0.1 and one established connection to it.
struct LoopbackPair {
    // -1 marks an end that is not open. A test that closes an end early must set it back to -1, or
    // the destructor would close the number again, perhaps after another socket has taken it.
    int listener = -1, client = -1, server = -1;
    uint16_t listenPort = 0, clientPort = 0;
    // The client end is bound to clientAddress (host order), an address of the loopback interface.
    explicit LoopbackPair(uint32_t clientAddress = INADDR_LOOPBACK) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port zero asks the kernel for a free port. Errors are thrown, because the ASSERT macros
        // cannot be used in a constructor.
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0)
            throw std::runtime_error("listen");
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        listenPort = ntohs(a.sin_port);
        client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(clientAddress);
        // The client's source address is fixed before connecting, with its port left to the
        // kernel. Without this bind the kernel would choose the source address itself.
        if (bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) throw std::runtime_error("bind");
        if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
        // The connection was already completed through the backlog, so accept returns at once and
        // no second thread is needed.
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

// Takes an unfiltered listing and picks out the loopback entry to check its flags and address,
// then lists again without loopback. The second list must be shorter by exactly one, so other
// interfaces are neither lost nor added.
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

// The address and interface filters are pointers, where null means no filter. An empty result
// still returns true from list, while findByInterfaceId returns false when nothing matches.
TEST_F(LinuxLookup, ListFilters) {
    std::list<SharedPtr<Network> > byIp;
    ASSERT_TRUE(Network::list(&byIp, 0, &IPAddress::LOCALHOST, nullptr));
    ASSERT_EQ(1u, byIp.size());
    EXPECT_EQ("lo", byIp.front()->interfaceId.asString());

    std::list<SharedPtr<Network> > none;
    // The address lies in a block reserved for documentation, so no real interface should have it.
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
    // With its address blanked, the stored record cannot be found by the address itself. The
    // lookup has to find the live interface, match it to the stored record and copy the address
    // over.
    stored->ip = IPAddress::NULLADDRESS;
    stored->flags |= Network::whiteListed;
    Network::put(stored, nullptr);
    SharedPtr<Network> found;
    ASSERT_TRUE(Network::findByIPAddress(IPAddress::LOCALHOST, &found));
    // Pointers are compared, not contents: the caller must get the stored object itself, so that
    // its white-list flag is the one in force.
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
        // The record is looked at only after a hit, since a miss need not set the pointer.
        if (c.found) {
            EXPECT_TRUE(n->is(Network::loopback));
        }
    }
}

// These functions return 0 or an errno value. For a device that does not exist the flags call
// succeeds and clears bits, whereas the address call reports ENODEV.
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
    // The bits are set beforehand so that clearing them can be seen; on a fresh record the checks
    // below could pass without any work done.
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
    // The interface's real hardware address is zero, so a made-up one proves that the answer is
    // taken from the record.
    lo->apMac = mac("02:00:00:00:00:42");
    MACAddress out;
    EXPECT_TRUE(lo->resolveClientMac(ip("127.0.0.1"), &out));
    EXPECT_EQ("02:00:00:00:00:42", out.asString()) << "loopback answers its own address, no ARP";

    // The ARP table of an interface without such a neighbour: a failure, the target untouched.
    Network plain;
    // Only the interface name is set here, not the loopback flag, so the shortcut used by lo above
    // does not apply and the ARP table is asked.
    plain.interfaceId = InterfaceId::LOOPBACK;
    MACAddress kept = mac("02:00:00:00:00:07");
    LogCapture log;
    EXPECT_FALSE(plain.resolveClientMac(ip("203.0.113.77"), &kept));
    EXPECT_EQ("02:00:00:00:00:07", kept.asString());
    EXPECT_TRUE(log.contains("Failed to get ARP MAC address error"));
}

// The server port is optional and the uid pointer may be null when just the yes or no matters. The
// start value 12345 shows that a hit really writes the uid. Raising the server port by one must
// turn the hit into a miss.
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

// The ends of a socket of this process as it sees them.
TcpEnds endsOf(int fd) {
    // Addresses stay in network byte order while ports are converted to host order. Code that
    // fills a TcpEnds by hand must follow the same mix, as the tests do with htonl for addresses
    // and plain port numbers.
    sockaddr_in local{}, remote{};
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    len = sizeof remote;
    getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len);
    return TcpEnds{local.sin_addr.s_addr, ntohs(local.sin_port), remote.sin_addr.s_addr, ntohs(remote.sin_port)};
}

// The kernel gives each socket a cookie that is not reused while it runs, unlike ports and
// descriptor numbers, so it identifies one particular socket.
uint64_t cookieOf(int fd) {
    uint64_t cookie = 0;
    socklen_t len = sizeof cookie;
    getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &len);
    return cookie;
}

// For a socket descriptor st_ino is the socket's inode, the same number that diagnostics and
// /proc/net/tcp show.
uint64_t inodeOf(int fd) {
    struct stat st {};
    fstat(fd, &st);
    return st.st_ino;
}

std::string describe(const TcpEnds& e) {
    char text[96];
    // The longest text is 32 characters, two times eight hex digits and a five-digit port plus
    // separators, so the buffer has ample room.
    snprintf(text, sizeof text, "%08X:%u -> %08X:%u", e.localAddress, e.localPort, e.remoteAddress, e.remotePort);
    return text;
}

// Looks up both ends of one connection and checks uid, inode and cookie against the descriptor,
// then asks with ends that are slightly off. A near miss must not return the listening socket the
// kernel offers in its place.
TEST_F(LinuxLookup, SocketDiagnosticsFindOneSocketByBothItsEnds) {
    LoopbackPair pair;
    // Each end of the connection is a socket of its own.
    for (int fd : {pair.client, pair.server}) {
        SCOPED_TRACE(describe(endsOf(fd)));
        TcpSocket found;
        ASSERT_EQ(TcpLookup::found, LinuxCommon::findTcpSocket(endsOf(fd), &found));
        EXPECT_TRUE(found.established());
        EXPECT_EQ(static_cast<uint32_t>(getuid()), found.uid);
        EXPECT_EQ(inodeOf(fd), found.inode);
        EXPECT_NE(0u, found.cookie);
        EXPECT_EQ(cookieOf(fd), found.cookie);
    }
    EXPECT_NE(cookieOf(pair.client), cookieOf(pair.server));

    const TcpEnds server = endsOf(pair.server);
    TcpEnds otherPeer = server, otherLocal = server, listening = server;
    otherPeer.remotePort = static_cast<uint16_t>(server.remotePort + 1);
    otherLocal.localAddress = htonl(0x7F000002u);
    // A listening socket has no peer, so zero address and port on the remote side describe it
    // exactly. It is found, yet does not count as established.
    listening.remoteAddress = 0;
    listening.remotePort = 0;
    const struct Case {
        const char* what;
        TcpEnds ends;
        TcpLookup result;
        int state;
    } cases[] = {
        // The kernel answers these with the socket listening on the local end: no connection.
        {"another peer", otherPeer, TcpLookup::notFound, 0},
        {"another local address", otherLocal, TcpLookup::notFound, 0},
        {"the listening socket itself", listening, TcpLookup::found, TCP_LISTEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so a miss leaves the default state 0 that the table expects.
        TcpSocket found;
        EXPECT_EQ(c.result, LinuxCommon::findTcpSocket(c.ends, &found));
        EXPECT_EQ(c.state, found.state);
        EXPECT_FALSE(found.established());
    }
}

// Walks a normal close step by step. After the client closes, its end reaches FIN_WAIT2 and the
// server's CLOSE_WAIT; after the server closes too, its socket disappears and the client's stays
// in TIME_WAIT. The user lookup must already fail in the first step and leave the uid at 12345.
TEST_F(LinuxLookup, SocketDiagnosticsOfAClosingConnection) {
    LoopbackPair pair;
    // Ends and cookie are taken while the descriptors are open, since they cannot be read from a
    // closed one.
    const TcpEnds client = endsOf(pair.client), server = endsOf(pair.server);
    const uint64_t cookie = cookieOf(pair.client);
    // Gives -1 for every result other than found, so a refused lookup also reads as -1.
    const auto stateOf = [](const TcpEnds& ends) {
        TcpSocket found;
        return LinuxCommon::findTcpSocket(ends, &found) == TcpLookup::found ? found.state : -1;
    };
    close(pair.client);
    pair.client = -1;
    // The client leaves FIN_WAIT1 when the server's kernel acknowledges its FIN, which may come
    // after close has returned.
    EXPECT_TRUE(vorla::testing::waitUntil([&] { return stateOf(client) == TCP_FIN_WAIT2; }, 10.0)) << stateOf(client);
    EXPECT_EQ(TCP_CLOSE_WAIT, stateOf(server));
    uint32_t uid = 12345;
    EXPECT_FALSE(Connection::findLocalConnectionUid(client.localPort, &uid, client.remotePort))
        << "a closing socket has no user";
    EXPECT_EQ(12345u, uid);

    close(pair.server);
    pair.server = -1;
    EXPECT_TRUE(vorla::testing::waitUntil([&] { return stateOf(server) == -1; }, 10.0)) << stateOf(server);
    TcpSocket waiting;
    ASSERT_EQ(TcpLookup::found, LinuxCommon::findTcpSocket(client, &waiting));
    EXPECT_EQ(TCP_TIME_WAIT, waiting.state);
    EXPECT_EQ(cookie, waiting.cookie) << "the same socket to its end";
    EXPECT_EQ(0u, waiting.inode) << "no process holds it";
}

// Builds a second connection with the same four address and port values as the first and checks
// that its cookie and inode differ. Ports alone cannot show whether a connection is still the one
// seen before.
TEST_F(LinuxLookup, SocketDiagnosticsTellANewConnectionFromTheSamePort) {
    LoopbackPair pair;
    const TcpEnds server = endsOf(pair.server);
    TcpSocket before;
    ASSERT_EQ(TcpLookup::found, LinuxCommon::findTcpSocket(server, &before));
    // The client leaves with a reset: no socket of either end waits.
    const linger reset = {1, 0};
    // With lingering on and a time of zero, close sends a reset instead of a FIN. That skips
    // TIME_WAIT, which would otherwise keep the old pair of ends occupied.
    ASSERT_EQ(0, setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset));
    close(pair.client);
    pair.client = -1;
    EXPECT_TRUE(vorla::testing::waitUntil(
        [&] { return LinuxCommon::findTcpSocket(server, nullptr) == TcpLookup::notFound; }, 10.0));

    const int again = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Allows binding to the client's old port, which was picked by the kernel the first time and
    // is now asked for explicitly.
    ASSERT_EQ(0, setsockopt(again, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_addr.s_addr = to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    from.sin_port = htons(pair.clientPort);
    to.sin_port = htons(pair.listenPort);
    ASSERT_EQ(0, bind(again, reinterpret_cast<sockaddr*>(&from), sizeof from)) << strerror(errno);
    ASSERT_EQ(0, connect(again, reinterpret_cast<sockaddr*>(&to), sizeof to)) << strerror(errno);
    const int accepted = accept(pair.listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // Equal ends are the precondition of the test; if they differed, unequal cookies would prove
    // nothing.
    EXPECT_EQ(describe(server), describe(endsOf(accepted)));
    TcpSocket after;
    ASSERT_EQ(TcpLookup::found, LinuxCommon::findTcpSocket(server, &after));
    EXPECT_TRUE(after.established());
    EXPECT_EQ(cookieOf(accepted), after.cookie);
    EXPECT_NE(before.cookie, after.cookie);
    EXPECT_NE(before.inode, after.inode);
    close(accepted);
    close(again);
}

// One dump filtered by the kernel: the established sockets of one server end whose peer has one
// address, each with its own cookie; never those of another client address, another server end,
// the clients' own ends, or a connection its client closed.
// What the server end's process has read of the connection: the bytes received less those still
// queued, in the exact question and in a dump alike, as it reads on.
TEST_F(LinuxLookup, SocketDiagnosticsTellWhatTheProcessHasRead) {
    LoopbackPair pair;
    const TcpEnds server = endsOf(pair.server);
    // A remote port of zero leaves the peer's port open, so the dump can return several
    // connections of that client address.
    const TcpEnds pattern = {server.localAddress, server.localPort, server.remoteAddress, 0};
    const std::string sent(100000, 's');
    // The same thread sends and later reads, so the socket buffers must take all 100000 bytes
    // before the first recv.
    ASSERT_EQ(static_cast<ssize_t>(sent.size()), send(pair.client, sent.data(), sent.size(), 0));
    std::vector<char> buffer(sent.size());
    size_t read = 0;
    // The totals are cumulative. The first round reads nothing, the second one byte, the third
    // asks for at most 59999 more and the last for the remaining 40000.
    for (const size_t upTo : {size_t(0), size_t(1), size_t(60000), sent.size()}) {
        while (read < upTo) {
            // Asking for no more than the rest keeps read from passing upTo; recv may return less,
            // hence the loop.
            const ssize_t n = recv(pair.server, buffer.data(), upTo - read, 0);
            ASSERT_GT(n, 0) << strerror(errno);
            read += static_cast<size_t>(n);
        }
        SCOPED_TRACE("read " + std::to_string(read));
        // What has come and is not read yet is queued, whether all came or not.
        TcpSocket found;
        ASSERT_EQ(TcpLookup::found, LinuxCommon::findTcpSocket(server, &found));
        EXPECT_TRUE(found.readKnown);
        EXPECT_EQ(read, found.bytesRead);
        std::vector<LinuxCommon::TcpConnection> dumped;
        ASSERT_EQ(TcpLookup::found, LinuxCommon::establishedTcpSockets(pattern, AF_INET, &dumped));
        bool seen = false;
        for (const auto& c : dumped) {
            // The pattern may match more than one connection, so the one under test is picked by
            // its cookie.
            if (c.socket.cookie != cookieOf(pair.server)) continue;
            seen = true;
            EXPECT_TRUE(c.socket.readKnown);
            EXPECT_EQ(read, c.socket.bytesRead);
        }
        EXPECT_TRUE(seen);
    }
}

TEST_F(LinuxLookup, SocketDiagnosticsDumpTheConnectionsOfOneClientAddress) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at));
    ASSERT_EQ(0, listen(listener, 16));
    socklen_t len = sizeof at;
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
    // Differs from the pattern just in its server port, so a filter that ignored the local port
    // would let it into the dump.
    LoopbackPair elsewhere;  // another server end, its client at 127.0.0.1 too
    std::vector<int> fds{listener};
    // Clients at 127.0.0.1 (true) and at 127.0.0.2, and the server's sockets of them.
    std::vector<std::pair<bool, int> > servers;
    for (bool first : {true, false, true, true, false}) {
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(first ? INADDR_LOOPBACK : 0x7F000002u);
        ASSERT_EQ(0, bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from));
        ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at));
        const int server = accept(listener, nullptr, nullptr);
        ASSERT_GE(server, 0);
        fds.push_back(client);
        fds.push_back(server);
        servers.emplace_back(first, server);
    }
    // The last client at 127.0.0.1 leaves: its server socket waits to be closed.
    close(fds[fds.size() - 4]);
    // The vector holds the listener and then client and server by turns, 11 entries, so the fourth
    // from the end is index 7, the client of servers[3]. It is erased so that the final loop does
    // not close its number again.
    fds.erase(fds.end() - 4);
    const int closing = servers[3].second;
    const TcpEnds pattern = {htonl(INADDR_LOOPBACK), ntohs(at.sin_port), htonl(INADDR_LOOPBACK), 0};
    std::set<uint64_t> want;
    for (const auto& s : servers)
        if (s.first && s.second != closing) want.insert(cookieOf(s.second));
    const auto dumped = [&] {
        std::vector<LinuxCommon::TcpConnection> found;
        int error = 0;
        EXPECT_EQ(TcpLookup::found, LinuxCommon::establishedTcpSockets(pattern, AF_INET, &found, &error)) << error;
        std::set<uint64_t> cookies;
        for (const auto& c : found) {
            EXPECT_TRUE(c.socket.established());
            EXPECT_EQ(pattern.localAddress, c.ends.localAddress);
            EXPECT_EQ(pattern.localPort, c.ends.localPort);
            EXPECT_EQ(pattern.remoteAddress, c.ends.remoteAddress);
            cookies.insert(c.socket.cookie);
        }
        return cookies;
    };
    // The closed client's FIN may not have been processed yet, and until then its server socket
    // still counts as established. Once the set is right, it is checked again so that a failure
    // prints the cookies.
    EXPECT_TRUE(vorla::testing::waitUntil([&] { return dumped() == want; }, 10.0));
    EXPECT_EQ(want, dumped());
    EXPECT_EQ(2u, want.size());
    // No socket of this kind over IPv6.
    std::vector<LinuxCommon::TcpConnection> none;
    EXPECT_EQ(TcpLookup::found, LinuxCommon::establishedTcpSockets(pattern, AF_INET6, &none));
    EXPECT_TRUE(none.empty());
    for (int fd : fds) close(fd);
}

// Where netlink is refused, the lookup says so, and the user id comes from /proc/net/tcp: the
// same answers as the socket diagnostics give.
TEST_F(LinuxLookup, LocalConnectionUidWithoutNetlink) {
    LoopbackPair pair(0x7F000002u);
    bool denied = false;
    std::string why;
    // Each result starts at the opposite of what is expected, so a step that did not run cannot
    // pass for a success.
    TcpLookup lookup = TcpLookup::found;
    uint32_t uid = 12345;
    bool found = false, otherPeer = true, otherAddress = true;
    // The denial holds for the thread that asks for it, so it is confined to one that ends here.
    // Results are stored and checked after the join, where the test body can also skip.
    std::thread without([&] {
        denied = vorla::testing::denyNetlink(false, &why);
        if (!denied) return;
        lookup = LinuxCommon::findTcpSocket(endsOf(pair.client), nullptr);
        found = Connection::findLocalConnectionUid(pair.clientPort, &uid, pair.listenPort, ip("127.0.0.2"));
        otherPeer = Connection::findLocalConnectionUid(pair.clientPort, nullptr, static_cast<uint16_t>(pair.listenPort + 1),
                                                       ip("127.0.0.2"));
        otherAddress = Connection::findLocalConnectionUid(pair.clientPort, nullptr, pair.listenPort);
    });
    without.join();
    if (!denied) GTEST_SKIP() << why;
    EXPECT_EQ(TcpLookup::unavailable, lookup);
    EXPECT_TRUE(found);
    EXPECT_EQ(static_cast<uint32_t>(getuid()), uid);
    EXPECT_FALSE(otherPeer);
    EXPECT_FALSE(otherAddress);
    EXPECT_EQ(TcpLookup::found, LinuxCommon::findTcpSocket(endsOf(pair.client), nullptr))
        << "the other threads still ask the kernel";
}

// Feeds the parser a hand-written table, so that state, case and malformed lines can be tested
// without real sockets. The result is 1 for a match, 0 for none and -1 for a file that cannot be
// read. An empty remote text matches any peer.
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
        // Starts at zero, and the rows without a match expect zero, so a miss must leave the uid
        // alone.
        uint32_t uid = 0;
        EXPECT_EQ(c.result, LinuxCommon::searchTcpTable(path.c_str(), c.local, c.remote, &uid));
        EXPECT_EQ(c.uid, uid);
    }
    LogCapture log;
    EXPECT_EQ(-1, LinuxCommon::searchTcpTable(dir.file("missing").c_str(), "0100007F:0050", "", nullptr));
    EXPECT_TRUE(log.contains("Failed to read " + dir.file("missing")));
}

}  // namespace
