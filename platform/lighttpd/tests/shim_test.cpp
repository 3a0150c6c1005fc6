// The lighttpd shim against Debian's real lighttpd, with one process and with several worker
// processes: it serves, reports each logged request to the activity callback, drops "-s", stops
// when srv_shutdown becomes nonzero, and leaves nothing serving when lighttpd ends.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../../httphost/tests/LifecycleTesting.h"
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
    // The shim's main with these arguments, the program's name first.
    int run(std::vector<std::string> args) const {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        return main(static_cast<int>(args.size()), argv.data());
    }
};

std::string writeConf(vorla::testing::TempDir& dir, int port, int workers = 1) {
    dir.writeFile("www/index.html", "hello from the phone\n");
    std::string conf = "server.modules = (\"mod_accesslog\")\n"
                       "server.port = " + std::to_string(port) + "\n"
                       "server.bind = \"127.0.0.1\"\n"
                       "server.document-root = \"" + dir.path() + "\"\n"
                       "server.errorlog = \"" + dir.path() + "/error.log\"\n"
                       "server.pid-file = \"" + dir.path() + "/lighttpd.pid\"\n"
                       "server.max-worker = " + std::to_string(workers) + "\n"
                       "accesslog.filename = env.VORLA_ACCESS_LOG\n";
    dir.writeFile("lighttpd.conf", conf);
    return dir.file("lighttpd.conf");
}

// lighttpd's own process, or its worker processes.
class LighttpdShimWorkers : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Processes, LighttpdShimWorkers, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param); });

TEST_P(LighttpdShimWorkers, ServesCountsRequestsAndStopsOnFlag) {
    const int workers = GetParam();
    activityCount = 0;
    Shim shim;
    ASSERT_NE(shim.handle, nullptr) << dlerror();
    ASSERT_NE(shim.main, nullptr);
    ASSERT_NE(shim.shutdown, nullptr);
    ASSERT_NE(shim.registerCallback, nullptr);

    vorla::testing::TempDir dir;
    setenv("VORLA_TMP", dir.path().c_str(), 1);
    int port = vorla::testing::freeLoopbackPort();
    std::string conf = writeConf(dir, port, workers);
    shim.registerCallback(&onActivity);

    std::string self = vorla::testing::libDir() + "/liblighttpd.so";
    const std::vector<std::string> args = {self, "-D", "-f", conf, "-s"};
    std::atomic<int> result{-1};
    std::thread server([&] { result = shim.run(args); });

    std::string reply;
    ASSERT_TRUE(vorla::testing::waitUntil([&] { return !(reply = httpGet(port, "/www/index.html")).empty(); }, 10.0));
    EXPECT_NE(reply.find("200 OK"), std::string::npos) << reply;
    EXPECT_NE(reply.find("hello from the phone"), std::string::npos);
    EXPECT_NE(httpGet(port, "/www/missing").find("404"), std::string::npos);
    // Two answered requests were logged (and maybe earlier probes that got no reply: none logged).
    EXPECT_TRUE(vorla::testing::waitUntil([] { return activityCount.load() >= 2; }, 5.0));
    // Each request on a connection of its own, whichever process takes it: every one is reported
    // once, though the processes write the log side by side.
    const int logged = activityCount.load();
    const int more = 60;
    for (int i = 0; i < more; ++i) EXPECT_NE(httpGet(port, "/www/index.html").find("200 OK"), std::string::npos) << i;
    EXPECT_TRUE(vorla::testing::waitUntil([&] { return activityCount.load() >= logged + more; }, 10.0))
        << activityCount.load() - logged;
    EXPECT_EQ(logged + more, activityCount.load());

    // No callback once it is unregistered.
    shim.registerCallback(nullptr);
    int before = activityCount.load();
    httpGet(port, "/www/index.html");
    usleep(200000);
    EXPECT_EQ(activityCount.load(), before);

    __atomic_store_n(shim.shutdown, 1, __ATOMIC_RELEASE);
    server.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(httpGet(port, "/www/index.html").empty()) << "lighttpd still answers after the stop";
    EXPECT_EQ(access((dir.path() + "/lighttpd-access.fifo").c_str(), F_OK), -1) << "FIFO left behind";
}

// The pid of lighttpd among the children of a process's threads; 0 when there is none.
pid_t lighttpdChildOf(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return 0;
    pid_t found = 0;
    while (dirent* e = readdir(dir)) {
        if (found || e->d_name[0] == '.') continue;
        std::ifstream list(tasks + "/" + e->d_name + "/children");
        pid_t child;
        while (!found && list >> child) {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "lighttpd") found = child;
        }
    }
    closedir(dir);
    return found;
}

// lighttpd leads a session of its own, so that the application's signals never reach it, and
// ends when the application dies without stopping it.
TEST_P(LighttpdShimWorkers, RunsInASessionOfItsOwnAndEndsWithTheApplication) {
    vorla::testing::TempDir dir;
    const int port = vorla::testing::freeLoopbackPort();
    const std::string conf = writeConf(dir, port, GetParam());
    int ready[2];
    ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
    const pid_t application = fork();
    ASSERT_GE(application, 0);
    if (application == 0) {
        // The application: the shim's main on a thread of its own, as the host runs it.
        setenv("VORLA_TMP", dir.path().c_str(), 1);
        Shim shim;
        if (!shim.main) _exit(2);
        std::string self = vorla::testing::libDir() + "/liblighttpd.so";
        const std::vector<std::string> args = {self, "-D", "-f", conf};
        std::thread server([&] { shim.run(args); });
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(3);
        server.join();
        _exit(0);
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(1, read(ready[0], &byte, 1));
    close(ready[0]);
    ASSERT_TRUE(vorla::testing::waitUntil([&] { return !httpGet(port, "/www/index.html").empty(); }, 10.0));
    const pid_t lighttpd = lighttpdChildOf(application);
    ASSERT_NE(0, lighttpd);
    EXPECT_EQ(lighttpd, getsid(lighttpd));
    EXPECT_NE(getpgid(application), getpgid(lighttpd)) << "a signal to the application's group would reach lighttpd";

    // lighttpd and its worker processes, which end with it.
    // The first worker may serve before the master has forked the last one.
    const size_t expected = static_cast<size_t>(GetParam() > 1 ? GetParam() : 0);
    vorla::testing::waitUntil([&] { return lifecycle::children(lighttpd).size() >= expected; }, 10.0);
    std::vector<pid_t> processes = lifecycle::children(lighttpd);
    EXPECT_EQ(expected, processes.size());
    processes.push_back(lighttpd);
    std::vector<int> handles;
    for (pid_t p : processes) {
        handles.push_back(static_cast<int>(syscall(SYS_pidfd_open, p, 0)));
        ASSERT_GE(handles.back(), 0);
    }
    ASSERT_EQ(0, kill(application, SIGKILL));
    int status;
    ASSERT_EQ(application, waitpid(application, &status, 0));
    for (int handle : handles) {
        struct pollfd ended = {handle, POLLIN, 0};
        EXPECT_EQ(1, poll(&ended, 1, 10000)) << "lighttpd outlived the application";
        close(handle);
    }
    EXPECT_TRUE(httpGet(port, "/www/index.html").empty());
}

// lighttpd killed: main reports it (nonzero) and none of its worker processes goes on serving.
TEST_P(LighttpdShimWorkers, KilledServerLeavesNothingServing) {
    const int workers = GetParam();
    Shim shim;
    ASSERT_NE(shim.main, nullptr);
    vorla::testing::TempDir dir;
    setenv("VORLA_TMP", dir.path().c_str(), 1);
    const int port = vorla::testing::freeLoopbackPort();
    const std::string conf = writeConf(dir, port, workers);
    std::string self = vorla::testing::libDir() + "/liblighttpd.so";
    const std::vector<std::string> args = {self, "-D", "-f", conf};
    std::atomic<int> result{-1};
    std::thread server([&] { result = shim.run(args); });
    ASSERT_TRUE(vorla::testing::waitUntil([&] { return !httpGet(port, "/www/index.html").empty(); }, 10.0));
    const pid_t lighttpd = lighttpdChildOf(getpid());
    ASSERT_NE(0, lighttpd);
    // The first worker may serve before the master has forked the last one.
    const size_t expected = static_cast<size_t>(workers > 1 ? workers : 0);
    vorla::testing::waitUntil([&] { return lifecycle::children(lighttpd).size() >= expected; }, 10.0);
    const std::vector<pid_t> serving = lifecycle::children(lighttpd);
    EXPECT_EQ(expected, serving.size());
    std::vector<int> handles;
    for (pid_t worker : serving) handles.push_back(static_cast<int>(syscall(SYS_pidfd_open, worker, 0)));

    ASSERT_EQ(0, kill(lighttpd, SIGKILL));
    server.join();
    EXPECT_NE(0, result.load());
    // main has returned: every worker has ended by then.
    for (int handle : handles) {
        ASSERT_GE(handle, 0);
        struct pollfd ended = {handle, POLLIN, 0};
        EXPECT_EQ(1, poll(&ended, 1, 0)) << "a worker outlived lighttpd's main";
        close(handle);
    }
    EXPECT_TRUE(httpGet(port, "/www/index.html").empty()) << "something still serves";
}

TEST(LighttpdShim, ChildThatCannotStartIsAFailure) {
    Shim shim;
    ASSERT_NE(shim.main, nullptr);
    vorla::testing::TempDir dir;
    setenv("VORLA_TMP", dir.path().c_str(), 1);
    dir.writeFile("bad.conf", "this is not a configuration\n");
    std::string conf = dir.file("bad.conf");
    std::string self = "liblighttpd.so";
    const std::vector<std::string> args = {self, "-D", "-f", conf};
    EXPECT_NE(shim.run(args), 0);
}

// lighttpd opens its error log only once it listens: what it says before, on its standard error,
// the shim copies into $VORLA_LOG/lighttpd-error.log, so that a start that fails leaves its reason
// there.
TEST(LighttpdShim, ChildThatCannotBindLeavesItsReasonInTheLog) {
    Shim shim;
    ASSERT_NE(shim.main, nullptr);
    vorla::testing::TempDir dir;
    setenv("VORLA_TMP", dir.path().c_str(), 1);
    setenv("VORLA_LOG", dir.path().c_str(), 1);
    int port = 0;
    const int holder = vorla::testing::listenLoopback(&port);
    ASSERT_GE(holder, 0);
    std::string conf = writeConf(dir, port);
    std::string self = "liblighttpd.so";
    const std::vector<std::string> args = {self, "-D", "-f", conf};
    EXPECT_NE(shim.run(args), 0);
    close(holder);
    unsetenv("VORLA_LOG");
    const std::string log = lifecycle::readText(dir.file("lighttpd-error.log"));
    EXPECT_NE(std::string::npos, log.find("127.0.0.1:" + std::to_string(port) + ": Address already in use")) << log;
}

}  // namespace
