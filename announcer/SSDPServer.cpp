// The SSDP server's thread, its sockets and the commands that cross between it and the security
// manager's thread.
#include "SSDPServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DiscoveryAuthentication.h"
#include "DiscoveryImpl.h"
#include "IPAddress.h"
#include "SecurityManagerQueue.h"

namespace Container {

// An announcement travels as a chain of commands: a network check on the security manager's queue
// hands its results to a broadcast on the SSDP queue, which queues the packets for sending. An
// answer starts from a datagram, passes through the security manager and comes back as a queued
// response. For byebye, a stop flag rides along the chain, and a step that breaks the chain has to
// stop the server itself. The loop in main interleaves reads, commands and waits.
const char* const SSDPServer::MULTICAST_ADDRESS = "239.255.255.250";
const char* const SSDPServer::LOCALHOST = "127.0.0.1";

namespace {

Logger* logger() {
    static Logger* lg = Logger::logger("ssdp_server");
    return lg;
}

// Read once during static initialisation, so a later change of the setting has no effect.
const int SERVER_PORT = RuntimeConfig::instance()->readInt("SERVER_PORT", 6789);

// Alive announcements are repeated this often (seconds), a little before max-age runs out.
double advertisementInterval() {
    // A zero or negative setting would make each announcement due at once, so it falls back to
    // 1795, five seconds short of the 1800-second max-age.
    double seconds = RuntimeConfig::instance()->readDouble("SSDP_ADVERTISEMENT_INTERVAL", 1795.0);
    return seconds > 0.0 ? seconds : 1795.0;
}

const double IDLE_WAIT = 1800.0;
const size_t DATAGRAM_BUFFER = 550;

// Shared by all servers in the process, so the limit of one notice per second holds across them,
// not per server.
std::atomic<time_t> lastNotice(0);

sockaddr_in groupAddress() {
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(SSDPServer::SSDP_PORT);
    to.sin_addr.s_addr = inet_addr(SSDPServer::MULTICAST_ADDRESS);
    return to;
}

// Queues the Stop that ends the thread; stops it directly when the queue refuses.
void queueStop(ActiveObject* owner) {
    SharedPtr<ActiveObject::V2Runnable> stop(new Stop());
    // If a refused Stop were ignored, the thread would run on with nothing left to end it.
    if (!owner->queue(stop, true, false)) owner->stop();
}

}  // namespace

// ---------------------------------------------------------------- commands

void UpdateIPAddress::run(ActiveObject* owner) {
    // The cast holds only because this command is queued on an SSDPServer.
    static_cast<SSDPServer*>(owner)->updateMulticastGroup(ipAddress, location);
}

void GetNetworkAccess::run(const SharedPtr<V2Runnable>& self, ActiveObject* owner) {
    // The base has to run first, because the broadcast reads the network and connections it fills
    // in.
    SecurityManagerQueue::GetNetworkAccess::run(self, owner);
    SharedPtr<SSDPServer> owningServer = server;
    SharedPtr<Broadcast> b = broadcast;
    // The broadcast keeps these results; this command lets go of the broadcast and the server, so
    // that nothing holds a server through its own queue.
    server.reset();
    broadcast.reset();
    if (owningServer && b) {
        // The broadcast now owns this command. Had the command kept its own pointer to the
        // broadcast, the two would own each other and never be freed.
        b->access = SharedPtr<GetNetworkAccess>::downcast(self);
        SharedPtr<ActiveObject::V2Runnable> command(b);
        if (!owningServer->queue(command, false, true)) {
            logger()->debug("The SSDP server refused the broadcast");
            // A refused broadcast never runs, so its results are dropped here and the stop it may
            // carry is done on the spot.
            b->access.reset();
            if (b->stopAfter) owningServer->stop();
        }
    }
    logger()->trace("GetNetworkAccess is done");
}

void Broadcast::run(ActiveObject* owner) {
    logger()->trace("Broadcast");
    SSDPServer* server = static_cast<SSDPServer*>(owner);
    // True means SendPackets is queued and has taken over the stop; a Stop queued here as well
    // could end the thread before the byebye is out.
    const bool sending = process(*server);
    access.reset();
    if (stopAfter && !sending) {
        logger()->trace("Stopping");
        queueStop(owner);
    }
}

bool Broadcast::process(SSDPServer& server) {
    const std::string ssdpAddress = server.serverIpAddress();
    const std::string managerAddress = access && access->network ? access->network->ip.asString() : std::string();
    // The address can change while the check is on the other thread. Comparing the two keeps a
    // decision about one network from being used on another.
    if (!access || !access->network || managerAddress != ssdpAddress) {
        logger()->warning("Can't broadcast: SecurityManager server IP is %s and SSDP ip is %s",
                          managerAddress.empty() ? "(none)" : managerAddress.c_str(), ssdpAddress.c_str());
        return false;
    }
    // One client that is not rejected is enough: with the network rejected and two clients, the
    // first rejected and the second undecided, the loop ends after the second and the packets go
    // out.
    bool allowed = access->access != SecurityManager::REJECTED;
    for (size_t i = 0; !allowed && i < access->connections.size(); ++i) {
        if (access->connections[i].second != SecurityManager::REJECTED) allowed = true;
    }
    if (!allowed) {
        logger()->trace("Can't broadcast: network unauthorized and all connections unauthorized");
        return false;
    }
    SharedPtr<V2Runnable> send(new SendPackets(groupAddress(), packets, stopAfter));
    return server.queue(send, false, false);
}

// Makes one attempt per run. A failure puts this same object back on the queue, so the counter
// survives between attempts. Without a send socket nothing is tried and the command counts as
// finished.
void SendPackets::run(const SharedPtr<V2Runnable>& self, ActiveObject* owner) {
    logger()->trace("SendPackets");
    SSDPServer* server = static_cast<SSDPServer*>(owner);
    bool finished = true;
    if (server->_sendSocket.load() != -1 && !server->sendPacket(packets, destination)) {
        ++retries;
        // Failures one to four are queued again; the fifth makes retries 5 and gives up. Each
        // attempt starts from the first packet, so packets that got out before the failure are
        // sent again.
        if (retries <= 4) {
            logger()->debug("Retrying..%d", retries);
            Container::sleep(0);
            // When the queue refuses the retry, finished is true and a byebye still leads to the
            // stop below.
            finished = !owner->queue(self, false, false);
        } else {
            logger()->warning("Failed to send packets..");
        }
    }
    if (finished && stopAfter) {
        logger()->trace("Stopping");
        queueStop(owner);
    }
}

void SendResponse::run(const SharedPtr<V2Runnable>& self, ActiveObject* owner) {
    (void)self;
    static_cast<SSDPServer*>(owner)->sendReply(destination, searchTarget);
}

void Stop::run(ActiveObject* owner) { owner->stop(); }

// ---------------------------------------------------------------- the server

SSDPServer::SSDPServer(const std::string& udn, const std::string& deviceType, const std::string& serviceType,
                       bool ownNetwork)
    : ActiveObject(100),
      _listenSocket(-1),
      _sendSocket(-1),
      nextAdvertisement(nullptr),
      _udn(udn),
      _deviceType(deviceType),
      _serviceType(serviceType),
      _subnetAddress(0),
      _subnetMask(0xffffffffu),
      _ownNetwork(ownNetwork),
      _threadKnown(false),
      _thread() {
    logger()->trace("SSDPServer Starting...");
    // Kept as a member as well as given to the base, because the listen socket is attached and
    // detached whenever the sockets change.
    _signals = SharedPtr<FileDescriptorSignalingStrategy>(
        new FileDescriptorSignalingStrategy(static_cast<uint16_t>(SERVER_PORT)));
    setSignalingStrategy(SharedPtr<SignalingStrategy>(_signals));
}

SSDPServer::~SSDPServer() { delete nextAdvertisement; }

std::string SSDPServer::serverIpAddress() const {
    ScopedLock guard(_fieldsLock);
    return _serverIpAddress;
}

std::string SSDPServer::location() const {
    ScopedLock guard(_fieldsLock);
    return _location;
}

// The flag is tested first because _thread means nothing until main has set it; until then the
// answer is false.
bool SSDPServer::onOwnThread() const { return _threadKnown.load() && pthread_equal(_thread, pthread_self()); }

bool SSDPServer::onServerSubnet(const sockaddr_in& sender) const {
    // Both sides are in network byte order, so no conversion is needed. With a 24-bit mask, a
    // sender differing from the server only in the last octet passes, and one differing in the
    // third does not.
    return (sender.sin_addr.s_addr & _subnetMask) == (_subnetAddress & _subnetMask);
}

int SSDPServer::main() {
    _thread = pthread_self();
    // Stored after _thread, so a thread that sees the flag also sees the finished thread id.
    _threadKnown.store(true);
    // Each round reads at most one datagram, then turns to the queue. When processRunnables
    // returns true the loop goes round without waiting, since a command may have opened sockets or
    // set a new deadline.
    for (;;) {
        double wait = IDLE_WAIT;
        if (_listenSocket.load() != -1) {
            // An exception from one datagram is logged here so that it doesn't end the thread.
            try {
                readFromSSDPSocket();
            } catch (const std::exception& e) {
                logger()->error("SSDP datagram not handled: %s", e.what());
            }
        }
        if (processRunnables()) {
            if (stopped.load()) break;
            continue;
        }
        // A re-announcement is only due while the sockets are open.
        if (nextAdvertisement && _listenSocket.load() != -1) {
            // Time left until the deadline: 20 seconds ahead gives a wait of 20, while 3 seconds
            // overdue gives -3 and so 0. The announcement itself is made by readFromSSDPSocket in
            // a following round.
            wait = nextAdvertisement->diff(AbsoluteTime()).seconds();
            if (wait < 0.0) wait = 0.0;
        }
        logger()->trace("SSDPServer:: timeout (%f)", wait);
        waitForCommand(RelativeTime(wait));
    }
    closeSockets();
    return 0;
}

void SSDPServer::updateIPAddress(const std::string& address, const std::string& url) {
    logger()->trace("updateIPAddress");
    SharedPtr<V2Runnable> command(new UpdateIPAddress(address, url));
    if (!queue(command, false, false)) logger()->debug("The SSDP server refused the new address");
}

void SSDPServer::updateMulticastGroup(const std::string& address, const std::string& url) {
    const std::string current = serverIpAddress();
    // The same address changes nothing, unless its sockets could not be set up before.
    const bool silent = address == LOCALHOST || address.empty();
    // Local host and an empty address have no sockets by design, so for them missing sockets are
    // no reason to go on.
    if (address == current && (socketsOpen() || silent)) {
        logger()->trace("Same IP Address. NO Update !!");
        return;
    }
    // At the first update the address is still empty, and closing just finds both descriptors at
    // -1.
    if (current != LOCALHOST) closeSockets();
    {
        // Stored before the setup, because startNoBlockingSocket and the announcement read these
        // fields back.
        ScopedLock guard(_fieldsLock);
        _serverIpAddress = address;
        _location = url;
    }
    if (address == LOCALHOST) {
        logger()->trace("New IP Address is local host");
        return;
    }
    if (address.empty()) {
        logger()->trace("No server address: nothing to announce on");
        return;
    }
    try {
        startNoBlockingSocket();
    } catch (const std::exception& e) {
        logger()->warning("SSDP sockets not set up on %s (%s); tried again at the next update", address.c_str(),
                          e.what());
        // The setup can fail with one or both sockets open. Closing them makes socketsOpen false,
        // which is what lets the same address be tried again.
        closeSockets();
        return;
    }
    sendDeviceAdvertisement();
}

// Works from the stored address. Each descriptor goes into its member as soon as it exists, so
// that closeSockets can find it when a later step raises an error.
void SSDPServer::startNoBlockingSocket() {
    const std::string address = serverIpAddress();
    const in_addr_t interfaceAddress = inet_addr(address.c_str());

    int listen = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (listen < 0) {
        logger()->error("Error : %d", errno);
        raiseError("creating listen socket");
    }
    _listenSocket.store(listen);
    int one = 1;
    // Has to come before bind, which could otherwise fail because another socket holds the port.
    if (setsockopt(listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) raiseError("Reusing ADDR failed !");
    sockaddr_in any;
    memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    any.sin_port = htons(SSDP_PORT);
    // A socket bound to the interface's own address would not receive datagrams sent to the group.
    // The membership below picks the interface instead.
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(listen, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
        raiseError("startNoBlockingSocket-- failed bind()");
    ip_mreq group;
    memset(&group, 0, sizeof group);
    group.imr_multiaddr.s_addr = inet_addr(MULTICAST_ADDRESS);
    group.imr_interface.s_addr = interfaceAddress;
    if (setsockopt(listen, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
        raiseError("Failed join a multicast group.");
    // Only the group on this interface: the servers of the phone's other interfaces share the port.
    int all = 0;
    // By default Linux also delivers datagrams for groups that other sockets on the host have
    // joined.
    if (setsockopt(listen, IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof all) != 0)
        raiseError("Failed IP_MULTICAST_ALL.");
    in_addr outgoing;
    outgoing.s_addr = interfaceAddress;
    if (setsockopt(listen, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0)
        raiseError("Failed Set multicast interface.");
    unsigned char ttl = 4;
    if (setsockopt(listen, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) raiseError("Failed Set TTL.");
    if (setsockopt(listen, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) raiseError("Failed SO_BROADCAST.");
    // The loop in main reads without knowing whether a datagram is waiting; a blocking socket
    // would hold up the commands.
    const int flags = fcntl(listen, F_GETFL, 0);
    if (flags < 0 || fcntl(listen, F_SETFL, flags | O_NONBLOCK) != 0)
        raiseError("Could not make the _listenSocket non-blocking");

    int send = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (send < 0) raiseError("Could not create _sendSocket");
    _sendSocket.store(send);
    if (setsockopt(send, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0)
        raiseError("Failed IP_MULTICAST_IF for sendSocket.");
    setsockopt(send, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    // Keeps the server's own multicasts from being looped back to this host.
    unsigned char loop = 0;
    if (setsockopt(send, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0)
        raiseError("Failed IP_MULTICAST_LOOP for sendSocket.");

    // Searches are answered only on the server network's own subnet.
    _subnetAddress = interfaceAddress;
    // Stays at the full mask when the interface is not found; then only the server's own address
    // counts as on the subnet.
    _subnetMask = 0xffffffffu;
    struct ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0) {
        for (struct ifaddrs* i = interfaces; i; i = i->ifa_next) {
            if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
            const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            if (a->sin_addr.s_addr != interfaceAddress) continue;
            _subnetMask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
            break;
        }
        freeifaddrs(interfaces);
    }

    // Attached last, so a setup that fails halfway leaves no descriptor to wait on.
    _signals->setFileDescriptor(listen);
}

// May be called with either socket already closed: each exchange hands out a descriptor once and
// -1 afterwards.
void SSDPServer::closeSockets() {
    // Detached before the close, because the system may give the same descriptor number to
    // something else.
    _signals->setFileDescriptor(-1);
    const int send = _sendSocket.exchange(-1);
    if (send != -1) {
        shutdown(send, SHUT_RDWR);
        ::close(send);
    }
    const int listen = _listenSocket.exchange(-1);
    if (listen != -1) {
        shutdown(listen, SHUT_RDWR);
        ::close(listen);
    }
    logger()->trace("===============All OLD SSDP sockets closed===============");
}

// Handles one datagram if there is one, then checks the announcement deadline either way. That is
// how a wait that timed out in main leads to a new announcement.
void SSDPServer::readFromSSDPSocket() {
    char buffer[DATAGRAM_BUFFER];
    sockaddr_in from;
    memset(&from, 0, sizeof from);
    socklen_t fromLength = sizeof from;
    // Takes at most 549 bytes; the rest of a longer datagram is lost, along with any headers in
    // it.
    const ssize_t n = recvfrom(_listenSocket.load(), buffer, DATAGRAM_BUFFER - 1, 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    // With nothing pending the read gives -1 and this block is skipped. An empty datagram enters
    // but fails the validation.
    if (n >= 0 && from.sin_family == AF_INET) {
        const std::string text(buffer, static_cast<size_t>(n));
        std::string searchTarget;
        if (isValidSSDPMessage(text, &searchTarget)) {
            char sender[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
            SharedPtr<SSDPServer> self = DiscoveryImpl::serverOf(this);
            if (!onServerSubnet(from)) {
                logger()->trace("M-SEARCH from %s ignored: not on the server network's subnet", sender);
            } else if (!self) {
                logger()->trace("M-SEARCH from %s ignored: the server is stopping", sender);
            } else {
                IPAddress serverAddress;
                if (!IPAddress::parse(serverIpAddress(), &serverAddress)) raiseError("Failed to parse server IP address");
                SharedPtr<ActiveObject::V2Runnable> request(
                    new DiscoveryAuthentication(from, serverAddress, searchTarget, self));
                SecurityManagerQueue::instance()->queue(request, false, false);
            }
        }
        // An IPv4 datagram counts as activity whether or not it was a valid search.
        notifyAccessActivity();
    }
    if (nextAdvertisement && nextAdvertisement->diff(AbsoluteTime()).seconds() < 0.0) {
        logger()->trace("SSDP Server ... Re-advertising now !!");
        sendDeviceAdvertisement();
    }
}

void SSDPServer::notifyAccessActivity() {
    const time_t now = currentTime();
    // The exchange records the second and tells whether it was taken: at second 100 the first
    // caller gets an older value and queues the notice, the next gets 100 and returns. Being
    // atomic, it lets one of several competing threads through.
    if (lastNotice.exchange(now) == now) return;
    SharedPtr<ActiveObject::V2Runnable> notice(new SecurityManagerQueue::AccessNotification(SecurityManager::DONT_KNOW));
    SecurityManagerQueue::instance()->queue(notice, false, false);
}

// The next deadline is set before anything that can fail, so a refused announcement waits a full
// interval instead of being tried in every round of main.
void SSDPServer::sendDeviceAdvertisement() {
    AbsoluteTime* next = new AbsoluteTime();
    *next += RelativeTime(advertisementInterval());
    delete nextAdvertisement;
    nextAdvertisement = next;
    logger()->trace("sendDeviceAdvertisement");
    SharedPtr<SSDPServer> self = DiscoveryImpl::serverOf(this);
    if (!self) {
        logger()->trace("No announcement: the server is stopping");
        return;
    }
    SharedPtr<Broadcast> broadcast(new Broadcast(announcementPackets(ALIVE, location()), false));
    if (!queueNetworkCheck(self, broadcast))
        logger()->warning("The security manager refused the network check: no announcement");
}

// False covers both an address that can't be parsed and a refusal by the queue.
bool SSDPServer::queueNetworkCheck(const SharedPtr<SSDPServer>& self, const SharedPtr<Broadcast>& broadcast) {
    SharedPtr<GetNetworkAccess> check(new GetNetworkAccess(self, broadcast));
    if (_ownNetwork && !IPAddress::parse(serverIpAddress(), &check->at)) return false;
    SharedPtr<ActiveObject::V2Runnable> command(check);
    return SecurityManagerQueue::instance()->queue(command, true, true);
}

// The early exits stop at once because no command would carry the stop. Otherwise the flag passes
// from the check through Broadcast to SendPackets, which ends the thread after its last attempt.
void SSDPServer::sendShutdownAndStop() {
    const std::string address = serverIpAddress();
    if (address == LOCALHOST || address.empty()) {
        logger()->trace("Sending Shutdown");
        stop();
        return;
    }
    SharedPtr<SecurityManagerQueue> manager = SecurityManagerQueue::instance();
    // Without a running manager the check would stay in the queue and this server would never be
    // told to stop.
    if (!manager->isStarted() || manager->isFinished()) {
        logger()->warning("The security manager's thread is not running: SSDP stops without byebye");
        stop();
        return;
    }
    SharedPtr<SSDPServer> self = DiscoveryImpl::serverOf(this);
    if (!self) {
        stop();
        return;
    }
    SharedPtr<Broadcast> broadcast(new Broadcast(announcementPackets(BYEBYE, location()), true));
    if (!queueNetworkCheck(self, broadcast)) {
        logger()->warning("The security manager refused the network check: SSDP stops without byebye");
        stop();
    }
}

void SSDPServer::sendSearchResponse(const DiscoveryAuthentication& request) {
    logger()->trace("sendSearchResponse");
    SharedPtr<V2Runnable> command(new SendResponse(request.sender, request.searchTarget));
    queue(command, false, false);
}

void SSDPServer::sendReply(const sockaddr_in& to, const std::string& searchTarget) {
    logger()->trace("sendReply");
    // The location is read here, not when the search arrived, so an address change that has run in
    // between shows in the answer.
    SharedPtr<V2Runnable> command(new SendPackets(to, answerPackets(searchTarget, location())));
    queue(command, false, false);
}

// Ends at the first packet not sent in full and leaves the retry to SendPackets. An empty list
// succeeds.
bool SSDPServer::sendPacket(const std::list<std::string>& packets, const sockaddr_in& to) {
    logger()->trace("Sending packets");
    const int socket = _sendSocket.load();
    for (std::list<std::string>::const_iterator it = packets.begin(); it != packets.end(); ++it) {
        const ssize_t sent = sendto(socket, it->data(), it->size(), MSG_NOSIGNAL,
                                    reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent < 0 || static_cast<size_t>(sent) != it->size()) {
            logger()->error("Failed sending SSDP packets");
            return false;
        }
    }
    notifyAccessActivity();
    return true;
}

}  // namespace Container
