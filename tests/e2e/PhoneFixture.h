// The phone of the end-to-end tests: its web service started on a free port with the test plugin
// and the media service, and the security manager's questions at the test's hand.
#ifndef VORLA_E2E_PHONEFIXTURE_H
#define VORLA_E2E_PHONEFIXTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace e2e {

namespace vt = vorla::testing;

const int ACCEPT_PROFILE = 1;  // SecurityManagerImpl.ACCEPT_PROFILE
const int REJECT_PROFILE = 5;  // SecurityManagerImpl.REJECT_PROFILE

// The next question the security manager asked the application, or null.
inline jobject nextQuestion(double seconds) {
    return vt::callStaticObject("com.norvane.vorla.security.SecurityTestControl", "nextQuestion",
                                "(D)Lcom/norvane/vorla/security/Connection;", seconds);
}

// Answers it as the user would, with a security profile and optionally a name for the client.
inline void answer(jobject question, int profile, const std::string& name = "") {
    if (!name.empty()) {
        JNIEnv* env = vt::jniEnv();
        jclass cls = env->GetObjectClass(question);
        jmethodID setName = env->GetMethodID(cls, "setName", "(Ljava/lang/String;)V");
        env->CallVoidMethod(question, setName, vt::javaString(name));
        ASSERT_EQ(vt::takeJavaException(env), "");
    }
    vt::callStaticVoid("com.norvane.vorla.security.SecurityTestControl", "answer",
                       "(Lcom/norvane/vorla/security/Connection;I)V", question, profile);
}

// Leaves it unanswered, as a user who never answers does: only its native record is freed (while
// the security manager's library is surely loaded).
inline void leaveUnanswered(jobject question) {
    JNIEnv* env = vt::jniEnv();
    jclass cls = env->GetObjectClass(question);
    env->CallVoidMethod(question, env->GetMethodID(cls, "close", "()V"));
    ASSERT_EQ(vt::takeJavaException(env), "");
}

// The questions put to the application since the host started.
inline int questionCalls() {
    return vt::callStaticInt("com.norvane.vorla.security.SecurityTestControl", "questionCalls", "()I");
}

class Phone : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool guarded = std::atexit(failWhenAStopEndsTheProcess) == 0;
        ASSERT_TRUE(guarded);
        host.reset(new vt::PhoneHost(dir, config, routes()));
        data = host->data();
        port = host->port();
        // Every test client runs as this process's user, which the loopback rule would accept at
        // once; the tests that need the user's answer turn the rule off.
        config.set("SECURITYMANAGER_LOOPBACK_CHECK_UID", checkLoopbackUid() ? "true" : "false");
        configure();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(host->start()) << host->failure();
    }

    virtual bool checkLoopbackUid() const { return false; }
    // The dispatcher's table.
    virtual std::string routes() const { return "/ws/e2e/=libvorla_e2e_plugin.so,/ws/content/=libmediaplugin.so"; }
    // Settings and files a test needs before the host starts.
    virtual void configure() {}

    void TearDown() override {
        stopping() = true;
        host.reset();
        stopping() = false;
    }

    void stop() {
        stopping() = true;
        host->stop();
        stopping() = false;
    }
    bool running() { return host->running(); }

    jobject nextQuestion(double seconds) { return e2e::nextQuestion(seconds); }
    void answer(jobject question, int profile, const std::string& name = "") { e2e::answer(question, profile, name); }
    int questionCalls() { return e2e::questionCalls(); }

    // FastCGI connections to the container that it has not closed yet: those it accepted and
    // those still waiting to be (the kernel lists both at the socket's path; the listening one is
    // not counted). None once every request lighttpd passed on has ended.
    int containerConnections() const {
        const std::string socketPath = data + "/tmp/cgihost.socket";
        std::ifstream table("/proc/net/unix");
        std::string line;
        int count = 0;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string num, refs, protocol, flags, type, state, inode, path;
            if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path) || path != socketPath) continue;
            const unsigned long ACCEPTS_CONNECTIONS = 0x10000;
            if ((std::stoul(flags, nullptr, 16) & ACCEPTS_CONNECTIONS) == 0) ++count;
        }
        return count;
    }

    // The host's last resort ends the process with status 0 when handlers do not return, which
    // would pass the test: a stop that ends the process fails it instead.
    static std::atomic<bool>& stopping() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static void failWhenAStopEndsTheProcess() {
        if (!stopping()) return;
        fputs("The process was ended during the host's stop\n", stderr);
        fflush(stderr);
        _exit(1);
    }

    static constexpr int ACCEPT = ACCEPT_PROFILE;
    static constexpr int REJECT = REJECT_PROFILE;

    vt::TempDir dir;
    vt::ScopedConfig config;
    std::unique_ptr<vt::PhoneHost> host;
    std::string data;
    int port = 0;
};

}  // namespace e2e

#endif
