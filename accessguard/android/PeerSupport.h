// What the peer sources share: the class, its "(J)V" constructor and its "peer" field.
#ifndef ACCESSGUARD_ANDROID_PEERSUPPORT_H
#define ACCESSGUARD_ANDROID_PEERSUPPORT_H

#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "ContainerJNI.h"

namespace Container {
namespace PeerSupport {

// Holds what is needed to build and read one kind of peer object. Both ids sit in atomics without
// a lock, because threads that resolve at the same time store the same ids.
struct PeerClass {
    JNIClassGlobalReference cls;
    std::atomic<jmethodID> constructor;
    std::atomic<jfieldID> peer;

    // The ids are looked up on first use, on whatever thread that is.
    explicit PeerClass(const char* dottedName) : cls(dottedName), constructor(nullptr), peer(nullptr) {}

    void resolve(JNIEnv* env) {
        if (!cls.ref) return;
        jmethodID c = env->GetMethodID(cls.cls(), "<init>", "(J)V");
        // A failed lookup leaves a Java exception pending, which has to go before the next JNI
        // lookup. The stored id is then null, so ready() tries again on the next use.
        if (env->ExceptionCheck()) env->ExceptionClear();
        constructor.store(c);
        jfieldID f = env->GetFieldID(cls.cls(), "peer", "J");
        if (env->ExceptionCheck()) env->ExceptionClear();
        peer.store(f);
    }

    bool ready(JNIEnv* env) {
        if (!constructor.load() || !peer.load()) resolve(env);
        return cls.ref && constructor.load() && peer.load();
    }

    template <class T>
    jobject make(JNIEnv& env, const SharedPtr<T>& record) {
        if (!ready(&env)) {
            throwJavaException(&env, "java/lang/IllegalStateException", "peer class not available: " + cls.name());
            return nullptr;
        }
        SharedPtr<T>* handle = new SharedPtr<T>(record);
        jobject object = env.NewObject(cls.cls(), constructor.load(), static_cast<jlong>(reinterpret_cast<intptr_t>(handle)));
        // On success the Java object carries the heap pointer on. Without an object nothing else
        // holds it, so it is freed here, and a pending exception is left for the caller.
        if (!object || env.ExceptionCheck()) {
            delete handle;
            return nullptr;
        }
        return object;
    }

    template <class T>
    SharedPtr<T>* extract(JNIEnv& env, jobject object) {
        // A peer field of 0 also comes out as a null pointer, so callers test the handle before
        // the SharedPtr behind it.
        if (!object || !ready(&env)) return nullptr;
        jlong value = env.GetLongField(object, peer.load());
        return reinterpret_cast<SharedPtr<T>*>(static_cast<intptr_t>(value));
    }
};

inline jboolean jbool(bool b) { return b ? JNI_TRUE : JNI_FALSE; }

}  // namespace PeerSupport
}  // namespace Container

#endif
