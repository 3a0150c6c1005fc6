// A network the phone is or was on, and the process-wide store of the user's decisions about
// networks. The store and the stored records are read and changed only on the security manager's
// thread; the application works on copies.
#ifndef ACCESSGUARD_NETWORK_H
#define ACCESSGUARD_NETWORK_H

#include <stdint.h>

#include <list>
#include <string>
#include <unordered_set>

#include "Container.h"
#include "IPAddress.h"
#include "InterfaceId.h"
#include "MACAddress.h"
#include "SSID.h"

class TiXmlElement;

namespace Container {

class Network {
public:
    // The identity of a network.
    struct key {
        SSID ssid;
        InterfaceId interfaceId;
        MACAddress apMac;  // the access point's address; NULLADDRESS when there is none

        bool operator==(const key& o) const {
            return ssid == o.ssid && interfaceId == o.interfaceId && apMac == o.apMac;
        }
        bool operator!=(const key& o) const { return !(*this == o); }
    };

    // Bits of flags.
    enum Flag : uint32_t {
        whiteListed = 0x1,
        blackListed = 0x2,
        insecureWifi = 0x4,
        httpAllowed = 0x8,
        up = 0x10,
        pointToPoint = 0x20,
        wifi = 0x40,
        wifiAssociated = 0x80,
        deletable = 0x100,
        temporary = 0x200,
        loopback = 0x400,
    };

    SSID ssid;
    InterfaceId interfaceId;
    MACAddress apMac;
    uint32_t flags;
    int32_t expiration;  // seconds since the epoch; INT32_MAX never passes, 0 has always passed
    int32_t lastAccess;
    IPAddress ip;  // the phone's address on this network
    float wifiSignalStrength;

    Network();
    explicit Network(const key& k);

    key getKey() const;
    bool hasKey(const key& k) const;
    bool is(uint32_t bit) const { return (flags & bit) != 0; }
    void setFlag(uint32_t bit, bool on) {
        if (on)
            flags |= bit;
        else
            flags &= ~bit;
    }

    SharedPtr<Network> clone() const;
    bool isWorthSaving() const;
    // Each only ever moves the expiration later.
    void setShortExpiration();
    void setLongExpiration();
    void setBriefExpiration();

    // ELF hash over the SSID and then the interface name.
    uint32_t hash() const;
    static uint32_t hash(const key& k);

    struct hasher_t {
        size_t operator()(const SharedPtr<Network>& n) const { return n ? n->hash() : 0; }
    };
    struct keyEquality_t {
        bool operator()(const SharedPtr<Network>& a, const SharedPtr<Network>& b) const;
    };
    typedef std::unordered_set<SharedPtr<Network>, hasher_t, keyEquality_t> set_t;

    // The store.
    static set_t _networks;

    // Out-pointers are assigned only when a result is found or made; they may be null.
    static bool fetch(const key& k, SharedPtr<Network>* out);
    static void put(const SharedPtr<Network>& network, SharedPtr<Network>* out);
    static SharedPtr<Network> make(const key& k);
    static bool remove(const SharedPtr<Network>& network);
    static void cleanExpired(bool keepExpiresOnStop);
    static SharedPtr<Network> cloneWrapper(const SharedPtr<Network>& network);
    static bool findByIPAddress(const IPAddress& address, SharedPtr<Network>* out);
    static bool findByInterfaceId(const InterfaceId& id, SharedPtr<Network>* out);

    void toXMLReference(TiXmlElement& element) const;
    void toXML(TiXmlElement& element) const;
    static key keyFromXMLReference(TiXmlElement& element);
    static SharedPtr<Network> fromXML(TiXmlElement& element);
    // The stored network named by the reference; empty when it is not stored.
    static SharedPtr<Network> fromXMLReference(TiXmlElement& element);

    // --- interface and socket lookups (linux-common/LinuxCommon)

    // list() modes
    enum ListMode { LIST_UP_ONLY = 1, LIST_NO_LOOPBACK = 2, LIST_NO_POINTTOPOINT = 4, LIST_ASSOCIATED_ONLY = 8 };
    // The phone's interfaces as new records; ip and id filter (the first match ends the listing).
    static bool list(std::list<SharedPtr<Network> >* out, int mode, const IPAddress* ip, const InterfaceId* id);
    // The network on which the phone has the host's address (dotted address, "localhost", or a
    // name the resolver knows).
    static bool findByHostName(const std::string& host, SharedPtr<Network>* out);
    // The network on which the server is reached, from the application; empty when the phone is
    // offline or the application's answer failed (logged).
    static SharedPtr<Network> findServerNetwork();
    // The client's hardware address on this network: the ARP table, or this network's own
    // address on loopback.
    bool resolveClientMac(const IPAddress& address, MACAddress* out) const;
};

}  // namespace Container

#endif
