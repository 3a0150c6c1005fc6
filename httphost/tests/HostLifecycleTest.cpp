// The host's life as the application drives it, through the JNI natives in this process's JVM:
// start returns once clients can be served, lighttpd lives apart from the application's signals,
// a lighttpd that ends on its own is reported, and a host bound to one address of a network
// namespace stops within the grace period.
#include <signal.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "LifecycleTesting.h"
#include "NetnsLab.h"
#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

const char* const HOST = "com.norvane.vorla.service.httphost.HttpHostJNI";

bool isRunning() { return vt::callStaticBoolean(HOST, "isRunning", "()Z") != JNI_FALSE; }

// Starts the host as the application does: loaded by Java code, started, the security manager's
// thread started, and no wait of the test's own before the first client.
void startHost() {
    vt::resetJavaFakes();
    vt::callStaticVoid("com.norvane.vorla.security.SecurityTestControl", "reset", "()V");
    vt::callStaticVoid("com.norvane.vorla.testing.TestControl", "load", "(Ljava/lang/String;)V",
                       vt::javaString(vt::libDir() + "/libhttphost.so"));
    vt::callStaticVoid(HOST, "start", "()V");
    vt::PhoneHost::startSecurityManager();
}

// Runs the natives on a thread of their own; false when they have not returned within the time.
// A host that never returns holds the JVM: the process then ends here, failed.
bool returnsWithin(double seconds, const std::vector<const char*>& natives, const vt::LogCapture& log) {
    auto done = std::make_shared<std::promise<void> >();
    std::future<void> returned = done->get_future();
    std::thread([done, natives] {
        for (const char* n : natives) vt::callStaticVoid(HOST, n, "()V");
        done->set_value();
    }).detach();
    if (returned.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready) return true;
    ADD_FAILURE() << "HttpHostJNI did not return within " << seconds << " s\n" << log.dump();
    std::fflush(nullptr);
    std::_Exit(1);
}

// A data folder for the host, with the keys that point it there. Tests may set more keys on
// `config` before startHost().
struct HostFolder {
    vt::LogCapture log{Container::LOG_DEBUG};
    vt::TempDir dir;
    vt::ScopedConfig config;
    vt::PhoneHost layout{dir, config, "/ws/e2e/=libvorla_e2e_plugin.so", 3};
};

// [httphost] start returns once lighttpd and the container answer; lighttpd has a session of its own
TEST(HostLifecycle, StartReturnsOnceClientsCanBeServed) {
    HostFolder folder;
    const vt::LogCapture& log = folder.log;
    vt::PhoneHost& layout = folder.layout;
    startHost();

    // The very first request, as a control point sends it on hearing the first announcement.
    vt::HttpReply first = vt::httpGet(layout.port(), "/www/index.html");
    EXPECT_EQ(200, first.status) << first.head << "\n" << log.dump();
    EXPECT_EQ("<html>demo phone</html>\n", first.body);
    EXPECT_TRUE(isRunning());

    const pid_t lighttpd = lifecycle::lighttpdOf(getpid());
    ASSERT_NE(0, lighttpd) << "no lighttpd among this process's children";
    EXPECT_EQ(lighttpd, getsid(lighttpd)) << "lighttpd leads a session of its own";
    EXPECT_NE(getpgrp(), getpgid(lighttpd)) << "a signal to the application's group would reach lighttpd";

    ASSERT_TRUE(returnsWithin(10, {"stop", "join"}, log));
    EXPECT_FALSE(isRunning());
    EXPECT_TRUE(lifecycle::processGone(lighttpd)) << "lighttpd outlived the stop";
    EXPECT_TRUE(log.contains("shutdown request acknowledged by cgihost")) << log.dump();
    EXPECT_FALSE(log.contains("Failed to send shutdown wakeup request")) << log.dump();
}

struct EndCase {
    const char* name;
    int signal;
    bool applicationStops;  // the application's stop() follows at once, as the demo's does
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

// [httphost] lighttpd killed, ended or crashed while serving: isRunning turns false and join
// returns without a stop, the container stopped by the host; a stop that follows is quick
class LighttpdEndsOnItsOwn : public ::testing::TestWithParam<EndCase> {};

TEST_P(LighttpdEndsOnItsOwn, IsReportedAndJoinReturns) {
    const EndCase c = GetParam();
    HostFolder folder;
    const vt::LogCapture& log = folder.log;
    vt::PhoneHost& layout = folder.layout;
    startHost();
    ASSERT_EQ(200, vt::httpGet(layout.port(), "/www/index.html").status) << log.dump();
    ASSERT_TRUE(isRunning());
    const pid_t lighttpd = lifecycle::lighttpdOf(getpid());
    ASSERT_NE(0, lighttpd);

    ASSERT_EQ(0, kill(lighttpd, c.signal));
    EXPECT_TRUE(vt::waitUntil([] { return !isRunning(); }, 10)) << log.dump();
    if (c.applicationStops) {
        // Right after the host's own stop, while the container may still be shutting down.
        EXPECT_TRUE(log.waitFor("shutdown request acknowledged by cgihost", 10)) << log.dump();
        ASSERT_TRUE(returnsWithin(10, {"stop", "join"}, log));
        EXPECT_FALSE(log.contains("The container did not acknowledge")) << log.dump();
    } else {
        // No stop: the host has stopped the container itself.
        ASSERT_TRUE(returnsWithin(10, {"join"}, log));
    }
    EXPECT_TRUE(log.contains("lighttpd ended on its own while serving")) << log.dump();
    EXPECT_TRUE(log.contains("shutdown request acknowledged by cgihost")) << log.dump();
    EXPECT_FALSE(isRunning());
    EXPECT_EQ(0, vt::httpGet(layout.port(), "/www/index.html").status) << "nothing serves any more";
}

INSTANTIATE_TEST_SUITE_P(Signals, LighttpdEndsOnItsOwn,
                         ::testing::Values(EndCase{"Killed", SIGKILL, false}, EndCase{"Terminated", SIGTERM, false},
                                           EndCase{"Crashed", SIGSEGV, false},
                                           EndCase{"KilledThenStopped", SIGKILL, true}),
                         [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// [httphost] bound to an address of a network namespace: the wake-ups reach lighttpd there, and
// the stop ends within the grace period with every worker woken
TEST(HostLifecycle, StopsWithinTheGracePeriodWhenBoundToANamespaceAddress) {
    ENTER_NETNS();
    netns::Lab lab;
    HostFolder folder;
    const vt::LogCapture& log = folder.log;
    vt::PhoneHost& layout = folder.layout;
    // Long, so that only a stop that waits the period out (wake-ups that never arrive) passes it,
    // however busy the machine.
    const int grace = 15;
    folder.config.set("SERVER_BIND_ADDRESS", netns::PHONE_IP);
    folder.config.set("WORKER_THREAD_GRACE_PERIOD", std::to_string(grace));
    startHost();

    bool desktopConnects = false;
    vt::HttpReply fromDesktop;
    lab.inDesktop([&] {
        desktopConnects = lifecycle::accepts(netns::PHONE_IP, layout.port());
        // Refused at once by the container's authorizer while discovery is not running.
        fromDesktop = lifecycle::get(netns::PHONE_IP, layout.port(), "/www/description.xml");
    });
    EXPECT_TRUE(desktopConnects) << "start returned before lighttpd accepted on " << netns::PHONE_IP;
    EXPECT_EQ(401, fromDesktop.status) << fromDesktop.head << "\n" << log.dump();
    EXPECT_FALSE(lifecycle::accepts("127.0.0.1", layout.port())) << "lighttpd listens on its address only";
    const pid_t lighttpd = lifecycle::lighttpdOf(getpid());
    ASSERT_NE(0, lighttpd);

    const double before = lifecycle::now();
    ASSERT_TRUE(returnsWithin(grace + 5, {"stop", "join"}, log));
    EXPECT_LT(lifecycle::now() - before, grace) << log.dump();
    EXPECT_TRUE(log.contains("Active WorkerThreads 3")) << log.dump();
    EXPECT_TRUE(log.contains("waitForWorkerThreads succeeded")) << log.dump();
    EXPECT_TRUE(log.contains("shutdown request acknowledged by cgihost")) << log.dump();
    EXPECT_FALSE(log.contains("Failed to send shutdown wakeup request")) << log.dump();
    EXPECT_FALSE(isRunning());
    EXPECT_TRUE(lifecycle::processGone(lighttpd));
}

}  // namespace
