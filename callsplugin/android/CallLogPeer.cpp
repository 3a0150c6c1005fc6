// Java peer of CallLog: com.norvane.vorla.service.telephony.CallLogEntry.
#include "CallLogPeers.h"
#include "PeerSupport.h"

namespace Peer = CommonPlugin::Peer;

namespace {

// Gives Java getters and setters over a shared CallLog record. Each native finds the record
// through the object's peer and this peer class, then reads or writes one field inside a boundary
// that keeps C++ exceptions from unwinding into the JVM. The macros below register these functions
// under their Java names and signatures. The last two functions hand the record's holder to native
// code and wrap a record for Java.
Peer::PeerClass peerClass(
    "com.norvane.vorla.service.telephony.CallLogEntry", "CallLog",
    Peer::Traces(Container::Logger::logger("android/CallLogPeer"), Container::LOG_DEBUG,
                 "allocated CallLog peer object=%p peer=%p calllog=%p",
                 "deallocating CallLog peer %p for %p"));

const uint32_t FLAG_MASK = 0xFFFF;  // the record keeps the low 16 bits

// The numbers' texts, taken from Java unchecked.
template <CommonPlugin::PhoneNumber CallLog::*F>
jstring JNICALL numberGetter(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jstring>(nullptr), [&]() {
        Container::JVMScope scope(env);
        const std::string copy = (Peer::recordOf<CallLog>(env, object, peerClass).*F).number;
        return scope.makejstring(copy);
    });
}

template <CommonPlugin::PhoneNumber CallLog::*F>
void JNICALL numberSetter(JNIEnv* env, jobject object, jstring value) {
    Container::nativeBoundaryVoid(env, [&]() {
        Container::JVMScope scope(env);
        // The text is converted before the record is looked up, so a conversion that raises leaves
        // the field as it was.
        const std::string text = scope.makestdstring(value);
        (Peer::recordOf<CallLog>(env, object, peerClass).*F).number = text;
    });
}

// Java has no unsigned int, so the same 32 bits are handed over as signed: a duration of
// 4294967295 reads as -1. Flags cannot turn negative, as their setter keeps them at 65535 or
// below.
template <uint32_t CallLog::*F>
jint JNICALL unsignedGetter(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jint>(0),
                                     [&]() { return static_cast<jint>(Peer::recordOf<CallLog>(env, object, peerClass).*F); });
}

// Higher bits are dropped silently: 0x10004 is stored as 4, and -1 as 0xFFFF.
void JNICALL setFlags(JNIEnv* env, jobject object, jint value) {
    Container::nativeBoundaryVoid(
        env, [&]() { Peer::recordOf<CallLog>(env, object, peerClass).flags = static_cast<uint32_t>(value) & FLAG_MASK; });
}

// All 32 bits are kept, so -1 is stored as 4294967295 and read back as -1.
void JNICALL setDuration(JNIEnv* env, jobject object, jint value) {
    Container::nativeBoundaryVoid(env, [&]() { Peer::recordOf<CallLog>(env, object, peerClass).duration = static_cast<uint32_t>(value); });
}

// The field argument serves as both the Java getter's name and the struct member, so the two must
// be spelled alike. The parentheses around the template functions are needed: without them the
// preprocessor would split the macro arguments at the commas between the angle brackets.
#define TEXT_NATIVES(field, setter)                                                                                     \
    PEER_NATIVE(peerClass, field, "()Ljava/lang/String;", (&Peer::textGetter<CallLog, &CallLog::field, &peerClass>)); \
    PEER_NATIVE(peerClass, setter, "(Ljava/lang/String;)V", (&Peer::textSetter<CallLog, &CallLog::field, &peerClass>))

PEER_LIFETIME(peerClass, CallLog);
TEXT_NATIVES(id, setId);
PEER_NATIVE(peerClass, source, "()Ljava/lang/String;", &numberGetter<&CallLog::source>);
PEER_NATIVE(peerClass, setSource, "(Ljava/lang/String;)V", &numberSetter<&CallLog::source>);
PEER_NATIVE(peerClass, destination, "()Ljava/lang/String;", &numberGetter<&CallLog::destination>);
PEER_NATIVE(peerClass, setDestination, "(Ljava/lang/String;)V", &numberSetter<&CallLog::destination>);
PEER_NATIVE(peerClass, flags, "()I", &unsignedGetter<&CallLog::flags>);
PEER_NATIVE(peerClass, setFlags, "(I)V", &setFlags);
PEER_NATIVE(peerClass, duration, "()I", &unsignedGetter<&CallLog::duration>);
PEER_NATIVE(peerClass, setDuration, "(I)V", &setDuration);
TEXT_NATIVES(sourceName, setSourceName);
TEXT_NATIVES(destinationName, setDestinationName);
// Java sees a long but the record holds 32 bits, so a value outside the int32_t range loses its
// upper half: 4294967301, which is 2^32 + 5, reads back as 5.
PEER_NATIVE(peerClass, timestamp, "()J", (&Peer::longGetter<CallLog, int32_t, &CallLog::timestamp, &peerClass>));
PEER_NATIVE(peerClass, setTimestamp, "(J)V", (&Peer::longSetter<CallLog, int32_t, &CallLog::timestamp, &peerClass>));
TEXT_NATIVES(sourceContactId, setSourceContactId);
TEXT_NATIVES(destinationContactId, setDestinationContactId);
TEXT_NATIVES(revision, setRevision);
TEXT_NATIVES(network, setNetwork);

#undef TEXT_NATIVES

}  // namespace

Container::SharedPtr<CallLog>* extractJCallLogPeer(JNIEnv* env, jobject object) {
    return Peer::holderOf<CallLog>(env, object, peerClass);
}

jobject makeJCallLog(Container::SharedPtr<CallLog>& entry) {
    Container::JVMScope scope;
    // The new object is a local reference of this scope's frame; popFrame carries it over to the
    // caller's frame, where it stays valid after the return.
    return scope.popFrame(Peer::wrap(scope, peerClass, entry));
}
