/*
 * Turns one search sender into a request the security manager can decide. An accepted or undecided
 * verdict sends the search response through the owning server, while a rejection is only logged.
 * connection() builds the client record on its first call, from the sender's socket address and
 * the network that holds the server address.
 */
#include "DiscoveryAuthentication.h"

#include <arpa/inet.h>

#include "MACAddress.h"
#include "Network.h"
#include "SSDPServer.h"

namespace Container {

namespace {
Logger* logger() {
    static Logger* lg = Logger::logger("DiscoveryAuthentication");
    return lg;
}
}  // namespace

DiscoveryAuthentication::DiscoveryAuthentication(const sockaddr_in& from, const IPAddress& serverIp,
                                                 const std::string& target, const SharedPtr<SSDPServer>& owner)
    : sender(from), serverAddress(serverIp), server(owner), searchTarget(target) {}

DiscoveryAuthentication::~DiscoveryAuthentication() {}

IPAddress DiscoveryAuthentication::clientIpAddress() const { return IPAddress::fromNetworkOrder(sender.sin_addr.s_addr); }

void DiscoveryAuthentication::accept() {
    if (server) server->sendSearchResponse(*this);
}

void DiscoveryAuthentication::reject() {
    logger()->debug("Rejected SSDP request %s", clientIpAddress().asString().c_str());
}

// An undecided sender is answered.
void DiscoveryAuthentication::dontKnow() { accept(); }

SharedPtr<Connection> DiscoveryAuthentication::connection() {
    if (connectionRecord) return connectionRecord;
    SharedPtr<Connection> record(new Connection());
    record->setFlag(Connection::ssl, false);
    // Kept before the remaining fields are filled, so later calls return this same record.
    connectionRecord = record;
    record->ip = clientIpAddress();
    // The port arrives in network byte order: the bytes 07 6c become 1900.
    record->port = ntohs(sender.sin_port);
    SharedPtr<Network> network;
    if (Network::findByIPAddress(serverAddress, &network) && network) {
        record->network = network;
        record->uid = Connection::INVALID_UID;
        MACAddress mac;
        // With no network found, this branch is skipped and the record keeps its own initial
        // network, uid and mac.
        record->mac = network->resolveClientMac(record->ip, &mac) ? mac : MACAddress::NULLADDRESS;
    }
    return connectionRecord;
}

}  // namespace Container
