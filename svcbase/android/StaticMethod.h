// A static Java method of an application class, looked up once the VM is known: what every
// Java-backed data interface calls. Header-only, like PeerSupport.h.
#ifndef SVCBASE_ANDROID_STATICMETHOD_H
#define SVCBASE_ANDROID_STATICMETHOD_H

#include <jni.h>

#include <atomic>

#include "Container.h"
#include "ContainerJNI.h"

namespace CommonPlugin {
namespace Peer {

class StaticMethod {
public:
    // A file-scope object of the unit that calls it, made after the class reference.
    StaticMethod(const Container::JNIClassGlobalReference& cls, const char* name, const char* signature,
                 Container::Logger* logger)
        : _cls(cls), _name(name), _signature(signature), _logger(logger), _id(nullptr) {
        Container::JVMScope::whenJVMReady([this](JNIEnv* env) { lookUp(env); });
    }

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

private:
    void lookUp(JNIEnv* env) {
        if (!_cls.cls()) return;
        jmethodID m = env->GetStaticMethodID(_cls.cls(), _name, _signature);
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            if (_logger) _logger->error("no static method %s %s", _name, _signature);
            m = nullptr;
        }
        _id.store(m);
    }

    StaticMethod(const StaticMethod&) = delete;
    StaticMethod& operator=(const StaticMethod&) = delete;

    const Container::JNIClassGlobalReference& _cls;
    const char* _name;
    const char* _signature;
    Container::Logger* _logger;
    std::atomic<jmethodID> _id;
};

}  // namespace Peer
}  // namespace CommonPlugin

#endif
