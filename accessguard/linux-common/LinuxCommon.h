// Interface, ARP and /proc/net/tcp lookups on Linux. Requests on the query socket are made one at
// a time under one mutex, so these may be called from any thread.
#ifndef ACCESSGUARD_LINUXCOMMON_LINUXCOMMON_H
#define ACCESSGUARD_LINUXCOMMON_LINUXCOMMON_H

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
}  // namespace LinuxCommon

}  // namespace Container

#endif
