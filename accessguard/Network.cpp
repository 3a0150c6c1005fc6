/*
 * Holds the process-wide set of known networks, each identified by SSID, interface name and access
 * point address, with the flags and expiration decided for it. fetch, put and make work on the
 * stored objects themselves, while clone and cloneWrapper give detached copies. The reference
 * count of a stored pointer shows whether anything besides the store uses the network; remove and
 * the deletable flag both rest on it. findByIPAddress joins a live network to its stored record,
 * and the XML methods save a record in full or as a key-only reference.
 */
#include "Network.h"

#include <limits.h>

#include "Container.h"
#include "SecurityManager.h"
#include "TinyXMLUtility.h"

namespace Container {

namespace {
Logger* logger = Logger::logger("Network");

// ELF symbol hash, continued over a zero-terminated text.
uint32_t elfHash(uint32_t value, const char* text, size_t capacity) {
    // Passing an earlier result in as value joins several texts into one hash without a separator:
    // "ab" then "c" gives the same as "a" then "bc".
    for (size_t i = 0; i < capacity && text[i]; ++i) {
        value = (value << 4) + static_cast<uint8_t>(text[i]);
        uint32_t g = value & 0xF0000000u;
        if (g) value ^= g >> 24;
        value &= ~g;
    }
    return value;
}

// Where long has 64 bits, 4294967295 becomes 2147483647 instead of wrapping to -1.
int32_t clampToInt32(long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

void extendTo(int32_t& expiration, int32_t candidate) {
    if (candidate >= expiration) expiration = candidate;
}

// For trace lines only. A time still ahead makes the difference negative, and the conversion turns
// it into a very large number: with now 100 and expiration 160, -60 wraps.
unsigned long sinceExpiration(int32_t expiration) {
    return static_cast<unsigned long>(static_cast<long>(currentTime()) - expiration);
}
}  // namespace

Network::set_t Network::_networks;

Network::Network()
    : flags(httpAllowed), expiration(0), lastAccess(0), ip(IPAddress::NULLADDRESS), wifiSignalStrength(0.0f) {}

// A network made from a key alone has expiration 0, so it does not survive cleanExpired unless a
// later time is set.
Network::Network(const key& k)
    : ssid(k.ssid),
      interfaceId(k.interfaceId),
      apMac(k.apMac),
      flags(httpAllowed),
      expiration(0),
      lastAccess(0),
      ip(IPAddress::NULLADDRESS),
      wifiSignalStrength(0.0f) {}

Network::key Network::getKey() const {
    key k;
    k.ssid = ssid;
    k.interfaceId = interfaceId;
    k.apMac = apMac;
    return k;
}

bool Network::hasKey(const key& k) const { return ssid == k.ssid && interfaceId == k.interfaceId && apMac == k.apMac; }

// The access point address is not hashed, so two access points with one SSID on one interface
// share a hash and are told apart by hasKey.
uint32_t Network::hash(const key& k) {
    uint32_t v = elfHash(0, k.ssid.text, SSID::CAPACITY + 1);
    return elfHash(v, k.interfaceId.text, InterfaceId::CAPACITY + 1);
}

uint32_t Network::hash() const {
    uint32_t v = elfHash(0, ssid.text, SSID::CAPACITY + 1);
    return elfHash(v, interfaceId.text, InterfaceId::CAPACITY + 1);
}

bool Network::keyEquality_t::operator()(const SharedPtr<Network>& a, const SharedPtr<Network>& b) const {
    if (!a || !b) return !a && !b;
    return a->hasKey(b->getKey());
}

SharedPtr<Network> Network::clone() const { return SharedPtr<Network>(new Network(*this)); }

bool Network::isWorthSaving() const {
    if (is(temporary)) return false;
    return is(whiteListed) || is(blackListed);
}

void Network::setShortExpiration() { extendTo(expiration, SecurityManager::getShortExpirationTime()); }
void Network::setLongExpiration() { extendTo(expiration, SecurityManager::getLongExpirationTime()); }
void Network::setBriefExpiration() { extendTo(expiration, SecurityManager::getBriefExpirationTime()); }

// Gives out the stored object, not a copy: changes through it alter the store, and holding it
// raises the count that remove tests. out may be null when only presence matters, and is untouched
// on a miss.
bool Network::fetch(const key& k, SharedPtr<Network>* out) {
    SharedPtr<Network> probe(new Network(k));
    set_t::iterator it = _networks.find(probe);
    bool found = it != _networks.end();
    if (found && out) *out = *it;
    logger->trace("Fetch ID:%s MAC:%s SSID:%s HASH:%lu SIZE:%lu Result:%d", k.interfaceId.text,
                  k.apMac.asString().c_str(), k.ssid.text, static_cast<unsigned long>(hash(k)),
                  static_cast<unsigned long>(_networks.size()), found ? 1 : 0);
    return found;
}

void Network::put(const SharedPtr<Network>& network, SharedPtr<Network>* out) {
    if (!network) return;
    const char* word;
    set_t::iterator it = _networks.find(network);
    if (it == _networks.end()) {
        _networks.insert(network);
        if (out) *out = network;
        word = "Insert";
    } else {
        Network& s = **it;
        // Only these bits are replaced; others, such as loopback and deletable, keep their stored
        // values. A stored whiteListed record given one with blackListed alone loses whiteListed
        // and gains blackListed.
        const uint32_t taken = whiteListed | blackListed | httpAllowed | insecureWifi | wifi | temporary;
        s.flags = (s.flags & ~taken) | (network->flags & taken);
        // Assigned, not extended, so put can shorten a lifetime where the set...Expiration methods
        // cannot.
        s.expiration = network->expiration;
        s.ip = network->ip;
        if (out) *out = *it;
        word = "Update";
    }
    logger->trace("%s MAC:%s IP:%s SSID:%s white:%d black:%d http:%d expiration:%lu HASH:%lu REF:%lu", word,
                  network->apMac.asString().c_str(), network->ip.asString().c_str(), network->ssid.text,
                  network->is(whiteListed) ? 1 : 0, network->is(blackListed) ? 1 : 0,
                  network->is(httpAllowed) ? 1 : 0, sinceExpiration(network->expiration),
                  static_cast<unsigned long>(network->hash()), static_cast<unsigned long>(network.useCount()));
}

SharedPtr<Network> Network::make(const key& k) {
    SharedPtr<Network> found;
    if (fetch(k, &found)) return found;
    SharedPtr<Network> made(new Network(k));
    put(made, nullptr);
    return made;
}

bool Network::remove(const SharedPtr<Network>& network) {
    if (!network) return false;
    set_t::iterator it = _networks.find(network);
    long refs = 0;
    bool removed = false;
    if (it != _networks.end()) {
        refs = it->useCount();
        // A single reference is the store's own, so nothing else uses the network. A caller
        // holding the stored pointer makes it two and is refused; since the lookup goes by key, a
        // copy with an equal key can be passed instead.
        if (refs == 1) {
            _networks.erase(it);
            removed = true;
        }
    }
    logger->trace("Remove ID:%s MAC:%s SSID:%s REFCOUNT=%lu Result:%d", network->interfaceId.text,
                  network->apMac.asString().c_str(), network->ssid.text, static_cast<unsigned long>(refs),
                  removed ? 1 : 0);
    return removed;
}

void Network::cleanExpired(bool keepExpiresOnStop) {
    const long now = static_cast<long>(currentTime());
    for (set_t::iterator it = _networks.begin(); it != _networks.end();) {
        const Network& n = **it;
        // Unlike remove, this ignores the reference count: a connection may go on holding a
        // network that is no longer in the store. A network expiring in the current second stays.
        if (now > n.expiration || (!keepExpiresOnStop && n.is(temporary)))
            it = _networks.erase(it);
        else
            ++it;
    }
}

// Meant to be handed the store's own pointer by reference: another SharedPtr held by the caller
// raises the count, and the copy is then not marked deletable. The pointer must not be empty, as
// the trace dereferences it.
SharedPtr<Network> Network::cloneWrapper(const SharedPtr<Network>& network) {
    logger->trace("Clone MAC:%s IP:%s SSID:%s white:%d black:%d http:%d expiration:%lu HASH:%lu REF:%lu",
                  network->apMac.asString().c_str(), network->ip.asString().c_str(), network->ssid.text,
                  network->is(whiteListed) ? 1 : 0, network->is(blackListed) ? 1 : 0,
                  network->is(httpAllowed) ? 1 : 0, sinceExpiration(network->expiration),
                  static_cast<unsigned long>(network->hash()), static_cast<unsigned long>(network.useCount()));
    SharedPtr<Network> copy = network->clone();
    // The stored record never carries the bit; only the application's copy does.
    copy->setFlag(deletable, network.useCount() == 1);
    return copy;
}

// Takes the first live network listed for this address, then prefers the stored record of the same
// key, so the user's decisions come with it. A live network unknown to the store is returned
// without being added.
bool Network::findByIPAddress(const IPAddress& address, SharedPtr<Network>* out) {
    logger->trace("Looking up network for IP %s", address.asString().c_str());
    std::list<SharedPtr<Network> > live;
    if (!list(&live, 0, &address, nullptr) || live.empty()) return false;
    SharedPtr<Network> result = live.front();
    const key k = result->getKey();
    for (set_t::iterator it = _networks.begin(); it != _networks.end(); ++it) {
        if ((*it)->hasKey(k)) {
            (*it)->ip = result->ip;
            result = *it;
            break;
        }
    }
    if (out) *out = result;
    return true;
}

// Returns the live network as listed, without looking for a stored record as findByIPAddress does.
bool Network::findByInterfaceId(const InterfaceId& id, SharedPtr<Network>* out) {
    std::list<SharedPtr<Network> > live;
    if (!list(&live, 0, nullptr, &id) || live.empty()) return false;
    if (out) *out = live.front();
    return true;
}

// ---------------------------------------------------------------- XML

namespace {
// These names serve both writing and reading, so a renamed element is no longer found in files
// saved before.
const char* const X_SSID = "SSID";
const char* const X_INTERFACEID = "INTERFACEID";
const char* const X_MACADDRESS = "MACADDRESS";
const char* const X_HTTPALLOWED = "HTTPALLOWED";
const char* const X_WHITELISTED = "WHITELISTED";
const char* const X_BLACKLISTED = "BLACKLISTED";
const char* const X_EXPIRATIONTIME = "EXPIRATIONTIME";
const char* const X_LASTACCESSTIME = "LASTACCESSTIME";
const char* const X_WIFI = "WIFI";

std::string bit(bool b) { return lexical_cast<std::string>(b ? 1 : 0); }
std::string childText(TiXmlElement& e, const char* name) { return TinyXMLUtility::fetchChildNode(e, name, ""); }
}  // namespace

// Writes exactly the three parts of the key, which keyFromXMLReference reads back; a part added to
// one has to be added to the other.
void Network::toXMLReference(TiXmlElement& element) const {
    TinyXMLUtility::setChildNode(element, X_SSID, ssid.asString());
    TinyXMLUtility::setChildNode(element, X_INTERFACEID, interfaceId.asString());
    TinyXMLUtility::setChildNode(element, X_MACADDRESS, apMac.asString());
}

void Network::toXML(TiXmlElement& element) const {
    toXMLReference(element);
    TinyXMLUtility::setChildNode(element, X_HTTPALLOWED, bit(is(httpAllowed)));
    TinyXMLUtility::setChildNode(element, X_WHITELISTED, bit(is(whiteListed)));
    TinyXMLUtility::setChildNode(element, X_BLACKLISTED, bit(is(blackListed)));
    TinyXMLUtility::setChildNode(element, X_EXPIRATIONTIME, lexical_cast<std::string>(expiration));
    TinyXMLUtility::setChildNode(element, X_LASTACCESSTIME, lexical_cast<std::string>(lastAccess));
    TinyXMLUtility::setChildNode(element, X_WIFI, bit(is(wifi)));
}

Network::key Network::keyFromXMLReference(TiXmlElement& element) {
    key k;
    if (!SSID::parse(childText(element, X_SSID), &k.ssid)) raiseError("Could not cast");
    if (!InterfaceId::parse(childText(element, X_INTERFACEID), &k.interfaceId)) raiseError("Could not cast");
    if (!MACAddress::parse(childText(element, X_MACADDRESS), &k.apMac)) raiseError("Could not cast");
    return k;
}

SharedPtr<Network> Network::fromXML(TiXmlElement& element) {
    const key k = keyFromXMLReference(element);
    // Read every value before the record changes, so a bad value leaves the store as it was.
    const bool http = lexical_cast<bool>(childText(element, X_HTTPALLOWED));
    const bool white = lexical_cast<bool>(childText(element, X_WHITELISTED));
    const bool black = lexical_cast<bool>(childText(element, X_BLACKLISTED));
    const int32_t expires = clampToInt32(lexical_cast<long>(childText(element, X_EXPIRATIONTIME)));
    const int32_t accessed = clampToInt32(lexical_cast<long>(childText(element, X_LASTACCESSTIME)));
    const bool wireless = lexical_cast<bool>(childText(element, X_WIFI));
    // make returns the record already stored under this key, if there is one. The file's values
    // then replace its own, even when the expiration read is earlier.
    SharedPtr<Network> n = make(k);
    n->setFlag(httpAllowed, http);
    n->setFlag(whiteListed, white);
    n->setFlag(blackListed, black);
    n->expiration = expires;
    n->lastAccess = accessed;
    n->setFlag(wifi, wireless);
    // The file holds no address; findByIPAddress sets it when the network is live again.
    n->ip = IPAddress::NULLADDRESS;
    return n;
}

// Only looks up and never creates, so fromXML has to have read the networks first.
SharedPtr<Network> Network::fromXMLReference(TiXmlElement& element) {
    const key k = keyFromXMLReference(element);
    SharedPtr<Network> found;
    if (fetch(k, &found)) return found;
    logger->warning("Can't find ID:%s MAC:%s SSID:%s", k.interfaceId.text, k.apMac.asString().c_str(), k.ssid.text);
    return SharedPtr<Network>();
}

}  // namespace Container
