#include "vorla/testing/PhoneHost.h"

#include <unistd.h>

#include <stdexcept>

#include "vorla/testing/LoopbackHttp.h"

namespace vorla {
namespace testing {

namespace {
const char* const HOST_CLASS = "com.norvane.vorla.service.httphost.HttpHostJNI";
}

PhoneHost::PhoneHost(TempDir& dir, ScopedConfig& config, const std::string& routes, int workers)
    : _data(dir.mkdir("files")), _port(freeLoopbackPort()) {
    dir.mkdir("files/tmp");
    dir.writeFile("files/www/index.html", "<html>demo phone</html>\n");
    // The host loads lighttpd and the container from the data folder.
    const std::pair<const char*, const char*> links[] = {{"liblighttpd.so", "/liblighttpd.so"},
                                                         {"cgihost.so", "/libcgihost.so"}};
    for (const auto& link : links) {
        const std::string target = libDir() + link.second;
        if (symlink(target.c_str(), (_data + "/" + link.first).c_str()) != 0) {
            throw std::runtime_error("cannot link " + target);
        }
    }
    config.set("APP_DATA_FOLDER", _data);
    config.set("SERVER_PORT", std::to_string(_port));
    config.set("SERVER_BIND_ADDRESS", "127.0.0.1");
    config.set("PLUGIN_FOLDER", libDir());
    config.set("DISPATCHER_ROUTES", routes);
    config.set("SECURITY_MANAGER_FILE_PATH", _data + "/security.xml");
    config.set("WORKER_THREAD_COUNT", std::to_string(workers));
    // Several lighttpd processes and accept loops, whatever the machine's cores, so that every
    // test through the host runs them.
    config.set("SERVER_MAX_WORKER", std::to_string(LIGHTTPD_PROCESSES));
    config.set("CGIHOST_ACCEPT_THREADS", std::to_string(ACCEPT_THREADS));
    config.set("STORAGE_ROOTS", dir.path());
}

PhoneHost::~PhoneHost() {
    if (_started && !_stopped) {
        try {
            stop();
        } catch (const std::exception&) {
            // the test has failed already
        }
    }
}

bool PhoneHost::start(bool withSecurityManager) {
    try {
        resetJavaFakes();
        // The class registers its reset only once it is loaded.
        callStaticVoid("com.norvane.vorla.security.SecurityTestControl", "reset", "()V");
        callStaticVoid("com.norvane.vorla.testing.TestControl", "load", "(Ljava/lang/String;)V",
                       javaString(libDir() + "/libhttphost.so"));
        // A start that fails leaves its threads to the stop (a refused one started none).
        _started = true;
        callStaticVoid(HOST_CLASS, "start", "()V");
        // The security manager's natives come with the container, which the start loads.
        if (withSecurityManager) startSecurityManager();
    } catch (const std::exception& e) {
        _failure = e.what();
        return false;
    }
    if (!waitUntil([&] { return httpGet(_port, "/www/index.html").status == 200; }, 20.0)) {
        _failure = "lighttpd never answered on port " + std::to_string(_port);
        return false;
    }
    return true;
}

void PhoneHost::stop() {
    _stopped = true;
    callStaticVoid(HOST_CLASS, "stop", "()V");
    callStaticVoid(HOST_CLASS, "join", "()V");
}

bool PhoneHost::running() { return callStaticBoolean(HOST_CLASS, "isRunning", "()Z"); }

void PhoneHost::startSecurityManager() {
    JNIEnv* env = jniEnv();
    jobject manager = callStaticObject("com.norvane.vorla.security.SecurityManagerImpl", "instance",
                                       "()Lcom/norvane/vorla/security/SecurityManagerImpl;");
    jclass cls = env->GetObjectClass(manager);
    jmethodID start = env->GetMethodID(cls, "start", "()V");
    if (start == nullptr) {
        takeJavaException(env);
        throw std::runtime_error("SecurityManagerImpl.start is missing");
    }
    env->CallVoidMethod(manager, start);
    std::string exception = takeJavaException(env);
    env->DeleteLocalRef(cls);
    env->DeleteLocalRef(manager);
    if (!exception.empty()) throw std::runtime_error("SecurityManagerImpl.start threw " + exception);
}

}  // namespace testing
}  // namespace vorla
