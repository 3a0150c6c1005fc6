/*
 * Implements the native methods of the Java NetworkImpl class on top of a shared Network record.
 * Yes-or-no properties share getBit and setBit, which differ only in the flag they are given,
 * while the other methods convert their own values between Java and the record. Setters write
 * straight into the record that other holders of the SharedPtr also see, without taking a lock or
 * saving anything here. The macro lines at the end bind the functions to Java through
 * networkClass.
 */
#include "android/NetworkPeer.h"

#include <limits.h>

#include "ContainerJNI.h"
#include "PeerSupport.h"
#include "linux-common/LinuxCommon.h"

namespace Container {

namespace {
using CommonPlugin::Peer::jbool;

// Must stay above networkClass: objects in one file are initialised in the order of their
// definition, and the constructor call below reads this pointer.
Logger* logger = Logger::logger("android/NetworkPeer");
// The null takes the place of the allocation message that connections have, so only the
// deallocation text is given for networks.
CommonPlugin::Peer::PeerClass networkClass(
    "com.norvane.vorla.security.NetworkImpl",
    CommonPlugin::Peer::Traces(logger, LOG_TRACE, nullptr, "deallocating peer %p for %p"));

// Finds the receiver's Network through the handle in its Java object. Null means that an exception
// is pending, either one raised earlier, which is kept, or the IllegalStateException from here, so
// callers return at once. The pointer is borrowed from the handle and is valid only as long as the
// handle keeps the record.
Network* record(JNIEnv* env, jobject thiz) {
    SharedPtr<Network>* handle = extractNetworkPeer(*env, thiz);
    if (!handle || !*handle) {
        if (!env->ExceptionCheck())
            throwJavaException(env, "java/lang/IllegalStateException", "network has no native record");
        return nullptr;
    }
    return handle->get();
}

// The common body of the flag getters; bit is one of the Network flags. Without a record the
// result is false, but Java sees the pending exception instead.
jboolean getBit(JNIEnv* env, jobject thiz, uint32_t bit) {
    return nativeBoundary(env, static_cast<jboolean>(JNI_FALSE), [&]() -> jboolean {
        Network* n = record(env, thiz);
        return jbool(n && n->is(bit));
    });
}

// Changes one flag per call. Java code that changes two properties makes two calls, and another
// holder of the record can see the state in between.
void setBit(JNIEnv* env, jobject thiz, uint32_t bit, jboolean on) {
    nativeBoundaryVoid(env, [&]() {
        if (Network* n = record(env, thiz)) n->setFlag(bit, on != JNI_FALSE);
    });
}

jboolean JNICALL isWhiteListed(JNIEnv* env, jobject thiz) { return getBit(env, thiz, Network::whiteListed); }
jboolean JNICALL isBlackListed(JNIEnv* env, jobject thiz) { return getBit(env, thiz, Network::blackListed); }
jboolean JNICALL isInsecureWifi(JNIEnv* env, jobject thiz) { return getBit(env, thiz, Network::insecureWifi); }
void JNICALL setInsecureWifi(JNIEnv* env, jobject thiz, jboolean on) { setBit(env, thiz, Network::insecureWifi, on); }
void JNICALL setBlackListed(JNIEnv* env, jobject thiz, jboolean on) { setBit(env, thiz, Network::blackListed, on); }
void JNICALL setWhiteListed(JNIEnv* env, jobject thiz, jboolean on) { setBit(env, thiz, Network::whiteListed, on); }

jlong JNICALL getExpirationTimestamp(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jlong>(0), [&]() -> jlong {
        Network* n = record(env, thiz);
        return n ? static_cast<jlong>(n->expiration) : 0;
    });
}

void JNICALL setInfiniteExpiration(JNIEnv* env, jobject thiz) {
    nativeBoundaryVoid(env, [&]() {
        // The same marker as for connections: the getter above then gives Java 2147483647, which
        // has to be read as no limit and not as a date.
        if (Network* n = record(env, thiz)) n->expiration = INT32_MAX;
    });
}

void JNICALL setShortExpiration(JNIEnv* env, jobject thiz) {
    nativeBoundaryVoid(env, [&]() {
        if (Network* n = record(env, thiz)) n->setShortExpiration();
    });
}

void JNICALL setLongExpiration(JNIEnv* env, jobject thiz) {
    nativeBoundaryVoid(env, [&]() {
        if (Network* n = record(env, thiz)) n->setLongExpiration();
    });
}

// Java can read this time but has no method here to set it.
jlong JNICALL getLastAccessTime(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jlong>(0), [&]() -> jlong {
        Network* n = record(env, thiz);
        return n ? static_cast<jlong>(n->lastAccess) : 0;
    });
}

jstring JNICALL getSsid(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jstring>(nullptr), [&]() -> jstring {
        Network* n = record(env, thiz);
        return n ? JVMScope::toJString(env, n->ssid.asString()) : nullptr;
    });
}

void JNICALL setSsid(JNIEnv* env, jobject thiz, jstring text) {
    nativeBoundaryVoid(env, [&]() {
        Network* n = record(env, thiz);
        if (!n) return;
        // Text that does not parse becomes an IllegalArgumentException in Java. throwJavaException
        // leaves it pending and returns, so it has to be the last step of the lambda.
        if (!SSID::parse(JVMScope::toStdString(env, text), &n->ssid))
            throwJavaException(env, "java/lang/IllegalArgumentException", "Unable to parse SSID");
    });
}

// The text form of apMac. getMacAddress gives the same field as raw bytes, and setBssid and
// setMacAddress both write it, so the later of the two calls wins.
jstring JNICALL getBssid(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jstring>(nullptr), [&]() -> jstring {
        Network* n = record(env, thiz);
        return n ? JVMScope::toJString(env, n->apMac.asString()) : nullptr;
    });
}

void JNICALL setBssid(JNIEnv* env, jobject thiz, jstring text) {
    nativeBoundaryVoid(env, [&]() {
        Network* n = record(env, thiz);
        if (!n) return;
        if (!MACAddress::parse(JVMScope::toStdString(env, text), &n->apMac))
            throwJavaException(env, "java/lang/IllegalArgumentException", "Unable to parse MACAddress");
    });
}

jboolean JNICALL loadIpAddressMacAddress(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jboolean>(JNI_FALSE), [&]() -> jboolean {
        Network* n = record(env, thiz);
        if (!n) return JNI_FALSE;
        // Both calls report success as 0. The address is not tried when the MAC address fails, and
        // a false result does not say which of the two failed, so Java should not rely on either
        // value after it.
        if (setMacAddress(*n) == 0 && setIpAddress(*n) == 0) return JNI_TRUE;
        logger->warning("loadIpAddressMacAddress: Unable to set ip address or mac address");
        return JNI_FALSE;
    });
}

jstring JNICALL getInterfaceId(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jstring>(nullptr), [&]() -> jstring {
        Network* n = record(env, thiz);
        return n ? JVMScope::toJString(env, n->interfaceId.asString()) : nullptr;
    });
}

void JNICALL setInterfaceId(JNIEnv* env, jobject thiz, jstring text) {
    nativeBoundaryVoid(env, [&]() {
        Network* n = record(env, thiz);
        if (!n) return;
        // Follows the same rule as the SSID and the BSSID: unparsable text reaches Java as an
        // exception, not as a silent no.
        if (!InterfaceId::parse(JVMScope::toStdString(env, text), &n->interfaceId))
            throwJavaException(env, "java/lang/IllegalArgumentException", "Unable to parse InterfaceId");
    });
}

void JNICALL setUp(JNIEnv* env, jobject thiz, jboolean on) { setBit(env, thiz, Network::up, on); }
jboolean JNICALL isUp(JNIEnv* env, jobject thiz) { return getBit(env, thiz, Network::up); }
jboolean JNICALL isWiFiAssociated(JNIEnv* env, jobject thiz) { return getBit(env, thiz, Network::wifiAssociated); }
void JNICALL setWiFiAssociated(JNIEnv* env, jobject thiz, jboolean on) {
    setBit(env, thiz, Network::wifiAssociated, on);
}
jboolean JNICALL isWiFi(JNIEnv* env, jobject thiz) { return getBit(env, thiz, Network::wifi); }
void JNICALL setWiFi(JNIEnv* env, jobject thiz, jboolean on) { setBit(env, thiz, Network::wifi, on); }

jfloat JNICALL getWiFiSignalStrength(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jfloat>(0), [&]() -> jfloat {
        Network* n = record(env, thiz);
        return n ? n->wifiSignalStrength : 0.0f;
    });
}

void JNICALL setWiFiSignalStrength(JNIEnv* env, jobject thiz, jfloat value) {
    nativeBoundaryVoid(env, [&]() {
        // The value is stored without a range check, so its scale is whatever the Java caller
        // uses.
        if (Network* n = record(env, thiz)) n->wifiSignalStrength = value;
    });
}

// The lowest 8 bits hold the first byte of the dotted form.
jint JNICALL getIpAddress(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jint>(0), [&]() -> jint {
        Network* n = record(env, thiz);
        if (!n) return 0;
        uint32_t v = static_cast<uint32_t>(n->ip.bytes[0]) | (static_cast<uint32_t>(n->ip.bytes[1]) << 8) |
                     (static_cast<uint32_t>(n->ip.bytes[2]) << 16) | (static_cast<uint32_t>(n->ip.bytes[3]) << 24);
        return static_cast<jint>(v);
    });
}

void JNICALL setIpAddressNative(JNIEnv* env, jobject thiz, jint value) {
    nativeBoundaryVoid(env, [&]() {
        Network* n = record(env, thiz);
        if (!n) return;
        // The reverse of getIpAddress. Going through uint32_t makes the right shift fill with
        // zeros whatever the sign: -939524086 gives back 10, 0, 0 and 200.
        uint32_t v = static_cast<uint32_t>(value);
        for (int i = 0; i < 4; ++i) n->ip.bytes[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xff);
    });
}

jbyteArray JNICALL getMacAddress(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jbyteArray>(nullptr), [&]() -> jbyteArray {
        Network* n = record(env, thiz);
        if (!n) return nullptr;
        jbyteArray array = env->NewByteArray(6);
        // Null here means that the JVM could not allocate the array and has left an
        // OutOfMemoryError pending.
        if (!array) return nullptr;
        // The bytes are copied, so changing the array in Java does not change the record; that
        // takes a call to setMacAddress.
        env->SetByteArrayRegion(array, 0, 6, reinterpret_cast<const jbyte*>(n->apMac.bytes));
        return array;
    });
}

void JNICALL setMacAddressNative(JNIEnv* env, jobject thiz, jbyteArray array) {
    nativeBoundaryVoid(env, [&]() {
        Network* n = record(env, thiz);
        if (!n) return;
        // A null array is a valid request: it clears the address.
        if (!array) {
            n->apMac = MACAddress::NULLADDRESS;
            return;
        }
        const jsize length = env->GetArrayLength(array);
        // The check comes before the copy, which would raise an index exception for a shorter
        // array. An array of 8 bytes, say, leaves the record as it was, and Java gets no
        // exception, unlike with text that setBssid cannot parse.
        if (length != 6) {
            logger->trace("setMacAddress: length %d is not %d, aborting", static_cast<int>(length), 6);
            return;
        }
        // Filled as a local first, so that a copy that fails leaves the old address in the record.
        // The exception then stays pending for Java.
        MACAddress mac;
        env->GetByteArrayRegion(array, 0, 6, reinterpret_cast<jbyte*>(mac.bytes));
        if (env->ExceptionCheck()) return;
        n->apMac = mac;
        logger->trace("setMacAddress: %s", mac.asString().c_str());
    });
}

void JNICALL setLoopback(JNIEnv* env, jobject thiz, jboolean on) { setBit(env, thiz, Network::loopback, on); }
jboolean JNICALL isLoopback(JNIEnv* env, jobject thiz) { return getBit(env, thiz, Network::loopback); }
void JNICALL setPointToPoint(JNIEnv* env, jobject thiz, jboolean on) { setBit(env, thiz, Network::pointToPoint, on); }
jboolean JNICALL isPointToPoint(JNIEnv* env, jobject thiz) { return getBit(env, thiz, Network::pointToPoint); }
// Read-only for Java: this flag has a getter but no setter among the methods registered below.
jboolean JNICALL isDeletable(JNIEnv* env, jobject thiz) { return getBit(env, thiz, Network::deletable); }

// Takes the Java name and the function separately; NATIVE covers the usual case where they are the
// same. The signature text must agree with the function's types, as in "()F" for a jfloat result
// and "([B)V" for a jbyteArray argument.
#define NATIVE_AS(name, fn, sig) PEER_NATIVE(networkClass, name, sig, &fn)
#define NATIVE(name, sig) NATIVE_AS(name, name, sig)
PEER_LIFETIME(networkClass, Network);
NATIVE(isWhiteListed, "()Z");
NATIVE(isBlackListed, "()Z");
NATIVE(isInsecureWifi, "()Z");
NATIVE(setInsecureWifi, "(Z)V");
NATIVE(setBlackListed, "(Z)V");
NATIVE(setWhiteListed, "(Z)V");
NATIVE(getExpirationTimestamp, "()J");
NATIVE(setInfiniteExpiration, "()V");
NATIVE(setShortExpiration, "()V");
NATIVE(setLongExpiration, "()V");
NATIVE(getLastAccessTime, "()J");
NATIVE(getSsid, "()Ljava/lang/String;");
NATIVE(setSsid, "(Ljava/lang/String;)V");
NATIVE(getBssid, "()Ljava/lang/String;");
NATIVE(setBssid, "(Ljava/lang/String;)V");
NATIVE(loadIpAddressMacAddress, "()Z");
NATIVE(getInterfaceId, "()Ljava/lang/String;");
NATIVE(setInterfaceId, "(Ljava/lang/String;)V");
NATIVE(setUp, "(Z)V");
NATIVE(isUp, "()Z");
NATIVE(isWiFiAssociated, "()Z");
NATIVE(setWiFiAssociated, "(Z)V");
NATIVE(isWiFi, "()Z");
NATIVE(setWiFi, "(Z)V");
NATIVE(getWiFiSignalStrength, "()F");
NATIVE(setWiFiSignalStrength, "(F)V");
NATIVE(getIpAddress, "()I");
// The Java names setIpAddress and setMacAddress are also the names of the functions that
// loadIpAddressMacAddress calls with a Network, so the functions bound to Java carry a different
// name.
NATIVE_AS(setIpAddress, setIpAddressNative, "(I)V");
NATIVE(getMacAddress, "()[B");
NATIVE_AS(setMacAddress, setMacAddressNative, "([B)V");
NATIVE(setLoopback, "(Z)V");
NATIVE(isLoopback, "()Z");
NATIVE(setPointToPoint, "(Z)V");
NATIVE(isPointToPoint, "()Z");
NATIVE(isDeletable, "()Z");
#undef NATIVE
#undef NATIVE_AS
}  // namespace

// The record is passed as a SharedPtr so that the Java object can hold a reference of its own.
jobject makeJNetwork(JNIEnv& env, const SharedPtr<Network>& network) { return networkClass.make(env, network); }

SharedPtr<Network>* extractNetworkPeer(JNIEnv& env, jobject object) {
    // May give null, which record checks before using the handle. The type must match the one used
    // in makeJNetwork, since the Java object carries no type for its peer.
    return networkClass.extract<Network>(env, object);
}

}  // namespace Container
