// Shared machinery of the media peer source units: the class with its constructor and `peer`
// field, holders, and the natives that read and write one record field.
#ifndef MEDIAPLUGIN_ANDROID_PEERSUPPORT_H
#define MEDIAPLUGIN_ANDROID_PEERSUPPORT_H

#include <jni.h>
#include <stdint.h>

#include <string>

#include "Container.h"
#include "ContainerJNI.h"
#include "MediaPeers.h"
#include "MediaRecords.h"

namespace MediaPeer {

// The Java class of a peer, its "(J)V" constructor and its `peer` field, looked up once the VM
// is known.
struct PeerClass {
    // Method and field IDs stay valid only while their class is loaded, so the reference to the
    // class is kept beside them.
    Container::JNIClassGlobalReference cls;
    jmethodID constructor;
    // Null until resolve has found the field; holderOf then answers null for every object.
    jfieldID peerField;
    // Only the pointer is kept, so the text must live as long as this object, as a string literal
    // does.
    const char* simpleName;

    // The callback captures `this`, so a PeerClass must stay at one address until the VM is ready:
    // give it static storage and don't copy it.
    PeerClass(const char* dottedName, const char* simple)
        : cls(dottedName), constructor(nullptr), peerField(nullptr), simpleName(simple) {
        Container::JVMScope::whenJVMReady([this](JNIEnv* env) { resolve(env); });
    }

    void resolve(JNIEnv* env) {
        // Without the class both IDs stay null, which makes holderOf return null and wrap raise an
        // error.
        if (!cls.cls()) return;
        constructor = env->GetMethodID(cls.cls(), "<init>", "(J)V");
        // A failed lookup leaves a Java exception pending, and JNI forbids most calls in that
        // state. It is cleared here so that the field lookup can still run.
        if (env->ExceptionCheck()) env->ExceptionClear();
        peerField = env->GetFieldID(cls.cls(), "peer", "J");
        if (env->ExceptionCheck()) env->ExceptionClear();
    }
};

// Going through intptr_t sign-extends on 32-bit systems: address 0x80001000 becomes the negative
// handle 0xFFFFFFFF80001000, and the cast back restores it. Compare handles with zero, not by
// sign.
inline jlong handleOf(const void* holder) { return static_cast<jlong>(reinterpret_cast<intptr_t>(holder)); }

// Returns a borrowed pointer. Nothing checks that T matches the class in k, so a wrong pair
// reinterprets foreign memory.
template <class T>
Container::SharedPtr<T>* holderOf(JNIEnv* env, jobject object, const PeerClass& k) {
    if (!object || !k.peerField) return nullptr;
    jlong h = env->GetLongField(object, k.peerField);
    return reinterpret_cast<Container::SharedPtr<T>*>(static_cast<intptr_t>(h));
}

// The record behind a Java object; a null object or a released peer raises instead of crashing.
template <class T>
T& recordOf(JNIEnv* env, jobject object, const PeerClass& k) {
    Container::SharedPtr<T>* h = holderOf<T>(env, object, k);
    // Two cases fail here: no holder at all, and a holder whose SharedPtr is empty.
    if (!h || !h->get()) throw Container::Error(std::string(k.simpleName) + " peer is not valid");
    return *h->get();
}

// Ownership of the new holder leaves with the returned handle, and destroy must get that handle
// back with the same T. The `peer` field isn't written here.
template <class T>
jlong create(JNIEnv* env, jobject object, Container::Logger* logger, int severity, const char* message) {
    return Container::nativeBoundary(env, static_cast<jlong>(0), [&]() {
        T* record = new T();
        Container::SharedPtr<T>* holder = new Container::SharedPtr<T>(record);
        if (logger->level <= severity) logger->log(severity, message, static_cast<void*>(object), static_cast<void*>(holder), static_cast<void*>(record));
        return handleOf(holder);
    });
}

template <class T>
void destroy(JNIEnv* env, jobject object, jlong handle, Container::Logger* logger, const char* message) {
    Container::nativeBoundaryVoid(env, [&]() {
        Container::SharedPtr<T>* holder = reinterpret_cast<Container::SharedPtr<T>*>(static_cast<intptr_t>(handle));
        if (logger->level <= Container::LOG_TRACE) logger->trace(message, static_cast<void*>(holder), static_cast<void*>(object));
        // A zero handle is still traced before it is ignored.
        if (handle == 0) return;
        // Gives up this holder's share only; the record lives on while another SharedPtr refers to
        // it. The Java field isn't cleared, so each handle may be passed just once.
        delete holder;
    });
}

template <class T>
jobject wrap(Container::JVMScope& scope, const PeerClass& k, const Container::SharedPtr<T>& record) {
    // The holder is allocated first because the Java constructor takes its address. It copies the
    // SharedPtr, so the caller and the Java object share one record.
    Container::SharedPtr<T>* holder = new Container::SharedPtr<T>(record);
    jobject object = nullptr;
    if (k.cls.cls() && k.constructor) object = scope->NewObject(k.cls.cls(), k.constructor, handleOf(holder));
    if (scope.exception() || !object) {
        // No Java object took over the handle, so the holder must be freed here.
        delete holder;
        Container::raiseError((std::string("Can't create ") + k.simpleName + " object - constructor failed").c_str());
    }
    return object;
}

// Field natives, one instantiation per record field.
template <class T, std::string T::*F, const PeerClass* K>
jstring JNICALL textGetter(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jstring>(nullptr), [&]() {
        Container::JVMScope scope(env);
        std::string copy = recordOf<T>(env, object, *K).*F;
        return scope.makejstring(copy);
    });
}

template <class T, std::string T::*F, const PeerClass* K>
void JNICALL textSetter(JNIEnv* env, jobject object, jstring value) {
    Container::nativeBoundaryVoid(env, [&]() {
        Container::JVMScope scope(env);
        // The text is converted before the field is touched, so a conversion that throws leaves
        // the old value.
        std::string text = scope.makestdstring(value);
        recordOf<T>(env, object, *K).*F = text;
    });
}

template <class T, int32_t T::*F, const PeerClass* K>
jint JNICALL intGetter(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jint>(0), [&]() { return static_cast<jint>(recordOf<T>(env, object, *K).*F); });
}

template <class T, int32_t T::*F, const PeerClass* K>
void JNICALL intSetter(JNIEnv* env, jobject object, jint value) {
    Container::nativeBoundaryVoid(env, [&]() { recordOf<T>(env, object, *K).*F = static_cast<int32_t>(value); });
}

// Dates (int32_t) widen with their sign, durations (uint32_t) without; setters keep the low 32 bits.
template <class T, class V, V T::*F, const PeerClass* K>
jlong JNICALL longGetter(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jlong>(0), [&]() { return static_cast<jlong>(recordOf<T>(env, object, *K).*F); });
}

// V must be the field's exact type, since pointers to members of different types don't convert.
template <class T, class V, V T::*F, const PeerClass* K>
void JNICALL longSetter(JNIEnv* env, jobject object, jlong value) {
    Container::nativeBoundaryVoid(env, [&]() {
        // For example, 4294967295 is stored as -1 in an int32_t and as 4294967295 in a uint32_t,
        // while 4294967296 becomes 0 in both.
        recordOf<T>(env, object, *K).*F = static_cast<V>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
    });
}

// List natives.
template <class L, class E>
void add(JNIEnv* env, jobject list, jobject element, const PeerClass& listClass,
         Container::SharedPtr<E>* (*extractElement)(JNIEnv*, jobject), Container::Logger* logger, const char* message) {
    Container::nativeBoundaryVoid(env, [&]() {
        if (logger->level <= Container::LOG_TRACE) logger->trace(message, static_cast<void*>(element));
        Container::SharedPtr<E>* e = extractElement(env, element);
        // Checked before the list is looked up, so a bad element never reaches the list's add.
        if (!e || !e->get()) throw Container::Error("cannot add a null or released element to a list");
        recordOf<L>(env, list, listClass).add(*e);
    });
}

template <class L>
void setEstimatedResultSize(JNIEnv* env, jobject list, jint size, const PeerClass& listClass, Container::Logger* logger,
                            const char* message) {
    Container::nativeBoundaryVoid(env, [&]() {
        if (logger->level <= Container::LOG_TRACE) logger->trace(message, static_cast<int>(size));
        recordOf<L>(env, list, listClass).estimatedResultSize = static_cast<int32_t>(size);
    });
}

inline void* fn(void* f) { return f; }

}  // namespace MediaPeer

// The name serves twice: dateTaken gives the variable native_dateTaken and the Java method name
// "dateTaken". A second native of the same name in one scope would therefore clash.
#define MEDIA_PEER_NATIVE(klass, name, sig, function) \
    Container::JNINativeMethod native_##name(klass.cls, #name, sig, reinterpret_cast<void*>(function))

#endif
