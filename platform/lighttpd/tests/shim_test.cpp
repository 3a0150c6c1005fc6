// The lighttpd shim against Debian's real lighttpd: it serves, reports each logged request to the
// activity callback, drops "-s", and stops when srv_shutdown becomes nonzero.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/Testing.h"

namespace {

std::atomic<int> activityCount{0};
void onActivity() { activityCount++; }

// The whole reply text of one GET, or "" when nobody answers.
std::string httpGet(int port, const std::string& path) {
    vorla::testing::HttpReply r = vorla::testing::httpGet(port, path);
    return r.status ? r.head + "\r\n\r\n" + r.body : std::string();
}

struct Shim {
    void* handle = nullptr;
    int (*main)(int, char**) = nullptr;
    volatile int* shutdown = nullptr;
    void (*registerCallback)(void (*)()) = nullptr;

    Shim() {
        std::string path = vorla::testing::libDir() + "/liblighttpd.so";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        main = reinterpret_cast<int (*)(int, char**)>(dlsym(handle, "main"));
        shutdown = static_cast<volatile int*>(dlsym(handle, "srv_shutdown"));
        registerCallback = reinterpret_cast<void (*)(void (*)())>(dlsym(handle, "connection_activity_register"));
    }
    ~Shim() {
        if (handle) dlclose(handle);
    }
};

std::string writeConf(vorla::testing::TempDir& dir, int port) {
    dir.writeFile("www/index.html", "hello from the phone\n");
    std::string conf = "server.modules = (\"mod_accesslog\")\n"
                       "server.port = " + std::to_string(port) + "\n"
                       "server.bind = \"127.0.0.1\"\n"
                       "server.document-root = \"" + dir.path() + "\"\n"
                       "server.errorlog = \"" + dir.path() + "/error.log\"\n"
                       "accesslog.filename = env.VORLA_ACCESS_LOG\n";
    dir.writeFile("lighttpd.conf", conf);
    return dir.file("lighttpd.conf");
}

TEST(LighttpdShim, ServesCountsRequestsAndStopsOnFlag) {
    Shim shim;
    ASSERT_NE(shim.handle, nullptr) << dlerror();
    ASSERT_NE(shim.main, nullptr);
    ASSERT_NE(shim.shutdown, nullptr);
    ASSERT_NE(shim.registerCallback, nullptr);

    vorla::testing::TempDir dir;
    setenv("VORLA_TMP", dir.path().c_str(), 1);
    int port = vorla::testing::freeLoopbackPort();
    std::string conf = writeConf(dir, port);
    shim.registerCallback(&onActivity);

    std::string self = vorla::testing::libDir() + "/liblighttpd.so";
    std::vector<std::string> args = {self, "-D", "-f", conf, "-s"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::atomic<int> result{-1};
    std::thread server([&] { result = shim.main(static_cast<int>(args.size()), argv.data()); });

    std::string reply;
    ASSERT_TRUE(vorla::testing::waitUntil([&] { return !(reply = httpGet(port, "/www/index.html")).empty(); }, 10.0));
    EXPECT_NE(reply.find("200 OK"), std::string::npos) << reply;
    EXPECT_NE(reply.find("hello from the phone"), std::string::npos);
    EXPECT_NE(httpGet(port, "/www/missing").find("404"), std::string::npos);
    // Two answered requests were logged (and maybe earlier probes that got no reply: none logged).
    EXPECT_TRUE(vorla::testing::waitUntil([] { return activityCount.load() >= 2; }, 5.0));

    // No callback once it is unregistered.
    shim.registerCallback(nullptr);
    int before = activityCount.load();
    httpGet(port, "/www/index.html");
    usleep(200000);
    EXPECT_EQ(activityCount.load(), before);

    *shim.shutdown = 1;
    server.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(httpGet(port, "/www/index.html").empty()) << "lighttpd still answers after the stop";
    EXPECT_EQ(access((dir.path() + "/lighttpd-access.fifo").c_str(), F_OK), -1) << "FIFO left behind";
}

TEST(LighttpdShim, ChildThatCannotStartIsAFailure) {
    Shim shim;
    ASSERT_NE(shim.main, nullptr);
    vorla::testing::TempDir dir;
    setenv("VORLA_TMP", dir.path().c_str(), 1);
    dir.writeFile("bad.conf", "this is not a configuration\n");
    std::string conf = dir.file("bad.conf");
    std::string self = "liblighttpd.so";
    std::vector<std::string> args = {self, "-D", "-f", conf};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    EXPECT_NE(shim.main(static_cast<int>(args.size()), argv.data()), 0);
}

}  // namespace
