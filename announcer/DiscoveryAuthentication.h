// One M-SEARCH sender put to the security manager as a client. Made on the SSDP thread, decided
// on the security manager's thread: accepted and undecided senders get the answer, rejected ones
// nothing. The user is never asked about a sender.
#ifndef ANNOUNCER_DISCOVERYAUTHENTICATION_H
#define ANNOUNCER_DISCOVERYAUTHENTICATION_H

#include <netinet/in.h>

#include <string>

#include "Connection.h"
#include "Container.h"
#include "IPAddress.h"
#include "SecurityManager.h"

namespace Container {

class SSDPServer;

class DiscoveryAuthentication : public AuthenticationRequest {
public:
    DiscoveryAuthentication(const sockaddr_in& from, const IPAddress& serverIp, const std::string& target,
                            const SharedPtr<SSDPServer>& owner);
    ~DiscoveryAuthentication() override;

    void accept() override;
    void reject() override;
    void dontKnow() override;
    SharedPtr<Connection> connection() override;
    bool shouldAskUser() const override { return false; }

    IPAddress clientIpAddress() const;

    sockaddr_in sender;
    IPAddress serverAddress;
    SharedPtr<Connection> connectionRecord;
    SharedPtr<SSDPServer> server;
    std::string searchTarget;
};

}  // namespace Container

#endif
