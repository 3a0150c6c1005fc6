/*
 * Lets a Java object read term sets from a native search filter whose address it keeps in its long
 * field `peer`. makeJSearchQueryFilter stores the address through the constructor,
 * nativeGetFilterTerms turns it back into a pointer and copies one set into a Java String array,
 * and extractJSearchQueryFilterPeer gives the bare address to native callers. Each of them goes
 * through resolveIds first, because the constructor and field ids are found only on demand.
 */
#include "android/AndroidSearchQueryFilterPeer.h"

#include <stdint.h>

#include "Container.h"
#include "ContainerJNI.h"
#include "android/PeerSupport.h"

namespace CommonPlugin {

namespace {
Container::Logger* logger = Container::Logger::logger("AndroidSearchQueryFilterPeer");
Peer::PeerClass filterClass("com.norvane.vorla.util.SearchQueryFilter");
// The element class of the arrays returned to Java; a global reference stays usable across calls
// and threads.
Container::JNIClassGlobalReference stringClass("java.lang.String");

// Looked up on first use, once the class is resolved (see AndroidOstreamPeer.cpp).
bool resolveIds(JNIEnv* env) {
    if (filterClass.ready(env)) return true;
    if (filterClass.cls.cls()) logger->error("com.norvane.vorla.util.SearchQueryFilter lacks <init>(J)V or the field peer");
    return false;
}

jobjectArray JNICALL nativeGetFilterTerms(JNIEnv* env, jobject self, jint keyword) {
    return Container::nativeBoundary<jobjectArray>(env, nullptr, [&]() -> jobjectArray {
        Container::JVMScope scope(env);
        if (!resolveIds(env) || stringClass.cls() == nullptr) {
            Container::throwJavaException(env, "java/lang/IllegalStateException",
                                          "SearchQueryFilter natives are not ready");
            return nullptr;
        }
        jlong peer = env->GetLongField(self, filterClass.peer.load());
        if (peer == 0) {
            Container::throwJavaException(env, "java/lang/IllegalStateException",
                                          "SearchQueryFilter has no native filter");
            return nullptr;
        }
        const SearchQueryFilter* filter =
            reinterpret_cast<const SearchQueryFilter*>(static_cast<intptr_t>(peer));
        // Keeps the low eight bits of the number, so 0x101 selects the same set as 1, and -1 the
        // same as 255.
        SearchQueryFilter::KeywordId id = static_cast<SearchQueryFilter::KeywordId>(keyword & 0xFF);
        const SearchQueryFilter::TermSet& terms = filter->findSet(id);

        // An empty set gives an array of length zero, not null; null is returned only with a Java
        // exception.
        jobjectArray array = env->NewObjectArray(static_cast<jsize>(terms.size()), stringClass.cls(), nullptr);
        if (array == nullptr) {
            // The failed allocation leaves its own exception pending, which must be cleared before
            // JNI can be used to throw another.
            env->ExceptionClear();
            Container::throwJavaException(env, "java/lang/OutOfMemoryError", "Unable to allocate string array");
            return nullptr;
        }
        jsize i = 0;
        for (const std::string& term : terms) {
            jstring text = scope.makejstring(term);
            if (text == nullptr) return nullptr;  // the exception is pending
            env->SetObjectArrayElement(array, i++, text);
            // The array now keeps the string alive. Dropping the local reference here stops a
            // large set from filling the local reference table.
            env->DeleteLocalRef(text);
        }
        return array;
    });
}

Container::JNINativeMethod getFilterTermsNative(filterClass.cls, "getFilterTerms", "(I)[Ljava/lang/String;",
                                                reinterpret_cast<void*>(&nativeGetFilterTerms));
}  // namespace

// A null filter is not refused here: the object is made with a zero peer, and getFilterTerms then
// throws IllegalStateException.
jobject makeJSearchQueryFilter(const SearchQueryFilter* filter) {
    Container::JVMScope scope;
    JNIEnv* env = scope.env();
    if (env == nullptr || !resolveIds(env))
        Container::raiseError("Can't create SearchQueryFilter object - constructor failed");
    jobject object = env->NewObject(filterClass.cls.cls(), filterClass.constructor.load(),
                                    static_cast<jlong>(reinterpret_cast<intptr_t>(filter)));
    if (scope.exception() != nullptr || object == nullptr)
        Container::raiseError("Can't create SearchQueryFilter object - constructor failed");
    return scope.popFrame(object);
}

// Zero stands for a null argument, for ids that could not be found and for an object whose peer is
// zero; callers cannot tell these apart and must test for zero before casting.
jlong extractJSearchQueryFilterPeer(JNIEnv* env, jobject object) {
    if (env == nullptr || object == nullptr || !resolveIds(env)) return 0;
    return env->GetLongField(object, filterClass.peer.load());
}

}  // namespace CommonPlugin
