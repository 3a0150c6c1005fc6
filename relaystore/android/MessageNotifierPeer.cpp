// Java peer of the store's notifiers: com.norvane.vorla.service.msgq.MessageNotifier, and the
// notifier that calls it back.
#include <atomic>

#include "MessagePeers.h"
#include "PeerSupport.h"

using Container::MessageNotifier;

namespace {

// Carries the store's notifications to a Java object. Creating the peer builds a native notifier
// that holds a global reference to the Java object, and hands Java a long that stands for a
// heap-allocated shared pointer to it; destroying the peer takes that long back. A notification
// attaches the calling thread if needed, finds the Java method through a cached id and calls it
// with the client id. The last two functions convert between Java peers and shared pointers.
Container::Logger* const logger = Container::Logger::logger("android/MessageNotifierPeer");
CommonPlugin::Peer::PeerClass peerClass("com.norvane.vorla.service.msgq.MessageNotifier", "MessageNotifier");
// Atomic because notifications can come from several threads. Two may look the method up at once,
// but both store the same id.
std::atomic<jmethodID> notifyMethod(nullptr);

jmethodID notifyMethodOf(JNIEnv* env) {
    jmethodID m = notifyMethod.load();
    if (!m && peerClass.cls.cls()) {
        m = env->GetMethodID(peerClass.cls.cls(), "notify", "(Ljava/lang/String;)V");
        // A failed lookup leaves a Java exception pending, and most JNI calls are forbidden until
        // it is cleared. The null stored next means that a later call tries again.
        if (env->ExceptionCheck()) env->ExceptionClear();
        notifyMethod.store(m);
    }
    return m;
}

jlong JNICALL create(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jlong>(0), [&]() {
        Container::JavaMessageNotifier* notifier = new Container::JavaMessageNotifier(env, object);
        // The handle stands for this holder, not for the notifier, so a notifier shared elsewhere
        // can outlive its Java peer.
        Container::SharedPtr<MessageNotifier>* holder = new Container::SharedPtr<MessageNotifier>(notifier);
        if (logger->level <= Container::LOG_TRACE)
            logger->trace("allocated MessageNotifier peer object=%p peer=%p messageNotifier=%p", static_cast<void*>(object),
                          static_cast<void*>(holder), static_cast<void*>(notifier));
        return CommonPlugin::Peer::handleOf(holder);
    });
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    CommonPlugin::Peer::destroy<MessageNotifier>(env, object, handle, logger, "deallocating MessageNotifier peer %p for %p");
}

// The signatures mirror the functions: create returns the handle as a Java long (J), destroy takes
// it. Change both sides together.
PEER_NATIVE(peerClass, create, "()J", &create);
PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);

}  // namespace

namespace Container {

// The reference passed in is valid only during the native call; the global one lasts until the
// destructor and keeps the Java object from being collected.
JavaMessageNotifier::JavaMessageNotifier(JNIEnv* env, jobject object) : jref(env->NewGlobalRef(object)) {
    if (logger->level <= LOG_TRACE)
        logger->trace("JavaMessageNotifier constructor, thiz = %p, jref = %p", static_cast<void*>(object), static_cast<void*>(jref));
}

// The global reference goes with the notifier; after the VM has stopped there is nothing to free.
JavaMessageNotifier::~JavaMessageNotifier() {
    if (!jref || !JVMScope::jvm()) return;
    JVMScope scope;
    if (scope.valid()) scope->DeleteGlobalRef(jref);
}

void JavaMessageNotifier::notify(const std::string& clientId) {
    JVMScope scope;  // attaches a native thread for the call
    if (!scope.valid()) return;
    if (logger->level <= LOG_TRACE) logger->trace("JavaMessageNotifier: notify %s", clientId.c_str());
    // A second global reference keeps the object alive for this call, whatever happens to jref
    // meanwhile. NewGlobalRef can also return null, hence the test below.
    jobject object = jref ? scope->NewGlobalRef(jref) : nullptr;
    if (!object) {
        if (logger->level <= LOG_WARNING)
            logger->warning("JavaMessageNotifier: Java object %p has gone away, not calling notify", static_cast<void*>(jref));
        return;
    }
    jmethodID method = notifyMethodOf(scope.env());
    // Without the method the call is skipped, yet control still reaches the release below.
    if (method) {
        jstring id = scope.makejstring(clientId);
        if (logger->level <= LOG_TRACE) logger->trace("JavaMessageNotifier: calling java notify");
        scope->CallVoidMethod(object, method, id);
        // The application's exception is its own: cleared, so this thread can go on with JNI.
        if (jthrowable thrown = scope.exception()) {
            if (logger->level <= LOG_WARNING)
                logger->warning("JavaMessageNotifier: notify threw %s", JVMScope::describe(scope.env(), thrown).c_str());
        }
    }
    if (logger->level <= LOG_TRACE) logger->trace("JavaMessageNotifier: releasing reference");
    scope->DeleteGlobalRef(object);
}

}  // namespace Container

// Gives the peer's own holder, not a copy of the shared pointer.
Container::SharedPtr<MessageNotifier>* extractJMessageNotifierPeer(JNIEnv* env, jobject notifier) {
    return CommonPlugin::Peer::holderOf<MessageNotifier>(env, notifier, peerClass);
}

jobject makeJMessageNotifier(const Container::SharedPtr<MessageNotifier>& notifier) {
    Container::JVMScope scope;
    // The scope ends with this function, so the new Java object is passed out through popFrame.
    return scope.popFrame(CommonPlugin::Peer::wrap(scope, peerClass, notifier));
}
