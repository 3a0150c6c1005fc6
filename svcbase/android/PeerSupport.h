// What every peer source shares: the Java class of a peer with its "(J)V" constructor and its
// `peer` field, the holders of records behind Java objects, the natives that make and release a
// record and add to a list, and those that read and write one record field. Header-only, so
// libraries that do not link svcbase can use it too.
#ifndef SVCBASE_ANDROID_PEERSUPPORT_H
#define SVCBASE_ANDROID_PEERSUPPORT_H

#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "Container.h"
#include "ContainerJNI.h"
#include "NativeMethod.h"

namespace CommonPlugin {
namespace Peer {

// A Java peer holds a heap `Container::SharedPtr<T>` as its `peer` long: the full native address.
inline jlong handleOf(const void* holder) { return static_cast<jlong>(reinterpret_cast<intptr_t>(holder)); }

template <class T>
Container::SharedPtr<T>* holderFromHandle(jlong handle) {
    return reinterpret_cast<Container::SharedPtr<T>*>(static_cast<intptr_t>(handle));
}

// What the shared natives of a peer class trace (see PEER_LIFETIME and PEER_LIST); a null text
// is not traced.
struct Traces {
    Traces() = default;
    // `created` (at `createdSeverity`) gets the Java object, the holder and the record;
    // `destroyed` (at trace level) the holder and the Java object.
    Traces(Container::Logger* log, int createdSeverity, const char* createdText, const char* destroyedText)
        : logger(log), createdAt(createdSeverity), created(createdText), destroyed(destroyedText) {}

    // Traced once the holder is gone.
    Traces afterDestroy(const char* text) const {
        Traces t = *this;
        t.destroyedAfter = text;
        return t;
    }
    // A list's: `addedText` gets the Java element, `sizedText` the estimated result size.
    Traces list(const char* addedText, const char* sizedText) const {
        Traces t = *this;
        t.added = addedText;
        t.sized = sizedText;
        return t;
    }

    Container::Logger* logger = nullptr;
    int createdAt = Container::LOG_TRACE;
    const char* created = nullptr;
    const char* destroyed = nullptr;
    const char* destroyedAfter = nullptr;
    const char* added = nullptr;
    const char* sized = nullptr;
};

// The Java class of a peer. The method and field ids are looked up on first use, on whatever
// thread that is (the class reference itself resolves when the VM is known).
struct PeerClass {
    Container::JNIClassGlobalReference cls;
    std::atomic<jmethodID> constructor;
    std::atomic<jfieldID> peer;
    const char* simpleName;
    const Traces traces;

    PeerClass(const char* dottedName, const char* simple, const Traces& natives = Traces())
        : cls(dottedName), constructor(nullptr), peer(nullptr), simpleName(simple), traces(natives) {}
    explicit PeerClass(const char* dottedName, const Traces& natives = Traces()) : PeerClass(dottedName, dottedName, natives) {}

    void resolve(JNIEnv* env) {
        if (!cls.cls()) return;
        jmethodID c = env->GetMethodID(cls.cls(), "<init>", "(J)V");
        if (env->ExceptionCheck()) env->ExceptionClear();
        constructor.store(c);
        jfieldID f = env->GetFieldID(cls.cls(), "peer", "J");
        if (env->ExceptionCheck()) env->ExceptionClear();
        peer.store(f);
    }

    bool ready(JNIEnv* env) {
        if (!constructor.load() || !peer.load()) resolve(env);
        return cls.cls() && constructor.load() && peer.load();
    }

    // A new Java object holding a copy of the record's pointer; null (with any Java exception left
    // pending) when it cannot be made.
    template <class T>
    jobject make(JNIEnv& env, const Container::SharedPtr<T>& record) {
        if (!ready(&env)) {
            Container::throwJavaException(&env, "java/lang/IllegalStateException", std::string("peer class not available: ") + simpleName);
            return nullptr;
        }
        Container::SharedPtr<T>* holder = new Container::SharedPtr<T>(record);
        jobject object = env.NewObject(cls.cls(), constructor.load(), handleOf(holder));
        if (!object || env.ExceptionCheck()) {
            delete holder;
            return nullptr;
        }
        return object;
    }

    // The holder behind a Java object, or null for a null object or a released peer.
    template <class T>
    Container::SharedPtr<T>* extract(JNIEnv& env, jobject object) {
        if (!object || !ready(&env)) return nullptr;
        return holderFromHandle<T>(env.GetLongField(object, peer.load()));
    }
};

// The holder behind a Java object, or null for a null object or a released peer.
template <class T>
Container::SharedPtr<T>* holderOf(JNIEnv* env, jobject object, PeerClass& k) {
    return k.extract<T>(*env, object);
}

// The record behind a Java object; a null object or a released peer raises instead of crashing.
template <class T>
T& recordOf(JNIEnv* env, jobject object, PeerClass& k) {
    Container::SharedPtr<T>* h = k.extract<T>(*env, object);
    if (!h || !h->get()) throw Container::Error(std::string(k.simpleName) + " peer is not valid");
    return *h->get();
}

// Wraps a record for Java inside a native that has no failure result: raises when it cannot.
template <class T>
jobject wrap(Container::JVMScope& scope, PeerClass& k, const Container::SharedPtr<T>& record) {
    jobject object = k.make(*scope.operator->(), record);
    if (scope.exception() || !object) Container::raiseError((std::string("Can't create ") + k.simpleName + " object - constructor failed").c_str());
    return object;
}

// The create native of a peer class: a fresh record, its holder's handle for Java.
// `message` gets the Java object, the holder and the record.
template <class T>
jlong create(JNIEnv* env, jobject object, Container::Logger* logger, int severity, const char* message) {
    return Container::nativeBoundary(env, static_cast<jlong>(0), [&]() {
        T* record = new T();
        Container::SharedPtr<T>* holder = new Container::SharedPtr<T>(record);
        if (message && logger && logger->level <= severity)
            logger->log(severity, message, static_cast<void*>(object), static_cast<void*>(holder), static_cast<void*>(record));
        return handleOf(holder);
    });
}

// The destroy native: releases Java's reference; the record lives on while others hold it.
template <class T>
void destroy(JNIEnv* env, jobject object, jlong handle, Container::Logger* logger, const char* message) {
    Container::nativeBoundaryVoid(env, [&]() {
        Container::SharedPtr<T>* holder = holderFromHandle<T>(handle);
        if (message && logger && logger->level <= Container::LOG_TRACE)
            logger->trace(message, static_cast<void*>(holder), static_cast<void*>(object));
        if (handle == 0) return;
        delete holder;
    });
}

// Field natives, one instantiation per record field.
template <class T, std::string T::*F, PeerClass* K>
jstring JNICALL textGetter(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jstring>(nullptr), [&]() {
        Container::JVMScope scope(env);
        std::string copy = recordOf<T>(env, object, *K).*F;
        return scope.makejstring(copy);
    });
}

template <class T, std::string T::*F, PeerClass* K>
void JNICALL textSetter(JNIEnv* env, jobject object, jstring value) {
    Container::nativeBoundaryVoid(env, [&]() {
        Container::JVMScope scope(env);
        std::string text = scope.makestdstring(value);
        recordOf<T>(env, object, *K).*F = text;
    });
}

template <class T, int32_t T::*F, PeerClass* K>
jint JNICALL intGetter(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jint>(0), [&]() { return static_cast<jint>(recordOf<T>(env, object, *K).*F); });
}

template <class T, int32_t T::*F, PeerClass* K>
void JNICALL intSetter(JNIEnv* env, jobject object, jint value) {
    Container::nativeBoundaryVoid(env, [&]() { recordOf<T>(env, object, *K).*F = static_cast<int32_t>(value); });
}

template <class T, bool T::*F, PeerClass* K>
jboolean JNICALL boolGetter(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jboolean>(JNI_FALSE),
                                     [&]() { return recordOf<T>(env, object, *K).*F ? JNI_TRUE : JNI_FALSE; });
}

template <class T, bool T::*F, PeerClass* K>
void JNICALL boolSetter(JNIEnv* env, jobject object, jboolean value) {
    Container::nativeBoundaryVoid(env, [&]() { recordOf<T>(env, object, *K).*F = value != JNI_FALSE; });
}

// 32-bit dates (int32_t) widen with their sign, durations (uint32_t) without; setters keep the
// low 32 bits. 64-bit fields pass whole.
template <class T, class V, V T::*F, PeerClass* K>
jlong JNICALL longGetter(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jlong>(0), [&]() { return static_cast<jlong>(recordOf<T>(env, object, *K).*F); });
}

template <class T, class V, V T::*F, PeerClass* K>
void JNICALL longSetter(JNIEnv* env, jobject object, jlong value) {
    Container::nativeBoundaryVoid(env, [&]() {
        if (sizeof(V) >= sizeof(jlong))
            recordOf<T>(env, object, *K).*F = static_cast<V>(value);
        else
            recordOf<T>(env, object, *K).*F = static_cast<V>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
    });
}

// List natives: `add` appends the record behind a Java element (never a null or released one);
// `extractElement` is the element class's extractor.
template <class L, class E>
void add(JNIEnv* env, jobject list, jobject element, PeerClass& listClass,
         Container::SharedPtr<E>* (*extractElement)(JNIEnv*, jobject), Container::Logger* logger, const char* message) {
    Container::nativeBoundaryVoid(env, [&]() {
        if (message && logger && logger->level <= Container::LOG_TRACE) logger->trace(message, static_cast<void*>(element));
        Container::SharedPtr<E>* e = extractElement(env, element);
        if (!e || !e->get()) throw Container::Error("cannot add a null or released element to a list");
        recordOf<L>(env, list, listClass).add(*e);
    });
}

// Lists that carry an `estimatedResultSize`.
template <class L>
void setEstimatedResultSize(JNIEnv* env, jobject list, jint size, PeerClass& listClass, Container::Logger* logger,
                            const char* message) {
    Container::nativeBoundaryVoid(env, [&]() {
        if (message && logger && logger->level <= Container::LOG_TRACE) logger->trace(message, static_cast<int>(size));
        recordOf<L>(env, list, listClass).estimatedResultSize = static_cast<int32_t>(size);
    });
}

// The same natives with the texts of the peer class K, one instantiation per class.
template <class T, PeerClass* K>
jlong JNICALL createNative(JNIEnv* env, jobject object) {
    return create<T>(env, object, K->traces.logger, K->traces.createdAt, K->traces.created);
}

template <class T, PeerClass* K>
void JNICALL destroyNative(JNIEnv* env, jobject object, jlong handle) {
    Container::Logger* logger = K->traces.logger;
    destroy<T>(env, object, handle, logger, K->traces.destroyed);
    if (K->traces.destroyedAfter && logger && logger->enabled(Container::LOG_TRACE)) logger->trace("%s", K->traces.destroyedAfter);
}

template <class L, class E, Container::SharedPtr<E>* (*Extract)(JNIEnv*, jobject), PeerClass* K>
void JNICALL addNative(JNIEnv* env, jobject list, jobject element) {
    add<L, E>(env, list, element, *K, Extract, K->traces.logger, K->traces.added);
}

template <class L, PeerClass* K>
void JNICALL setEstimatedResultSizeNative(JNIEnv* env, jobject list, jint size) {
    setEstimatedResultSize<L>(env, list, size, *K, K->traces.logger, K->traces.sized);
}

inline jboolean jbool(bool b) { return b ? JNI_TRUE : JNI_FALSE; }

}  // namespace Peer
}  // namespace CommonPlugin

// `create` and `destroy` of a peer class over records of type T.
#define PEER_LIFETIME(klass, T)                                                              \
    PEER_NATIVE(klass, create, "()J", (&CommonPlugin::Peer::createNative<T, &klass>)); \
    PEER_NATIVE(klass, destroy, "(J)V", (&CommonPlugin::Peer::destroyNative<T, &klass>))

// `add` and `setEstimatedResultSize` of a list peer class L of elements E; `extract` is the
// element class's holder extractor, `elementSig` the add native's signature.
#define PEER_LIST(klass, L, E, extract, elementSig)                                                      \
    PEER_NATIVE(klass, add, elementSig, (&CommonPlugin::Peer::addNative<L, E, extract, &klass>)); \
    PEER_NATIVE(klass, setEstimatedResultSize, "(I)V", (&CommonPlugin::Peer::setEstimatedResultSizeNative<L, &klass>))

#endif
