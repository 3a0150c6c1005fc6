/*
 * Calls static Java methods of the application's security classes and turns their results and
 * exceptions into native return values. Each call first fetches its method id, gives up when there
 * is none, then makes the call and clears a Java exception before env is used again. Networks and
 * connections cross as Java peers that hold a native record, and a returned network is cloned out
 * of its peer. The wireless lookup shares one held network between its callers, under a mutex that
 * stays locked through the Java call.
 */
#include "android/SecurityManagerAndroid.h"

#include "ContainerJNI.h"
#include "StaticMethod.h"
#include "android/ConnectionPeer.h"
#include "android/NetworkPeer.h"

namespace Container {

namespace {
Logger* logger = Logger::logger("android/SecurityManagerAndroid");

JNIClassGlobalReference securityManagerClass("com.norvane.vorla.security.SecurityManagerImpl");
JNIClassGlobalReference networkClass("com.norvane.vorla.security.NetworkImpl");

// Both ids are read once, when the library is loaded; 0 and 2000 are Android's usual root and
// shell users.
const int rootUidSetting = RuntimeConfig::instance()->readInt("SECURITY_MANAGER_ROOT_UID", 0);
const int adbUidSetting = RuntimeConfig::instance()->readInt("SECURITY_MANAGER_ADB_UID", 2000);

using CommonPlugin::Peer::StaticMethod;
StaticMethod askUserMethod(securityManagerClass, "askUser", "(Lcom/norvane/vorla/security/Connection;)V", logger);
StaticMethod getBrowserUidMethod(securityManagerClass, "getBrowserUid", "()I", logger);
StaticMethod fireAccessEventMethod(securityManagerClass, "fireAccessEvent", "(I)V", logger);
StaticMethod upWiFiNetworkMethod(networkClass, "upWiFiNetwork", "()Lcom/norvane/vorla/security/NetworkImpl;", logger);
StaticMethod findServerNetworkMethod(networkClass, "findServerNetwork", "()Lcom/norvane/vorla/security/NetworkImpl;", logger);

// Clears a pending exception, logging what it was; true when there was one.
bool clearException(JNIEnv* env, const char* what) { return CommonPlugin::Peer::javaThrewDescribed(env, logger, "%s: %s", what); }

// A copy of the native network of a NetworkImpl the application returned; empty when it has none.
SharedPtr<Network> networkOf(JNIEnv* env, jobject object) {
    SharedPtr<Network>* handle = extractNetworkPeer(*env, object);
    if (!handle || !*handle) return SharedPtr<Network>();
    return (*handle)->clone();
}

// Calls the peer's close(), which frees its handle once and clears its peer field.
void closePeer(JNIEnv* env, jobject object) {
    jclass cls = env->GetObjectClass(object);
    jmethodID close = cls ? env->GetMethodID(cls, "close", "()V") : nullptr;
    if (close) env->CallVoidMethod(object, close);
    // Also clears the error of a failed GetMethodID, when close was not called at all.
    clearException(env, "close");
    if (cls) env->DeleteLocalRef(cls);
}

// Leaves the wifi bit alone: the interface is still wireless, it just has no known association.
void clearWireless(Network& network) {
    network.setFlag(Network::wifiAssociated, false);
    network.ssid = SSID::NULLSSID;
    network.apMac = MACAddress::NULLADDRESS;
}
}  // namespace

namespace SecurityManagerAndroid {

int rootUid() { return rootUidSetting; }
int adbUid() { return adbUidSetting; }

bool askUser(JNIEnv* env, const SharedPtr<Connection>& connection) {
    jmethodID m = askUserMethod.id();
    if (!m) return false;
    jobject object = makeJConnection(*env, connection);
    if (!object) {
        clearException(env, "askUser");
        return false;
    }
    env->CallStaticVoidMethod(securityManagerClass.cls(), m, object);
    // Cleared before closePeer(), which makes further JNI calls and could not do so with an
    // exception pending.
    const bool failed = clearException(env, "askUser");
    if (failed) closePeer(env, object);  // the application never took it: free its handle now
    env->DeleteLocalRef(object);
    return !failed;
}

bool getBrowserUid(JNIEnv* env, int* uid) {
    jmethodID m = getBrowserUidMethod.id();
    if (!m) return false;
    jint value = env->CallStaticIntMethod(securityManagerClass.cls(), m);
    if (clearException(env, "getBrowserUid")) return false;
    // Written after the exception check, so *uid keeps its old value on failure; a null uid just
    // drops the answer.
    if (uid) *uid = static_cast<int>(value);
    return true;
}

void fireAccessEvent(JNIEnv* env, int value) {
    jmethodID m = fireAccessEventMethod.id();
    if (!m) return;
    env->CallStaticVoidMethod(securityManagerClass.cls(), m, static_cast<jint>(value));
    clearException(env, "fireAccessEvent");
}

}  // namespace SecurityManagerAndroid

SharedPtr<Network> findServerNetworkFromAndroid() {
    JVMScope scope;
    if (!scope.valid()) return SharedPtr<Network>();
    JNIEnv* env = scope.env();
    jmethodID m = findServerNetworkMethod.id();
    if (!m) return SharedPtr<Network>();
    jobject object = env->CallStaticObjectMethod(networkClass.cls(), m);
    // Tested before the null check, because a call that threw has no meaningful result.
    if (clearException(env, "findServerNetwork java call failed")) return SharedPtr<Network>();
    if (!object) {
        logger->warning("findServerNetwork java call returned null");
        return SharedPtr<Network>();
    }
    SharedPtr<Network> network = networkOf(env, object);
    env->DeleteLocalRef(object);
    return network;
}

int setWirelessPropertiesFromAndroidAPI(Network& network) {
    static Mutex lock;
    static SharedPtr<Network> held;
    static AbsoluteTime lastCall(0.0);
    static bool called = false;
    ScopedLock guard(lock);

    const AbsoluteTime now;
    // An answer is reused for less than a second after the last call: asked at 10.0, it serves a
    // call at 10.6, while one at 11.2 asks again. With nothing held the application is asked every
    // time, so a null answer is not remembered.
    if (!(held && called && now.diff(lastCall) < RelativeTime(1.0))) {
        lastCall = now;
        called = true;
        JVMScope scope;
        if (!scope.valid()) return -1;
        JNIEnv* env = scope.env();
        jmethodID m = upWiFiNetworkMethod.id();
        jobject object = m ? env->CallStaticObjectMethod(networkClass.cls(), m) : nullptr;
        if (!m || clearException(env, "upWiFiNetwork")) {
            logger->warning("We have no wireless data for network %s", network.interfaceId.text);
            // Dropped so that the next call asks the application again instead of reusing an older
            // network.
            held.reset();
            return -1;
        }
        if (!object) {
            logger->trace("Android API returns null");
            held.reset();
            clearWireless(network);
            return 0;
        }
        held = networkOf(env, object);
        env->DeleteLocalRef(object);
        if (!held) {
            clearWireless(network);
            return 0;
        }
    }
    // Also for an answer reused from the last second: it describes one address only.
    if (network.ip != held->ip) {
        logger->trace("Android API returns wrong IP %x %x", network.ip.networkOrder(), held->ip.networkOrder());
        // The application's network has another address than this interface, so its SSID and
        // access point must not be copied here. This is a normal result, hence 0 and not -1.
        clearWireless(network);
        return 0;
    }
    network.ssid = held->ssid;
    network.apMac = held->apMac;
    network.setFlag(Network::insecureWifi, held->is(Network::insecureWifi));
    network.setFlag(Network::wifi, true);
    network.setFlag(Network::wifiAssociated, true);
    logger->trace("Android API SSID %s", network.ssid.text);
    logger->trace("Android API WPA %d", network.is(Network::insecureWifi) ? 0 : 1);
    logger->trace("Android API BSSID %s", network.apMac.asString().c_str());
    logger->trace("Android API WIFI %d", network.is(Network::wifi) ? 1 : 0);
    logger->trace("Android API WIFI ASSOCIATED %d", network.is(Network::wifiAssociated) ? 1 : 0);
    return 0;
}

}  // namespace Container
