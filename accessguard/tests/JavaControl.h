// The Java side of the tests: the fake phone's control class and calls on peer objects.
#ifndef ACCESSGUARD_TESTS_JAVACONTROL_H
#define ACCESSGUARD_TESTS_JAVACONTROL_H

#include <jni.h>
#include <stdarg.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "vorla/testing/Testing.h"

namespace java {

using vorla::testing::callStaticBoolean;
using vorla::testing::callStaticInt;
using vorla::testing::callStaticObject;
using vorla::testing::callStaticVoid;
using vorla::testing::jniEnv;

// Lets C++ tests steer and inspect the Java side through JNI. One group calls static methods of
// the control class to script answers, failures and modes and to read counters; the other calls
// instance methods on peer objects by name and signature. Instance calls look the method up, make
// the call and pass through settle, which turns a Java exception into text or a C++ exception.
// Objects returned by nextQuestion, manager and make are global references usable from other
// threads, while those from callObject are local and belong to the calling thread.
const char* const CONTROL = "com.norvane.vorla.security.SecurityTestControl";
const char* const MANAGER = "com.norvane.vorla.security.SecurityManagerImpl";

inline void reset() { callStaticVoid(CONTROL, "reset", "()V"); }
// With fail set, the Java side is told to make the browser id lookup fail instead of giving uid.
inline void setBrowserUid(int uid, bool fail) {
    callStaticVoid(CONTROL, "setBrowserUid", "(IZ)V", static_cast<jint>(uid), static_cast<jboolean>(fail));
}
inline int browserUidCalls() { return callStaticInt(CONTROL, "browserUidCalls", "()I"); }
inline void setThrowOnEvent(bool on) { callStaticVoid(CONTROL, "setThrowOnEvent", "(Z)V", static_cast<jboolean>(on)); }
inline void setThrowOnQuestion(bool on) {
    callStaticVoid(CONTROL, "setThrowOnQuestion", "(Z)V", static_cast<jboolean>(on));
}
inline int accessEventCount() { return callStaticInt(CONTROL, "accessEventCount", "()I"); }
inline std::vector<int> accessEvents() {
    JNIEnv* env = jniEnv();
    jintArray a = static_cast<jintArray>(callStaticObject(CONTROL, "accessEvents", "()[I"));
    std::vector<int> r(static_cast<size_t>(env->GetArrayLength(a)));
    // The copy relies on jint and int having the same width. An empty array is skipped, as there
    // is nothing to copy.
    if (!r.empty()) env->GetIntArrayRegion(a, 0, static_cast<jsize>(r.size()), reinterpret_cast<jint*>(r.data()));
    env->DeleteLocalRef(a);
    return r;
}
inline int questionCalls() { return callStaticInt(CONTROL, "questionCalls", "()I"); }
inline int pendingQuestions() { return callStaticInt(CONTROL, "pendingQuestions", "()I"); }
// A global reference to the next question (a ConnectionImpl), or null after the time.
inline jobject nextQuestion(double seconds) {
    JNIEnv* env = jniEnv();
    jobject q = callStaticObject(CONTROL, "nextQuestion", "(D)Lcom/norvane/vorla/security/Connection;",
                                 static_cast<jdouble>(seconds));
    if (!q) return nullptr;
    // A local reference is valid only on the thread that got it, so it is exchanged for a global
    // one that the caller must delete.
    jobject g = env->NewGlobalRef(q);
    env->DeleteLocalRef(q);
    return g;
}
inline void answer(jobject question, int profile) {
    callStaticVoid(CONTROL, "answer", "(Lcom/norvane/vorla/security/Connection;I)V", question,
                   static_cast<jint>(profile));
}
inline void dismiss(jobject question) {
    callStaticVoid(CONTROL, "dismiss", "(Lcom/norvane/vorla/security/Connection;)V", question);
}
inline void setServerNetwork(jobject network) {
    callStaticVoid(CONTROL, "setServerNetwork", "(Lcom/norvane/vorla/security/NetworkImpl;)V", network);
}
// The mode is named by its enum constant and resolved with valueOf, which throws in Java for a
// name that is not a constant.
inline void setServerMode(const char* mode) {
    JNIEnv* env = jniEnv();
    jstring name = vorla::testing::javaString(mode);
    jobject value = callStaticObject("com.norvane.vorla.security.SecurityTestControl$ServerMode", "valueOf",
                                     "(Ljava/lang/String;)Lcom/norvane/vorla/security/SecurityTestControl$ServerMode;",
                                     name);
    callStaticVoid(CONTROL, "setServerMode", "(Lcom/norvane/vorla/security/SecurityTestControl$ServerMode;)V", value);
    env->DeleteLocalRef(value);
    env->DeleteLocalRef(name);
}
inline int serverNetworkCalls() { return callStaticInt(CONTROL, "serverNetworkCalls", "()I"); }
inline void setWifiNetwork(jobject network) {
    callStaticVoid(CONTROL, "setWifiNetwork", "(Lcom/norvane/vorla/security/NetworkImpl;)V", network);
}
inline void setThrowOnWifi(bool on) { callStaticVoid(CONTROL, "setThrowOnWifi", "(Z)V", static_cast<jboolean>(on)); }
inline int wifiCalls() { return callStaticInt(CONTROL, "wifiCalls", "()I"); }

// The SecurityManagerImpl instance the natives are invoked on (a global reference), looked up
// once by whichever thread asks first.
inline jobject manager() {
    // Initialization of a function-local static runs once even when threads race for it. The
    // reference is kept for the life of the process, so callers must not delete it.
    static const jobject instance = [] {
        jobject local = callStaticObject(MANAGER, "instance", "()Lcom/norvane/vorla/security/SecurityManagerImpl;");
        jobject global = jniEnv()->NewGlobalRef(local);
        jniEnv()->DeleteLocalRef(local);
        return global;
    }();
    return instance;
}

// Calls on Java objects. A Java exception is stored as its text in *thrown; with a null thrown
// an exception is unexpected and raised as std::runtime_error, failing the test.
inline jmethodID method(JNIEnv* env, jobject o, const char* name, const char* sig) {
    // The lookup uses the object's runtime class, so an object typed as an interface in Java works
    // too. A failed lookup leaves a Java exception pending; its text goes into the C++ exception.
    jclass c = env->GetObjectClass(o);
    jmethodID m = env->GetMethodID(c, name, sig);
    env->DeleteLocalRef(c);
    if (!m)
        throw std::runtime_error(std::string("no method ") + name + sig + ": " + vorla::testing::takeJavaException(env));
    return m;
}

// Runs after each call, since most JNI functions may not be used while an exception is pending. On
// success *thrown is set to the empty string, so a caller can reuse one string for several calls.
inline void settle(JNIEnv* env, std::string* thrown) {
    std::string e = vorla::testing::takeJavaException(env);
    if (thrown)
        *thrown = e;
    else if (!e.empty())
        throw std::runtime_error("unexpected Java exception: " + e);
}

// Generates one caller per JNI return type. The method is looked up before va_start and settle
// runs after va_end, so a C++ exception from either cannot skip va_end. When *thrown is filled,
// the returned value means nothing.
#define JAVA_CALL(R, Kind)                                                                      \
    inline R call##Kind(std::string* thrown, jobject o, const char* name, const char* sig, ...) { \
        JNIEnv* env = jniEnv();                                                                 \
        jmethodID m = method(env, o, name, sig);                                                \
        va_list args;                                                                           \
        va_start(args, sig);                                                                    \
        R r = env->Call##Kind##MethodV(o, m, args);                                             \
        va_end(args);                                                                           \
        settle(env, thrown);                                                                    \
        return r;                                                                               \
    }
// Gives callBoolean, callInt, callLong, callFloat and callObject. The arguments are not checked
// against sig, so callers must pass exactly the JNI types it names.
JAVA_CALL(jboolean, Boolean)
JAVA_CALL(jint, Int)
JAVA_CALL(jlong, Long)
JAVA_CALL(jfloat, Float)
JAVA_CALL(jobject, Object)
#undef JAVA_CALL

inline void callVoid(std::string* thrown, jobject o, const char* name, const char* sig, ...) {
    // Written out by hand because the macro stores a result, which a void call does not have.
    JNIEnv* env = jniEnv();
    jmethodID m = method(env, o, name, sig);
    va_list args;
    va_start(args, sig);
    env->CallVoidMethodV(o, m, args);
    va_end(args);
    settle(env, thrown);
}

// A new object of the class made with its no-argument constructor, as a global reference.
inline jobject make(const char* slashedClass) {
    JNIEnv* env = jniEnv();
    // FindClass wants slashes, unlike the dotted names in CONTROL and MANAGER.
    jclass c = env->FindClass(slashedClass);
    if (!c) throw std::runtime_error(vorla::testing::takeJavaException(env));
    jmethodID init = env->GetMethodID(c, "<init>", "()V");
    jobject o = env->NewObject(c, init);
    // Checked before the global reference is made, so a constructor that threw ends here instead
    // of giving a null object.
    settle(env, nullptr);
    jobject g = env->NewGlobalRef(o);
    env->DeleteLocalRef(o);
    env->DeleteLocalRef(c);
    return g;
}

// Calls a getter without arguments. A null result reads "<null>", so a test can tell it from an
// empty string; a call that threw into *thrown may read the same.
inline std::string text(jobject o, const char* name, std::string* thrown = nullptr) {
    jobject s = callObject(thrown, o, name, "()Ljava/lang/String;");
    if (!s) return "<null>";
    std::string r = vorla::testing::stdString(s);
    jniEnv()->DeleteLocalRef(s);
    return r;
}

inline void setText(jobject o, const char* name, const std::string& value, std::string* thrown = nullptr) {
    jstring s = vorla::testing::javaString(value);
    callVoid(thrown, o, name, "(Ljava/lang/String;)V", s);
    jniEnv()->DeleteLocalRef(s);
}

// Compared with JNI_FALSE because jboolean is an integer type, not a C++ bool.
inline bool flag(jobject o, const char* name) { return callBoolean(nullptr, o, name, "()Z") != JNI_FALSE; }
inline void setFlag(jobject o, const char* name, bool on) {
    callVoid(nullptr, o, name, "(Z)V", static_cast<jboolean>(on));
}
inline void run(jobject o, const char* name) { callVoid(nullptr, o, name, "()V"); }

}  // namespace java

#endif
