// Java peer of Container::Message: com.norvane.vorla.service.msgq.Message.
#include "MessagePeers.h"
#include "PeerSupport.h"

using Container::Message;
using CommonPlugin::Peer::intGetter;
using CommonPlugin::Peer::intSetter;
using CommonPlugin::Peer::textGetter;
using CommonPlugin::Peer::textSetter;

namespace {

// Exposes the fields of a native message to Java as getters and setters. Each Java call lands in a
// registered native function, which uses the shared peer class to find the message behind the
// object and then reads or writes one field in place, so native code sharing that message sees the
// change. Text and int fields go through common templates, while the one-byte type has its own
// pair. The last two functions turn a Java peer into its shared pointer and a shared pointer into
// a Java object.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.msgq.Message", "Message",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/MessagePeer"), Container::LOG_TRACE,
                               "allocated Message peer object=%p peer=%p message=%p",
                               "deallocating Message peer %p for %p"));

// The type is one byte: read back as 0..255, written as its low 8 bits.
jint JNICALL type(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jint>(0), [&]() {
        return static_cast<jint>(CommonPlugin::Peer::recordOf<Message>(env, object, peerClass).type);
    });
}

void JNICALL setType(JNIEnv* env, jobject object, jint value) {
    Container::nativeBoundaryVoid(env, [&]() {
        // The mask keeps the low byte: 300 is stored as 44 and -1 as 255, which is also what type
        // then returns.
        CommonPlugin::Peer::recordOf<Message>(env, object, peerClass).type = static_cast<uint8_t>(value & 0xff);
    });
}

// JNI signatures shared by the text fields: a getter takes nothing and returns a String, a setter
// takes a String and returns nothing.
const char* const TEXT_GETTER = "()Ljava/lang/String;";
const char* const TEXT_SETTER = "(Ljava/lang/String;)V";

PEER_LIFETIME(peerClass, Message);
// The field and the peer class are template arguments, so each field gets a plain function of its
// own without a handwritten body. The outer parentheses are needed: without them the preprocessor
// would split the macro's argument at the template's commas.
PEER_NATIVE(peerClass, setId, TEXT_SETTER, (&textSetter<Message, &Message::id, &peerClass>));
PEER_NATIVE(peerClass, id, TEXT_GETTER, (&textGetter<Message, &Message::id, &peerClass>));
PEER_NATIVE(peerClass, setSenderClientId, TEXT_SETTER, (&textSetter<Message, &Message::senderClientId, &peerClass>));
PEER_NATIVE(peerClass, senderClientId, TEXT_GETTER, (&textGetter<Message, &Message::senderClientId, &peerClass>));
// Written by hand above because the field is narrower than a Java int.
PEER_NATIVE(peerClass, type, "()I", &type);
PEER_NATIVE(peerClass, setType, "(I)V", &setType);
PEER_NATIVE(peerClass, setQueueId, TEXT_SETTER, (&textSetter<Message, &Message::queueId, &peerClass>));
PEER_NATIVE(peerClass, queueId, TEXT_GETTER, (&textGetter<Message, &Message::queueId, &peerClass>));
PEER_NATIVE(peerClass, setAcknowledgedMsgId, TEXT_SETTER, (&textSetter<Message, &Message::acknowledgedMsgId, &peerClass>));
PEER_NATIVE(peerClass, acknowledgedMsgId, TEXT_GETTER, (&textGetter<Message, &Message::acknowledgedMsgId, &peerClass>));
// Int fields cross as Java int (I), so timestamps reach Java as signed 32-bit numbers.
PEER_NATIVE(peerClass, expirationTimestamp, "()I", (&intGetter<Message, &Message::expirationTimestamp, &peerClass>));
PEER_NATIVE(peerClass, setExpirationTimestamp, "(I)V", (&intSetter<Message, &Message::expirationTimestamp, &peerClass>));
PEER_NATIVE(peerClass, creationTimestamp, "()I", (&intGetter<Message, &Message::creationTimestamp, &peerClass>));
PEER_NATIVE(peerClass, setCreationTimestamp, "(I)V", (&intSetter<Message, &Message::creationTimestamp, &peerClass>));
PEER_NATIVE(peerClass, setText, TEXT_SETTER, (&textSetter<Message, &Message::text, &peerClass>));
PEER_NATIVE(peerClass, text, TEXT_GETTER, (&textGetter<Message, &Message::text, &peerClass>));
PEER_NATIVE(peerClass, flags, "()I", (&intGetter<Message, &Message::flags, &peerClass>));
PEER_NATIVE(peerClass, setFlags, "(I)V", (&intSetter<Message, &Message::flags, &peerClass>));

}  // namespace

// The result points to the holder that belongs to the Java peer; copy the shared pointer to keep
// the message beyond the peer's life.
Container::SharedPtr<Message>* extractJMessagePeer(JNIEnv* env, jobject message) {
    return CommonPlugin::Peer::holderOf<Message>(env, message, peerClass);
}

// Wraps the given message itself, so edits made through the Java object reach the same native
// record. popFrame carries the object out of the scope that ends here.
jobject makeJMessage(const Container::SharedPtr<Message>& message) {
    Container::JVMScope scope;
    return scope.popFrame(CommonPlugin::Peer::wrap(scope, peerClass, message));
}
