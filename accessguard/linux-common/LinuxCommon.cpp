/*
 * Reads interface and TCP connection state from the Linux kernel. Flags, addresses and ARP entries
 * come through ioctls on one datagram socket shared under a mutex, while the details of a wireless
 * network come from the application. The owner of a local TCP connection is asked of the netlink
 * socket diagnostics first, with a new socket for each lookup, and of the /proc/net tables when
 * diagnostics cannot be asked. A network record is filled in the order flags, address, properties,
 * because later steps read what earlier ones set.
 */
#include "linux-common/LinuxCommon.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "Connection.h"
#include "Container.h"
#include "android/SecurityManagerAndroid.h"

#ifndef SIOCGIWNAME
#define SIOCGIWNAME 0x8B01  // Wireless Extensions: the protocol name, answered only by wireless interfaces
#endif

namespace Container {

const InterfaceId InterfaceId::LOOPBACK(InterfaceId::Literal(), "lo");

namespace {
Logger* logger = Logger::logger("LinuxCommon");

// The handle for interface and ARP queries. Made at load; when it cannot be made every query
// fails with its error result instead of ending the process.
struct QuerySocket {
    // Negative when the socket could not be made; query() then answers EBADF without calling the
    // kernel.
    int fd;
    Mutex lock;
    QuerySocket() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        if (fd < 0) {
            // Kept at once, since the logging below may itself change errno.
            int e = errno;
            logger->critical("Failed to call IoCtlSocket error %d : %s", e, strerror(e));
        } else {
            logger->trace("IoCtlSocket created");
        }
    }
    ~QuerySocket() {
        if (fd >= 0) {
            ::close(fd);
            logger->trace("IoCtlSocket closed");
        }
    }
};
// Defined after logger: objects of one source file are built in order, and this constructor logs.
QuerySocket querySocket;

// A failed ioctl that left errno at 0 gives -1, so query() cannot report the failure as success.
int errorNumber() { return errno != 0 ? errno : -1; }

// One request on the query socket with the mutex held; 0 or the errno.
int query(unsigned long request, void* argument) {
    ScopedLock guard(querySocket.lock);
    if (querySocket.fd < 0) return EBADF;
    // Cleared so that errorNumber() cannot pick up the error of an earlier call.
    errno = 0;
    if (::ioctl(querySocket.fd, request, argument) == 0) return 0;
    return errorNumber();
}

void interfaceRequest(const Network& network, struct ifreq* request) {
    // Zeroing first and copying at most 15 of the 16 bytes keeps the name terminated: lo fills two
    // bytes and leaves fourteen zeros.
    memset(request, 0, sizeof *request);
    memcpy(request->ifr_name, network.interfaceId.text, strnlen(network.interfaceId.text, IFNAMSIZ - 1));
}

// Sets the wifi bit by whether the interface answers a request for its wireless protocol name.
// Loopback and point-to-point interfaces are settled without asking, so setNetworkFlags() has to
// run before. A failed request, whatever its error, means not wireless, and the result is 0 on
// each path.
int setWirelessFlag(Network& network) {
    if (network.is(Network::loopback) || network.is(Network::pointToPoint)) {
        network.setFlag(Network::wifi, false);
        return 0;
    }
    struct ifreq request;
    interfaceRequest(network, &request);
    const int rv = query(SIOCGIWNAME, &request);
    // The protocol name comes back where the request's union lies.
    char protocol[IFNAMSIZ + 1];
    // One byte longer than what is copied, so the text stays terminated even when all 16 bytes are
    // filled. After a failed request the log shows an empty name.
    memset(protocol, 0, sizeof protocol);
    if (rv == 0) memcpy(protocol, &request.ifr_ifru, IFNAMSIZ);
    if (rv != 0) {
        network.setFlag(Network::wifi, false);
        logger->trace("SIOCGIWNAME %s - not a wifi network %d", protocol, rv);
    } else {
        network.setFlag(Network::wifi, true);
        logger->trace("SIOCGIWNAME %s - OK", protocol);
    }
    return 0;
}

// Fills the hardware address, SSID and association. An up wireless interface is left to the
// application, whose answer is matched by address, so network.ip must be set before this call.
// Another up interface gets its hardware address from the kernel and a down one the null address;
// both lose SSID and association.
int setNetworkProperties(Network& network) {
    setWirelessFlag(network);
    if (network.is(Network::wifi) && network.is(Network::up)) return setWirelessPropertiesFromAndroidAPI(network);
    if (network.is(Network::up)) {
        const int rv = setMacAddress(network);
        if (rv != 0) return rv;
    } else {
        network.apMac = MACAddress::NULLADDRESS;
    }
    network.ssid = SSID::NULLSSID;
    network.setFlag(Network::wifiAssociated, false);
    return 0;
}
}  // namespace

int setNetworkFlags(Network& network) {
    struct ifreq request;
    interfaceRequest(network, &request);
    const int rv = query(SIOCGIFFLAGS, &request);
    if (rv != 0) {
        logger->trace("Failed to call ioctl  SIOCGIFFLAGS error %d interface %s", rv, network.interfaceId.text);
        // The interface has gone, for example an unplugged adapter. That is reported as a down
        // interface and not as an error, so a refresh can go on and clear its addresses.
        if (rv == ENODEV) {
            network.setFlag(Network::up, false);
            network.setFlag(Network::pointToPoint, false);
            network.setFlag(Network::loopback, false);
            return 0;
        }
        return rv;
    }
    network.setFlag(Network::pointToPoint, (request.ifr_flags & IFF_POINTOPOINT) != 0);
    network.setFlag(Network::up, (request.ifr_flags & IFF_UP) != 0);
    // Decided by the name lo, not by the kernel's IFF_LOOPBACK flag.
    network.setFlag(Network::loopback, network.interfaceId == InterfaceId::LOOPBACK);
    logger->trace("UP: %d", network.is(Network::up) ? 1 : 0);
    logger->trace("POINTTOPOINT: %d", network.is(Network::pointToPoint) ? 1 : 0);
    return 0;
}

// Stores the interface's own hardware address in apMac, the field that holds the access point's
// address for an associated wireless network. On failure apMac keeps its old value.
int setMacAddress(Network& network) {
    struct ifreq request;
    interfaceRequest(network, &request);
    const int rv = query(SIOCGIFHWADDR, &request);
    if (rv != 0) {
        logger->warning("Failed to call ioctl  SIOCGIFHWADDR error %d", rv);
        return rv;
    }
    memcpy(network.apMac.bytes, request.ifr_hwaddr.sa_data, 6);
    logger->trace("SIOCGIFHWADDR %s", network.apMac.asString().c_str());
    return 0;
}

int setIpAddress(Network& network) {
    struct ifreq request;
    interfaceRequest(network, &request);
    const int rv = query(SIOCGIFADDR, &request);
    if (rv != 0) {
        logger->warning("Failed to call ioctl  SIOCGIFADDR error %d", rv);
        return rv;
    }
    // The query socket is AF_INET, so the answer is an IPv4 sockaddr_in with its address in
    // network order.
    const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(&request.ifr_addr);
    network.ip = IPAddress::fromNetworkOrder(in->sin_addr.s_addr);
    logger->trace("SIOCGIFADDR %s", network.ip.asString().c_str());
    return 0;
}

// Brings an existing record up to date in place. Errors that just mean a lost address or a
// vanished interface become null addresses and success. Other errors, such as the -1 of a failed
// application call, go to the caller and leave the record partly updated.
int refreshNetworkState(Network& network) {
    int rv = setNetworkFlags(network);
    if (rv != 0) return rv;
    if (network.is(Network::up)) {
        rv = setIpAddress(network);
        // EADDRNOTAVAIL is an interface that is up without an IPv4 address, ENODEV one that
        // vanished after its flags were read.
        if (rv == EADDRNOTAVAIL || rv == ENODEV) {
            logger->warning(rv == EADDRNOTAVAIL ? "LinuxCommon refreshNetworkState: setIpAddress EADDRNOTAVAIL"
                                                : "LinuxCommon refreshNetworkState: setIpAddress ENODEV");
            network.ip = IPAddress::NULLADDRESS;
        } else if (rv != 0) {
            logger->warning("***** rv = %d ; EADDRNOTAVAIL = %d ENODEV=%d", rv, EADDRNOTAVAIL, ENODEV);
            return rv;
        }
    } else {
        network.ip = IPAddress::NULLADDRESS;
    }
    rv = setNetworkProperties(network);
    if (rv == EADDRNOTAVAIL || rv == ENODEV) {
        logger->warning(rv == EADDRNOTAVAIL ? "LinuxCommon refreshNetworkState: setNetworkProperties EADDRNOTAVAIL"
                                            : "LinuxCommon refreshNetworkState: setNetworkProperties ENODEV");
        network.apMac = MACAddress::NULLADDRESS;
        return 0;
    }
    if (rv != 0) {
        logger->warning("LinuxCommon refreshNetworkState: setNetworkProperties errored, returning");
        return rv;
    }
    return 0;
}

// ---------------------------------------------------------------- Network's lookups

bool Network::list(std::list<SharedPtr<Network> >* out, int mode, const IPAddress* ip, const InterfaceId* id) {
    logger->trace("Network::listNetworks entry");
    std::vector<char> buffer(8192);
    struct ifconf conf;
    memset(&conf, 0, sizeof conf);
    // Tells the kernel how much room there is; it writes back the number of bytes used, which
    // bounds the loop below. With the 40-byte ifreq of 64-bit systems, 8192 bytes hold 204
    // entries.
    conf.ifc_len = static_cast<int>(buffer.size());
    conf.ifc_buf = buffer.data();
    const int rv = query(SIOCGIFCONF, &conf);
    if (rv != 0) {
        logger->warning("Failed to call ioctl SIOCGIFCONF error %d", rv);
        return false;
    }
    // An address or an id asks for one network, so the first match ends the loop. Without a match
    // the result is still true and nothing is added to out: true says that the interfaces could be
    // read, not that one was found.
    const bool filtered = ip != nullptr || id != nullptr;
    const size_t length = static_cast<size_t>(conf.ifc_len);
    for (size_t offset = 0; offset + sizeof(struct ifreq) <= length; offset += sizeof(struct ifreq)) {
        struct ifreq request;
        memcpy(&request, buffer.data() + offset, sizeof request);
        if (request.ifr_addr.sa_family != AF_INET) break;
        const std::string name(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
        logger->trace("pifReq->ifr_name -[%s]", name.c_str());
        InterfaceId interfaceName;
        if (!InterfaceId::parse(name, &interfaceName)) return false;
        logger->trace("ID:%s", interfaceName.text);
        if (id && *id != interfaceName) continue;

        SharedPtr<Network> record(new Network());
        record->interfaceId = interfaceName;
        int e = setNetworkFlags(*record);
        if (e == ENOENT) {
            logger->trace("Skipping %s - interface down", interfaceName.text);
            continue;
        }
        if (e != 0) return false;
        if ((mode & LIST_NO_LOOPBACK) && record->is(loopback)) continue;
        // A search by address implies up, because a down interface gets no address here to
        // compare.
        if (((mode & LIST_UP_ONLY) || ip) && !record->is(up)) continue;
        if ((mode & LIST_NO_POINTTOPOINT) && record->is(pointToPoint)) continue;
        if (record->is(up)) {
            const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(&request.ifr_addr);
            const IPAddress address = IPAddress::fromNetworkOrder(in->sin_addr.s_addr);
            logger->trace("IP:%s", address.asString().c_str());
            if (ip && *ip != address) continue;
            record->ip = address;
        } else {
            record->ip = IPAddress::NULLADDRESS;
            // A down interface has no association, so this mode drops it before its properties are
            // asked for.
            if (mode & LIST_ASSOCIATED_ONLY) continue;
        }
        e = setNetworkProperties(*record);
        if (e == ENOENT) {
            logger->trace("Skipping %s - interface down", interfaceName.text);
            continue;
        }
        // Another error on one interface, including the -1 of a failed application call, ends the
        // whole listing. Records pushed before it stay in out.
        if (e != 0) return false;
        // Drops wireless networks without an association; a wired network that is up passes this
        // mode.
        if ((mode & LIST_ASSOCIATED_ONLY) && record->is(wifi) && !record->is(wifiAssociated)) continue;
        if (out) out->push_back(record);
        if (filtered) {
            logger->trace("Network is found");
            return true;
        }
    }
    logger->trace("Done listing networks");
    return true;
}

// Text of digits and dots is tried as an address first, and localhost in upper or lower case is
// mapped directly, so neither needs the resolver. Digits that do not parse still go on to it. For
// other names the first IPv4 address decides, and later ones are not tried.
bool Network::findByHostName(const std::string& host, SharedPtr<Network>* out) {
    if (!host.empty() && host.find_first_not_of("0123456789.") == std::string::npos) {
        IPAddress address;
        if (IPAddress::parse(host, &address)) return findByIPAddress(address, out);
    }
    if (StringUtility::toLower(host) == "localhost") return findByIPAddress(IPAddress::LOCALHOST, out);

    struct hostent entry;
    struct hostent* result = nullptr;
    // Holds the names and addresses that entry points to, so it has to outlive the last use of
    // result.
    std::vector<char> work(1024);
    int herr = 0;
    int rc = gethostbyname_r(host.c_str(), &entry, work.data(), work.size(), &result, &herr);
    if (rc != 0) {
        logger->warning("unknown hostname : rc=%d", rc);
        return false;
    }
    // gethostbyname_r can return 0 without having found the host; a null result shows that.
    if (!result || !result->h_addr_list || !result->h_addr_list[0] || result->h_addrtype != AF_INET) {
        logger->warning("unknown hostname - no matches");
        return false;
    }
    struct in_addr first;
    memcpy(&first, result->h_addr_list[0], sizeof first);
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &first, text, sizeof text)) raiseError("unable to parse returned from gethostbyname_r");
    IPAddress address;
    if (!IPAddress::parse(text, &address)) raiseError("unable to parse returned from gethostbyname_r");
    return findByIPAddress(address, out);
}

SharedPtr<Network> Network::findServerNetwork() { return findServerNetworkFromAndroid(); }

// Looks the client up in the kernel's ARP table. The request just reads that table and sends
// nothing on the network, so a neighbour without an entry is not found. Loopback has no ARP, and
// there the network's own apMac is the answer.
bool Network::resolveClientMac(const IPAddress& address, MACAddress* out) const {
    if (is(loopback)) {
        if (out) *out = apMac;
        return true;
    }
    struct arpreq request;
    memset(&request, 0, sizeof request);
    struct sockaddr_in* protocol = reinterpret_cast<struct sockaddr_in*>(&request.arp_pa);
    protocol->sin_family = AF_INET;
    protocol->sin_addr.s_addr = address.networkOrder();
    // ARP entries belong to an interface, and the name limits the search to this one.
    memcpy(request.arp_dev, interfaceId.text, strnlen(interfaceId.text, sizeof request.arp_dev - 1));
    const int rv = query(SIOCGARP, &request);
    if (rv != 0) {
        logger->warning("Failed to get ARP MAC address error %d %s", rv, strerror(rv > 0 ? rv : EIO));
        return false;
    }
    MACAddress mac;
    memcpy(mac.bytes, request.arp_ha.sa_data, 6);
    if (out) *out = mac;
    logger->trace("IP:%s MAC:%s", address.asString().c_str(), mac.asString().c_str());
    return true;
}

// ---------------------------------------------------------------- /proc/net/tcp

namespace LinuxCommon {

// Scans a table in the format of /proc/net/tcp for an established socket: 1 for a match, 0 for
// none, -1 when the file cannot be opened. The ends are compared as the table's hex text without
// regard to case, and an empty remoteHex accepts each remote end. *uid is written on a match alone
// and may be null.
int searchTcpTable(const char* path, const std::string& localHex, const std::string& remoteHex, uint32_t* uid) {
    // The e asks for close-on-exec, so a program started meanwhile does not inherit the file.
    FILE* f = fopen(path, "re");
    if (!f) {
        int e = errno;
        logger->error("Failed to read %s: errno %d (%s)", path, e, strerror(e));
        return -1;
    }
    char line[512];
    bool found = false;
    if (fgets(line, sizeof line, f)) {  // the header line
        while (!found && fgets(line, sizeof line, f)) {
            // sl local rem st tx:rx tr:when retrnsmt uid ...
            char local[64], remote[64];
            unsigned state = 0, tx = 0, rx = 0, timer = 0, retransmits = 0;
            unsigned long when = 0;
            unsigned long owner = 0;
            // The slot number is skipped without being counted, so nine fields remain, and a line
            // that yields fewer is passed over. The longest end, 32 digits of an IPv6 address, a
            // colon and 4 digits of port, takes 37 characters and fits the 63 that are read.
            int consumed = sscanf(line, " %*[0-9]: %63s %63s %X %X:%X %X:%lX %X %lu", local, remote, &state, &tx,
                                  &rx, &timer, &when, &retransmits, &owner);
            if (consumed != 9) continue;
            if (!Container::Ascii::equalsIgnoreCase(local, localHex)) continue;
            if (!remoteHex.empty() && !Container::Ascii::equalsIgnoreCase(remote, remoteHex)) continue;
            if (state != 0x01) continue;  // ESTABLISHED only: never a listening or closing socket
            if (uid) *uid = static_cast<uint32_t>(owner);
            found = true;
        }
    }
    fclose(f);
    return found ? 1 : 0;
}

}  // namespace LinuxCommon

// ---------------------------------------------------------------- socket diagnostics

namespace {

// The kernel has answered a question about its TCP sockets: its "no such socket" means one.
std::atomic<bool> diagnosticsAnswered(false);
std::atomic<bool> fallbackNoted(false);

void noteFallback(int error) {
    // exchange() returns the old value, so one caller sees false and logs, however many threads
    // arrive together.
    if (fallbackNoted.exchange(true)) return;
    logger->warning("The kernel's socket diagnostics cannot be asked (errno %d: %s): reading /proc/net/tcp instead",
                    error, strerror(error > 0 ? error : EIO));
}

// A complete netlink message, sent as it lies in memory: the 16-byte header is followed directly
// by the 56-byte request, 72 bytes in all.
struct DiagRequest {
    struct nlmsghdr header;
    struct inet_diag_req_v2 request;
};

DiagRequest diagRequest(uint32_t sequence, int family) {
    DiagRequest q;
    memset(&q, 0, sizeof q);
    q.header.nlmsg_len = sizeof q;
    q.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    q.header.nlmsg_flags = NLM_F_REQUEST;
    // The kernel repeats this number in its answer, so a late answer to an earlier question on the
    // same socket can be told apart and skipped.
    q.header.nlmsg_seq = sequence;
    q.request.sdiag_family = static_cast<uint8_t>(family);
    q.request.sdiag_protocol = IPPROTO_TCP;
    // The cookie of the wanted socket is not known, and this value tells the kernel not to compare
    // it.
    q.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    q.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return q;
}

// tcp_info's tcpi_bytes_received, past the fields the C library's tcp_info has: tcpi_total_retrans,
// then tcpi_pacing_rate, tcpi_max_pacing_rate and tcpi_bytes_acked.
const size_t BYTES_RECEIVED_AT = offsetof(struct tcp_info, tcpi_total_retrans) + 4 + 3 * 8;

// known stays false when the kernel sent no usable counter, so a real count of 0 differs from no
// count.
struct ReadCounters {
    bool known = false;
    uint64_t bytesRead = 0;
};

// What the socket's process has read, from the tcp_info attribute after the message.
ReadCounters readCounters(const struct inet_diag_msg& message, const char* payload, size_t size) {
    ReadCounters counters;
    for (size_t at = NLMSG_ALIGN(sizeof message); at + sizeof(struct nlattr) <= size;) {
        struct nlattr attribute;
        memcpy(&attribute, payload + at, sizeof attribute);
        // A length below the header's could keep the loop in place, and one beyond the remaining
        // bytes would read past the answer. The loop condition keeps at below size, so the
        // subtraction cannot wrap.
        if (attribute.nla_len < sizeof attribute || attribute.nla_len > size - at) break;
        // A kernel whose tcp_info ends before this counter sends a shorter attribute, and the
        // count then stays unknown.
        if (attribute.nla_type == INET_DIAG_INFO && attribute.nla_len >= NLA_HDRLEN + BYTES_RECEIVED_AT + 8) {
            uint64_t received = 0;
            memcpy(&received, payload + at + NLA_HDRLEN + BYTES_RECEIVED_AT, sizeof received);
            // Bytes still in the receive queue have not been read: 5000 received with 1200 queued
            // makes 3800 read. A queue larger than the count leaves the result unknown, since the
            // unsigned difference would wrap to a huge number.
            if (received >= message.idiag_rqueue) {
                counters.known = true;
                counters.bytesRead = received - message.idiag_rqueue;
            }
            break;
        }
        at += NLA_ALIGN(attribute.nla_len);
    }
    return counters;
}

// Sends the request and reads its answer, which the kernel makes while the request is sent:
// 1 with *message for a socket, 0 for the end of a dump, or minus the errno the kernel answered
// or the exchange failed with.
int exchange(int fd, const DiagRequest& q, struct inet_diag_msg* message, ReadCounters* counters = nullptr) {
    struct sockaddr_nl kernel;
    memset(&kernel, 0, sizeof kernel);
    // The port id stays 0, which addresses the kernel.
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &q, sizeof q, 0, reinterpret_cast<const struct sockaddr*>(&kernel), sizeof kernel) < 0)
        return -errorNumber();
    alignas(struct nlmsghdr) char buffer[4096];
    ssize_t got;
    do {
        got = ::recv(fd, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -errorNumber();
    size_t at = 0;
    const size_t length = static_cast<size_t>(got);
    while (at + sizeof(struct nlmsghdr) <= length) {
        struct nlmsghdr header;
        memcpy(&header, buffer + at, sizeof header);
        // A message that does not fit the received bytes ends the search, and the exchange fails
        // with EPROTO.
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > length - at) break;
        const char* payload = buffer + at + NLMSG_HDRLEN;
        const size_t size = header.nlmsg_len - NLMSG_HDRLEN;
        if (header.nlmsg_seq == q.header.nlmsg_seq) {
            if (header.nlmsg_type == NLMSG_ERROR && size >= sizeof(struct nlmsgerr)) {
                struct nlmsgerr error;
                memcpy(&error, payload, sizeof error);
                // An error code of 0 is a plain acknowledgement. It was not asked for and carries
                // no socket, so it counts as a protocol error.
                return error.error < 0 ? error.error : -EPROTO;
            }
            if (header.nlmsg_type == NLMSG_DONE) return 0;
            if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && size >= sizeof *message) {
                memcpy(message, payload, sizeof *message);
                if (counters) *counters = readCounters(*message, payload, size);
                return 1;
            }
        }
        at += NLMSG_ALIGN(header.nlmsg_len);
    }
    return -EPROTO;
}

// The kernel answers "no such socket" also when it has no diagnostics of TCP sockets: a dump of
// sockets in no state, which it answers at once, tells the two apart.
bool answersTcp(int fd) {
    // One proof serves the whole process. A failed probe is not remembered, so the next doubtful
    // answer probes again.
    if (diagnosticsAnswered) return true;
    DiagRequest q = diagRequest(3, AF_INET);
    q.header.nlmsg_flags |= NLM_F_DUMP;
    // The mask selects no state, so a kernel with TCP diagnostics sends just the end of the dump,
    // which exchange() returns as 0.
    q.request.idiag_states = 0;
    struct inet_diag_msg message;
    if (exchange(fd, q, &message) != 0) return false;
    diagnosticsAnswered = true;
    return true;
}

// The IPv4 address of an end the kernel wrote: an IPv4 socket's, or the v4-mapped address of
// an IPv6 one.
bool v4Address(uint8_t family, const uint32_t address[4], uint32_t* out) {
    if (family == AF_INET) {
        *out = address[0];
        return true;
    }
    // A v4-mapped address has the words 0, 0, ffff and the IPv4 address, all in network order.
    // Other IPv6 addresses give false and leave *out alone.
    if (family != AF_INET6 || address[0] != 0 || address[1] != 0 || address[2] != htonl(0xffff)) return false;
    *out = address[3];
    return true;
}

// TcpEnds holds ports in host order and addresses in network order, so just the ports are
// converted.
bool hasEnds(const struct inet_diag_msg& message, const LinuxCommon::TcpEnds& ends) {
    uint32_t local = 0, remote = 0;
    return ntohs(message.id.idiag_sport) == ends.localPort && ntohs(message.id.idiag_dport) == ends.remotePort &&
           v4Address(message.idiag_family, message.id.idiag_src, &local) && local == ends.localAddress &&
           v4Address(message.idiag_family, message.id.idiag_dst, &remote) && remote == ends.remoteAddress;
}

void fill(const struct inet_diag_msg& message, LinuxCommon::TcpSocket* socket) {
    socket->state = message.idiag_state;
    socket->uid = message.idiag_uid;
    socket->inode = message.idiag_inode;
    // The cookie comes as two 32-bit halves, the low one first: 5 and 1 become 0x100000005.
    socket->cookie =
        static_cast<uint64_t>(message.id.idiag_cookie[0]) | static_cast<uint64_t>(message.id.idiag_cookie[1]) << 32;
    // This is AF_INET6 for a connection that was matched through its v4-mapped addresses.
    socket->family = message.idiag_family;
}

// One form of the question; *error is why the kernel could not be asked.
LinuxCommon::TcpLookup ask(int fd, int family, const LinuxCommon::TcpEnds& ends, LinuxCommon::TcpSocket* socket,
                           int* error) {
    DiagRequest q = diagRequest(family == AF_INET ? 1 : 2, family);
    q.request.idiag_states = ~0u;  // an exact request is answered in any state
    q.request.id.idiag_sport = htons(ends.localPort);
    q.request.id.idiag_dport = htons(ends.remotePort);
    if (family == AF_INET) {
        q.request.id.idiag_src[0] = ends.localAddress;
        q.request.id.idiag_dst[0] = ends.remoteAddress;
    } else {
        q.request.id.idiag_src[2] = q.request.id.idiag_dst[2] = htonl(0xffff);
        q.request.id.idiag_src[3] = ends.localAddress;
        q.request.id.idiag_dst[3] = ends.remoteAddress;
    }
    // Bit n - 1 asks for attribute n: INET_DIAG_INFO is 2, so the value is 2. Without it the
    // answer need not carry tcp_info, which readCounters() looks for.
    q.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
    struct inet_diag_msg message;
    ReadCounters counters;
    const int r = exchange(fd, q, &message, &counters);
    // ENOENT means not found once the kernel has shown that it answers for TCP at all. Otherwise
    // it falls through and becomes unavailable, which sends the callers to the tables.
    if (r == -ENOENT && answersTcp(fd)) return LinuxCommon::TcpLookup::notFound;
    if (r != 1) {
        *error = r < 0 ? -r : EPROTO;
        return LinuxCommon::TcpLookup::unavailable;
    }
    diagnosticsAnswered = true;
    // Without a connection of these ends the kernel answers the socket listening on the local one.
    if (!hasEnds(message, ends)) return LinuxCommon::TcpLookup::notFound;
    // Filled after the ends were checked, so the caller's socket keeps its values on the other
    // results. A null socket just asks whether there is one.
    if (socket) {
        fill(message, socket);
        socket->readKnown = counters.known;
        socket->bytesRead = counters.bytesRead;
    }
    return LinuxCommon::TcpLookup::found;
}

// A socket for the kernel's socket diagnostics, its answers bounded in time; -1 with *error.
int diagnosticsSocket(int* error) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        *error = errorNumber();
        return -1;
    }
    // The answer is made while the request is sent: the bound only guards against a kernel that
    // never answers.
    const struct timeval bound = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    // A recv that waits longer than the second fails with EAGAIN, and the lookup then ends as
    // unavailable.
    return fd;
}

// The kernel's filter of a dump: local address and port, and remote address, each exactly.
// struct inet_diag_hostcond with its address (IPv4) in place.
struct HostCondition {
    struct inet_diag_bc_op op;
    uint8_t family;
    uint8_t prefixLength;
    int port;
    uint32_t address;
};
// The message of a filtered dump, also sent as it lies in memory, so its members must follow one
// another as the kernel expects; the assertions below check that. It takes 16 + 56 + 4 + 16 + 16 =
// 108 bytes.
struct DumpRequest {
    struct nlmsghdr header;
    struct inet_diag_req_v2 request;
    struct nlattr attribute;
    HostCondition local;
    HostCondition remote;
};

// The kernel's own struct ends in an address of no fixed length, so the 4 bytes of an IPv4 address
// are added: 4 for the op, 8 for the condition and 4 for the address make 16.
static_assert(sizeof(HostCondition) == sizeof(struct inet_diag_bc_op) + sizeof(struct inet_diag_hostcond) + 4 &&
                  offsetof(HostCondition, port) == sizeof(struct inet_diag_bc_op) + offsetof(struct inet_diag_hostcond, port),
              "laid out as the kernel reads a condition");
static_assert(offsetof(DumpRequest, attribute) == NLMSG_ALIGN(sizeof(struct nlmsghdr) + sizeof(struct inet_diag_req_v2)),
              "the filter follows the request");

HostCondition hostCondition(uint8_t code, uint32_t address, int port, uint16_t rejectJump) {
    HostCondition c;
    memset(&c, 0, sizeof c);
    c.op.code = code;
    c.op.yes = sizeof c;  // on to the next condition, or past the last: accepted
    c.op.no = rejectJump;
    c.family = AF_INET;  // matches the v4-mapped addresses of IPv6 sockets too
    // All 32 bits have to agree, so this matches one address and not a subnet.
    c.prefixLength = 32;
    c.port = port;
    c.address = address;
    return c;
}

// Dumps the sockets the request asks for into *found: 0, or minus the errno.
int dump(int fd, const DumpRequest& q, std::vector<LinuxCommon::TcpConnection>* found) {
    struct sockaddr_nl kernel;
    memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &q, sizeof q, 0, reinterpret_cast<const struct sockaddr*>(&kernel), sizeof kernel) < 0)
        return -errorNumber();
    // A datagram larger than this would be cut, and its last message would then fail the length
    // check below.
    std::vector<char> buffer(64 * 1024);
    // A dump can span several datagrams, so the end of one does not end the loop; the end message
    // or an error does.
    for (;;) {
        ssize_t got;
        do {
            got = ::recv(fd, buffer.data(), buffer.size(), 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return -errorNumber();
        if (got == 0) return -EPROTO;
        size_t at = 0;
        const size_t length = static_cast<size_t>(got);
        while (at + sizeof(struct nlmsghdr) <= length) {
            struct nlmsghdr header;
            memcpy(&header, buffer.data() + at, sizeof header);
            if (header.nlmsg_len < sizeof header || header.nlmsg_len > length - at) return -EPROTO;
            const char* payload = buffer.data() + at + NLMSG_HDRLEN;
            const size_t size = header.nlmsg_len - NLMSG_HDRLEN;
            // Moved on before the checks, so each continue below goes to the next message and none
            // is handled twice.
            at += NLMSG_ALIGN(header.nlmsg_len);
            if (header.nlmsg_seq != q.header.nlmsg_seq) continue;
            if (header.nlmsg_type == NLMSG_DONE) return 0;
            if (header.nlmsg_type == NLMSG_ERROR) {
                struct nlmsgerr error;
                if (size < sizeof error) return -EPROTO;
                memcpy(&error, payload, sizeof error);
                return error.error < 0 ? error.error : -EPROTO;
            }
            if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || size < sizeof(struct inet_diag_msg)) continue;
            struct inet_diag_msg message;
            memcpy(&message, payload, sizeof message);
            LinuxCommon::TcpConnection connection;
            // The record has room for IPv4 ends, so a socket with a real IPv6 address at either
            // end is left out.
            if (!v4Address(message.idiag_family, message.id.idiag_src, &connection.ends.localAddress) ||
                !v4Address(message.idiag_family, message.id.idiag_dst, &connection.ends.remoteAddress))
                continue;
            connection.ends.localPort = ntohs(message.id.idiag_sport);
            connection.ends.remotePort = ntohs(message.id.idiag_dport);
            fill(message, &connection.socket);
            const ReadCounters counters = readCounters(message, payload, size);
            connection.socket.readKnown = counters.known;
            connection.socket.bytesRead = counters.bytesRead;
            found->push_back(connection);
        }
    }
}

}  // namespace

namespace LinuxCommon {

bool TcpSocket::established() const { return state == TCP_ESTABLISHED; }

// Asks for the exact connection as an IPv4 socket first, and as an IPv6 socket with v4-mapped
// addresses when that finds none. An error of the second question keeps the result at notFound.
// *error is set just for unavailable, either from making the netlink socket or from the first
// question.
TcpLookup findTcpSocket(const TcpEnds& ends, TcpSocket* socket, int* error) {
    int why = 0, ignored = 0;
    const int fd = diagnosticsSocket(&why);
    TcpLookup result = TcpLookup::unavailable;
    if (fd >= 0) {
        result = ask(fd, AF_INET, ends, socket, &why);
        // A kernel without IPv6 refuses the second form: no such socket.
        if (result == TcpLookup::notFound && ask(fd, AF_INET6, ends, socket, &ignored) == TcpLookup::found)
            result = TcpLookup::found;
        ::close(fd);
    }
    if (result == TcpLookup::unavailable) {
        noteFallback(why);
        if (error) *error = why;
    }
    return result;
}

// Appends the established sockets with this local address and port and this remote address, on
// whatever remote port. The result found means that the dump ran to its end, even when it added
// nothing, so callers look at the list itself. On unavailable the list is as it was and *error
// holds the reason.
TcpLookup establishedTcpSockets(const TcpEnds& ends, int family, std::vector<TcpConnection>* found, int* error) {
    int why = 0;
    const int fd = diagnosticsSocket(&why);
    if (fd >= 0) {
        DumpRequest q;
        memset(&q, 0, sizeof q);
        q.header.nlmsg_len = sizeof q;
        q.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        q.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        q.header.nlmsg_seq = 4;
        q.request.sdiag_family = static_cast<uint8_t>(family);
        q.request.sdiag_protocol = IPPROTO_TCP;
        // The states are a bit mask: TCP_ESTABLISHED is 1, so the mask is 2.
        q.request.idiag_states = 1u << TCP_ESTABLISHED;
        q.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
        q.attribute.nla_type = INET_DIAG_REQ_BYTECODE;
        // The length counts the attribute's own header: 4 + 16 + 16 = 36 bytes.
        q.attribute.nla_len = static_cast<uint16_t>(sizeof q.attribute + sizeof q.local + sizeof q.remote);
        // A jump of the program's rest and 4 more rejects the socket.
        q.local = hostCondition(INET_DIAG_BC_S_COND, ends.localAddress, ends.localPort,
                                static_cast<uint16_t>(sizeof q.local + sizeof q.remote + 4));
        // Port -1 accepts each remote port, so ends.remotePort plays no part. The reject jump is
        // 16 + 16 + 4 = 36 bytes from the local condition and 16 + 4 = 20 from this one, so both
        // land 4 bytes past the program's end.
        q.remote = hostCondition(INET_DIAG_BC_D_COND, ends.remoteAddress, -1, static_cast<uint16_t>(sizeof q.remote + 4));
        const size_t before = found->size();
        const int r = dump(fd, q, found);
        ::close(fd);
        if (r == 0) {
            diagnosticsAnswered = true;
            return TcpLookup::found;
        }
        // A dump that broke off may already have appended sockets; they are taken away again,
        // because a partial list would look complete.
        found->resize(before);
        why = -r;
    }
    // Reached both when no netlink socket could be made and when the dump failed; why holds the
    // reason in either case.
    noteFallback(why);
    if (error) *error = why;
    return TcpLookup::unavailable;
}

}  // namespace LinuxCommon

// Finds the user that owns the client's end of a connection, so the client is the local side of
// the search and the server the remote one. A serverPort of 0 means that the remote end is
// unknown: diagnostics need both ends and are passed over, and the tables are searched by the
// local end alone. *uid is written just when the result is true.
bool Connection::findLocalConnectionUid(uint16_t port, uint32_t* uid, uint16_t serverPort, const IPAddress& client,
                                        const IPAddress& server) {
    logger->trace("Looking for UID of connection from port %X", static_cast<unsigned>(port));
    if (serverPort) {
        const LinuxCommon::TcpEnds ends = {client.networkOrder(), port, server.networkOrder(), serverPort};
        LinuxCommon::TcpSocket socket;
        const LinuxCommon::TcpLookup found = LinuxCommon::findTcpSocket(ends, &socket);
        // Found and notFound are both final; the tables are read when diagnostics could not be
        // asked.
        if (found != LinuxCommon::TcpLookup::unavailable) {
            // ESTABLISHED only: never a closing socket.
            if (found == LinuxCommon::TcpLookup::notFound || !socket.established()) return false;
            if (uid) *uid = socket.uid;
            return true;
        }
    }
    // The kernel prints an IPv4 address as its 32-bit value in host order.
    const unsigned clientHex = client.networkOrder();
    const unsigned serverHex = server.networkOrder();
    char local[64], remote[64];
    // Eight digits of address and four of port, as the table has them: port 6789 becomes 1A85, and
    // on a little-endian machine the loopback address becomes 0100007F.
    snprintf(local, sizeof local, "%08X:%04X", clientHex, static_cast<unsigned>(port));
    remote[0] = '\0';
    if (serverPort) snprintf(remote, sizeof remote, "%08X:%04X", serverHex, static_cast<unsigned>(serverPort));
    int r = LinuxCommon::searchTcpTable("/proc/net/tcp", local, remote, uid);
    if (r < 0) raiseError("cant open /proc/net/tcp or /proc/net/tcp6");
    if (r > 0) return true;
    // An IPv4 connection of an IPv6 socket stands in the other table under its v4-mapped address.
    // The table prints each 32-bit word in host order, so on a little-endian machine the bytes 00
    // 00 FF FF of the third word read FFFF0000.
    snprintf(local, sizeof local, "0000000000000000FFFF0000%08X:%04X", clientHex, static_cast<unsigned>(port));
    if (serverPort)
        snprintf(remote, sizeof remote, "0000000000000000FFFF0000%08X:%04X", serverHex,
                 static_cast<unsigned>(serverPort));
    // A machine without IPv6 has no tcp6 table: no match.
    return LinuxCommon::searchTcpTable("/proc/net/tcp6", local, remote, uid) > 0;
}

// Tells whether the client's end of a connection is a socket of this machine. The diagnostics
// decide when they can be asked; otherwise the uid search answers, which through the tables knows
// established connections alone.
Connection::Locality Connection::localityOf(const IPAddress& client, uint16_t port, const IPAddress& server,
                                            uint16_t serverPort) {
    const LinuxCommon::TcpEnds ends = {client.networkOrder(), port, server.networkOrder(), serverPort};
    LinuxCommon::TcpSocket socket;
    switch (LinuxCommon::findTcpSocket(ends, &socket)) {
        case LinuxCommon::TcpLookup::found:
            // In any state: a client that half closed its side is still this machine's.
            return Locality::local;
        case LinuxCommon::TcpLookup::notFound:
            return Locality::notLocal;
        case LinuxCommon::TcpLookup::unavailable:
            break;
    }
    try {
        // The owner does not matter here, so no uid is passed; just the match counts.
        return findLocalConnectionUid(port, nullptr, serverPort, client, server) ? Locality::local
                                                                                 : Locality::notLocal;
    } catch (const std::exception&) {
        // An IPv4 table that cannot be opened makes the search throw. That proves nothing about
        // the client, so the answer is unknown and not notLocal.
        return Locality::unknown;
    }
}

}  // namespace Container
