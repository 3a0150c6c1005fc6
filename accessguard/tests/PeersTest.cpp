// The Java peers of networks and connections: every field through its natives, the refusals,
// and the handle that the peer field carries.
#include <gtest/gtest.h>
#include <limits.h>

#include "Ascii.h"
#include "JavaControl.h"
#include "QueueTesting.h"
#include "android/ConnectionPeer.h"
#include "android/NetworkPeer.h"

using namespace Container;
using namespace agtest;
using vorla::testing::LogCapture;

namespace {

// Exercises the Java objects that wrap native network and connection records, writing on one side
// and reading back on the other. Each Java object carries a handle to a SharedPtr, so a test can
// reach the same record through the natives and through the extract functions. The fixture resets
// the Java side first and keeps global references to the objects it makes or adopts. At the end it
// closes each one, which frees the handle, and then drops the reference.
class Peers : public ::testing::Test {
protected:
    void SetUp() override { java::reset(); }
    void TearDown() override {
        JNIEnv* env = vorla::testing::jniEnv();
        for (jobject o : objects) {
            // The close has to come before DeleteGlobalRef, because the call still needs a valid
            // reference. An object that a test has already closed passes through here again, so a
            // second close must stay harmless.
            java::run(o, "close");
            env->DeleteGlobalRef(o);
        }
    }
    jobject make(const char* cls) {
        jobject o = java::make(cls);
        objects.push_back(o);
        return o;
    }
    // Takes over a local reference: the object is promoted to a global one for TearDown to
    // release, and the local one is deleted. Callers must go on with the returned reference, not
    // the argument.
    jobject keep(jobject local) {
        jobject g = vorla::testing::jniEnv()->NewGlobalRef(local);
        vorla::testing::jniEnv()->DeleteLocalRef(local);
        objects.push_back(g);
        return g;
    }
    std::vector<jobject> objects;
};

// The handle points to a SharedPtr, so the first star yields the SharedPtr and the second the
// record. The returned reference holds no count: it is good while the Java object is open or
// somebody else holds the record.
Network& nativeNetwork(jobject o) { return **extractNetworkPeer(*vorla::testing::jniEnv(), o); }
Connection& nativeConnection(jobject o) { return **extractConnectionPeer(*vorla::testing::jniEnv(), o); }

TEST_F(Peers, NetworkTextFields) {
    jobject n = make("com/norvane/vorla/security/NetworkImpl");
    // The rows sit on both sides of the length limits: an SSID of 32 characters passes and 33
    // fails, and an interface name of 16 fails because Linux leaves room for 15 plus the
    // terminator. An empty SSID is valid.
    struct Case {
        const char* setter;
        const char* getter;
        std::string value;
        bool ok;
        const char* error;
    } cases[] = {
        {"setSsid", "getSsid", "Home Net", true, ""},
        {"setSsid", "getSsid", std::string(32, 's'), true, ""},
        {"setSsid", "getSsid", std::string(33, 't'), false, "java.lang.IllegalArgumentException: Unable to parse SSID"},
        {"setSsid", "getSsid", "", true, ""},
        {"setInterfaceId", "getInterfaceId", "wlan0", true, ""},
        {"setInterfaceId", "getInterfaceId", std::string(16, 'i'), false,
         "java.lang.IllegalArgumentException: Unable to parse InterfaceId"},
        {"setBssid", "getBssid", "00:1A:2b:3c:4d:5E", true, ""},
        {"setBssid", "getBssid", "00-11-22-33-44-55", false,
         "java.lang.IllegalArgumentException: Unable to parse MACAddress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setter) + " " + c.value);
        // The rows share one object, so a refused row is compared with what the row before it
        // left. The 33 letters 't', for example, must leave the 32 letters 's' in place.
        const std::string before = java::text(n, c.getter);
        std::string thrown;
        java::setText(n, c.setter, c.value, &thrown);
        if (c.ok) {
            EXPECT_EQ("", thrown);
            // The address is the one text that comes back changed: "00:1A:2b:3c:4d:5E" reads as
            // "00:1a:2b:3c:4d:5e". SSID and interface name keep their case.
            std::string expected = Container::Ascii::toLower(c.value);
            EXPECT_EQ(std::string(c.getter) == "getBssid" ? expected : c.value, java::text(n, c.getter));
        } else {
            EXPECT_EQ(c.error, thrown);
            EXPECT_EQ(before, java::text(n, c.getter)) << "a refused text leaves the field";
        }
    }
}

TEST_F(Peers, NetworkBitsTouchOnlyTheirOwnBit) {
    jobject n = make("com/norvane/vorla/security/NetworkImpl");
    struct Bit {
        const char* setter;
        const char* getter;
        uint32_t bit;
    } bits[] = {
        {"setWhiteListed", "isWhiteListed", Network::whiteListed}, {"setBlackListed", "isBlackListed", Network::blackListed},
        {"setInsecureWifi", "isInsecureWifi", Network::insecureWifi}, {"setUp", "isUp", Network::up},
        {"setPointToPoint", "isPointToPoint", Network::pointToPoint}, {"setWiFi", "isWiFi", Network::wifi},
        {"setWiFiAssociated", "isWiFiAssociated", Network::wifiAssociated}, {"setLoopback", "isLoopback", Network::loopback},
    };
    EXPECT_EQ(static_cast<uint32_t>(Network::httpAllowed), nativeNetwork(n).flags) << "a new record allows http";
    for (const Bit& b : bits) {
        SCOPED_TRACE(b.setter);
        // The snapshot holds http plus the bits of the earlier rows, so a setter that disturbs a
        // neighbour shows up in the two comparisons below.
        const uint32_t before = nativeNetwork(n).flags;
        java::setFlag(n, b.setter, true);
        EXPECT_TRUE(java::flag(n, b.getter));
        EXPECT_EQ(before | b.bit, nativeNetwork(n).flags);
        java::setFlag(n, b.setter, false);
        EXPECT_FALSE(java::flag(n, b.getter));
        EXPECT_EQ(before & ~b.bit, nativeNetwork(n).flags);
        // The bit is set again so that later rows run against a growing set. By the last row seven
        // other listed bits are on, and clearing loopback must leave them.
        java::setFlag(n, b.setter, true);
    }
    // With all eight bits of the table on, this getter still answers false, so it does not read
    // one of them by mistake.
    EXPECT_FALSE(java::flag(n, "isDeletable"));
}

TEST_F(Peers, NetworkNumbersAndAddresses) {
    jobject n = make("com/norvane/vorla/security/NetworkImpl");
    JNIEnv* env = vorla::testing::jniEnv();
    nativeNetwork(n).ip = ip("192.168.1.20");
    const jint packed = java::callInt(nullptr, n, "getIpAddress", "()I");
    EXPECT_EQ(192, packed & 0xff) << "the first byte is the lowest";
    EXPECT_EQ(20, (packed >> 24) & 0xff);
    // Clearing the address first means the setter has to restore it; otherwise the old value would
    // satisfy the check.
    nativeNetwork(n).ip = IPAddress::NULLADDRESS;
    java::callVoid(nullptr, n, "setIpAddress", "(I)V", packed);
    EXPECT_EQ("192.168.1.20", nativeNetwork(n).ip.asString());

    java::callVoid(nullptr, n, "setWiFiSignalStrength", "(F)V", static_cast<jfloat>(-61.5f));
    EXPECT_FLOAT_EQ(-61.5f, java::callFloat(nullptr, n, "getWiFiSignalStrength", "()F"));

    java::run(n, "setInfiniteExpiration");
    EXPECT_EQ(INT_MAX, java::callLong(nullptr, n, "getExpirationTimestamp", "()J"));
    nativeNetwork(n).expiration = -5;
    // The native field has 32 bits and the Java result 64. Widened without its sign, -5 would
    // arrive as 4294967291.
    EXPECT_EQ(-5, java::callLong(nullptr, n, "getExpirationTimestamp", "()J")) << "sign-extended";
    nativeNetwork(n).lastAccess = 1700000001;
    EXPECT_EQ(1700000001, java::callLong(nullptr, n, "getLastAccessTime", "()J"));
    nativeNetwork(n).expiration = 0;
    java::run(n, "setShortExpiration");
    // The clock is not frozen in this test, so two seconds of slack cover the time between the
    // setter and the check.
    EXPECT_NEAR(now() + 3600, nativeNetwork(n).expiration, 2);
    // Short comes before long because these setters move an expiration only to a later time; in
    // the reverse order the short call would change nothing.
    java::run(n, "setLongExpiration");
    EXPECT_NEAR(now() + 86400, nativeNetwork(n).expiration, 2);

    // The hardware address as bytes.
    jbyteArray six = env->NewByteArray(6);
    const jbyte bytes[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    env->SetByteArrayRegion(six, 0, 6, bytes);
    java::callVoid(nullptr, n, "setMacAddress", "([B)V", six);
    EXPECT_EQ("02:11:22:33:44:55", nativeNetwork(n).apMac.asString());
    jbyteArray got = static_cast<jbyteArray>(java::callObject(nullptr, n, "getMacAddress", "()[B"));
    // A fatal check, since the copy below reads six bytes and would raise a Java exception on a
    // shorter array.
    ASSERT_EQ(6, env->GetArrayLength(got));
    jbyte back[6];
    env->GetByteArrayRegion(got, 0, 6, back);
    EXPECT_EQ(0, memcmp(bytes, back, 6));
    jbyteArray five = env->NewByteArray(5);
    LogCapture log;
    java::callVoid(nullptr, n, "setMacAddress", "([B)V", five);
    EXPECT_EQ("02:11:22:33:44:55", nativeNetwork(n).apMac.asString()) << "a wrong length is ignored";
    EXPECT_TRUE(log.contains("setMacAddress: length 5 is not 6, aborting"));
    // Null means "no address" and clears the field, unlike an array of the wrong length, which
    // leaves it alone.
    java::callVoid(nullptr, n, "setMacAddress", "([B)V", static_cast<jbyteArray>(nullptr));
    EXPECT_EQ(MACAddress::NULLADDRESS, nativeNetwork(n).apMac);
    for (jobject o : {static_cast<jobject>(six), static_cast<jobject>(five), static_cast<jobject>(got)})
        env->DeleteLocalRef(o);
}

TEST_F(Peers, LoadAddressesFromARealInterface) {
    jobject n = make("com/norvane/vorla/security/NetworkImpl");
    java::setText(n, "setInterfaceId", "lo");
    // Needs a loopback interface that is up with its usual address. Its hardware address is all
    // zeros, so NULLADDRESS is the loaded value here and not a sign of failure.
    EXPECT_TRUE(java::flag(n, "loadIpAddressMacAddress"));
    EXPECT_EQ("127.0.0.1", nativeNetwork(n).ip.asString());
    EXPECT_EQ(MACAddress::NULLADDRESS, nativeNetwork(n).apMac);
    // Seven characters pass the length check of the setter, so the failure below comes from
    // looking up the interface.
    java::setText(n, "setInterfaceId", "nosuch0");
    LogCapture log;
    EXPECT_FALSE(java::flag(n, "loadIpAddressMacAddress"));
    EXPECT_TRUE(log.contains("loadIpAddressMacAddress: Unable to set ip address or mac address"));
}

TEST_F(Peers, ConnectionFieldsAndProfiles) {
    jobject c = make("com/norvane/vorla/security/ConnectionImpl");
    EXPECT_EQ("0.0.0.0", java::text(c, "getIpAddress"));
    EXPECT_EQ("00:00:00:00:00:00", java::text(c, "getMacAddress"));
    EXPECT_EQ("", java::text(c, "getName"));
    EXPECT_EQ(0, java::callLong(nullptr, c, "getExpirationTimestamp", "()J"));
    // A connection without a network hands out null here, while the calls below that need the
    // network throw.
    EXPECT_EQ(nullptr, java::callObject(nullptr, c, "getNetwork", "()Lcom/norvane/vorla/security/Network;"));

    // The last character takes four bytes in UTF-8 and a surrogate pair in UTF-16. JNI's modified
    // UTF-8 would encode it differently, so a conversion through that form would not return the
    // same bytes.
    const std::string name = "Ann\xe2\x80\x99s \xf0\x9f\x93\xb1";  // a quote and an emoji: UTF-16 both ways
    java::setText(c, "setName", name);
    EXPECT_EQ(name, java::text(c, "getName"));
    EXPECT_EQ(name, nativeConnection(c).name);
    java::setText(c, "setUserAgent", "Mozilla/5.0");
    EXPECT_EQ("Mozilla/5.0", java::text(c, "userAgent"));

    java::setFlag(c, "setWhiteListed", true);
    EXPECT_TRUE(java::flag(c, "isWhiteListed"));
    java::setFlag(c, "setBlackListed", true);
    java::setFlag(c, "setExpiresOnStop", true);
    EXPECT_TRUE(java::flag(c, "expiresOnStop"));
    // Both list bits are on together: the single setters do not clear each other. Profile 2
    // further down does clear the white one.
    EXPECT_EQ(static_cast<uint32_t>(Connection::httpAllowed | Connection::whiteListed | Connection::blackListed |
                                    Connection::expiresOnStop),
              nativeConnection(c).flags);
    java::run(c, "setInfiniteExpiration");
    EXPECT_EQ(2147483647, java::callLong(nullptr, c, "getExpirationTimestamp", "()J"));

    // 6 and -1 lie just outside the valid range 0 to 5. 1 is a valid id, but its profile changes
    // the network as well, so it fails for a different reason.
    struct Bad {
        int profile;
        const char* thrown;
    } bad[] = {
        {6, "java.lang.RuntimeException: Unknown profile ID: 6"},
        {-1, "java.lang.RuntimeException: Unknown profile ID: -1"},
        {1, "java.lang.IllegalStateException: connection has no network"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.profile);
        std::string thrown;
        java::callVoid(&thrown, c, "setSecurityProfile", "(I)V", static_cast<jint>(b.profile));
        EXPECT_EQ(b.thrown, thrown);
    }
    std::string thrown;
    java::callInt(&thrown, c, "getSecurityLevel", "()I");
    EXPECT_EQ("java.lang.IllegalStateException: connection has no network", thrown);
    java::callVoid(&thrown, c, "setSecurityProfile", "(I)V", static_cast<jint>(2));
    // The string still holds the message of the previous call, so an empty result also shows that
    // the helper clears it when nothing is thrown.
    EXPECT_EQ("", thrown) << "profile 2 touches only the connection";
    EXPECT_TRUE(java::flag(c, "isBlackListed"));
    EXPECT_FALSE(java::flag(c, "isWhiteListed"));
}

TEST_F(Peers, APeerSharesTheNativeRecordThroughAFullWidthHandle) {
    JNIEnv* env = vorla::testing::jniEnv();
    SharedPtr<Network> net = network("Shared", "wlan0", "00:11:22:33:44:55");
    net->flags |= Network::wifi;
    SharedPtr<Connection> record = connection("192.168.5.6", net, "02:00:00:00:00:66");
    record->configureProfile(5);
    jobject c = keep(makeJConnection(*env, record));
    ASSERT_TRUE(c);
    // One count is the local variable, the other the SharedPtr behind the Java object.
    EXPECT_EQ(2, record.useCount()) << "the handle holds one reference";
    SharedPtr<Connection>* handle = extractConnectionPeer(*env, c);
    EXPECT_EQ(record.get(), handle->get());

    jclass cls = env->GetObjectClass(c);
    jfieldID peer = env->GetFieldID(cls, "peer", "J");
    env->DeleteLocalRef(cls);
    EXPECT_EQ(reinterpret_cast<intptr_t>(handle), static_cast<intptr_t>(env->GetLongField(c, peer)))
        << "the whole 64-bit address";

    EXPECT_EQ("192.168.5.6", java::text(c, "getIpAddress"));
    EXPECT_EQ("02:00:00:00:00:66", java::text(c, "getMacAddress"));
    EXPECT_TRUE(java::flag(c, "isBlackListed"));
    // Profile 5 changes lists and expirations but not the link. Wi-Fi without the insecure bit,
    // plus a known hardware address, gives MEDIUM.
    EXPECT_EQ(Connection::MEDIUM, java::callInt(nullptr, c, "getSecurityLevel", "()I"));

    jobject n = keep(java::callObject(nullptr, c, "getNetwork", "()Lcom/norvane/vorla/security/Network;"));
    ASSERT_TRUE(n);
    // The three holders are the local variable, the connection record and the handle of the new
    // Java object.
    EXPECT_EQ(3, net.useCount()) << "the network object's handle shares the connection's network";
    java::setText(n, "setSsid", "Renamed");
    EXPECT_EQ("Renamed", record->network->ssid.asString());
    java::setFlag(n, "setInsecureWifi", true);
    // The level is worked out from the flags at the time of the call, so a change made through the
    // network object shows at once in the connection object.
    EXPECT_EQ(Connection::LOW, java::callInt(nullptr, c, "getSecurityLevel", "()I"));

    java::callVoid(nullptr, c, "setSecurityProfile", "(I)V", static_cast<jint>(3));
    // Profile 3 accepts this client and black-lists its network for others, so both records change
    // through one call on the connection.
    EXPECT_TRUE(record->is(Connection::whiteListed));
    EXPECT_TRUE(net->is(Network::blackListed));
    java::callVoid(nullptr, c, "setConnectionProfile", "(Z)V", static_cast<jboolean>(false));
    EXPECT_FALSE(net->is(Network::blackListed));

    // Closing frees the handle only; the record lives on with its other holders.
    java::run(c, "close");
    EXPECT_EQ(1, record.useCount());
    std::string thrown;
    java::text(c, "getIpAddress", &thrown);
    // After close the object has no record to read, and a getter reports that as a Java exception
    // instead of following the old handle.
    EXPECT_EQ("java.lang.IllegalStateException: connection has no native record", thrown);
    java::run(c, "close");  // twice is harmless
    EXPECT_EQ(nullptr, extractConnectionPeer(*env, nullptr));
}

TEST_F(Peers, DestroyOfZeroDoesNothing) {
    JNIEnv* env = vorla::testing::jniEnv();
    for (const char* name : {"com/norvane/vorla/security/ConnectionImpl", "com/norvane/vorla/security/NetworkImpl"}) {
        SCOPED_TRACE(name);
        jclass cls = env->FindClass(name);
        jmethodID destroy = env->GetStaticMethodID(cls, "destroy", "(J)V");
        // Without the method id the call below would be invalid, so a failed lookup ends the test
        // here.
        ASSERT_TRUE(destroy);
        // Zero is the value for "no handle". Both classes have to accept it without dereferencing
        // it and without throwing.
        env->CallStaticVoidMethod(cls, destroy, static_cast<jlong>(0));
        EXPECT_EQ("", vorla::testing::takeJavaException(env));
        env->DeleteLocalRef(cls);
    }
}

}  // namespace
