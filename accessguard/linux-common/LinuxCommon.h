// Interface, ARP and TCP socket lookups on Linux. Requests on the query socket are made one at
// a time under one mutex, so these may be called from any thread.
#ifndef ACCESSGUARD_LINUXCOMMON_LINUXCOMMON_H
#define ACCESSGUARD_LINUXCOMMON_LINUXCOMMON_H

#include <stdint.h>

#include <vector>

#include "Network.h"

namespace Container {

// Each returns 0 or the errno of the failed request (-1 when errno was 0).
int setNetworkFlags(Network& network);      // up, pointToPoint, loopback
int setMacAddress(Network& network);        // apMac from the interface's hardware address
int setIpAddress(Network& network);         // ip from the interface's address
int refreshNetworkState(Network& network);  // all of the above and the wireless properties

namespace LinuxCommon {
// Searches one /proc/net/tcp-format file for an ESTABLISHED line whose local end is localHex
// ("0100007F:0050") and, when remoteHex is not empty, whose remote end is remoteHex.
// 1 found, 0 not found, -1 the file could not be opened.
int searchTcpTable(const char* path, const std::string& localHex, const std::string& remoteHex, uint32_t* uid);

// The two ends of an IPv4 TCP socket as the socket itself sees them: addresses in network order,
// ports in host order.
struct TcpEnds {
    uint32_t localAddress;
    uint16_t localPort;
    uint32_t remoteAddress;
    uint16_t remotePort;
};

// What the kernel tells of one socket. A socket of the same ends made later has another cookie
// and inode.
struct TcpSocket {
    int state = 0;  // TCP_ESTABLISHED, TCP_TIME_WAIT, ...
    uint32_t uid = 0;
    uint64_t inode = 0;  // 0 once no process holds it
    uint64_t cookie = 0;
    int family = 0;  // AF_INET, or AF_INET6 for a v4-mapped socket
    // What its process has read from it: the bytes received less those still queued. Known only
    // where the kernel told its TCP counters.
    bool readKnown = false;
    uint64_t bytesRead = 0;
    bool established() const;
};

enum class TcpLookup { found, notFound, unavailable };

// The TCP socket with exactly these ends, in whatever state (an ESTABLISHED one, or one closing),
// asked of the kernel's socket diagnostics (netlink), which look it up by its ends without
// walking the table: as an IPv4 socket, then in the v4-mapped form of an IPv6 one. unavailable
// where the kernel cannot be asked (no netlink or no socket diagnostics): the caller reads
// /proc/net/tcp instead, and *error (when given) is why. Safe from any thread; takes no lock of
// this process.
TcpLookup findTcpSocket(const TcpEnds& ends, TcpSocket* socket, int* error = nullptr);

struct TcpConnection {
    TcpEnds ends;
    TcpSocket socket;
};

// Every ESTABLISHED socket of the `family` (AF_INET, or AF_INET6 for v4-mapped sockets) whose
// local end is ends.localAddress:ends.localPort and whose remote address is ends.remoteAddress
// (any remote port), in one dump the kernel filters itself: the cost is that of the sockets it
// walks, not one question per socket. found or unavailable (then *error is why), as above.
TcpLookup establishedTcpSockets(const TcpEnds& ends, int family, std::vector<TcpConnection>* found,
                                int* error = nullptr);
}  // namespace LinuxCommon

}  // namespace Container

#endif
