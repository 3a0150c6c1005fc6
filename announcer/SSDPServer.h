// The SSDP server: announces the phone on the server network by multicast, answers searches by
// unicast and says byebye when discovery stops. It is an active object: one thread owns the two
// UDP sockets and runs every command queued on it. Announcements and answers go out only after
// the security manager, asked on its own thread, has not rejected the network or the sender.
#ifndef ANNOUNCER_SSDPSERVER_H
#define ANNOUNCER_SSDPSERVER_H

#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <list>
#include <string>

#include "Container.h"
#include "SecurityManagerQueue.h"

namespace Container {

class DiscoveryAuthentication;
class SSDPServer;

// Takes a new address (and document URL) on the SSDP thread.
class UpdateIPAddress : public ActiveObject::Runnable {
public:
    UpdateIPAddress(const std::string& address, const std::string& url) : ipAddress(address), location(url) {}
    void run(ActiveObject* owner) override;
    std::string ipAddress;
    std::string location;
};

class Broadcast;

// The security manager's check before an announcement: its base fills in the server network, the
// decision on it and the known clients on it; then the broadcast goes back to the SSDP thread.
class GetNetworkAccess : public SecurityManagerQueue::GetNetworkAccess {
public:
    GetNetworkAccess(const SharedPtr<SSDPServer>& owner, const SharedPtr<Broadcast>& b) : server(owner), broadcast(b) {}
    void run(const SharedPtr<V2Runnable>& self, ActiveObject* owner) override;
    // The server that asked; released once the broadcast is queued back on it.
    SharedPtr<SSDPServer> server;
    SharedPtr<Broadcast> broadcast;
};

// An announcement waiting for its network check; runs on the SSDP thread.
class Broadcast : public ActiveObject::Runnable {
public:
    Broadcast(const std::list<std::string>& p, bool stop) : packets(p), stopAfter(stop) {}
    void run(ActiveObject* owner) override;
    // True when the packets were queued for sending (they then stop the server when stopAfter).
    bool process(SSDPServer& server);
    std::list<std::string> packets;
    SharedPtr<GetNetworkAccess> access;
    bool stopAfter;
};

// Sends a packet list, retried through the queue when a send fails.
class SendPackets : public ActiveObject::V2Runnable {
public:
    SendPackets(const sockaddr_in& to, const std::list<std::string>& p, bool stop = false)
        : destination(to), packets(p), retries(0), stopAfter(stop) {}
    void run(const SharedPtr<V2Runnable>& self, ActiveObject* owner) override;
    sockaddr_in destination;
    std::list<std::string> packets;
    int retries;
    // The byebye list: the server stops once the list is sent or given up, not before.
    bool stopAfter;
};

// The answer to an accepted search, chosen on the SSDP thread.
class SendResponse : public ActiveObject::V2Runnable {
public:
    SendResponse(const sockaddr_in& to, const std::string& target) : destination(to), searchTarget(target) {}
    void run(const SharedPtr<V2Runnable>& self, ActiveObject* owner) override;
    sockaddr_in destination;
    std::string searchTarget;
};

class Stop : public ActiveObject::Runnable {
public:
    void run(ActiveObject* owner) override;
};

class SSDPServer : public ActiveObject {
public:
    enum DiscoveryMsgType { ALIVE = 0, SEARCH_RESPONSE = 1, BYEBYE = 2 };

    static const char* const MULTICAST_ADDRESS;  // "239.255.255.250"
    static const uint16_t SSDP_PORT = 1900;
    static const char* const LOCALHOST;  // "127.0.0.1"

    // ownNetwork: the network checks before announcements are about the interface holding the
    // server's address, not the application's server network (a server for another interface).
    SSDPServer(const std::string& udn, const std::string& deviceType, const std::string& serviceType,
               bool ownNetwork = false);
    ~SSDPServer() override;

    int main() override;

    // Any thread: the address (dotted) and the document's URL, taken on the SSDP thread.
    void updateIPAddress(const std::string& address, const std::string& location);
    // Caller's thread: byebye through the network check, then the thread ends. With nothing to
    // say byebye on, or nobody to check it, the thread is stopped at once.
    void sendShutdownAndStop();
    // Security manager's thread: queues the answer to an accepted search.
    void sendSearchResponse(const DiscoveryAuthentication& request);

    // --- SSDP thread
    void sendDeviceAdvertisement();
    void updateMulticastGroup(const std::string& address, const std::string& location);
    void readFromSSDPSocket();
    void startNoBlockingSocket();
    void closeSockets();
    bool sendPacket(const std::list<std::string>& packets, const sockaddr_in& to);
    void sendReply(const sockaddr_in& to, const std::string& searchTarget);

    // --- the protocol (SSDPServerMessages.cpp)
    void createPacket(DiscoveryMsgType type, const std::string& target, const std::string& usn,
                      const std::string& location, std::string* packet) const;
    bool isValidSSDPMessage(const std::string& message, std::string* searchTarget) const;
    static void trimAndTransform(std::string& text);
    // The packets of an announcement (ALIVE or BYEBYE) naming the given document URL.
    std::list<std::string> announcementPackets(DiscoveryMsgType type, const std::string& location) const;
    // The answer to a search target that passed the validation (upper case).
    std::list<std::string> answerPackets(const std::string& searchTarget, const std::string& location) const;

    // --- state, readable from any thread
    std::string serverIpAddress() const;
    std::string location() const;
    bool socketsOpen() const { return _listenSocket.load() != -1; }
    const std::string& udn() const { return _udn; }
    const std::string& deviceType() const { return _deviceType; }
    const std::string& serviceType() const { return _serviceType; }
    // True on the server's own thread.
    bool onOwnThread() const;
    // Whether a sender may be answered: on the subnet of the server's interface.
    bool onServerSubnet(const sockaddr_in& sender) const;

private:
    friend class SendPackets;

    void notifyAccessActivity();
    // The security manager's check of the network an announcement goes out on, then the broadcast.
    bool queueNetworkCheck(const SharedPtr<SSDPServer>& self, const SharedPtr<Broadcast>& broadcast);

    std::atomic<int> _listenSocket;
    std::atomic<int> _sendSocket;
    AbsoluteTime* nextAdvertisement;
    // serverIpAddress and location are written on the SSDP thread only; the lock lets the
    // caller of sendShutdownAndStop read them.
    mutable Mutex _fieldsLock;
    std::string _serverIpAddress;
    const std::string _udn;
    std::string _location;
    const std::string _deviceType;
    const std::string _serviceType;
    // Of the interface that holds serverIpAddress (network byte order); set with the sockets.
    uint32_t _subnetAddress;
    uint32_t _subnetMask;
    const bool _ownNetwork;
    std::atomic<bool> _threadKnown;
    pthread_t _thread;
    SharedPtr<FileDescriptorSignalingStrategy> _signals;
};

}  // namespace Container

#endif
