// Java peer of Message: com.norvane.vorla.service.messaging.Message.
#include <sstream>

#include "MessagePeers.h"
#include "PeerSupport.h"

using CommonPlugin::Peer::recordOf;
using CommonPlugin::Uri;
using Container::SharedPtr;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/AndroidMessagePeer");
// The accessor templates below take the address of this object as a template argument, so it must
// keep static storage and can't become a local or a heap object.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.messaging.Message", "Message",
    CommonPlugin::Peer::Traces(logger, Container::LOG_TRACE, "allocated Message peer object=%p peer=%p message=%p",
                               "deallocating Message peer %p for %p"));

// The way from a Java object to its native record for the functions written out here. They call it
// inside a nativeBoundary block, because a C++ exception must not unwind into the JVM.
Message& messageOf(JNIEnv* env, jobject object) { return recordOf<Message>(env, object, peerClass); }

// Works only for a message with exactly one part, whatever its type, and passes 0 to get its whole
// text. With no part or several, the count is logged as an error and Java gets an empty string,
// not null.
jstring JNICALL body(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jstring>(nullptr), [&]() {
        Container::JVMScope scope(env);
        const Message& m = messageOf(env, object);
        std::ostringstream text;
        if (m.parts.size() == 1 && m.parts[0]) {
            m.parts[0]->sendPart(text, false, 0);
        } else if (logger->enabled(Container::LOG_ERROR)) {
            // The cast is needed because %d reads an int, while size() gives a size_t.
            logger->error("AndroidMessagePeer::body: Incorrect number of parts (should be 1): %d", static_cast<int>(m.parts.size()));
        }
        return scope.makejstring(text.str());
    });
}

// Adds a part and doesn't replace the one that is there. After two calls the message has two
// parts, and body no longer returns a text, so call it once for each message.
void JNICALL setBody(JNIEnv* env, jobject object, jstring value) {
    Container::nativeBoundaryVoid(env, [&]() {
        Container::JVMScope scope(env);
        TextMessagePart* part = new TextMessagePart(scope.makestdstring(value));
        // The shared pointer takes the part over before messageOf runs, so the part is freed if
        // that call throws.
        SharedPtr<MessagePart> shared(part);
        part->id = "0";
        part->mimeType = "text/plain";
        messageOf(env, object).parts.push_back(shared);
    });
}

// The address only: the protocol stays behind.
template <Uri Message::*F>
jstring JNICALL addressGetter(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jstring>(nullptr), [&]() {
        Container::JVMScope scope(env);
        // The field is a template argument, so this one function serves both source and
        // destination.
        std::string copy = (messageOf(env, object).*F).address;
        return scope.makejstring(copy);
    });
}

// "tel:..." or "mailto:..."; any other text is logged and leaves the field as it was.
template <Uri Message::*F>
void JNICALL addressSetter(JNIEnv* env, jobject object, jstring value) {
    Container::nativeBoundaryVoid(env, [&]() {
        Container::JVMScope scope(env);
        const std::string text = scope.makestdstring(value);
        // Parsed into a local and copied only on success, so a failed parse can't leave the field
        // half changed.
        Uri parsed;
        if (Uri::parse(text, &parsed)) {
            messageOf(env, object).*F = parsed;
            return;
        }
        if (logger->enabled(Container::LOG_ERROR)) {
            // F is fixed for each instance, so this comparison only picks the wording of the log
            // line.
            if (F == &Message::source)
                logger->error("setSource: error: failed to parse source: %s", text.c_str());
            else
                logger->error("setDestination: error: failed to parse destination: %s", text.c_str());
        }
    });
}

template <Message::FLAGS BIT>
jboolean JNICALL flagGetter(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jboolean>(JNI_FALSE),
                                     [&]() { return CommonPlugin::Peer::jbool((messageOf(env, object).flags & BIT) != 0); });
}

// Only that bit changes.
template <Message::FLAGS BIT>
void JNICALL flagSetter(JNIEnv* env, jobject object, jboolean value) {
    Container::nativeBoundaryVoid(env, [&]() {
        Message& m = messageOf(env, object);
        // For a BIT of 4 and flags of 5, the others are 1: setting the flag gives 5 again and
        // clearing it gives 1.
        const int others = m.flags & ~BIT;
        m.flags = static_cast<Message::FLAGS>(value != JNI_FALSE ? (others | BIT) : others);
    });
}

jint JNICALL type(JNIEnv* env, jobject object) {
    // The fallback 0 is neither 1 (sms) nor 2 (mms), so it can't be taken for a real type.
    return Container::nativeBoundary(env, static_cast<jint>(0), [&]() { return static_cast<jint>(messageOf(env, object).type); });
}

// A type outside the enumeration is refused: the JSON writer could not write it.
void JNICALL setType(JNIEnv* env, jobject object, jint value) {
    Container::nativeBoundaryVoid(env, [&]() {
        Message& m = messageOf(env, object);
        // The check comes before the assignment, so a refused value leaves the old type in place.
        // A new message type must be added here too, or Java can't set it.
        if (value != Message::SMS && value != Message::MMS) {
            Container::throwJavaException(env, "java/lang/IllegalArgumentException",
                                          "message type must be 1 (sms) or 2 (mms), not " + std::to_string(value));
            // Java sees the exception once the native method has returned, so nothing more may be
            // done here.
            return;
        }
        m.type = static_cast<Message::TYPE>(value);
    });
}

// Fills in the record type and the peer class of the shared text accessors, so that the table
// below names only the field.
template <std::string Message::*F>
constexpr auto textGetter = &CommonPlugin::Peer::textGetter<Message, F, &peerClass>;
template <std::string Message::*F>
constexpr auto textSetter = &CommonPlugin::Peer::textSetter<Message, F, &peerClass>;

// Adjacent string literals join, so "(" TEXT ")V" becomes "(Ljava/lang/String;)V": one String in,
// nothing back.
#define TEXT "Ljava/lang/String;"

PEER_LIFETIME(peerClass, Message);
// Each of these lines ties a Java method name to its JNI signature and the function that serves
// it. Name and signature must agree with the Java declaration, and the signature with the C++
// function: a change on one side needs the same change on the other.
PEER_NATIVE(peerClass, folderId, "()" TEXT, textGetter<&Message::folderId>);
PEER_NATIVE(peerClass, setFolderId, "(" TEXT ")V", textSetter<&Message::folderId>);
PEER_NATIVE(peerClass, body, "()" TEXT, &body);
PEER_NATIVE(peerClass, setBody, "(" TEXT ")V", &setBody);
PEER_NATIVE(peerClass, source, "()" TEXT, &addressGetter<&Message::source>);
PEER_NATIVE(peerClass, setSource, "(" TEXT ")V", &addressSetter<&Message::source>);
PEER_NATIVE(peerClass, destination, "()" TEXT, &addressGetter<&Message::destination>);
PEER_NATIVE(peerClass, setDestination, "(" TEXT ")V", &addressSetter<&Message::destination>);
PEER_NATIVE(peerClass, sourceContactId, "()" TEXT, textGetter<&Message::sourceContactId>);
PEER_NATIVE(peerClass, setSourceContactId, "(" TEXT ")V", textSetter<&Message::sourceContactId>);
PEER_NATIVE(peerClass, setSourceName, "(" TEXT ")V", textSetter<&Message::sourceName>);
PEER_NATIVE(peerClass, sourceName, "()" TEXT, textGetter<&Message::sourceName>);
PEER_NATIVE(peerClass, destinationContactId, "()" TEXT, textGetter<&Message::destinationContactId>);
PEER_NATIVE(peerClass, setDestinationContactId, "(" TEXT ")V", textSetter<&Message::destinationContactId>);
PEER_NATIVE(peerClass, setDestinationName, "(" TEXT ")V", textSetter<&Message::destinationName>);
PEER_NATIVE(peerClass, destinationName, "()" TEXT, textGetter<&Message::destinationName>);
PEER_NATIVE(peerClass, id, "()" TEXT, textGetter<&Message::id>);
PEER_NATIVE(peerClass, setId, "(" TEXT ")V", textSetter<&Message::id>);
// Z is the JNI letter for boolean. The three flag pairs share one getter and one setter template
// and differ only in the bit.
PEER_NATIVE(peerClass, isSent, "()Z", &flagGetter<Message::SENT>);
PEER_NATIVE(peerClass, setSent, "(Z)V", &flagSetter<Message::SENT>);
PEER_NATIVE(peerClass, isRead, "()Z", &flagGetter<Message::READ>);
PEER_NATIVE(peerClass, setRead, "(Z)V", &flagSetter<Message::READ>);
PEER_NATIVE(peerClass, isQueued, "()Z", &flagGetter<Message::QUEUED>);
PEER_NATIVE(peerClass, setQueued, "(Z)V", &flagSetter<Message::QUEUED>);
PEER_NATIVE(peerClass, threadId, "()" TEXT, textGetter<&Message::threadId>);
PEER_NATIVE(peerClass, setThreadId, "(" TEXT ")V", textSetter<&Message::threadId>);
PEER_NATIVE(peerClass, type, "()I", &type);
PEER_NATIVE(peerClass, setType, "(I)V", &setType);
// The extra parentheses keep the commas of the template arguments from being read as separators
// between macro arguments.
PEER_NATIVE(peerClass, timestamp, "()I", (&CommonPlugin::Peer::intGetter<Message, &Message::timestamp, &peerClass>));
PEER_NATIVE(peerClass, setTimestamp, "(I)V", (&CommonPlugin::Peer::intSetter<Message, &Message::timestamp, &peerClass>));
PEER_NATIVE(peerClass, network, "()" TEXT, textGetter<&Message::network>);
PEER_NATIVE(peerClass, setNetwork, "(" TEXT ")V", textSetter<&Message::network>);

}  // namespace

namespace TextingPeer {

// AndroidMessageListPeer.cpp passes this function to its list macro to reach the native message
// behind a Java one.
SharedPtr<Message>* messageHolder(JNIEnv* env, jobject message) {
    return CommonPlugin::Peer::holderOf<Message>(env, message, peerClass);
}

// The opposite direction: makes a Java object for a native message.
jobject wrapMessage(const SharedPtr<Message>& message) { return wrapRecord(peerClass, message); }

}  // namespace TextingPeer

// Like the function below it, a global name that only forwards to TextingPeer.
jobject makeJMessage(const SharedPtr<Message>& message) { return TextingPeer::wrapMessage(message); }

SharedPtr<Message>* extractJMessagePeer(JNIEnv* env, jobject message) { return TextingPeer::messageHolder(env, message); }
