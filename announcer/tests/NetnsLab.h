// A private network for the SSDP tests: the test re-runs itself inside a new network namespace
// (the phone's), where a veth pair leads into a second namespace that plays the desktop. Nothing
// here ever touches the machine's own interfaces: every socket is made after the switch, and the
// switch is checked first.
#ifndef ANNOUNCER_TESTS_NETNSLAB_H
#define ANNOUNCER_TESTS_NETNSLAB_H

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vorla/testing/Testing.h"

namespace netns {

const char* const INNER = "ANNOUNCER_NETNS_INNER";
const char* const OUTER_INODE = "ANNOUNCER_NETNS_OUTER";

// The phone's side (first namespace) and the desktop's (second namespace).
const char* const PHONE_IF = "vethA";
const char* const DESKTOP_IF = "vethB";
const char* const PHONE_IP = "10.77.0.1";
const char* const DESKTOP_IP = "10.77.0.2";
const char* const SECOND_DESKTOP_IP = "10.77.0.3";
const char* const OFF_SUBNET_IP = "10.78.0.2";
const char* const PHONE_MAC = "02:00:0a:4d:00:01";
const char* const DESKTOP_MAC = "02:00:0a:4d:00:02";
// A second link between the two, on a subnet of its own (Lab::addSecondLink).
const char* const SECOND_PHONE_IF = "vethC";
const char* const SECOND_DESKTOP_IF = "vethD";
const char* const SECOND_PHONE_IP = "10.88.0.1";
const char* const SECOND_LINK_DESKTOP_IP = "10.88.0.2";
const char* const SECOND_LINK_DESKTOP_MAC = "02:00:0a:58:00:02";

inline unsigned long netnsInode() {
    struct stat st;
    if (stat("/proc/self/ns/net", &st) != 0) return 0;
    return static_cast<unsigned long>(st.st_ino);
}

inline std::vector<std::string> interfaceNames() {
    std::vector<std::string> names;
    struct if_nameindex* list = if_nameindex();
    if (!list) return names;
    for (struct if_nameindex* i = list; i->if_index != 0; ++i) names.push_back(i->if_name);
    if_freenameindex(list);
    return names;
}

inline std::vector<std::string> unsharePrefix() {
    if (geteuid() == 0) return {"unshare", "--net"};
    return {"unshare", "--net", "--map-root-user"};
}

enum Where { INSIDE, RAN_OUTSIDE, UNAVAILABLE };

// Outside: runs this very test again inside a new namespace and checks that it passed there.
// Inside: checks that the namespace is new and empty (only a loopback interface).
inline Where enter(std::string* why) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    if (getenv(INNER)) {
        const char* outer = getenv(OUTER_INODE);
        const unsigned long here = netnsInode();
        if (!outer || here == 0 || strtoul(outer, nullptr, 10) == here)
            throw std::runtime_error("not inside a network namespace of the test's own");
        const std::vector<std::string> names = interfaceNames();
        if (names.size() != 1 || names[0] != "lo")
            throw std::runtime_error("the new network namespace is not empty");
        return INSIDE;
    }
    std::vector<std::string> probe = unsharePrefix();
    probe.push_back("true");
    vorla::testing::ProcessResult p = vorla::testing::runProcess(probe, {}, 20);
    if (p.exitCode != 0) {
        *why = "network namespaces cannot be made here (unshare: " + p.output + ")";
        return UNAVAILABLE;
    }
    vorla::testing::ProcessResult ip = vorla::testing::runProcess({"ip", "-V"}, {}, 20);
    if (ip.exitCode != 0) {
        *why = "the ip command (iproute2) is missing";
        return UNAVAILABLE;
    }
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) throw std::runtime_error("cannot find the test binary");
    exe[n] = 0;
    std::vector<std::string> argv = unsharePrefix();
    argv.push_back(exe);
    argv.push_back("--gtest_filter=" + name);
    vorla::testing::ProcessResult r = vorla::testing::runProcess(
        argv, {std::string(INNER) + "=1", std::string(OUTER_INODE) + "=" + std::to_string(netnsInode())}, 90);
    EXPECT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
    return RAN_OUTSIDE;
}

// First statement of a namespace test.
#define ENTER_NETNS()                              \
    do {                                           \
        std::string why_;                          \
        switch (netns::enter(&why_)) {             \
            case netns::INSIDE:                    \
                break;                             \
            case netns::RAN_OUTSIDE:               \
                return;                            \
            case netns::UNAVAILABLE:               \
                GTEST_SKIP() << why_;              \
        }                                          \
    } while (0)

inline void run(const std::vector<std::string>& argv) {
    vorla::testing::ProcessResult r = vorla::testing::runProcess(argv, {}, 20);
    if (r.exitCode != 0) {
        std::string line;
        for (const std::string& a : argv) line += a + " ";
        throw std::runtime_error("failed: " + line + "\n" + r.output);
    }
}

inline void writeSysctl(const std::string& path, const std::string& value) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t ignored = write(fd, value.data(), value.size());
    (void)ignored;
    close(fd);
}

inline bool interfaceRunning(const char* name) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    struct ifreq request;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    const bool up = ioctl(s, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING);
    close(s);
    return up;
}

// The value of a header of an SSDP packet (what follows "NAME: " up to the line's end); "" when
// the packet has none.
inline std::string headerOf(const std::string& packet, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = packet.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    return packet.substr(start, packet.find("\r\n", start) - start);
}

struct Datagram {
    std::string text;
    std::string from;
    uint16_t fromPort = 0;
    std::string to;  // the destination address of the IP header
    int ttl = -1;
    double at = 0;  // seconds on the steady clock
};

inline double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline sockaddr_in address(const std::string& ip, uint16_t port) {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(ip.c_str());
    return a;
}

// The two namespaces joined by the veth pair. Made inside the phone's namespace.
class Lab {
public:
    Lab() {
        run({"ip", "link", "set", "lo", "up"});
        // The desktop's namespace: made by a thread of its own, kept by a descriptor.
        std::thread maker([this]() {
            if (unshare(CLONE_NEWNET) != 0) return;
            _desktopNs = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        });
        maker.join();
        if (_desktopNs < 0) throw std::runtime_error("cannot make the desktop's namespace");
        _desktopPath = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(_desktopNs);
        run({"ip", "link", "add", PHONE_IF, "address", PHONE_MAC, "type", "veth", "peer", "name", DESKTOP_IF,
             "address", DESKTOP_MAC, "netns", _desktopPath});
        run({"ip", "addr", "add", std::string(PHONE_IP) + "/24", "dev", PHONE_IF});
        run({"ip", "link", "set", PHONE_IF, "up"});
        run({"ip", "route", "add", "239.0.0.0/8", "dev", PHONE_IF});
        // Fixed neighbours, so the security manager always finds the desktop's hardware address.
        for (const char* ip : {DESKTOP_IP, SECOND_DESKTOP_IP})
            run({"ip", "neigh", "replace", ip, "lladdr", DESKTOP_MAC, "dev", PHONE_IF, "nud", "permanent"});
        // A sender off the subnet must reach the phone, so that the phone is seen to ignore it.
        writeSysctl("/proc/sys/net/ipv4/conf/all/rp_filter", "0");
        writeSysctl(std::string("/proc/sys/net/ipv4/conf/") + PHONE_IF + "/rp_filter", "0");
        run({"nsenter", "--net=" + _desktopPath, "sh", "-c",
             std::string("ip link set lo up && ip addr add ") + DESKTOP_IP + "/24 dev " + DESKTOP_IF +
                 " && ip addr add " + SECOND_DESKTOP_IP + "/24 dev " + DESKTOP_IF + " && ip addr add " +
                 OFF_SUBNET_IP + "/24 dev " + DESKTOP_IF + " && ip link set " + DESKTOP_IF +
                 " up && ip route add 239.0.0.0/8 dev " + DESKTOP_IF});
        const double until = now() + 5;
        while (!interfaceRunning(PHONE_IF) && now() < until) usleep(10000);
        if (!interfaceRunning(PHONE_IF)) throw std::runtime_error("the veth pair did not come up");
    }
    ~Lab() {
        if (_desktopNs >= 0) close(_desktopNs);
    }

    // A second veth pair between the phone and the desktop: the phone then has two interfaces
    // besides loopback. Before the Desktop is made, which then listens and searches on it too.
    void addSecondLink() {
        run({"ip", "link", "add", SECOND_PHONE_IF, "type", "veth", "peer", "name", SECOND_DESKTOP_IF, "address",
             SECOND_LINK_DESKTOP_MAC, "netns", _desktopPath});
        run({"ip", "addr", "add", std::string(SECOND_PHONE_IP) + "/24", "dev", SECOND_PHONE_IF});
        run({"ip", "link", "set", SECOND_PHONE_IF, "up"});
        run({"ip", "neigh", "replace", SECOND_LINK_DESKTOP_IP, "lladdr", SECOND_LINK_DESKTOP_MAC, "dev", SECOND_PHONE_IF,
             "nud", "permanent"});
        writeSysctl(std::string("/proc/sys/net/ipv4/conf/") + SECOND_PHONE_IF + "/rp_filter", "0");
        run({"nsenter", "--net=" + _desktopPath, "sh", "-c",
             std::string("ip addr add ") + SECOND_LINK_DESKTOP_IP + "/24 dev " + SECOND_DESKTOP_IF + " && ip link set " +
                 SECOND_DESKTOP_IF + " up"});
        const double until = now() + 5;
        while (!interfaceRunning(SECOND_PHONE_IF) && now() < until) usleep(10000);
        if (!interfaceRunning(SECOND_PHONE_IF)) throw std::runtime_error("the second veth pair did not come up");
        _secondLink = true;
    }
    bool hasSecondLink() const { return _secondLink; }

    // Runs the function on a thread inside the desktop's namespace (sockets made there stay there).
    template <class F>
    void inDesktop(F&& f) {
        std::string failure;
        std::thread t([&]() {
            if (setns(_desktopNs, CLONE_NEWNET) != 0) {
                failure = std::string("setns: ") + strerror(errno);
                return;
            }
            try {
                f();
            } catch (const std::exception& e) {
                failure = e.what();
            }
        });
        t.join();
        if (!failure.empty()) throw std::runtime_error(failure);
    }

    // The desktop's namespace as a path, for a program started there (nsenter --net=PATH).
    const std::string& desktopPath() const { return _desktopPath; }

private:
    int _desktopNs = -1;
    std::string _desktopPath;
    bool _secondLink = false;
};

inline void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

// The desktop: a socket on the SSDP group (announcements) and search sockets, one per address.
class Desktop {
public:
    explicit Desktop(Lab& lab) {
        lab.inDesktop([this, &lab]() {
            _group = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            check(_group >= 0, "socket");
            int one = 1;
            setsockopt(_group, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in any = address("0.0.0.0", 1900);
            check(bind(_group, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0, "bind 1900");
            std::vector<const char*> links = {DESKTOP_IP};
            if (lab.hasSecondLink()) links.push_back(SECOND_LINK_DESKTOP_IP);
            for (const char* link : links) {
                ip_mreq m;
                m.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
                m.imr_interface.s_addr = inet_addr(link);
                check(setsockopt(_group, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0, "join");
            }
            check(setsockopt(_group, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) == 0, "pktinfo");
            check(setsockopt(_group, IPPROTO_IP, IP_RECVTTL, &one, sizeof one) == 0, "recvttl");
            for (const char* ip : {DESKTOP_IP, SECOND_DESKTOP_IP, OFF_SUBNET_IP}) _search.push_back(searchSocket(ip));
            if (lab.hasSecondLink()) _search.push_back(searchSocket(SECOND_LINK_DESKTOP_IP));
        });
    }
    ~Desktop() {
        if (_group >= 0) close(_group);
        for (int s : _search) close(s);
    }

    // 0: DESKTOP_IP, 1: SECOND_DESKTOP_IP, 2: OFF_SUBNET_IP, 3: SECOND_LINK_DESKTOP_IP (with the second link)
    void search(const std::string& text, int from = 0) {
        sockaddr_in to = address("239.255.255.250", 1900);
        check(sendto(_search[from], text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                  static_cast<ssize_t>(text.size()),
              "sendto");
    }

    // Announcements: waits for count datagrams or the time.
    std::vector<Datagram> announcements(size_t count, double seconds) { return collect(_group, count, seconds); }
    // Answers to the searches of one address.
    std::vector<Datagram> answers(size_t count, double seconds, int to = 0) {
        return collect(_search[to], count, seconds);
    }

private:
    static int searchSocket(const char* ip) {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        check(s >= 0, "socket");
        sockaddr_in local = address(ip, 0);
        check(bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0, "bind search");
        in_addr out;
        out.s_addr = inet_addr(ip);
        check(setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) == 0, "multicast if");
        unsigned char loop = 0;
        setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        return s;
    }

    static std::vector<Datagram> collect(int fd, size_t count, double seconds) {
        std::vector<Datagram> got;
        const double until = now() + seconds;
        while (got.size() < count) {
            const double left = until - now();
            if (left <= 0) break;
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
            char buffer[4096];
            char control[256];
            sockaddr_in from;
            iovec io = {buffer, sizeof buffer};
            msghdr m;
            memset(&m, 0, sizeof m);
            m.msg_name = &from;
            m.msg_namelen = sizeof from;
            m.msg_iov = &io;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT);
            if (n < 0) continue;
            Datagram d;
            d.at = now();
            d.text.assign(buffer, static_cast<size_t>(n));
            char text[INET_ADDRSTRLEN];
            d.from = inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            d.fromPort = ntohs(from.sin_port);
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    memcpy(&info, CMSG_DATA(c), sizeof info);
                    d.to = inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
                } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
                    int ttl;
                    memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                    d.ttl = ttl;
                }
            }
            got.push_back(d);
        }
        return got;
    }

    int _group = -1;
    std::vector<int> _search;
};

}  // namespace netns

#endif
