// This machine's own IPv4 addresses outside 127/8, as its interfaces carry them: a client at one
// of them is a process of this machine that did not use loopback.
#ifndef CGIHOST_OWNADDRESSES_H
#define CGIHOST_OWNADDRESSES_H

#include <string>

namespace Container {

namespace OwnAddresses {

enum Answer { NOT_OWN, OWN, UNKNOWN };
// OWN when the dotted IPv4 address is one of this machine's own and not in 127/8: the address the
// server received the request on (serverAddress, the web server's SERVER_ADDR; may be empty), or
// an address of any interface. The interfaces' list is read again only after the kernel reports an
// address change, so a check usually costs one non-blocking read. UNKNOWN for an address not in
// the list while the list cannot be read (then it is read again at every check): the address may
// have been added since the last list, or there was none yet.
Answer ownNonLoopback(const std::string& address, const std::string& serverAddress);

// True when the dotted IPv4 address is one of this machine's: in 127/8 or an interface's.
bool isOwn(const std::string& address);

}  // namespace OwnAddresses

}  // namespace Container

#endif
