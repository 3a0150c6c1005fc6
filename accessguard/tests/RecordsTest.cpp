// Network records and their store, connection records and their cache, profiles and expiry.
#include <gtest/gtest.h>
#include <limits.h>

#include "AccessGuardTesting.h"
#include "vorla/testing/Testing.h"

using namespace Container;
using namespace agtest;
using vorla::testing::LogCapture;

namespace {

// Checks the record classes without the queue: how networks and connections are keyed, stored,
// merged, expired and classified. Both stores are static and shared by the process, so the fixture
// empties them before and after each test and puts the clock offset back to zero. The tests write
// through put and update and then look at the stored record, often through a pointer they kept.
// That works because a new key stores the given object itself, while a known key copies selected
// fields into the object already there.
class Records : public ::testing::Test {
protected:
    void SetUp() override { clearStores(); }
    void TearDown() override {
        clearStores();
        setTimeOffsetForTesting(0);
    }
};

TEST_F(Records, NetworkHashIsTheElfHashOfSsidThenInterface) {
    EXPECT_EQ(0u, Network::hash(key("", "", "00:00:00:00:00:00")));
    // ELF hash of "ab" is ('a' << 4) + 'b'; the interface name continues the same value.
    EXPECT_EQ((static_cast<uint32_t>('a') << 4) + 'b', Network::hash(key("a", "b", "00:00:00:00:00:00")));
    // The value runs on from SSID to interface, so where the text is split makes no difference:
    // both keys give 97 * 16 + 98 = 1650. The access point differs as well and does not enter the
    // hash.
    EXPECT_EQ(Network::hash(key("ab", "", "00:00:00:00:00:00")), Network::hash(key("a", "b", "01:02:03:04:05:06")));
    // A long text exercises the high-nibble fold.
    uint32_t v = 0;
    const std::string text = "AVeryLongNetworkNameWlan0";
    // The characters are taken as unsigned so that bytes above 127 do not subtract. The fold
    // starts at the seventh character: by then 'A' (0x41) has moved up 24 bits to 0x41000000, and
    // its top nibble 4 is mixed into bits 4 to 7 and cleared. The value thus stays below 2^28.
    for (unsigned char ch : text) {
        v = (v << 4) + ch;
        uint32_t g = v & 0xF0000000u;
        if (g) v ^= g >> 24;
        v &= ~g;
    }
    EXPECT_EQ(v, Network::hash(key("AVeryLongNetworkName", "Wlan0", "00:00:00:00:00:00")));
}

TEST_F(Records, NetworksDifferingOnlyByAccessPointAreTwoEntries) {
    SharedPtr<Network> a = network("Cafe", "wlan0", "00:00:00:00:00:01");
    SharedPtr<Network> b = network("Cafe", "wlan0", "00:00:00:00:00:02");
    // Equal hashes are expected here, so the two entries are kept apart by the key comparison,
    // which does include the access point.
    EXPECT_EQ(a->hash(), b->hash());
    Network::put(a, nullptr);
    Network::put(b, nullptr);
    EXPECT_EQ(2u, Network::_networks.size());
}

TEST_F(Records, FetchMissLeavesTheOutPointer) {
    SharedPtr<Network> keep = network("Keep");
    SharedPtr<Network> out = keep;
    EXPECT_FALSE(Network::fetch(key("Absent", "wlan0", "00:11:22:33:44:55"), &out));
    // The out pointer is written on a hit alone. A caller must use the return value, since after a
    // miss the pointer still shows whatever it held before.
    EXPECT_EQ(keep.get(), out.get());
    Network::put(keep, nullptr);
    EXPECT_TRUE(Network::fetch(keep->getKey(), &out));
    EXPECT_EQ(keep.get(), out.get()) << "the stored record itself is shared";
}

TEST_F(Records, PutOfAStoredKeyUpdatesTheStoredRecord) {
    SharedPtr<Network> stored = network();
    stored->lastAccess = 111;
    stored->wifiSignalStrength = 0.5f;
    // These three bits describe the state of the link. The update below lacks them, and the merge
    // must not clear them.
    stored->flags |= Network::up | Network::loopback | Network::wifiAssociated;
    SharedPtr<Network> out;
    Network::put(stored, &out);
    EXPECT_EQ(stored.get(), out.get()) << "a new key stores the given record itself";

    SharedPtr<Network> update = network();
    // Plain assignment, not |=, so the http bit that a new record starts with is gone and its
    // removal can be seen in the stored record.
    update->flags = Network::whiteListed | Network::wifi | Network::temporary | Network::insecureWifi;  // no http
    update->expiration = 12345;
    update->ip = ip("10.1.2.3");
    update->lastAccess = 999;
    Network::put(update, &out);
    // For a known key the out pointer gives the stored record and not the update, so callers go on
    // with the shared object.
    ASSERT_EQ(stored.get(), out.get());
    EXPECT_EQ(1u, Network::_networks.size());
    EXPECT_TRUE(stored->is(Network::whiteListed));
    EXPECT_TRUE(stored->is(Network::wifi));
    EXPECT_TRUE(stored->is(Network::temporary));
    EXPECT_TRUE(stored->is(Network::insecureWifi));
    EXPECT_FALSE(stored->is(Network::httpAllowed)) << "the http bit is taken over, cleared too";
    EXPECT_EQ(12345, stored->expiration);
    EXPECT_EQ("10.1.2.3", stored->ip.asString());
    EXPECT_EQ(111, stored->lastAccess) << "last access stays";
    EXPECT_FLOAT_EQ(0.5f, stored->wifiSignalStrength);
    EXPECT_TRUE(stored->is(Network::up));
    EXPECT_TRUE(stored->is(Network::loopback));
    EXPECT_TRUE(stored->is(Network::wifiAssociated));
}

TEST_F(Records, RemoveRefusesASharedNetwork) {
    SharedPtr<Network> n = network();
    Network::put(n, nullptr);
    SharedPtr<Connection> c = connection("10.0.0.2", n);
    Connection::update(c);
    // A clone carries the key without adding a reference to the stored record. Passing n itself
    // would keep the count up and spoil the test.
    SharedPtr<Network> probe = n->clone();
    // After these two resets the record is held by the store and by the cached connection, and
    // that second holder is what makes remove refuse.
    n.reset();
    c.reset();
    EXPECT_FALSE(Network::remove(probe)) << "the cached connection still refers to it";
    EXPECT_EQ(1u, Network::_networks.size());
    Connection::_connections.clear();
    EXPECT_TRUE(Network::remove(probe));
    EXPECT_TRUE(Network::_networks.empty());
    EXPECT_FALSE(Network::remove(probe)) << "not stored";
}

TEST_F(Records, CloneWrapperMarksOnlyTheCopyDeletable) {
    SharedPtr<Network> n = network();
    Network::put(n, nullptr);
    // Together with n this is a reference from outside the store, so the record counts as in use.
    SharedPtr<Network> held = n;
    {
        SharedPtr<Network> copy = Network::cloneWrapper(*Network::_networks.begin());
        EXPECT_FALSE(copy->is(Network::deletable)) << "the test still holds the stored record";
    }
    n.reset();
    held.reset();
    // With the store as the last holder the copy is marked deletable. The mark reflects the moment
    // of the call and goes stale when somebody takes a reference later.
    SharedPtr<Network> copy = Network::cloneWrapper(*Network::_networks.begin());
    EXPECT_TRUE(copy->is(Network::deletable));
    EXPECT_FALSE((*Network::_networks.begin())->is(Network::deletable));
    EXPECT_NE(copy.get(), Network::_networks.begin()->get());
}

TEST_F(Records, ExpirationSettersOnlyMoveLater) {
    FrozenClock frozen;
    Network n;
    n.setShortExpiration();
    EXPECT_NEAR(now() + 3600, n.expiration, 1);
    n.setLongExpiration();
    EXPECT_NEAR(now() + 86400, n.expiration, 1);
    n.setShortExpiration();
    EXPECT_NEAR(now() + 86400, n.expiration, 1) << "a long expiration survives a later short one";
    // INT_MAX stands for no expiration. It is later than now plus a day, so the rule of moving
    // only later keeps it without a special case.
    n.expiration = INT_MAX;
    n.setLongExpiration();
    EXPECT_EQ(INT_MAX, n.expiration);

    Connection c;
    c.setBriefExpiration();
    EXPECT_NEAR(now() + 60, c.expiration, 1);
    c.setShortExpiration();
    EXPECT_NEAR(now() + 3600, c.expiration, 1);
    // now + 60 is earlier than the stored now + 3600, so the brief call changes nothing.
    c.setBriefExpiration();
    EXPECT_NEAR(now() + 3600, c.expiration, 1);
}

TEST_F(Records, CleanExpiredNetworks) {
    // "Exact" must not pass while the test runs, however slow the machine is.
    setTimeForTesting(::time(nullptr));
    // With the clock fixed at t, the three records lie at t - 5, t and t + 100. The comparison is
    // strict, so the first alone has expired.
    const long t = now();
    SharedPtr<Network> past = network("Past");
    past->expiration = static_cast<int32_t>(t - 5);
    SharedPtr<Network> exact = network("Exact");
    exact->expiration = static_cast<int32_t>(t);
    SharedPtr<Network> temporary = network("Temporary");
    temporary->expiration = static_cast<int32_t>(t + 100);
    temporary->flags |= Network::temporary;
    for (auto& n : {past, exact, temporary}) Network::put(n, nullptr);

    Network::cleanExpired(true);
    EXPECT_FALSE(Network::fetch(past->getKey(), nullptr));
    EXPECT_TRUE(Network::fetch(exact->getKey(), nullptr)) << "an expiration equal to now has not passed";
    EXPECT_TRUE(Network::fetch(temporary->getKey(), nullptr));
    // False also drops temporary records, here one with 100 seconds left. True leaves them until
    // their time has passed.
    Network::cleanExpired(false);
    EXPECT_FALSE(Network::fetch(temporary->getKey(), nullptr));
    // TearDown resets the offset but not a fixed time, so the fixed time has to be undone here or
    // it would reach later tests.
    setTimeForTesting(0);
}

TEST_F(Records, CleanExpiredConnectionsFollowsTheClock) {
    FrozenClock frozen;
    SharedPtr<Network> n = network();
    SharedPtr<Connection> kept = connection("10.0.0.1", n);
    kept->configureProfile(4);  // long, saved
    SharedPtr<Connection> session = connection("10.0.0.2", n);
    session->configureProfile(1);  // short, until stop
    Connection::update(kept);
    Connection::update(session);

    Connection::cleanExpired(true);
    EXPECT_EQ(2u, Connection::_connections.size());
    // One second beyond the 3600 of the short decision and far short of the 86400 of the long one,
    // so exactly one of the two entries goes.
    setTimeOffsetForTesting(3601);
    Connection::cleanExpired(true);
    EXPECT_EQ(1u, Connection::_connections.size()) << "the short decision has passed an hour later";
    EXPECT_EQ(kept.get(), Connection::_connections.begin()->get());
    setTimeOffsetForTesting(0);
    // The session entry was dropped above and has to be stored again. Back at offset 0 it has an
    // hour left, so its removal below is due to expiresOnStop and not to time.
    Connection::update(session);
    Connection::cleanExpired(false);
    EXPECT_EQ(1u, Connection::_connections.size()) << "false also drops what ends with the application";
}

TEST_F(Records, ConnectionCacheKeyAndPropertyCopy) {
    SharedPtr<Network> home = network("Home");
    SharedPtr<Network> work = network("Work");
    SharedPtr<Connection> a = connection("10.0.0.7", home);
    a->name = "laptop";
    a->setWhiteListed(true);
    a->expiration = 5000;
    a->flags |= Connection::expiresOnStop;
    Connection::update(a);
    Connection::update(connection("10.0.0.7", work));
    EXPECT_EQ(2u, Connection::_connections.size()) << "same client on another network is another entry";
    Connection::update(connection("10.0.0.7", network("Home", "wlan0", "00:00:00:00:00:99")));
    EXPECT_EQ(3u, Connection::_connections.size()) << "another access point is another network";

    // A fresh network record with the same values as home: the lookup compares keys, not pointers.
    SharedPtr<Connection> visit = connection("10.0.0.7", network("Home"));
    visit->flags |= Connection::ssl;
    // Clearing http on the visit shows the direction of the copy, since the cached entry has it
    // set and the visit ends up with it set again.
    visit->flags &= ~static_cast<uint32_t>(Connection::httpAllowed);
    visit->lastAccess = 777;
    visit->name = "builder's name";
    EXPECT_TRUE(Connection::fetchCachedProperties(visit));
    EXPECT_EQ("laptop", visit->name);
    EXPECT_TRUE(visit->is(Connection::whiteListed));
    EXPECT_TRUE(visit->is(Connection::httpAllowed));
    EXPECT_TRUE(visit->is(Connection::expiresOnStop));
    EXPECT_TRUE(visit->is(Connection::ssl)) << "ssl is the request's own";
    EXPECT_EQ(5000, visit->expiration);
    // The one field seen here that travels the other way, from the visit into the cache. The
    // variable a is the cached record itself, because its key was new when it was stored.
    EXPECT_EQ(777, a->lastAccess) << "the cached entry takes the visit's last access";

    SharedPtr<Connection> stranger = connection("10.0.0.8", home);
    stranger->name = "mine";
    EXPECT_FALSE(Connection::fetchCachedProperties(stranger));
    // A miss must leave the visitor's own values alone, because the request goes on with them.
    EXPECT_EQ("mine", stranger->name);
}

TEST_F(Records, UpdateOfACachedClientKeepsTheCachedRecord) {
    SharedPtr<Network> n = network();
    SharedPtr<Connection> cached = connection("10.0.0.3", n);
    cached->port = 1111;
    cached->userAgent = "agent";
    Connection::update(cached);

    SharedPtr<Connection> answer = connection("10.0.0.3", network());
    answer->name = "phone of Ann";
    answer->flags = Connection::blackListed;  // http cleared
    answer->expiration = 4242;
    answer->port = 2222;
    // The key is already cached, so the answer is merged and not stored. Name, list bits, http and
    // expiration are taken over; port, user agent and network stay those of the first record.
    Connection::update(answer);
    ASSERT_EQ(1u, Connection::_connections.size());
    EXPECT_EQ(cached.get(), Connection::_connections.begin()->get());
    EXPECT_EQ(n.get(), cached->network.get()) << "the cached record keeps its network";
    EXPECT_EQ("phone of Ann", cached->name);
    EXPECT_TRUE(cached->is(Connection::blackListed));
    EXPECT_FALSE(cached->is(Connection::httpAllowed));
    EXPECT_EQ(4242, cached->expiration);
    EXPECT_EQ(1111, cached->port);
    EXPECT_EQ("agent", cached->userAgent);
}

TEST_F(Records, ConnectionWithoutNetworkIsNeverCached) {
    SharedPtr<Connection> c(new Connection());
    // The network is part of the cache key, so without one there is nothing to file the connection
    // under. The call returns quietly and does not throw.
    Connection::update(c);
    EXPECT_TRUE(Connection::_connections.empty());
}

TEST_F(Records, NewConnectionDefaults) {
    Connection c;
    EXPECT_EQ(static_cast<uint32_t>(Connection::httpAllowed), c.flags);
    EXPECT_EQ(0, c.expiration);
    EXPECT_EQ(0, c.lastAccess);
    EXPECT_EQ(0, c.port);
    // The default has to differ from 0, which is a real uid, so that a connection whose owner was
    // never found is not taken for that user.
    EXPECT_EQ(Connection::INVALID_UID, c.uid);
    EXPECT_EQ(2147483647u, Connection::INVALID_UID);
    EXPECT_EQ(MACAddress::NULLADDRESS, c.mac);
    EXPECT_TRUE(c.network.isNull());
    Network n;
    EXPECT_EQ(static_cast<uint32_t>(Network::httpAllowed), n.flags);
    EXPECT_EQ(0, n.expiration);
    EXPECT_EQ(IPAddress::NULLADDRESS, n.ip);
}

// One row of the profile table: the state expected of the connection after the profile is applied,
// then that of its network. The expiry words are turned into times by expected().
struct ProfileCase {
    int profile;
    bool white, black, onStop;
    const char* expiry;  // "short", "long", "brief", "max"
    bool netWhite, netBlack, netTemporary;
    const char* netExpiry;  // "short", "long", "brief", "none"
};

// Turns an expiry word into a timestamp. The word "none" falls through to 0, the expiration of a
// record that was never given one. The result is relative to the clock at the time of the call, so
// it fits a stored expiration only while the clock stands still.
int32_t expected(const char* what) {
    const long t = now();
    if (!strcmp(what, "short")) return static_cast<int32_t>(t + 3600);
    if (!strcmp(what, "long")) return static_cast<int32_t>(t + 86400);
    if (!strcmp(what, "brief")) return static_cast<int32_t>(t + 60);
    if (!strcmp(what, "max")) return INT_MAX;
    return 0;
}

TEST_F(Records, SecurityProfiles) {
    const ProfileCase cases[] = {
        {0, true, false, true, "short", false, true, true, "short"},
        {1, true, false, true, "short", false, false, true, "short"},
        {2, false, true, true, "max", true, true, false, "none"},  // network untouched
        {3, true, false, false, "long", false, true, false, "long"},
        {4, true, false, false, "long", false, false, false, "long"},
        {5, false, true, true, "brief", false, false, true, "brief"},
    };
    FrozenClock frozen;
    for (const ProfileCase& p : cases) {
        SCOPED_TRACE("profile " + std::to_string(p.profile));
        SharedPtr<Network> n = network();
        n->flags |= Network::whiteListed | Network::blackListed;  // so "untouched" is visible
        SharedPtr<Connection> c = connection("10.0.0.9", n);
        // The connection starts with the opposite listing, so the profile has to clear one bit as
        // well as set the other. For profile 0 it starts black-listed and must end white-listed
        // only.
        c->flags |= p.white ? Connection::blackListed : Connection::whiteListed;
        c->configureProfile(p.profile);
        EXPECT_EQ(p.white, c->is(Connection::whiteListed));
        EXPECT_EQ(p.black, c->is(Connection::blackListed));
        EXPECT_EQ(p.onStop, c->is(Connection::expiresOnStop));
        EXPECT_NEAR(expected(p.expiry), c->expiration, 1);
        EXPECT_EQ(p.netWhite, n->is(Network::whiteListed));
        // Profile 0 separates the two records: the client becomes white-listed while its network
        // becomes black-listed, which shuts out other clients. Profile 2 leaves both preset bits
        // standing.
        EXPECT_EQ(p.netBlack, n->is(Network::blackListed));
        EXPECT_EQ(p.netTemporary, n->is(Network::temporary));
        EXPECT_NEAR(expected(p.netExpiry), n->expiration, 1);
    }
}

TEST_F(Records, ProfilesNeverShortenAndRefuseUnknownIds) {
    FrozenClock frozen;
    SharedPtr<Network> n = network();
    SharedPtr<Connection> c = connection("10.0.0.10", n);
    c->configureProfile(4);
    // The shorter profile still changes the flags: what was to be kept now ends with the
    // application, although the later expiration stays.
    c->configureProfile(1);
    EXPECT_NEAR(now() + 86400, c->expiration, 1) << "profile 1 after 4 keeps the long expiration";
    EXPECT_TRUE(c->is(Connection::expiresOnStop));
    EXPECT_TRUE(n->is(Network::temporary));

    c->configureProfile(2);
    // Profile 2 sets the maximum, and the two setters after it cannot bring it down again.
    EXPECT_EQ(INT_MAX, c->expiration);
    c->setShortExpiration();
    c->setLongExpiration();
    EXPECT_EQ(INT_MAX, c->expiration);

    for (int bad : {6, -1, 100}) {
        // Caught by hand and not with EXPECT_THROW because the message, with the id in it, is
        // checked too.
        try {
            c->configureProfile(bad);
            ADD_FAILURE() << "profile " << bad << " accepted";
        } catch (const Container::Error& e) {
            EXPECT_EQ("Unknown profile ID: " + std::to_string(bad), e.what());
        }
    }
    SharedPtr<Connection> lonely(new Connection());
    lonely->configureProfile(2);  // touches only the connection
    EXPECT_TRUE(lonely->is(Connection::blackListed));
    // Profile 1 also has to change the network, so a connection without one is refused, unlike
    // with profile 2 above.
    EXPECT_THROW(lonely->configureProfile(1), Container::Error);
}

TEST_F(Records, ConnectionProfileMakesTheNetworkPrivateOrPublic) {
    SharedPtr<Network> n = network();
    n->flags |= Network::whiteListed;
    SharedPtr<Connection> c = connection("10.0.0.11", n);
    c->setConnectionProfile(true);
    EXPECT_TRUE(n->is(Network::blackListed));
    EXPECT_FALSE(n->is(Network::whiteListed));
    // Going public clears the black listing but does not bring back the white listing that going
    // private removed.
    c->setConnectionProfile(false);
    EXPECT_FALSE(n->is(Network::blackListed));
    EXPECT_FALSE(n->is(Network::whiteListed));
    EXPECT_EQ(static_cast<uint32_t>(Connection::httpAllowed), c->flags) << "the connection is unchanged";
}

TEST_F(Records, SecurityLevels) {
    // The rows follow the order of the tests, where the first match decides. Loopback wins over
    // insecure Wi-Fi; SSL gives HIGH only with http off, so the last row, with both bits on, falls
    // through to MEDIUM. A link that is not wireless is LOW even with a known hardware address.
    struct Case {
        uint32_t netFlags, connFlags;
        bool knownMac;
        Connection::SecurityLevel level;
        const char* message;
    } cases[] = {
        {Network::loopback, Connection::httpAllowed, false, Connection::HIGH, "because it is loopback"},
        {Network::loopback | Network::insecureWifi, 0, false, Connection::HIGH, "because it is loopback"},
        {0, Connection::ssl, false, Connection::HIGH, "connection is SSL and HTTP is not allowed"},
        {0, Connection::httpAllowed, true, Connection::LOW, "is not wireless so it is LOW"},
        {Network::wifi | Network::insecureWifi, Connection::httpAllowed, true, Connection::LOW, "is not WPA"},
        {Network::wifi, Connection::httpAllowed, false, Connection::LOW, "No MAC address was available"},
        {Network::wifi, Connection::httpAllowed | Connection::ssl, true, Connection::MEDIUM, "Network is MEDIUM"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        SharedPtr<Network> n = network();
        // Flags are assigned, not added, so that the default http bit does not slip into rows that
        // need it off.
        n->flags = k.netFlags;
        SharedPtr<Connection> c = connection("10.0.0.12", n, k.knownMac ? "02:00:00:00:00:05" : "00:00:00:00:00:00");
        c->flags = k.connFlags;
        // A new capture for each row, so a message logged by an earlier row cannot satisfy the
        // check.
        LogCapture log;
        EXPECT_EQ(k.level, c->securityLevel());
        EXPECT_TRUE(log.contains(k.message)) << log.dump();
    }
    std::ostringstream out;
    out << Connection::LOW << " " << Connection::MEDIUM << " " << Connection::HIGH;
    EXPECT_EQ("low medium high", out.str());
}

TEST_F(Records, WorthSavingAndCloneIndependence) {
    SharedPtr<Network> n = network();
    Connection named;
    named.name = "named";
    EXPECT_TRUE(named.isWorthSaving());
    // A name or a listing makes a connection worth saving, but ending with the application
    // overrules both reasons. The same holds for a listed network marked temporary further down.
    named.flags |= Connection::expiresOnStop;
    EXPECT_FALSE(named.isWorthSaving());
    Connection plain;
    EXPECT_FALSE(plain.isWorthSaving());
    plain.flags |= Connection::blackListed;
    EXPECT_TRUE(plain.isWorthSaving());

    Network listed;
    listed.flags |= Network::whiteListed;
    EXPECT_TRUE(listed.isWorthSaving());
    listed.flags |= Network::temporary;
    EXPECT_FALSE(listed.isWorthSaving());

    SharedPtr<Connection> c = connection("10.0.0.13", n);
    c->uid = 42;
    c->userAgent = "ua";
    SharedPtr<Connection> copy = c->clone();
    EXPECT_NE(c->network.get(), copy->network.get()) << "the copy carries a copy of the network";
    // The keys match by value although the networks are separate objects, so a copy can still find
    // the entry of its original.
    EXPECT_TRUE(copy->sameKey(*c));
    EXPECT_EQ(42u, copy->uid);
    EXPECT_EQ("ua", copy->userAgent);
    // Changing the copy's network must not reach the original; with a shared pointer this would
    // black-list the live record.
    copy->network->flags |= Network::blackListed;
    EXPECT_FALSE(n->is(Network::blackListed));
    // The default name joins SSID and address with a colon.
    EXPECT_EQ("HomeNet:10.0.0.13", c->defaultName());
    EXPECT_EQ(1, copy.useCount());
}

TEST_F(Records, CountAuthorisedConnectionsCountsEveryWhiteListedEntry) {
    SharedPtr<Connection> a = connection("10.0.0.20", network("A"));
    a->setWhiteListed(true);
    a->expiration = 1;  // long expired
    SharedPtr<Connection> b = connection("10.0.0.21", network("B"));
    b->setWhiteListed(true);
    SharedPtr<Connection> c = connection("10.0.0.22", network("A"));
    // Black-listed and on the same network name as the first client, it must not add to the count.
    // That leaves the expired entry and the one without an expiration, hence 2.
    c->flags |= Connection::blackListed;
    for (auto& x : {a, b, c}) Connection::update(x);
    EXPECT_EQ(2u, Connection::countAuthorisedConnections());
}

}  // namespace
