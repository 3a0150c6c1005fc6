// Helpers of discovery's tests: the application's calls through the Java natives, a data folder
// with the description template, and the description document read back.
#ifndef ANNOUNCER_TESTS_ANNOUNCERTESTING_H
#define ANNOUNCER_TESTS_ANNOUNCERTESTING_H

#include <jni.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "DiscoveryAPI.h"
#include "SecurityManagerQueue.h"
#include "TinyXMLUtility.h"
#include "vorla/testing/Testing.h"

namespace app {

using vorla::testing::callStaticBoolean;
using vorla::testing::callStaticInt;
using vorla::testing::callStaticObject;
using vorla::testing::callStaticVoid;
using vorla::testing::callStaticVoidText;

const char* const DISCOVERY = "com.norvane.vorla.service.discovery.Discovery";
const char* const CONTROL = "com.norvane.vorla.security.SecurityTestControl";

inline bool start() { return callStaticBoolean(DISCOVERY, "start", "()Z") != JNI_FALSE; }
inline bool update() { return callStaticBoolean(DISCOVERY, "update", "()Z") != JNI_FALSE; }
inline bool stop() { return callStaticBoolean(DISCOVERY, "stop", "()Z") != JNI_FALSE; }
inline void destroy() { callStaticVoid(DISCOVERY, "destroy", "()V"); }
inline int state() { return callStaticInt(DISCOVERY, "getState", "()I"); }

// The Java exception's text of a call, "" when it threw nothing.
template <class F>
std::string thrown(F&& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

inline void set(const char* setter, const std::string& value) { callStaticVoidText(DISCOVERY, setter, value); }

inline void setNull(const char* setter) { callStaticVoid(DISCOVERY, setter, "(Ljava/lang/String;)V", nullptr); }

// The security manager's thread, started as the application starts it. It is stopped, and
// discovery with it, before the test's JVM goes.
inline void startSecurityManager() {
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        vorla::testing::beforeJVMDestroy([]() {
            Container::SharedPtr<Container::DiscoveryAPI> d = Container::DiscoveryAPI::instance();
            d->stop();
            d.reset();
            Container::DiscoveryAPI::destroy();
            Container::SecurityManagerQueue::instance()->stopAndJoin();
        });
    }
    JNIEnv* env = vorla::testing::jniEnv();
    jobject manager = callStaticObject("com.norvane.vorla.security.SecurityManagerImpl", "instance",
                                       "()Lcom/norvane/vorla/security/SecurityManagerImpl;");
    jclass cls = env->GetObjectClass(manager);
    jmethodID start = env->GetMethodID(cls, "start", "()V");
    env->CallVoidMethod(manager, start);
    std::string e = vorla::testing::takeJavaException(env);
    env->DeleteLocalRef(cls);
    env->DeleteLocalRef(manager);
    if (!e.empty()) throw std::runtime_error("start failed: " + e);
}

// Runs on the security manager's thread after everything queued before it.
class Barrier : public Container::ActiveObject::Runnable {
public:
    void run(Container::ActiveObject*) override { done.set_value(); }
    std::promise<void> done;
};

// True when the security manager has run everything queued so far.
inline bool drainSecurityManager(double seconds = 5.0) {
    Container::SharedPtr<Barrier> b(new Barrier());
    std::future<void> f = b->done.get_future();
    Container::SharedPtr<Container::ActiveObject::V2Runnable> c(b);
    if (!Container::SecurityManagerQueue::instance()->queue(c, false, false)) return false;
    return f.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
}

// The network the application reports as the server's; null: the phone is offline.
inline void setServerNetwork(jobject network) {
    callStaticVoid(CONTROL, "setServerNetwork", "(Lcom/norvane/vorla/security/NetworkImpl;)V", network);
}
inline void noServerNetwork() { setServerNetwork(nullptr); }

// The template shipped beside the libraries.
inline std::string shippedTemplate() {
    std::string text;
    if (!Container::Filesystem::readFile(vorla::testing::libDir() + "/description.xml.template", &text))
        throw std::runtime_error("no description.xml.template in " + vorla::testing::libDir());
    return text;
}

// Replaces the first occurrence of a text; throws when it is not there.
inline std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("not in the template: " + from);
    return text.substr(0, at) + to + text.substr(at + from.size());
}

// The description document, read with TinyXML.
class Document {
public:
    explicit Document(const std::string& path) : _doc(path) {
        if (!_doc.LoadFile()) throw std::runtime_error("cannot parse " + path);
        _root = _doc.FirstChildElement("root");
        _device = _root ? _root->FirstChildElement("device") : nullptr;
        if (!_device) throw std::runtime_error("no root/device in " + path);
    }
    std::string root(const char* name) { return Container::TinyXMLUtility::fetchChildNode(*_root, name, "<missing>"); }
    std::string device(const char* name) {
        return Container::TinyXMLUtility::fetchChildNode(*_device, name, "<missing>");
    }
    std::string serviceId() {
        TiXmlElement* list = _device->FirstChildElement("serviceList");
        TiXmlElement* service = list ? list->FirstChildElement("service") : nullptr;
        return service ? Container::TinyXMLUtility::fetchChildNode(*service, "serviceId", "<missing>") : "<missing>";
    }

private:
    TiXmlDocument _doc;
    TiXmlElement* _root = nullptr;
    TiXmlElement* _device = nullptr;
};

}  // namespace app

#endif
