// The natives of SecurityManagerImpl and VorlaService, the Java statics the security manager
// calls, and discovery's network access query.
#include <gtest/gtest.h>
#include <limits.h>

#include "JavaControl.h"
#include "QueueTesting.h"
#include "android/ConnectionPeer.h"
#include "android/NetworkPeer.h"
#include "android/SecurityManagerAndroid.h"

using namespace Container;
using namespace agtest;
using vorla::testing::LogCapture;
using vorla::testing::ScopedConfig;
using vorla::testing::TempDir;

namespace {

// JNI descriptors take class names with slashes and end in V for a void return. They pick between
// the overloads of update and remove, which exist for both a Network and a Connection.
const char* const NETWORK_SIG = "(Lcom/norvane/vorla/security/Network;)V";
const char* const CONNECTION_SIG = "(Lcom/norvane/vorla/security/Connection;)V";

// Gives a test its own store file in a temporary directory and a Java side reset before and after.
// Peers handed to keep() or keepGlobal() are closed and released in TearDown, so test bodies don't
// free them, even when an ASSERT leaves early.
class Natives : public ::testing::Test {
protected:
    void SetUp() override {
        java::reset();
        // The path is set before a test body touches the store, so saves land in the temporary
        // directory, where readFile() looks for them.
        config.set("SECURITY_MANAGER_FILE_PATH", dir.file("security.xml"));
        env = vorla::testing::jniEnv();
    }
    void TearDown() override {
        for (jobject o : objects) {
            // close needs a live reference, so it runs before DeleteGlobalRef. The Java side is
            // reset last, once the peers are gone.
            java::run(o, "close");  // every object kept is a peer
            env->DeleteGlobalRef(o);
        }
        java::reset();
    }
    // Takes over a local reference: it is deleted here and must not be used afterwards, only the
    // returned global one. Null passes through unrecorded, so TearDown never calls close on it.
    jobject keep(jobject local) {
        if (!local) return nullptr;
        jobject g = env->NewGlobalRef(local);
        env->DeleteLocalRef(local);
        objects.push_back(g);
        return g;
    }
    // For references that are already global, such as those from java::make. Ownership moves to
    // the fixture; passing the same reference twice would close and delete it twice.
    jobject keepGlobal(jobject global) {
        objects.push_back(global);
        return global;
    }
    // The elements of a fetch, as global references; fails the test on null.
    std::vector<jobject> fetch(const char* name, const char* sig) {
        jobjectArray a = static_cast<jobjectArray>(java::callObject(nullptr, java::manager(), name, sig));
        std::vector<jobject> r;
        // Null and an empty array are different answers: null fails the test, while an array of
        // length 0 gives an empty vector without a failure.
        if (!a) {
            ADD_FAILURE() << name << " returned null";
            return r;
        }
        // keep() drops the local reference of an element before the next one is read, so a long
        // array doesn't fill the local reference table.
        for (jsize i = 0; i < env->GetArrayLength(a); ++i) r.push_back(keep(env->GetObjectArrayElement(a, i)));
        env->DeleteLocalRef(a);
        return r;
    }
    // The peers stay in objects until TearDown, so an element may be used after the returned
    // vector is gone, as in networks()[0].
    std::vector<jobject> networks() { return fetch("getNetworks", "()[Lcom/norvane/vorla/security/Network;"); }
    std::vector<jobject> connections() {
        return fetch("getConnections", "()[Lcom/norvane/vorla/security/Connection;");
    }
    // Interface and BSSID are the same for all networks made here; callers vary just the SSID.
    jobject newNetwork(const std::string& ssid) {
        jobject n = keepGlobal(java::make("com/norvane/vorla/security/NetworkImpl"));
        java::setText(n, "setSsid", ssid);
        java::setText(n, "setInterfaceId", "wlan0");
        java::setText(n, "setBssid", "00:11:22:33:44:55");
        return n;
    }

    TempDir dir;
    ScopedConfig config;
    // A JNIEnv belongs to the thread that obtained it, here the test's own. Lambdas passed to
    // onQueue() must not use it.
    JNIEnv* env = nullptr;
    // Global references owned by the fixture, released once in TearDown.
    std::vector<jobject> objects;
};

TEST_F(Natives, AnEmptyStoreFetchesAnEmptyArray) {
    startQueue();
    EXPECT_TRUE(networks().empty());
    EXPECT_TRUE(connections().empty());
}

TEST_F(Natives, UpdateFetchAndRemoveANetwork) {
    startQueue();
    jobject n = newNetwork("Cafe");
    java::setFlag(n, "setWhiteListed", true);
    java::run(n, "setLongExpiration");
    java::callVoid(nullptr, java::manager(), "update", NETWORK_SIG, n);
    java::setFlag(n, "setBlackListed", true);  // after the call: the store has its own copy

    std::vector<jobject> got = networks();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("Cafe", java::text(got[0], "getSsid"));
    EXPECT_TRUE(java::flag(got[0], "isWhiteListed"));
    EXPECT_FALSE(java::flag(got[0], "isBlackListed"));
    EXPECT_TRUE(java::flag(got[0], "isDeletable")) << "only the store holds it";
    java::setFlag(got[0], "setWhiteListed", false);  // a fetched copy changes nothing stored
    // Fetches again rather than looking at got[0], whose flag was just cleared, so this reads what
    // the store holds.
    EXPECT_TRUE(java::flag(networks()[0], "isWhiteListed"));
    EXPECT_NE(std::string::npos, dir.readFile("security.xml").find("<SSID>Cafe")) << "the update is saved";

    // got[0] now differs from the stored record in its white-list flag, and remove still has to
    // find the record.
    java::callVoid(nullptr, java::manager(), "remove", NETWORK_SIG, got[0]);
    EXPECT_TRUE(networks().empty());
    EXPECT_EQ(std::string::npos, dir.readFile("security.xml").find("<SSID>Cafe"));
}

TEST_F(Natives, UpdateAndRemoveAConnectionAndTheFetchedCopies) {
    startQueue();
    SharedPtr<Connection> record = connection("10.0.0.8", network("Cafe"));
    record->name = "tablet";
    // Profile 4 is the one that survives cleanExpired in ResetAndCleanExpired, so the record is
    // still there for the fetch.
    record->configureProfile(4);
    jobject c = keep(makeJConnection(*env, record));
    java::callVoid(nullptr, java::manager(), "update", CONNECTION_SIG, c);
    std::vector<jobject> got = connections();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("tablet", java::text(got[0], "getName"));
    EXPECT_EQ("10.0.0.8", java::text(got[0], "getIpAddress"));
    jobject net = keep(java::callObject(nullptr, got[0], "getNetwork", "()Lcom/norvane/vorla/security/Network;"));
    EXPECT_EQ("Cafe", java::text(net, "getSsid"));
    bool separate = false;
    // The cache is looked at on the queue, and the result is carried out by reference.
    // Dereferencing begin() relies on the size check above, and separate starts false so that a
    // lambda that never ran can't pass.
    ASSERT_TRUE(onQueue([&]() { separate = Connection::_connections.begin()->get() != record.get(); }));
    EXPECT_TRUE(separate) << "the cache keeps its own copy of the application's record";
    const std::string saved = dir.readFile("security.xml");
    EXPECT_NE(std::string::npos, saved.find("<NAME>tablet"));
    EXPECT_NE(std::string::npos, saved.find("<SSID>Cafe")) << "with the network it refers to";

    java::callVoid(nullptr, java::manager(), "remove", CONNECTION_SIG, got[0]);
    EXPECT_TRUE(connections().empty());
    EXPECT_EQ(std::string::npos, dir.readFile("security.xml").find("tablet"));
}

TEST_F(Natives, RecordsWithoutANetworkAndNullsAreRefused) {
    startQueue();
    // A new ConnectionImpl on which no network is set, unlike the ones made from connection(),
    // which is given a network.
    jobject bare = keepGlobal(java::make("com/norvane/vorla/security/ConnectionImpl"));
    // One row per refused call. The expected text is the exception's class name, a colon and its
    // message, compared in full, so changing the wording of a message breaks this test.
    struct Case {
        const char* method;
        const char* sig;
        jobject argument;
        const char* thrown;
    } cases[] = {
        {"update", CONNECTION_SIG, bare, "java.lang.IllegalArgumentException: connection has no network"},
        {"remove", CONNECTION_SIG, bare, "java.lang.IllegalArgumentException: connection has no network"},
        {"submitChallange", CONNECTION_SIG, bare, "java.lang.IllegalArgumentException: connection has no network"},
        {"update", CONNECTION_SIG, nullptr, "java.lang.IllegalArgumentException: connection is null"},
        {"submitChallange", CONNECTION_SIG, nullptr, "java.lang.IllegalArgumentException: connection is null"},
        {"update", NETWORK_SIG, nullptr, "java.lang.IllegalArgumentException: network is null"},
        {"remove", NETWORK_SIG, nullptr, "java.lang.IllegalArgumentException: network is null"},
    };
    for (const Case& k : cases) {
        // The signature tells update of a Network from update of a Connection. The bare and null
        // rows of one method share a trace and differ in the expected text.
        SCOPED_TRACE(std::string(k.method) + k.sig);
        // Declared inside the loop so that a message from the previous row can't satisfy this one.
        std::string thrown;
        java::callVoid(&thrown, java::manager(), k.method, k.sig, k.argument);
        EXPECT_EQ(k.thrown, thrown);
    }
    // A refusal must also leave nothing behind: the store is still empty after all the calls.
    EXPECT_TRUE(connections().empty());
    EXPECT_TRUE(networks().empty());
}

TEST_F(Natives, TheAnswerIsACopyTakenWhenSubmitted) {
    startQueue();
    SharedPtr<Connection> record = connection("10.0.0.9", network("Cafe"));
    jobject c = keep(makeJConnection(*env, record));
    java::callVoid(nullptr, c, "setSecurityProfile", "(I)V", static_cast<jint>(4));
    java::setText(c, "setName", "as answered");
    java::callVoid(nullptr, java::manager(), "submitChallange", CONNECTION_SIG, c);
    // Changes the same peer that was submitted. If the native kept a reference instead of copying,
    // the fetch below would show this name.
    java::setText(c, "setName", "changed afterwards");
    std::vector<jobject> got = connections();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("as answered", java::text(got[0], "getName"));
    EXPECT_EQ(1u, networks().size()) << "the answer's network is stored";
}

TEST_F(Natives, ResetAndCleanExpired) {
    startQueue();
    SharedPtr<Connection> session = connection("10.0.0.10", network("Cafe"));
    // Profile 1 gives a record that the fetch still returns but cleanExpired(false) drops; profile
    // 4 gives one that outlasts both. The count therefore goes from 2 to 1, leaving 10.0.0.11.
    session->configureProfile(1);
    SharedPtr<Connection> lasting = connection("10.0.0.11", network("Cafe"));
    lasting->configureProfile(4);
    for (auto& r : {session, lasting}) {
        jobject c = keep(makeJConnection(*env, r));
        java::callVoid(nullptr, java::manager(), "update", CONNECTION_SIG, c);
    }
    EXPECT_EQ(2u, connections().size()) << "the fetch cleans only what has expired";
    java::callVoid(nullptr, java::manager(), "cleanExpired", "(Z)V", static_cast<jboolean>(false));
    std::vector<jobject> left = connections();
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ("10.0.0.11", java::text(left[0], "getIpAddress"));
    // Without this check, the missing file after reset would prove nothing, as it might never have
    // been written.
    ASSERT_TRUE(dir.exists("security.xml"));

    java::callVoid(nullptr, java::manager(), "reset", "()V");
    // The file is checked after the drain, so that the queued clearing has been carried out by
    // then.
    ASSERT_TRUE(drain());
    EXPECT_FALSE(dir.exists("security.xml")) << "clearing deletes the file";
    EXPECT_TRUE(connections().empty());
    EXPECT_TRUE(networks().empty());
}

TEST_F(Natives, AFetchTheQueueRefusesReturnsNullAtOnce) {
    // Set before the queue is obtained. With a limit of 2, the two Clear commands fill it and the
    // third command is refused.
    config.set("SECURITY_MANAGER_QUEUE_MAX_SIZE", "2");
    SharedPtr<SecurityManagerQueue> q = SecurityManagerQueue::instance();  // not started: nothing runs
    for (int i = 0; i < 2; ++i) {
        SharedPtr<ActiveObject::V2Runnable> c(new SecurityManagerQueue::Clear());
        ASSERT_TRUE(q->queue(c, false, false));
    }
    SharedPtr<ActiveObject::V2Runnable> more(new SecurityManagerQueue::AccessNotification(SecurityManager::ACCEPTED));
    EXPECT_FALSE(q->queue(more, false, false)) << "the queue is full";
    const AbsoluteTime before;
    std::string thrown;
    // Calls Java directly because fetch() treats null as a failure, and here null is the expected
    // answer. The empty thrown text shows that the refusal is reported by null alone, without an
    // exception.
    jobject a = java::callObject(&thrown, java::manager(), "getNetworks", "()[Lcom/norvane/vorla/security/Network;");
    EXPECT_EQ(nullptr, a);
    EXPECT_EQ("", thrown);
    EXPECT_LT(AbsoluteTime().diff(before).seconds(), 2.0) << "a refused fetch does not wait";
}

TEST_F(Natives, StartTwiceIsOneThread) {
    java::run(java::manager(), "start");
    java::run(java::manager(), "start");
    EXPECT_TRUE(SecurityManagerQueue::instance()->isStarted());
    // A further start on a running queue, after which drain() shows that commands still get
    // through.
    startQueue();
    EXPECT_TRUE(drain());
}

TEST_F(Natives, RootUrlAndNetworkName) {
    const char* const SERVICE = "com.norvane.vorla.service.VorlaService";
    // Turns null into the marker "<null>", so that the checks can tell it from an empty string.
    // The text is copied out before the local reference is deleted.
    auto call = [&](const char* name) {
        jobject s = vorla::testing::callStaticObject(SERVICE, name, "()Ljava/lang/String;");
        std::string r = s ? vorla::testing::stdString(s) : "<null>";
        if (s) env->DeleteLocalRef(s);
        return r;
    };
    EXPECT_EQ("http://127.0.0.1:6789/", call("doGetRootUrl")) << "the fake phone serves on loopback";
    EXPECT_EQ("", call("doGetCurrentNetworkName")) << "not Wi-Fi: empty, not null";

    jobject wifi = keepGlobal(java::make("com/norvane/vorla/security/NetworkImpl"));
    java::setText(wifi, "setSsid", "Cafe Wifi");
    java::setFlag(wifi, "setWiFi", true);
    java::callVoid(nullptr, wifi, "setIpAddress", "(I)V", static_cast<jint>(192 | (168 << 8) | (7 << 16) | (3 << 24)));
    java::setServerNetwork(wifi);
    EXPECT_EQ("http://192.168.7.3:6789/", call("doGetRootUrl"));
    EXPECT_EQ("Cafe Wifi", call("doGetCurrentNetworkName"));

    // A server lookup that returns null and one that throws must look the same to the caller.
    for (const char* mode : {"NULL", "THROW"}) {
        SCOPED_TRACE(mode);
        java::setServerMode(mode);
        EXPECT_EQ("<null>", call("doGetRootUrl")) << "offline: null, nothing raised";
        EXPECT_EQ("<null>", call("doGetCurrentNetworkName"));
    }
    // The two certificate natives are called without checking a result; the test covers that they
    // can be reached with these signatures.
    vorla::testing::callStaticVoid(SERVICE, "doGenerateSSLCertificate", "()V");
    jstring name = vorla::testing::javaString("x");
    vorla::testing::callStaticVoid(SERVICE, "doDeleteSSLCertificate", "(Ljava/lang/String;)V", name);
    env->DeleteLocalRef(name);
}

// Returns a global reference that the caller must hand to keepGlobal(). The address is packed with
// its first octet lowest, as in RootUrlAndNetworkName.
jobject wifiNetwork(JNIEnv* env, const char* ssid, const char* address, bool insecure) {
    jobject w = java::make("com/norvane/vorla/security/NetworkImpl");
    java::setText(w, "setSsid", ssid);
    java::setText(w, "setBssid", "00:aa:bb:cc:dd:ee");
    java::setFlag(w, "setInsecureWifi", insecure);
    IPAddress a = ip(address);
    java::callVoid(nullptr, w, "setIpAddress", "(I)V",
                   static_cast<jint>(a.bytes[0] | (a.bytes[1] << 8) | (a.bytes[2] << 16) | (a.bytes[3] << 24)));
    (void)env;
    return w;
}

TEST_F(Natives, WifiAnswersAreHeldForOneSecondAndOnlyForTheirAddress) {
    Network n;
    n.interfaceId = InterfaceId("wlan0");
    n.ip = ip("192.168.7.3");
    n.ssid = SSID();
    // Starts with a stale name and the associated flag set, so that the clearing below is visible.
    SSID::parse("stale", &n.ssid);
    n.flags |= Network::wifiAssociated;

    // No Wi-Fi up: cleared, and nothing is held, so the next refresh asks again.
    EXPECT_EQ(0, setWirelessPropertiesFromAndroidAPI(n));
    EXPECT_EQ(SSID::NULLSSID, n.ssid);
    EXPECT_FALSE(n.is(Network::wifiAssociated));
    EXPECT_EQ(0, setWirelessPropertiesFromAndroidAPI(n));
    // Two refreshes made two calls to Java, which shows that the "no Wi-Fi" answer was not held.
    EXPECT_EQ(2, java::wifiCalls());

    jobject w = keepGlobal(wifiNetwork(env, "Cafe", "192.168.7.3", true));
    java::setWifiNetwork(w);
    EXPECT_EQ(0, setWirelessPropertiesFromAndroidAPI(n));
    EXPECT_EQ(3, java::wifiCalls());
    EXPECT_EQ("Cafe", n.ssid.asString());
    EXPECT_EQ("00:aa:bb:cc:dd:ee", n.apMac.asString());
    EXPECT_TRUE(n.is(Network::insecureWifi));
    // Neither wifiNetwork() nor the setup of n sets this flag by name, so it has to come out of
    // the refresh.
    EXPECT_TRUE(n.is(Network::wifi));
    EXPECT_TRUE(n.is(Network::wifiAssociated));

    Network other;
    other.ip = ip("10.0.0.9");
    SSID::parse("keep?", &other.ssid);
    other.flags |= Network::wifiAssociated;
    EXPECT_EQ(0, setWirelessPropertiesFromAndroidAPI(other));
    EXPECT_EQ(3, java::wifiCalls()) << "within the second the held answer is reused";
    EXPECT_EQ(SSID::NULLSSID, other.ssid) << "but only for the address it was given for";
    EXPECT_FALSE(other.is(Network::wifiAssociated));

    Network again;
    again.ip = ip("192.168.7.3");
    // Same address as the held answer: the fields are filled in without a fourth call.
    EXPECT_EQ(0, setWirelessPropertiesFromAndroidAPI(again));
    EXPECT_EQ(3, java::wifiCalls());
    EXPECT_EQ("Cafe", again.ssid.asString());

    // 1.1 seconds outlasts the one-second hold. Without the wait the held answer would be reused
    // and the exception below never reached.
    usleep(1100 * 1000);
    java::setThrowOnWifi(true);
    Network failing;
    SSID::parse("untouched", &failing.ssid);
    LogCapture log;
    // A failed lookup returns -1 and leaves the name alone, while "no Wi-Fi" returns 0 and clears
    // it.
    EXPECT_EQ(-1, setWirelessPropertiesFromAndroidAPI(failing));
    EXPECT_EQ("untouched", failing.ssid.asString());
    EXPECT_TRUE(log.contains("We have no wireless data for network"));
}

// Discovery's question, run on the queue like discovery's own subclass.
class Access : public SecurityManagerQueue::GetNetworkAccess {
public:
    void run(const SharedPtr<V2Runnable>& self, ActiveObject* owner) override {
        GetNetworkAccess::run(self, owner);
        // Set after the base class has finished, so a thread that waits on the future sees
        // network, access and connections filled in.
        done.set_value();
    }
    // A promise can be fulfilled once, so an Access object may be run just once; networkAccess()
    // makes a new one per question.
    std::promise<void> done;
};

SharedPtr<Access> networkAccess() {
    SharedPtr<Access> a(new Access());
    // A preset that differs from DONT_KNOW and ACCEPTED, so either of those answers must have been
    // written by the query.
    a->access = SecurityManager::REJECTED;
    std::future<void> f = a->done.get_future();
    SharedPtr<ActiveObject::V2Runnable> c(a);
    EXPECT_TRUE(SecurityManagerQueue::instance()->queue(c, true, true));
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // After a timeout the caller still gets the object, with results that may be incomplete.
    EXPECT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(5)));
    return a;
}

TEST_F(Natives, NetworkAccessForDiscovery) {
    startQueue();
    jobject server = keepGlobal(java::make("com/norvane/vorla/security/NetworkImpl"));
    java::setText(server, "setSsid", "Office");
    java::setText(server, "setInterfaceId", "wlan0");
    java::setText(server, "setBssid", "00:11:22:33:44:55");
    java::setFlag(server, "setWiFi", true);
    java::callVoid(nullptr, server, "setIpAddress", "(I)V", static_cast<jint>(10 | (1 << 8) | (1 << 16) | (1 << 24)));
    java::setServerNetwork(server);

    SharedPtr<Access> unknown = networkAccess();
    ASSERT_TRUE(unknown->network);
    EXPECT_EQ("Office", unknown->network->ssid.asString());
    // The server's network is reported although it isn't stored; with no record to decide by, the
    // answer is DONT_KNOW and there are no clients.
    EXPECT_EQ(static_cast<int>(SecurityManager::DONT_KNOW), static_cast<int>(unknown->access));
    EXPECT_TRUE(unknown->connections.empty());

    // Stored and white-listed, with two known clients there and one elsewhere.
    FrozenClock frozen;
    const long t = now();
    // The records are built and stored on the queue, where the cache is also read elsewhere in
    // these tests.
    ASSERT_TRUE(onQueue([&]() {
        // Same SSID, interface and BSSID as the server network set above, so that the query finds
        // this record for it.
        SharedPtr<Network> stored = network("Office", "wlan0", "00:11:22:33:44:55");
        stored->flags |= Network::whiteListed;
        stored->expiration = INT32_MAX;
        Network::put(stored, nullptr);
        SharedPtr<Connection> friendly = connection("10.1.1.20", stored, "02:00:00:00:00:20");
        friendly->configureProfile(4);
        SharedPtr<Connection> hostile = connection("10.1.1.21", stored, "02:00:00:00:00:21");
        hostile->flags |= Connection::blackListed;
        hostile->expiration = INT32_MAX;
        // A client of another network, which must not appear in the answer: three are stored and
        // two are expected.
        SharedPtr<Connection> away = connection("10.9.9.9", network("Home"));
        away->configureProfile(4);
        for (auto& c : {friendly, hostile, away}) Connection::update(c);
        stored->flags |= Network::whiteListed;  // the profile cleared the network's lists
        stored->expiration = INT32_MAX;
    }));
    SharedPtr<Access> known = networkAccess();
    ASSERT_TRUE(known->network);
    EXPECT_EQ(static_cast<int>(SecurityManager::ACCEPTED), static_cast<int>(known->access));
    EXPECT_EQ("10.1.1.1", known->network->ip.asString()) << "the clone carries the server's address";
    ASSERT_EQ(2u, known->connections.size());
    for (auto& p : known->connections) {
        const std::string who = p.first->ip.asString();
        EXPECT_EQ(who == "10.1.1.20" ? 0 : 1, static_cast<int>(p.second)) << who;
        // Needed because the check above would accept any other address that comes with a 1.
        EXPECT_NE(std::string::npos, std::string("10.1.1.20 10.1.1.21").find(who));
    }
    bool touched = false;
    ASSERT_TRUE(onQueue([&]() {
        // Set inside the lambda so that true means it ran; one Office client with an older last
        // access turns it back to false. The client at Home is not looked at.
        touched = true;
        for (auto& c : Connection::_connections)
            if (c->network->ssid.asString() == "Office") touched = touched && c->lastAccess >= t;
    }));
    EXPECT_TRUE(touched) << "the decision sets the last access of the reported clients";

    java::setServerMode("NULL");
    SharedPtr<Access> offline = networkAccess();
    EXPECT_FALSE(offline->network);
    // REJECTED is also the preset from networkAccess(), so this shows that being offline yields no
    // more favourable answer, not that the query wrote one.
    EXPECT_EQ(static_cast<int>(SecurityManager::REJECTED), static_cast<int>(offline->access));
}

}  // namespace
