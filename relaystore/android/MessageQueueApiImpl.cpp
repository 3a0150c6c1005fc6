// The natives of com.norvane.vorla.service.msgq.MessageQueueingAPI: the application's door to the
// same queue store the relay web service uses. Each takes the store, makes one call and lets go.
#include <list>
#include <string>

#include "ContainerJNI.h"
#include "MessagePeers.h"
#include "MessageQueueingAPI.h"
#include "PeerSupport.h"

using Container::JVMScope;
using Container::MessageQueueingAPI;
using Container::SharedPtr;
using CommonPlugin::Peer::jbool;

namespace {

// Shared by all the natives below. The message texts are built only when the level is at or below
// LOG_TRACE, so the calls that format a value test the level themselves first.
Container::Logger* const logger = Container::Logger::logger("android/MessageQueueApiImpl");
// The Java class that each API_NATIVE entry at the end of the file binds its function to.
Container::JNIClassGlobalReference apiClass("com.norvane.vorla.service.msgq.MessageQueueingAPI");
// The element type of the array selectUnreadMessages returns. It must stay the class named in that
// native's signature.
Container::JNIClassGlobalReference messageClass("com.norvane.vorla.service.msgq.Message");

typedef MessageQueueingAPI::ErrorCode ErrorCode;

// What the three coded natives answer for a refusal that carries none of the store's codes: never
// 0, which Java reads as success.
const ErrorCode REFUSED = static_cast<ErrorCode>(-1);

// The text goes in as an argument of "%s", never as the format, so a percent sign in it is printed
// as it stands.
void trace(const char* text) {
    if (logger->level <= Container::LOG_TRACE) logger->trace("%s", text);
}

// The frame of every native: its trace line, the store for this one call, and a raised error
// turned into a Java exception (with `refused` as the answer).
template <class R, class F>
R withStore(JNIEnv* env, R refused, const char* called, F&& body) {
    // Taking the store happens inside the boundary too, so a database that cannot be opened on the
    // first call reaches Java as an exception like a fault in the operation itself.
    return Container::nativeBoundary(env, refused, [&]() {
        trace(called);
        SharedPtr<MessageQueueingAPI> store = MessageQueueingAPI::instance();
        R result = body(*store);
        // The result is already held by value here, so nothing returned depends on the reference
        // being dropped.
        store.release();
        return result;
    });
}

// The store leaves the code untouched on success, so it still reads -1 then and must be ignored:
// done gives 0 whatever the code. A refusal with TOKEN_MISMATCH gives 3, and one for which the
// store sets no code gives the initial -1.
jint coded(bool done, ErrorCode code) { return done ? 0 : static_cast<jint>(code); }

// Borrows the record from the Java object's holder without taking a reference of its own, so the
// result is for use within the current call only.
template <class T>
const T& record(SharedPtr<T>* holder, const char* what) {
    // Two cases end here: no holder at all (a null object or a released peer) and a holder that
    // points to no record. The holder is tested first because the second test reads through it.
    if (!holder || !holder->get()) throw Container::Error(std::string(what) + " peer is not valid");
    return *holder->get();
}

// Hands out the holder itself rather than the record, because the store takes the shared pointer
// in order to keep a reference. Registering and unregistering the same Java object thus present
// the same notifier to the store.
SharedPtr<Container::MessageNotifier>& notifierOf(JNIEnv* env, jobject notifier) {
    SharedPtr<Container::MessageNotifier>* holder = extractJMessageNotifierPeer(env, notifier);
    if (!holder || holder->isNull()) throw Container::Error("MessageNotifier peer is not valid");
    return *holder;
}

// False without an exception means the id is taken. A null or released Queue raises instead,
// before the store is asked.
jboolean JNICALL createQueue(JNIEnv* env, jclass, jobject queue) {
    return withStore(env, jboolean(JNI_FALSE), "createQueue called", [&](MessageQueueingAPI& store) {
        return jbool(store.createQueue(record(extractJQueuePeer(env, queue), "Queue")));
    });
}

jint JNICALL deleteQueue(JNIEnv* env, jclass, jstring queueId, jstring token) {
    return withStore(env, jint(REFUSED), "deleteQueue called", [&](MessageQueueingAPI& store) {
        JVMScope scope;
        ErrorCode code = REFUSED;
        // The call stands in a statement of its own so that the code is written before coded reads
        // it. Nested as an argument of coded, it could run after the code had been copied, since
        // C++ does not fix the order of arguments.
        const bool deleted = store.deleteQueue(scope.makestdstring(queueId), scope.makestdstring(token), &code);
        return coded(deleted, code);
    });
}

// Java gets 0 for a new subscription, a positive store code such as 1 for ALREADY_SUBSCRIBED, or
// -1 when no code was set or an error was raised.
jint JNICALL subscribe(JNIEnv* env, jclass, jstring clientId, jstring queueId, jstring token) {
    return withStore(env, jint(REFUSED), "subscribe called", [&](MessageQueueingAPI& store) {
        JVMScope scope;
        ErrorCode code = REFUSED;
        const std::string client = scope.makestdstring(clientId), queue = scope.makestdstring(queueId);
        const bool subscribed = store.subscribe(client, queue, scope.makestdstring(token), &code);
        return coded(subscribed, code);
    });
}

// False stands for both a missing subscription and a raised error; only the pending exception
// tells them apart.
jboolean JNICALL unsubscribe(JNIEnv* env, jclass, jstring clientId, jstring queueId) {
    return withStore(env, jboolean(JNI_FALSE), "unsubscribe called", [&](MessageQueueingAPI& store) {
        JVMScope scope;
        return jbool(store.unSubscribe(scope.makestdstring(clientId), scope.makestdstring(queueId)));
    });
}

// The post runs the registered notifiers on this thread.
jint JNICALL postMessage(JNIEnv* env, jclass, jobject message, jstring token) {
    return withStore(env, jint(REFUSED), "postMessage called", [&](MessageQueueingAPI& store) {
        JVMScope scope;
        ErrorCode code = REFUSED;
        // Checked before the token is converted, so a bad peer raises without the store being
        // called. The store then reads the record in place.
        const Container::Message& m = record(extractJMessagePeer(env, message), "Message");
        const bool posted = store.postMessage(m, scope.makestdstring(token), &code);
        return coded(posted, code);
    });
}

// The last argument is an end position, not a number of messages: first 10 and max 15 give at most
// the five messages at positions 10 to 14.
jobjectArray JNICALL selectUnreadMessages(JNIEnv* env, jclass, jstring clientId, jint first, jint max) {
    return withStore(env, static_cast<jobjectArray>(nullptr), "selectUnreadMessages called", [&](MessageQueueingAPI& store) {
        JVMScope scope;
        // The store appends to the list it is given, so each call starts with an empty one.
        SharedPtr<Container::MessageList> list(new Container::MessageList());
        // A negative position becomes a very large one, as the window is unsigned.
        store.selectUnreadMessages(scope.makestdstring(clientId), static_cast<unsigned>(first), static_cast<unsigned>(max),
                                   &list, nullptr);
        const jsize n = static_cast<jsize>(list->size());
        if (logger->level <= Container::LOG_TRACE) logger->trace("selectUnreadMessages: %d messages", static_cast<int>(n));
        jobjectArray array = scope->NewObjectArray(n, messageClass.cls(), nullptr);
        // A null array means that Java could not allocate it, and filling it would be invalid. No
        // unread messages is a different case: it gives an array of length 0, not null.
        if (!array) throw Container::Error("cannot make the array of messages");
        for (jsize i = 0; i < n; ++i) {
            trace("selectUnreadMessages: adding a message to the array");
            jobject element = makeJMessage((*list)[static_cast<size_t>(i)]);
            scope->SetObjectArrayElement(array, i, element);
            // The array now refers to the element itself. Without this, one local reference per
            // message would pile up until the native ends, and a long list could exhaust the
            // table.
            scope->DeleteLocalRef(element);
        }
        // The messages live on through their Java peers.
        list.release();
        // The array was made inside the scope, so its reference has to be carried out to the
        // caller's frame to be usable as the return value.
        return static_cast<jobjectArray>(scope.popFrame(array));
    });
}

jboolean JNICALL submitAckMessages(JNIEnv* env, jclass, jstring clientId, jobjectArray ids) {
    return withStore(env, jboolean(JNI_FALSE), "submitAckMessages called", [&](MessageQueueingAPI& store) {
        JVMScope scope;
        // GetArrayLength must not be given null, so a missing array is refused first. An empty
        // array passes and reaches the store as an empty list.
        if (!ids) throw Container::Error("submitAckMessages: no array of message ids");
        const jsize n = scope->GetArrayLength(ids);
        if (logger->level <= Container::LOG_TRACE) logger->trace("submitAckMessages: %d acks", static_cast<int>(n));
        std::list<std::string> messageIds;
        for (jsize i = 0; i < n; ++i) {
            jstring element = static_cast<jstring>(scope->GetObjectArrayElement(ids, i));
            messageIds.push_back(scope.makestdstring(element));
            // The text has been copied into the list, so the reference can go at once and the
            // number of ids is not bound by the local reference table.
            scope->DeleteLocalRef(element);
            if (logger->level <= Container::LOG_TRACE) logger->trace("ack: %s", messageIds.back().c_str());
        }
        // The null pointer declines the store's report of whether receipts were made. The store's
        // own answer is always true, so Java sees false only together with an exception.
        return jbool(store.submitAckMessages(scope.makestdstring(clientId), messageIds, nullptr));
    });
}

void JNICALL shortMaintenance(JNIEnv* env, jclass) {
    // withStore keeps the body's result in a variable, which cannot be void; the 0 serves only to
    // give it a type and is dropped.
    withStore(env, 0, "shortMaintenance called", [&](MessageQueueingAPI& store) {
        store.shortMaintenance();
        return 0;
    });
}

void JNICALL longMaintenance(JNIEnv* env, jclass) {
    withStore(env, 0, "longMaintenance called", [&](MessageQueueingAPI& store) {
        store.longMaintenance();
        return 0;
    });
}

// Taking the store comes first, so when none exists yet its database is opened or made before the
// file is deleted.
jboolean JNICALL clear(JNIEnv* env, jclass) {
    return withStore(env, jboolean(JNI_FALSE), "clear called", [&](MessageQueueingAPI& store) { return jbool(store.clear()); });
}

jboolean JNICALL queueExists(JNIEnv* env, jclass, jstring queueId) {
    return withStore(env, jboolean(JNI_FALSE), "queueExists called", [&](MessageQueueingAPI& store) {
        JVMScope scope;
        return jbool(store.queueExists(scope.makestdstring(queueId)));
    });
}

jboolean JNICALL isSubscribed(JNIEnv* env, jclass, jstring clientId, jstring queueId) {
    return withStore(env, jboolean(JNI_FALSE), "isSubscribed called", [&](MessageQueueingAPI& store) {
        JVMScope scope;
        return jbool(store.isSubscribed(scope.makestdstring(clientId), scope.makestdstring(queueId)));
    });
}

jboolean JNICALL registerNotifier(JNIEnv* env, jclass, jobject notifier) {
    return withStore(env, jboolean(JNI_FALSE), "registerNotifier called",
                     [&](MessageQueueingAPI& store) { return jbool(store.registerNotifier(notifierOf(env, notifier))); });
}

// Must be given the object that was registered; another notifier with the same behaviour is not
// found and gives false.
jboolean JNICALL unregisterNotifier(JNIEnv* env, jclass, jobject notifier) {
    return withStore(env, jboolean(JNI_FALSE), "unregisterNotifier called",
                     [&](MessageQueueingAPI& store) { return jbool(store.unregisterNotifier(notifierOf(env, notifier))); });
}

// A count of 0 can mean an unknown queue, a queue without subscribers or, with an exception
// pending, a failed call.
jint JNICALL countSubscribers(JNIEnv* env, jclass, jstring queueId) {
    return withStore(env, jint(0), "countSubscribers called", [&](MessageQueueingAPI& store) {
        JVMScope scope;
        return static_cast<jint>(store.countSubscribers(scope.makestdstring(queueId)));
    });
}

// The name is used twice, as the Java method's text and as the C++ function, so each function
// above must be spelt exactly like its Java method.
#define API_NATIVE(name, sig) JAVA_NATIVE(apiClass, #name, name, sig)

// Java finds a native by name and signature together, so a change of parameters must be made here,
// in the function and in the Java class. The jclass parameter of a static native does not appear
// in the signature.
API_NATIVE(createQueue, "(Lcom/norvane/vorla/service/msgq/Queue;)Z");
API_NATIVE(deleteQueue, "(Ljava/lang/String;Ljava/lang/String;)I");
API_NATIVE(subscribe, "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I");
API_NATIVE(unsubscribe, "(Ljava/lang/String;Ljava/lang/String;)Z");
API_NATIVE(postMessage, "(Lcom/norvane/vorla/service/msgq/Message;Ljava/lang/String;)I");
API_NATIVE(selectUnreadMessages, "(Ljava/lang/String;II)[Lcom/norvane/vorla/service/msgq/Message;");
API_NATIVE(submitAckMessages, "(Ljava/lang/String;[Ljava/lang/String;)Z");
API_NATIVE(shortMaintenance, "()V");
API_NATIVE(longMaintenance, "()V");
API_NATIVE(clear, "()Z");
API_NATIVE(queueExists, "(Ljava/lang/String;)Z");
API_NATIVE(isSubscribed, "(Ljava/lang/String;Ljava/lang/String;)Z");
API_NATIVE(registerNotifier, "(Lcom/norvane/vorla/service/msgq/MessageNotifier;)Z");
API_NATIVE(unregisterNotifier, "(Lcom/norvane/vorla/service/msgq/MessageNotifier;)Z");
API_NATIVE(countSubscribers, "(Ljava/lang/String;)I");

}  // namespace
