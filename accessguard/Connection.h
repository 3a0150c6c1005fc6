// One client of the web service as the security manager sees it, and the process-wide cache of
// the user's decisions about clients. The cache is read and changed only on the security
// manager's thread; the application works on copies.
#ifndef ACCESSGUARD_CONNECTION_H
#define ACCESSGUARD_CONNECTION_H

#include <stdint.h>

#include <ostream>
#include <string>
#include <unordered_set>

#include "Container.h"
#include "IPAddress.h"
#include "MACAddress.h"
#include "Network.h"

class TiXmlElement;

namespace Container {

class Connection {
public:
    // Bits of flags.
    enum Flag : uint32_t {
        ssl = 0x1,
        httpAllowed = 0x2,
        whiteListed = 0x4,
        blackListed = 0x8,
        expiresOnStop = 0x10,
    };

    enum SecurityLevel { LOW = 0, MEDIUM = 1, HIGH = 2 };
    // The six security profiles, 0 to 5 (configureProfile).
    typedef int ProfileId;

    static const uint32_t INVALID_UID;  // 2147483647
    // The owner of a local client's socket could not be looked up (the kernel's tables cannot be
    // read): a user nobody knows, decided as any new client. 4294967295, (uid_t)-1, is no user.
    static const uint32_t UNKNOWN_UID;

    IPAddress ip;
    MACAddress mac;  // NULLADDRESS when none was found
    SharedPtr<Network> network;
    uint32_t flags;
    int32_t expiration;  // seconds since the epoch; INT32_MAX never passes, 0 has always passed
    std::string name;
    uint16_t port;  // host byte order
    int32_t lastAccess;
    uint32_t uid;  // owner of a local client's socket; INVALID_UID when none was found, UNKNOWN_UID
                   // when none could be looked for
    std::string userAgent;  // as the user is shown it: the client's between quotes, escaped, cut short
    // Neither the machine's addresses nor its sockets could be read for a client outside 127/8:
    // it may be a process of this machine, so it is decided by its own record alone.
    bool localityUnknown;

    // No network, httpAllowed only, expiration 0, empty name and user agent.
    Connection()
        : flags(httpAllowed), expiration(0), port(0), lastAccess(0), uid(INVALID_UID_VALUE), localityUnknown(false) {}
    virtual ~Connection() {}

    virtual void setWhiteListed(bool white) {
        if (white)
            flags |= whiteListed;
        else
            flags &= ~static_cast<uint32_t>(whiteListed);
    }

    bool is(uint32_t bit) const { return (flags & bit) != 0; }
    void setFlag(uint32_t bit, bool on) {
        if (on)
            flags |= bit;
        else
            flags &= ~bit;
    }

    // Each only ever moves the expiration later.
    void setShortExpiration();
    void setLongExpiration();
    void setBriefExpiration();

    // Requires a network.
    SecurityLevel securityLevel() const;
    // Raises "Unknown profile ID: %d" outside 0..5; profiles other than 2 require a network.
    void configureProfile(ProfileId profile);
    void setConnectionProfile(bool makePrivate);
    // A deep copy, with a copy of the network.
    SharedPtr<Connection> clone() const;
    bool isWorthSaving() const;
    std::string defaultName() const;

    // ELF hash over the network's SSID and interface name, the address and the hardware address.
    uint32_t hash() const;
    // Same address, hardware address and network key.
    bool sameKey(const Connection& other) const;

    struct hasher_t {
        size_t operator()(const SharedPtr<Connection>& c) const { return c ? c->hash() : 0; }
    };
    struct keyEquality_t {
        bool operator()(const SharedPtr<Connection>& a, const SharedPtr<Connection>& b) const;
    };
    typedef std::unordered_set<SharedPtr<Connection>, hasher_t, keyEquality_t> set_t;

    // The cache.
    static set_t _connections;

    static bool fetchCachedProperties(const SharedPtr<Connection>& connection);
    static void update(const SharedPtr<Connection>& connection);
    static void cleanExpired(bool keepExpiresOnStop);
    static unsigned countAuthorisedConnections();

    void toXML(TiXmlElement& element) const;
    // Reads a connection and stores it in the cache; empty (with a warning) when the network it
    // refers to is not stored.
    static SharedPtr<Connection> fromXML(TiXmlElement& element);

    // The user id owning the ESTABLISHED loopback TCP connection whose local end is
    // client:port (and whose remote end is server:serverPort when serverPort is not 0). Every
    // 127.x address lies on the loopback interface, so the client's own address is matched.
    // With both ends it is one exact question to the kernel's socket diagnostics; /proc/net/tcp
    // (and tcp6) is read without the server's end, or where those diagnostics cannot be asked.
    static bool findLocalConnectionUid(uint16_t port, uint32_t* uid, uint16_t serverPort = 0,
                                       const IPAddress& client = IPAddress::LOCALHOST,
                                       const IPAddress& server = IPAddress::LOCALHOST);

    enum class Locality { local, notLocal, unknown };
    // Whether the connection from client:port to server:serverPort is one of this machine's own:
    // a socket of this machine has those ends (the other end of the connection, at any address).
    // unknown when neither the socket diagnostics nor /proc/net/tcp can be read.
    static Locality localityOf(const IPAddress& client, uint16_t port, const IPAddress& server, uint16_t serverPort);

private:
    enum : uint32_t { INVALID_UID_VALUE = 2147483647u };
    static void copyCachedProperties(const Connection& from, Connection& to);
};

std::ostream& operator<<(std::ostream& out, Connection::SecurityLevel level);

}  // namespace Container

#endif
