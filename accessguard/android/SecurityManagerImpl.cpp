/*
 * Registers and implements the native methods of the Java security manager. Updates, removals and
 * challenge answers check their argument, clone the native record behind it and hand the clone to
 * the security manager's queue inside a command. The two getters queue a JNIFetcher instead, wait
 * on the Java receiver until its done() has run, and wrap the fetched items in a Java array. That
 * hand-over between threads rests on the receiver's monitor and the fetcher's completion flag,
 * both of which must be used together.
 */
#include "android/SecurityManagerImpl.h"

#include "Container.h"
#include "ContainerJNI.h"
#include "NativeMethod.h"
#include "android/ConnectionPeer.h"
#include "android/NetworkPeer.h"

namespace Container {

namespace {
Logger* logger = Logger::logger("android/SecurityManagerImpl");

JNIClassGlobalReference securityManagerClass("com.norvane.vorla.security.SecurityManagerImpl");
JNIClassGlobalReference networkImplClass("com.norvane.vorla.security.NetworkImpl");
JNIClassGlobalReference connectionImplClass("com.norvane.vorla.security.ConnectionImpl");
// The interfaces are the element types of the returned arrays, matching the array signatures
// registered below.
JNIClassGlobalReference networkInterface("com.norvane.vorla.security.Network");
JNIClassGlobalReference connectionInterface("com.norvane.vorla.security.Connection");

std::atomic<jmethodID> waitMethod(nullptr);
std::atomic<jmethodID> notifyAllMethod(nullptr);

// Looks up a no-argument void method of java.lang.Object once and keeps its id in the slot. The
// class is never unloaded, so the id stays good, and threads that race here store the same value.
// A failure clears the exception, returns null and leaves the slot empty for another try.
jmethodID objectMethod(JNIEnv* env, std::atomic<jmethodID>& slot, const char* name) {
    jmethodID m = slot.load();
    if (m) return m;
    jclass object = env->FindClass("java/lang/Object");
    if (!object) {
        env->ExceptionClear();
        return nullptr;
    }
    m = env->GetMethodID(object, name, "()V");
    env->DeleteLocalRef(object);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return nullptr;
    }
    slot.store(m);
    return m;
}

void refuse(JNIEnv* env, const char* text) { throwJavaException(env, "java/lang/IllegalArgumentException", text); }

// The application's network record, or null with an IllegalArgumentException pending.
SharedPtr<Network> networkArgument(JNIEnv* env, jobject object) {
    if (!object) {
        refuse(env, "network is null");
        return SharedPtr<Network>();
    }
    SharedPtr<Network>* handle = extractNetworkPeer(*env, object);
    if (!handle || !*handle) {
        // An exception that is already pending is kept, as it tells more than this one and JNI
        // allows no second throw on top of it.
        if (!env->ExceptionCheck()) refuse(env, "network has no native record");
        return SharedPtr<Network>();
    }
    // Returns a share of the record, so it stays alive while the caller clones it.
    return *handle;
}

// The application's connection record, which must have a network.
SharedPtr<Connection> connectionArgument(JNIEnv* env, jobject object) {
    if (!object) {
        refuse(env, "connection is null");
        return SharedPtr<Connection>();
    }
    SharedPtr<Connection>* handle = extractConnectionPeer(*env, object);
    if (!handle || !*handle) {
        if (!env->ExceptionCheck()) refuse(env, "connection has no native record");
        return SharedPtr<Connection>();
    }
    // Tested here so that the commands are never given a connection without its network.
    if (!(*handle)->network) {
        refuse(env, "connection has no network");
        return SharedPtr<Connection>();
    }
    return *handle;
}

// Takes ownership of the raw pointer at once; callers pass a fresh object and must not delete it.
void queueCommand(ActiveObject::V2Runnable* command) {
    SharedPtr<ActiveObject::V2Runnable> c(command);
    SecurityManagerQueue::instance()->queue(c, true, true);
}

template <class T>
jobjectArray fetch(JNIEnv* env, jobject thiz, const JNIClassGlobalReference& elementClass,
                   typename JNIFetcher<T>::Wrapper wrap) {
    if (!elementClass.ref) {
        throwJavaException(env, "java/lang/IllegalStateException", "class not available: " + elementClass.name());
        return nullptr;
    }
    // Taken before the command is queued. done() needs the same monitor to set its flag and
    // notify, so a completion on another thread cannot fall between the flag check and the wait
    // and get lost. Object.wait() gives the monitor up while it waits.
    JNISynchronized monitor(env, thiz);
    SharedPtr<SecurityManagerQueue> queue = SecurityManagerQueue::instance();
    queue->asyncCleanExpired(true);
    // The command and this function share the fetcher, so its items can still be read after the
    // queue has finished with it.
    SharedPtr<JNIFetcher<T> > fetcher(new JNIFetcher<T>(thiz));
    SharedPtr<ActiveObject::V2Runnable> command(fetcher);
    if (!queue->queue(command, true, true)) {
        logger->warning("The security manager refused the fetch");
        // A refused fetch would never call done(), so waiting for it would not end. The caller
        // gets null without a Java exception.
        return nullptr;
    }
    logger->debug("Now waiting for command %p to complete", static_cast<void*>(fetcher.get()));
    return fetcher->waitForArray(env, elementClass.cls(), wrap);
}

jobjectArray JNICALL getConnections(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jobjectArray>(nullptr), [&]() {
        return fetch<Connection>(env, thiz, connectionInterface, &makeJConnection);
    });
}

jobjectArray JNICALL getNetworks(JNIEnv* env, jobject thiz) {
    return nativeBoundary(env, static_cast<jobjectArray>(nullptr),
                          [&]() { return fetch<Network>(env, thiz, networkInterface, &makeJNetwork); });
}

// The store and the cache keep copies: the application's object stays the application's.
void JNICALL updateNetwork(JNIEnv* env, jobject, jobject network) {
    nativeBoundaryVoid(env, [&]() {
        SharedPtr<Network> n = networkArgument(env, network);
        if (n) queueCommand(new SecurityManagerQueue::UpdateNetwork(n->clone()));
    });
}

void JNICALL removeNetwork(JNIEnv* env, jobject, jobject network) {
    nativeBoundaryVoid(env, [&]() {
        SharedPtr<Network> n = networkArgument(env, network);
        if (n) queueCommand(new SecurityManagerQueue::DeleteNetwork(n->clone()));
    });
}

void JNICALL updateConnection(JNIEnv* env, jobject, jobject connection) {
    nativeBoundaryVoid(env, [&]() {
        SharedPtr<Connection> c = connectionArgument(env, connection);
        if (c) queueCommand(new SecurityManagerQueue::UpdateConnection(c->clone()));
    });
}

void JNICALL removeConnection(JNIEnv* env, jobject, jobject connection) {
    nativeBoundaryVoid(env, [&]() {
        SharedPtr<Connection> c = connectionArgument(env, connection);
        if (c) queueCommand(new SecurityManagerQueue::DeleteConnection(c->clone()));
    });
}

void JNICALL reset(JNIEnv* env, jobject) {
    nativeBoundaryVoid(env, [&]() {
        SharedPtr<ActiveObject::V2Runnable> c(new SecurityManagerQueue::Clear());
        SecurityManagerQueue::instance()->queue(c, false, false);
    });
}

void JNICALL cleanExpired(JNIEnv* env, jobject, jboolean keepExpiresOnStop) {
    // Compared with JNI_FALSE, so each nonzero jboolean counts as true.
    nativeBoundaryVoid(env, [&]() { SecurityManagerQueue::instance()->asyncCleanExpired(keepExpiresOnStop != JNI_FALSE); });
}

void JNICALL start(JNIEnv* env, jobject) {
    nativeBoundaryVoid(env, [&]() {
        SecurityManagerQueue::instance()->start();
        Container::sleep(0);
    });
}

void JNICALL submitChallange(JNIEnv* env, jobject, jobject connection) {
    nativeBoundaryVoid(env, [&]() {
        SharedPtr<Connection> c = connectionArgument(env, connection);
        if (c) queueCommand(new SecurityManagerQueue::ChallangeResponse(c->clone()));
    });
}

JAVA_NATIVE(securityManagerClass, "getConnections", getConnections, "()[Lcom/norvane/vorla/security/Connection;");
JAVA_NATIVE(securityManagerClass, "getNetworks", getNetworks, "()[Lcom/norvane/vorla/security/Network;");
// Java overloads share a name, so update and remove are each registered twice and told apart by
// their signatures.
JAVA_NATIVE(securityManagerClass, "update", updateNetwork, "(Lcom/norvane/vorla/security/Network;)V");
JAVA_NATIVE(securityManagerClass, "remove", removeNetwork, "(Lcom/norvane/vorla/security/Network;)V");
JAVA_NATIVE(securityManagerClass, "update", updateConnection, "(Lcom/norvane/vorla/security/Connection;)V");
JAVA_NATIVE(securityManagerClass, "remove", removeConnection, "(Lcom/norvane/vorla/security/Connection;)V");
JAVA_NATIVE(securityManagerClass, "reset", reset, "()V");
JAVA_NATIVE(securityManagerClass, "cleanExpired", cleanExpired, "(Z)V");
JAVA_NATIVE(securityManagerClass, "start", start, "()V");
JAVA_NATIVE(securityManagerClass, "submitChallange", submitChallange, "(Lcom/norvane/vorla/security/Connection;)V");
}  // namespace

template <class T>
void JNIFetcher<T>::done() {
    logger->debug("Fetch command execution %p complete. Notifying other thread...", static_cast<void*>(this));
    JVMScope scope;
    if (!scope.valid()) raiseError("failed to notify object");
    JNIEnv* env = scope.env();
    jmethodID notifyAll = objectMethod(env, notifyAllMethod, "notifyAll");
    // Declared after the scope, so the monitor is released while env can still be used.
    JNISynchronized monitor(env, _receiver.ref);
    // Set under the monitor and before the notification: a woken caller gets the monitor back once
    // this block ends and then finds the flag true.
    _complete.store(true);
    if (notifyAll) env->CallVoidMethod(_receiver.ref, notifyAll);
    if (!notifyAll || env->ExceptionCheck()) {
        env->ExceptionClear();
        logger->critical("failed to notify object %p", static_cast<void*>(_receiver.ref));
        raiseError("failed to notify object");
    }
    logger->debug("Notified");
}

template <class T>
jobjectArray JNIFetcher<T>::waitForArray(JNIEnv* env, jclass elementClass, Wrapper wrap) {
    jmethodID wait = objectMethod(env, waitMethod, "wait");
    if (!wait) return nullptr;
    // A wait may end for another fetch's notification, or spuriously: only our own flag counts.
    while (!_complete.load()) {
        env->CallVoidMethod(_receiver.ref, wait);
        // An interrupted wait ends here with the InterruptedException left pending for the Java
        // caller.
        if (env->ExceptionCheck()) return nullptr;
    }
    // Read after the flag was seen true, when the command has finished with the list. No items
    // give an array of length 0, not null.
    const std::vector<SharedPtr<T> >& items = this->items;
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(items.size()), elementClass, nullptr);
    if (!array || env->ExceptionCheck()) return nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
        jobject element = wrap(*env, items[i]);
        // One item that cannot be wrapped fails the whole fetch, so Java never sees an array with
        // gaps.
        if (!element || env->ExceptionCheck()) {
            if (element) env->DeleteLocalRef(element);
            env->DeleteLocalRef(array);
            return nullptr;
        }
        env->SetObjectArrayElement(array, static_cast<jsize>(i), element);
        // Released on each turn, since local references would otherwise pile up with the number of
        // items until the native method returns.
        env->DeleteLocalRef(element);
    }
    logger->debug("Fetch command completed returning data to application");
    return array;
}

// The member functions are defined in this source file, so the two forms in use are instantiated
// here for others to link to.
template class JNIFetcher<Network>;
template class JNIFetcher<Connection>;

}  // namespace Container
