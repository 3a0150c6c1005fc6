/*
 * Keeps decisions about clients in a process-wide set and turns a chosen profile into flags and
 * expirations on a connection and its network. A connection is identified by address, hardware
 * address and network key, and hash uses only fields that sameKey compares, so an equal record is
 * found through a different object. fetchCachedProperties copies a stored decision onto a fresh
 * connection, update carries one back, and cleanExpired drops what has run out. The XML form
 * refers to the network by key alone, so networks have to be loaded before connections.
 */
#include "Connection.h"

#include <limits.h>

#include "Container.h"
#include "SecurityManager.h"
#include "TinyXMLUtility.h"

namespace Container {

namespace {
Logger* logger = Logger::logger("Connection");

// One ELF hash step: the top four bits that the shift fills are folded into bits 4 to 7 and then
// cleared, so the value stays below 2^28 and the next shift loses nothing. For "lo", 0x6C becomes
// 0x6C0 + 0x6F = 0x72F.
uint32_t elfStep(uint32_t value, uint8_t b) {
    value = (value << 4) + b;
    uint32_t g = value & 0xF0000000u;
    if (g) value ^= g >> 24;
    value &= ~g;
    return value;
}

uint32_t elfText(uint32_t value, const char* text, size_t capacity) {
    for (size_t i = 0; i < capacity && text[i]; ++i) value = elfStep(value, static_cast<uint8_t>(text[i]));
    return value;
}

// Keeps the later of the two times, so choosing a shorter profile after a longer one leaves the
// longer expiration in place.
void extendTo(int32_t& expiration, int32_t candidate) {
    if (candidate >= expiration) expiration = candidate;
}

int32_t clampToInt32(long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

const char* ssidOf(const Connection& c) { return c.network ? c.network->ssid.text : ""; }
unsigned long networkHashOf(const Connection& c) {
    return c.network ? static_cast<unsigned long>(c.network->hash()) : 0ul;
}
}  // namespace

const uint32_t Connection::INVALID_UID = 2147483647u;
const uint32_t Connection::UNKNOWN_UID = 4294967295u;

Connection::set_t Connection::_connections;

void Connection::setShortExpiration() { extendTo(expiration, SecurityManager::getShortExpirationTime()); }
void Connection::setLongExpiration() { extendTo(expiration, SecurityManager::getLongExpirationTime()); }
void Connection::setBriefExpiration() { extendTo(expiration, SecurityManager::getBriefExpirationTime()); }

// The first matching test decides, so the order carries meaning: loopback is HIGH even over plain
// HTTP, and SSL without httpAllowed is HIGH even on insecure wireless. MEDIUM is what remains:
// secured wireless with a known hardware address.
Connection::SecurityLevel Connection::securityLevel() const {
    if (!network) raiseError("Connection has no network");
    if (network->is(Network::loopback)) {
        logger->trace("Network is found to be HIGH because it is loopback");
        return HIGH;
    }
    if (is(ssl) && !is(httpAllowed)) {
        logger->trace("Network is found to be HIGH because connection is SSL and HTTP is not allowed");
        return HIGH;
    }
    if (!network->is(Network::wifi)) {
        logger->trace("Network %s is not wireless so it is LOW", network->ssid.text);
        return LOW;
    }
    if (network->is(Network::insecureWifi)) {
        logger->trace("Network is wireless but is not WPA so LOW.");
        return LOW;
    }
    if (mac == MACAddress::NULLADDRESS) {
        logger->trace("No MAC address was available, so level is LOW.");
        return LOW;
    }
    logger->trace("Network is MEDIUM");
    return MEDIUM;
}

// Profiles 0, 1, 3 and 4 accept the client, 2 and 5 refuse it; 0 and 3 also blacklist the network.
// Profile 3, for example, sets whiteListed here and blackListed on the network, and clears
// expiresOnStop and temporary, so both records pass isWorthSaving.
void Connection::configureProfile(ProfileId profile) {
    if (profile < 0 || profile > 5) raiseError("Unknown profile ID: %d", profile);
    if (profile != 2 && !network) raiseError("Connection has no network");
    const bool accepts = profile == 0 || profile == 1 || profile == 3 || profile == 4;
    setWhiteListed(accepts);
    setFlag(blackListed, !accepts);
    switch (profile) {
        case 0:
        case 1:
        case 5:
            if (profile == 5)
                setBriefExpiration();
            else
                setShortExpiration();
            setFlag(expiresOnStop, true);
            network->setFlag(Network::blackListed, profile == 0);
            network->setFlag(Network::whiteListed, false);
            if (profile == 5)
                network->setBriefExpiration();
            else
                network->setShortExpiration();
            network->setFlag(Network::temporary, true);
            break;
        case 3:
        case 4:
            network->setFlag(Network::blackListed, profile == 3);
            network->setFlag(Network::whiteListed, false);
            setLongExpiration();
            setFlag(expiresOnStop, false);
            network->setLongExpiration();
            network->setFlag(Network::temporary, false);
            break;
        case 2:
            // Assigned directly rather than extended: this refusal does not run out by time but
            // goes when cleanExpired is called with false. The network is left alone, which is why
            // this profile can do without one.
            expiration = INT32_MAX;
            setFlag(expiresOnStop, true);
            break;
    }
}

void Connection::setConnectionProfile(bool makePrivate) {
    logger->trace("setConnectionProfile() : makePrivate = %d", makePrivate ? 1 : 0);
    if (!network) raiseError("Connection has no network");
    network->setFlag(Network::blackListed, makePrivate);
    network->setFlag(Network::whiteListed, false);
}

SharedPtr<Connection> Connection::clone() const {
    SharedPtr<Connection> copy(new Connection(*this));
    // The copy constructor shares the network pointer; without this replacement a profile applied
    // to the copy would change the original's network too.
    if (network) copy->network = network->clone();
    return copy;
}

bool Connection::isWorthSaving() const {
    if (is(expiresOnStop)) return false;
    return is(whiteListed) || is(blackListed) || !name.empty();
}

std::string Connection::defaultName() const { return std::string(ssidOf(*this)) + ":" + ip.asString(); }

// The access point's address is left out although sameKey compares it. Equal keys still give equal
// hashes, as the set requires; connections that differ only there merely collide. A missing
// network adds nothing to the value.
uint32_t Connection::hash() const {
    uint32_t v = 0;
    if (network) {
        v = elfText(v, network->ssid.text, SSID::CAPACITY + 1);
        v = elfText(v, network->interfaceId.text, InterfaceId::CAPACITY + 1);
    }
    for (int i = 0; i < 4; ++i) v = elfStep(v, ip.bytes[i]);
    for (int i = 0; i < 6; ++i) v = elfStep(v, mac.bytes[i]);
    return v;
}

bool Connection::sameKey(const Connection& other) const {
    if (ip != other.ip || mac != other.mac) return false;
    if (!network || !other.network) return !network && !other.network;
    return network->hasKey(other.network->getKey());
}

bool Connection::keyEquality_t::operator()(const SharedPtr<Connection>& a, const SharedPtr<Connection>& b) const {
    if (!a || !b) return !a && !b;
    return a->sameKey(*b);
}

// Carries the decision and no key field, so it may be applied to a record inside the set without
// putting it in the wrong bucket. lastAccess, port, uid and the ssl flag stay with their owner.
void Connection::copyCachedProperties(const Connection& from, Connection& to) {
    to.name = from.name;
    to.setFlag(httpAllowed, from.is(httpAllowed));
    to.setWhiteListed(from.is(whiteListed));
    to.setFlag(blackListed, from.is(blackListed));
    to.expiration = from.expiration;
    to.setFlag(expiresOnStop, from.is(expiresOnStop));
}

// Hands the stored decision to the passed connection and stamps the stored record with that
// connection's lastAccess. Without a match the connection keeps what it had. It must not be empty,
// since the trace dereferences it either way.
bool Connection::fetchCachedProperties(const SharedPtr<Connection>& connection) {
    set_t::iterator it = _connections.find(connection);
    const bool found = it != _connections.end();
    if (found) {
        copyCachedProperties(**it, *connection);
        (*it)->lastAccess = connection->lastAccess;
    }
    const Connection& c = *connection;
    logger->trace("Fetch IP:%s MAC:%s SSID:%s BLACK=%d WHITE=%d EXPR=%d NAME:%s HTTP:%d HASH:%lu NWHASH:%lu Result:%d",
                  c.ip.asString().c_str(), c.mac.asString().c_str(), ssidOf(c), c.is(blackListed) ? 1 : 0,
                  c.is(whiteListed) ? 1 : 0, static_cast<int>(c.expiration), c.name.c_str(), c.is(httpAllowed) ? 1 : 0,
                  static_cast<unsigned long>(c.hash()), networkHashOf(c), found ? 1 : 0);
    return found;
}

void Connection::update(const SharedPtr<Connection>& connection) {
    if (!connection) return;
    const Connection& c = *connection;
    logger->trace("Updating IP:%s MAC:%s SSID:%s BLACK=%d WHITE=%d EXPR=%lu NAME:%s HTTP:%d HASH:%lu NWHASH:%lu",
                  c.ip.asString().c_str(), c.mac.asString().c_str(), ssidOf(c), c.is(blackListed) ? 1 : 0,
                  c.is(whiteListed) ? 1 : 0, static_cast<unsigned long>(c.expiration), c.name.c_str(),
                  c.is(httpAllowed) ? 1 : 0, static_cast<unsigned long>(c.hash()), networkHashOf(c));
    // Every cached connection has a network.
    if (!connection->network) return;
    // insert refuses an equal key and returns the record already there, which then takes over the
    // decision. That record keeps its own network object, so network flags changed on a copy do
    // not travel this way; Network::put stores those.
    std::pair<set_t::iterator, bool> r = _connections.insert(connection);
    if (!r.second && r.first->get() != connection.get()) copyCachedProperties(*connection, **r.first);
}

void Connection::cleanExpired(bool keepExpiresOnStop) {
    const long now = static_cast<long>(currentTime());
    for (set_t::iterator it = _connections.begin(); it != _connections.end();) {
        const Connection& c = **it;
        // A record expiring in the current second still stays. With keepExpiresOnStop false,
        // flagged records go whatever their time.
        if (c.expiration < now || (!keepExpiresOnStop && c.is(expiresOnStop)))
            it = _connections.erase(it);
        else
            ++it;
    }
}

// Looks at the flag alone, so a whitelisted record whose time has passed counts until cleanExpired
// removes it.
unsigned Connection::countAuthorisedConnections() {
    unsigned n = 0;
    for (set_t::const_iterator it = _connections.begin(); it != _connections.end(); ++it)
        if ((*it)->is(whiteListed)) ++n;
    return n;
}

// ---------------------------------------------------------------- XML

namespace {
std::string bit(bool b) { return lexical_cast<std::string>(b ? 1 : 0); }
std::string childText(TiXmlElement& e, const char* name) { return TinyXMLUtility::fetchChildNode(e, name, ""); }
}  // namespace

// expiresOnStop is not written, so a record read back has it clear.
void Connection::toXML(TiXmlElement& element) const {
    TinyXMLUtility::setChildNode(element, "REMOTEIPADDRESS", ip.asString());
    TinyXMLUtility::setChildNode(element, "MACADDRESS", mac.asString());
    TinyXMLUtility::setChildNode(element, "WHITELISTED", bit(is(whiteListed)));
    TinyXMLUtility::setChildNode(element, "BLACKLISTED", bit(is(blackListed)));
    TinyXMLUtility::setChildNode(element, "HTTPALLOWED", bit(is(httpAllowed)));
    TinyXMLUtility::setChildNode(element, "EXPIRATIONTIME", lexical_cast<std::string>(expiration));
    TinyXMLUtility::setChildNode(element, "NAME", name);
    TinyXMLUtility::setChildNode(element, "LASTACCESSTIME", lexical_cast<std::string>(lastAccess));
    TiXmlElement* ref = new TiXmlElement("NETWORK");
    element.LinkEndChild(ref);
    if (network) network->toXMLReference(*ref);
}

SharedPtr<Connection> Connection::fromXML(TiXmlElement& element) {
    SharedPtr<Connection> c(new Connection());
    TiXmlElement* ref = element.FirstChildElement("NETWORK");
    // This is the stored network object itself, so the reference held here makes Network::remove
    // refuse to drop it.
    if (ref) c->network = Network::fromXMLReference(*ref);
    if (!c->network) {
        logger->warning("Dropping a connection whose network is not in the file");
        return SharedPtr<Connection>();
    }
    if (!IPAddress::parse(childText(element, "REMOTEIPADDRESS"), &c->ip)) raiseError("Could not cast");
    if (!MACAddress::parse(childText(element, "MACADDRESS"), &c->mac)) raiseError("Could not cast");
    c->setWhiteListed(lexical_cast<bool>(childText(element, "WHITELISTED")));
    c->setFlag(blackListed, lexical_cast<bool>(childText(element, "BLACKLISTED")));
    c->setFlag(httpAllowed, lexical_cast<bool>(childText(element, "HTTPALLOWED")));
    c->expiration = clampToInt32(lexical_cast<long>(childText(element, "EXPIRATIONTIME")));
    c->lastAccess = clampToInt32(lexical_cast<long>(childText(element, "LASTACCESSTIME")));
    c->name = childText(element, "NAME");
    // Storing comes last, so an error above leaves the cache unchanged. If the key is cached
    // already, its record takes the values, and c, a separate object, is returned.
    update(c);
    return c;
}

std::ostream& operator<<(std::ostream& out, Connection::SecurityLevel level) {
    switch (level) {
        case Connection::LOW:
            return out << "low";
        case Connection::MEDIUM:
            return out << "medium";
        case Connection::HIGH:
            return out << "high";
    }
    return out;
}

}  // namespace Container
