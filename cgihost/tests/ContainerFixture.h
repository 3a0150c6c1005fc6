// The container's main running on a thread of the test process, with its socket in a temporary
// folder, the real security manager and the runtime's dispatcher with the test plugin.
#ifndef CGIHOST_TESTS_CONTAINERFIXTURE_H
#define CGIHOST_TESTS_CONTAINERFIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CgiHost.h"
#include "FastCGIAuthenticationRequest.h"
#include "SecurityManagerQueue.h"
#include "vorla/testing/FastCGIClient.h"
#include "vorla/testing/Testing.h"

namespace cgihost_test {

using vorla::testing::FastCGIClient;
using vorla::testing::FastCGIParams;
using vorla::testing::FastCGIReply;

typedef int (*MainFunction)(int, char**);

// The main that libcgihost.so exports (the test binary has a main of its own).
inline MainFunction containerMain() {
    void* library = dlopen("libcgihost.so", RTLD_NOW | RTLD_NOLOAD);
    if (!library) return nullptr;
    MainFunction f = reinterpret_cast<MainFunction>(dlsym(library, "main"));
    dlclose(library);
    return f;
}

inline int shutdownFlag() { return __atomic_load_n(&srv_shutdown, __ATOMIC_SEQ_CST); }

// Starts the security manager's thread once per process; it is stopped before the JVM goes.
inline Container::SharedPtr<Container::SecurityManagerQueue> startSecurityManager() {
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        vorla::testing::beforeJVMDestroy([]() { Container::SecurityManagerQueue::instance()->stopAndJoin(); });
    }
    Container::SharedPtr<Container::SecurityManagerQueue> queue = Container::SecurityManagerQueue::instance();
    queue->start();
    return queue;
}

class ContainerTest : public ::testing::Test {
protected:
    // Several accept loops, whatever the machine's cores.
    static constexpr int ACCEPT_THREADS = 3;

    void SetUp() override {
        _config.set("APP_DATA_FOLDER", _dir.path());
        _config.set("SECURITY_MANAGER_FILE_PATH", _dir.file("security.xml"));
        _config.set("PLUGIN_FOLDER", vorla::testing::libDir());
        _config.set("DISPATCHER_ROUTES", "/ws/echo/=libcgihost_test_echo.so");
        _config.set("WORKER_THREAD_COUNT", "2");
        _config.set("CGIHOST_ACCEPT_THREADS", std::to_string(ACCEPT_THREADS));
        _socketPath = _dir.file("cgihost.socket");
        Container::FastCGIAuthenticationRequest::setDiscoveryStateForTesting(-1);
    }

    void TearDown() override {
        if (_thread.joinable()) stop();
        Container::FastCGIAuthenticationRequest::setDiscoveryStateForTesting(-1);
    }

    // Runs main with the arguments after argv[0] until stop().
    void start(std::vector<std::string> args = {}) {
        if (args.empty()) args = {"--socket", _socketPath, "--nosighandler"};
        MainFunction f = containerMain();
        ASSERT_NE(nullptr, f);
        _args = args;
        _args.insert(_args.begin(), "cgihost");
        _result = -1;
        _thread = std::thread([this, f]() {
            std::vector<char*> argv;
            for (auto& a : _args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            _result = f(static_cast<int>(argv.size() - 1), argv.data());
        });
        FastCGIClient probe(_socketPath);
        ASSERT_TRUE(probe.connect(10.0)) << "the container does not listen on " << _socketPath;
    }

    // The host's stop: the flag, then one wake-up request, which is finished unanswered.
    FastCGIReply stop() {
        __atomic_store_n(&srv_shutdown, 1, __ATOMIC_SEQ_CST);
        FastCGIReply wake = authorize(FastCGIClient::standardParams("GET", "", ""));
        join();
        return wake;
    }

    void join() {
        if (_thread.joinable()) _thread.join();
    }

    FastCGIReply authorize(const FastCGIParams& params, double seconds = 5.0) {
        return FastCGIClient::exchange(_socketPath, FastCGIClient::AUTHORIZER, params, "", seconds);
    }

    FastCGIReply respond(const FastCGIParams& params, const std::string& body = std::string()) {
        return FastCGIClient::exchange(_socketPath, FastCGIClient::RESPONDER, params, body);
    }

    // An authorizer request of a client elsewhere on the network.
    static FastCGIParams remoteClient(const std::string& path, const std::string& address = "192.168.1.5",
                                      int port = 40000) {
        FastCGIParams params = FastCGIClient::standardParams("GET", "", "", address);
        if (!path.empty()) vorla::testing::setParam(&params, "VORLA_SCRIPT_NAME", path);
        vorla::testing::setParam(&params, "REMOTE_PORT", std::to_string(port));
        vorla::testing::setParam(&params, "REMOTE_HOST", "desk-" + std::to_string(port));
        return params;
    }

    vorla::testing::TempDir _dir;
    vorla::testing::ScopedConfig _config;
    std::string _socketPath;
    std::vector<std::string> _args;
    std::thread _thread;
    std::atomic<int> _result{-1};
};

}  // namespace cgihost_test

#endif
