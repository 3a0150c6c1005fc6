// The static Java methods of an application class, looked up once the VM is known: what every
// Java-backed data interface calls; the instance methods of the objects they answer; and the
// check after a call. Header-only, like PeerSupport.h.
#ifndef SVCBASE_ANDROID_STATICMETHOD_H
#define SVCBASE_ANDROID_STATICMETHOD_H

#include <jni.h>

#include <atomic>

#include "Container.h"
#include "ContainerJNI.h"

namespace CommonPlugin {
namespace Peer {

// A method of a Java class, static or not, looked up once the VM is known.
class JavaMethod {
public:
    jclass cls() const { return _cls.cls(); }
    jmethodID id() const { return _id.load(); }

    // True when the scope has a VM and the method was found; otherwise a warning names the
    // operation that cannot call Java.
    bool callable(const Container::JVMScope& scope, const char* operation) const {
        if (scope.valid() && cls() && id()) return true;
        if (_logger && _logger->enabled(Container::LOG_WARNING))
            _logger->warning("%s: Java method %s not available", operation, _name);
        return false;
    }

protected:
    // A file-scope object of the unit that calls it, made after the class reference.
    JavaMethod(const Container::JNIClassGlobalReference& cls, const char* name, const char* signature, Container::Logger* logger,
               bool isStatic)
        : _cls(cls), _name(name), _signature(signature), _logger(logger), _isStatic(isStatic), _id(nullptr) {
        Container::JVMScope::whenJVMReady([this](JNIEnv* env) { lookUp(env); });
    }

private:
    void lookUp(JNIEnv* env) {
        if (!_cls.cls()) return;
        jmethodID m = _isStatic ? env->GetStaticMethodID(_cls.cls(), _name, _signature) : env->GetMethodID(_cls.cls(), _name, _signature);
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            if (_logger) _logger->error(_isStatic ? "no static method %s %s" : "no method %s %s", _name, _signature);
            m = nullptr;
        }
        _id.store(m);
    }

    JavaMethod(const JavaMethod&) = delete;
    JavaMethod& operator=(const JavaMethod&) = delete;

    const Container::JNIClassGlobalReference& _cls;
    const char* _name;
    const char* _signature;
    Container::Logger* _logger;
    bool _isStatic;
    std::atomic<jmethodID> _id;
};

class StaticMethod : public JavaMethod {
public:
    StaticMethod(const Container::JNIClassGlobalReference& cls, const char* name, const char* signature, Container::Logger* logger)
        : JavaMethod(cls, name, signature, logger, true) {}
};

// Called on an object of the class.
class InstanceMethod : public JavaMethod {
public:
    InstanceMethod(const Container::JNIClassGlobalReference& cls, const char* name, const char* signature, Container::Logger* logger)
        : JavaMethod(cls, name, signature, logger, false) {}
};

// After a Java call: true when it threw. The exception is taken (so cleared) and, with a logger,
// `format` is logged at warning level with the operation and any further arguments.
template <class... Args>
bool javaThrew(Container::JVMScope& scope, Container::Logger* logger, const char* format, const char* operation, Args... args) {
    if (!scope.exception()) return false;
    if (logger && logger->enabled(Container::LOG_WARNING)) logger->warning(format, operation, args...);
    return true;
}

// The same where the log names what Java threw: `format` gets the operation, then the
// exception's own text.
inline bool javaThrewDescribed(JNIEnv* env, Container::Logger* logger, const char* format, const char* operation) {
    jthrowable thrown = env ? env->ExceptionOccurred() : nullptr;
    if (!thrown) return false;
    env->ExceptionClear();
    if (logger && logger->enabled(Container::LOG_WARNING))
        logger->warning(format, operation, Container::JVMScope::describe(env, thrown).c_str());
    env->DeleteLocalRef(thrown);
    return true;
}

}  // namespace Peer
}  // namespace CommonPlugin

#endif
