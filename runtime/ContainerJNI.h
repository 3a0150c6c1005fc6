// JNI helpers of the runtime: attaching threads, local frames, text conversion, class references
// and natives registered while a library loads.
#ifndef CONTAINER_CONTAINERJNI_H
#define CONTAINER_CONTAINERJNI_H

#include <jni.h>

#include <exception>
#include <functional>
#include <string>

#include "Container.h"

namespace Container {

// The default scope attaches the calling thread when needed (detached again when the thread ends)
// and opens a local frame that it pops at its end, so local references made under it are freed.
// The scope made from a native's JNIEnv opens no frame: the native's own frame holds them.
// Scopes nest.
class JVMScope {
public:
    JVMScope();
    explicit JVMScope(JNIEnv* env);
    ~JVMScope();

    JNIEnv* env() const { return _env; }
    JNIEnv* operator->() const { return _env; }
    bool valid() const { return _env != nullptr; }

    // Returns and clears the pending Java exception; null when there is none.
    jthrowable exception();
    // Text crosses through UTF-16: invalid UTF-8 becomes U+FFFD. A null jstring gives "".
    jstring makejstring(const std::string& text);
    // As a file name that is not UTF-8 is told to Java: each byte that is no part of valid UTF-8
    // as U+DC00 plus the byte, so that the text names that file alone.
    jstring makejstringKeepingStrayBytes(const std::string& text);
    std::string makestdstring(jstring text);
    // Pops this scope's frame now, keeping one reference, which is returned valid in the outer frame.
    jobject popFrame(jobject keep);

    static void setJVM(JavaVM* vm);
    static JavaVM* jvm();
    static void setClassLoader(jobject loader);
    static void shutdown();
    // Runs the action now when the VM is known, otherwise when setJVM is called.
    static void whenJVMReady(const std::function<void(JNIEnv*)>& action);
    // Dotted class name, through the application's class loader once set, else FindClass.
    // Returns a local reference or null (the pending exception cleared and logged).
    static jclass findClass(JNIEnv* env, const char* dottedName);

    static jstring toJString(JNIEnv* env, const std::string& text);
    static std::string toStdString(JNIEnv* env, jstring text);
    // The exception's toString(), for log lines; clears nothing.
    static std::string describe(JNIEnv* env, jthrowable t);

private:
    JVMScope(const JVMScope&) = delete;
    JVMScope& operator=(const JVMScope&) = delete;
    JNIEnv* _env;
    bool _framePushed;
};

// Throws a Java exception of the class (slashed or dotted name) with the text.
void throwJavaException(JNIEnv* env, const char* className, const std::string& text);

// The failure of a native: a Java RuntimeException with the text ("native failure" when null),
// unless an exception is pending already. Never throws, even when the VM is out of memory.
void throwNativeFailure(JNIEnv* env, const char* text) noexcept;

// Runs a native's body; whatever it throws (Container::Error, any std::exception, anything else)
// becomes a Java RuntimeException: nothing crosses into the VM's C frames.
template <class R, class F>
R nativeBoundary(JNIEnv* env, R onError, F&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        throwNativeFailure(env, e.what());
    } catch (...) {
        throwNativeFailure(env, nullptr);
    }
    return onError;
}

template <class F>
void nativeBoundaryVoid(JNIEnv* env, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        throwNativeFailure(env, e.what());
    } catch (...) {
        throwNativeFailure(env, nullptr);
    }
}

class JNIGlobalReference {
public:
    JNIGlobalReference();
    explicit JNIGlobalReference(jobject object);
    virtual ~JNIGlobalReference();
    jobject ref;

protected:
    JNIGlobalReference(const JNIGlobalReference&) = delete;
    JNIGlobalReference& operator=(const JNIGlobalReference&) = delete;
};

// A class found by dotted name, resolved when the VM is known (at once, or at setJVM).
class JNIClassGlobalReference : public JNIGlobalReference {
public:
    explicit JNIClassGlobalReference(const char* dottedName);
    ~JNIClassGlobalReference() override {}
    jclass cls() const { return static_cast<jclass>(ref); }
    operator jclass() const { return static_cast<jclass>(ref); }
    const std::string& name() const { return _name; }

private:
    std::string _name;
};

// Registers one native on the class (RegisterNatives with a count of 1) when the VM is known.
class JNINativeMethod {
public:
    JNINativeMethod(const JNIClassGlobalReference& cls, const char* name, const char* signature, void* function);
    bool registered() const { return _registered; }

private:
    bool _registered;
};

// Holds the object's monitor while it lives.
class JNISynchronized {
public:
    JNISynchronized(JNIEnv* env, jobject object);
    ~JNISynchronized();

private:
    JNIEnv* _env;
    jobject _object;
};

}  // namespace Container

#endif
