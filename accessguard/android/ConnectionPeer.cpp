/*
 * Implements the native methods of the Java ConnectionImpl class on top of a shared Connection
 * record. A call enters through nativeBoundary, finds its record through the handle kept in the
 * Java object, and then reads or changes that record. Setters change the record in place, so other
 * holders of the same SharedPtr see the change; no lock is taken here and nothing is queued or
 * saved. The macro lines at the end bind the functions to their Java names and signatures through
 * connectionClass, which also makes the Java objects and finds their handles.
 */
#include "android/ConnectionPeer.h"

#include <limits.h>

#include "ContainerJNI.h"
#include "android/NetworkPeer.h"
#include "PeerSupport.h"

namespace Container {

namespace {
using CommonPlugin::Peer::jbool;

// The Java class is found by this name, so moving or renaming it in Java needs the same change
// here.
CommonPlugin::Peer::PeerClass connectionClass(
    "com.norvane.vorla.security.ConnectionImpl",
    CommonPlugin::Peer::Traces(Logger::logger("android/ConnectionPeer"), LOG_TRACE,
                               "allocated peer thiz=%p peer=%p instance=%p",
                               "deallocating peer %p for %p"));

// The receiver's record; null with an IllegalStateException pending when it has none.
Connection* record(JNIEnv* env, jobject thiz) {
    SharedPtr<Connection>* handle = extractConnectionPeer(*env, thiz);
    // Two cases count as having no record: no handle at all, and a handle whose SharedPtr is
    // empty.
    if (!handle || !*handle) {
        // An exception that is already pending stays, so Java sees the first cause and not this
        // one.
        if (!env->ExceptionCheck())
            throwJavaException(env, "java/lang/IllegalStateException", "connection has no native record");
        return nullptr;
    }
    // The pointer is borrowed from the handle and adds no reference, so it must not be kept beyond
    // the call.
    return handle->get();
}

// For operations that need the connection's network. Null means an exception is pending, from
// record or from here, and the caller has nothing to do but return its default value.
Connection* recordWithNetwork(JNIEnv* env, jobject thiz) {
    Connection* c = record(env, thiz);
    if (c && !c->network) {
        throwJavaException(env, "java/lang/IllegalStateException", "connection has no network");
        return nullptr;
    }
    return c;
}

// As in the other getters, the value returned without a record goes with a pending exception, so
// Java sees the exception and not a null address.
jstring JNICALL getIpAddress(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jstring>(nullptr), [&]() -> jstring {
        Connection* c = record(env, thiz);
        return c ? JVMScope::toJString(env, c->ip.asString()) : nullptr;
    });
}

void JNICALL setConnectionProfile(JNIEnv* env, jobject thiz, jboolean makePrivate) {
    nativeBoundaryVoid(env, [&]() {
        if (Connection* c = recordWithNetwork(env, thiz)) c->setConnectionProfile(makePrivate != JNI_FALSE);
    });
}

jstring JNICALL getName(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jstring>(nullptr), [&]() -> jstring {
        Connection* c = record(env, thiz);
        return c ? JVMScope::toJString(env, c->name) : nullptr;
    });
}

jstring JNICALL getMacAddress(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jstring>(nullptr), [&]() -> jstring {
        Connection* c = record(env, thiz);
        return c ? JVMScope::toJString(env, c->mac.asString()) : nullptr;
    });
}

jboolean JNICALL isWhiteListed(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jboolean>(JNI_FALSE), [&]() -> jboolean {
        Connection* c = record(env, thiz);
        return jbool(c && c->is(Connection::whiteListed));
    });
}

jboolean JNICALL isBlackListed(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jboolean>(JNI_FALSE), [&]() -> jboolean {
        Connection* c = record(env, thiz);
        return jbool(c && c->is(Connection::blackListed));
    });
}

void JNICALL setName(JNIEnv* env, jobject thiz, jstring name) {
    nativeBoundaryVoid(env, [&]() {
        // The Java string is converted only once the record is found, so no string call is made
        // while an exception is pending.
        if (Connection* c = record(env, thiz)) c->name = JVMScope::toStdString(env, name);
    });
}

void JNICALL setBlackListed(JNIEnv* env, jobject thiz, jboolean on) {
    nativeBoundaryVoid(env, [&]() {
        if (Connection* c = record(env, thiz)) c->setFlag(Connection::blackListed, on != JNI_FALSE);
    });
}

void JNICALL setWhiteListed(JNIEnv* env, jobject thiz, jboolean on) {
    nativeBoundaryVoid(env, [&]() {
        // Goes through the record's own setWhiteListed, unlike black listing above, which sets its
        // flag directly. Setting the whiteListed bit here instead would bypass that method.
        if (Connection* c = record(env, thiz)) c->setWhiteListed(on != JNI_FALSE);
    });
}

jobject JNICALL getNetwork(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jobject>(nullptr), [&]() -> jobject {
        Connection* c = record(env, thiz);
        // The two nulls differ for Java: without a record an exception is pending, while a missing
        // network is an ordinary null result that the caller must expect.
        if (!c || !c->network) return nullptr;  // a new connection has no network yet
        // The local copy holds its own reference, so the network stays alive while the Java object
        // is made even if c->network is replaced.
        SharedPtr<Network> network = c->network;
        return makeJNetwork(*env, network);
    });
}

// A connection without a network raises IllegalStateException; the LOW returned with it is not a
// judgement on the connection.
jint JNICALL getSecurityLevel(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jint>(Connection::LOW), [&]() -> jint {
        Connection* c = recordWithNetwork(env, thiz);
        return c ? static_cast<jint>(c->securityLevel()) : static_cast<jint>(Connection::LOW);
    });
}

jlong JNICALL getExpirationTimestamp(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jlong>(0), [&]() -> jlong {
        Connection* c = record(env, thiz);
        return c ? static_cast<jlong>(c->expiration) : 0;
    });
}

void JNICALL setInfiniteExpiration(JNIEnv* env, jobject thiz) {
    nativeBoundaryVoid(env, [&]() {
        // No limit is stored as the largest 32-bit value, not as a separate flag, so
        // getExpirationTimestamp then returns 2147483647.
        if (Connection* c = record(env, thiz)) c->expiration = INT32_MAX;
    });
}

void JNICALL setShortExpiration(JNIEnv* env, jobject thiz) {
    nativeBoundaryVoid(env, [&]() {
        if (Connection* c = record(env, thiz)) c->setShortExpiration();
    });
}

void JNICALL setLongExpiration(JNIEnv* env, jobject thiz) {
    nativeBoundaryVoid(env, [&]() {
        if (Connection* c = record(env, thiz)) c->setLongExpiration();
    });
}

jlong JNICALL getLastAccessTime(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jlong>(0), [&]() -> jlong {
        Connection* c = record(env, thiz);
        return c ? static_cast<jlong>(c->lastAccess) : 0;
    });
}

void JNICALL setSecurityProfile(JNIEnv* env, jobject thiz, jint profile) {
    nativeBoundaryVoid(env, [&]() {
        Connection* c = record(env, thiz);
        if (!c) return;
        // The range is checked before the cast to ProfileId: 0 to 5 pass, while -1 and 6 go to
        // raiseError.
        if (profile < 0 || profile > 5) raiseError("Unknown profile ID: %d", static_cast<int>(profile));
        // Profile 2 is the one that a connection without a network may take, which is why
        // recordWithNetwork is not used here. For such a connection 2 reaches configureProfile,
        // and 3 ends in the exception.
        if (profile != 2 && !c->network) {
            throwJavaException(env, "java/lang/IllegalStateException", "connection has no network");
            return;
        }
        c->configureProfile(static_cast<Connection::ProfileId>(profile));
    });
}

jboolean JNICALL expiresOnStop(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jboolean>(JNI_FALSE), [&]() -> jboolean {
        Connection* c = record(env, thiz);
        return jbool(c && c->is(Connection::expiresOnStop));
    });
}

void JNICALL setExpiresOnStop(JNIEnv* env, jobject thiz, jboolean on) {
    nativeBoundaryVoid(env, [&]() {
        if (Connection* c = record(env, thiz)) c->setFlag(Connection::expiresOnStop, on != JNI_FALSE);
    });
}

jstring JNICALL userAgent(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jstring>(nullptr), [&]() -> jstring {
        Connection* c = record(env, thiz);
        return c ? JVMScope::toJString(env, c->userAgent) : nullptr;
    });
}

void JNICALL setUserAgent(JNIEnv* env, jobject thiz, jstring text) {
    nativeBoundaryVoid(env, [&]() {
        if (Connection* c = record(env, thiz)) c->userAgent = JVMScope::toStdString(env, text);
    });
}

jboolean JNICALL localityUnknown(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jboolean>(JNI_FALSE), [&]() -> jboolean {
        Connection* c = record(env, thiz);
        // A plain field of the record, not a flag bit; Java can read it but gets no setter for it
        // here.
        return jbool(c && c->localityUnknown);
    });
}

// One name serves as both the Java method and the C++ function, so the function names above must
// match the Java declarations. The compiler cannot compare the signature text with the function's
// type: "()J" needs a jlong result and "(Z)V" a single jboolean argument.
#define NATIVE(name, sig) PEER_NATIVE(connectionClass, name, sig, &name)
PEER_LIFETIME(connectionClass, Connection);
NATIVE(getIpAddress, "()Ljava/lang/String;");
NATIVE(setConnectionProfile, "(Z)V");
NATIVE(getName, "()Ljava/lang/String;");
NATIVE(getMacAddress, "()Ljava/lang/String;");
NATIVE(isWhiteListed, "()Z");
NATIVE(isBlackListed, "()Z");
NATIVE(setName, "(Ljava/lang/String;)V");
NATIVE(setBlackListed, "(Z)V");
NATIVE(setWhiteListed, "(Z)V");
// The signature names the declared Java type Network, although makeJNetwork creates a NetworkImpl;
// it has to follow the Java declaration, not the object's class.
NATIVE(getNetwork, "()Lcom/norvane/vorla/security/Network;");
NATIVE(getSecurityLevel, "()I");
NATIVE(getExpirationTimestamp, "()J");
NATIVE(setInfiniteExpiration, "()V");
NATIVE(setShortExpiration, "()V");
NATIVE(setLongExpiration, "()V");
NATIVE(getLastAccessTime, "()J");
NATIVE(setSecurityProfile, "(I)V");
NATIVE(expiresOnStop, "()Z");
NATIVE(setExpiresOnStop, "(Z)V");
NATIVE(userAgent, "()Ljava/lang/String;");
NATIVE(setUserAgent, "(Ljava/lang/String;)V");
NATIVE(localityUnknown, "()Z");
#undef NATIVE
}  // namespace

jobject makeJConnection(JNIEnv& env, const SharedPtr<Connection>& connection) {
    return connectionClass.make(env, connection);
}

SharedPtr<Connection>* extractConnectionPeer(JNIEnv& env, jobject object) {
    // The type given here must be the one that make was called with: the Java field holds a bare
    // address, so a mismatch would go unnoticed.
    return connectionClass.extract<Connection>(env, object);
}

}  // namespace Container
