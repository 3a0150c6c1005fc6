// A process of the phone that reaches one of the phone's own network addresses is refused as a
// local client that must use loopback, whatever its Host header names and whatever its user id,
// under every policy and without a question to the user; one at a 127.x address is decided by the
// user id owning its socket, whatever address it reached, also without a question; a client on
// another machine (the desktop's network namespace) is still decided by the policy. The host
// serves in the test's own network namespace, bound to every interface, as on a phone.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LifecycleTesting.h"
#include "NetnsLab.h"
#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

const char* const CONTROL = "com.norvane.vorla.security.SecurityTestControl";
const char* const REFUSAL = ": local clients must use loopback";
const char* const PATH = "/ws/e2e/who";
// An address the test gives the phone's interface while it serves.
const char* const ADDED_IP = "10.77.0.9";
// A child that cannot take the other user id exits with this.
const int CANNOT_SWITCH = 3;

struct Reply {
    vt::HttpReply http;
    int exitCode = -1;
};

// Sends the request from a child process of this one (as the user id when it is not this
// process's own) and reads the reply until the server closes. The child is forked from the
// calling thread, so it lives in that thread's network namespace. Between fork and exit the child
// makes system calls only: the JVM's threads may hold any lock.
Reply exchange(const std::string& to, int port, const std::string& from, uid_t uid, gid_t gid,
               const std::string& request) {
    Reply reply;
    const sockaddr_in target = netns::address(to, static_cast<uint16_t>(port));
    const sockaddr_in source = netns::address(from.empty() ? "0.0.0.0" : from, 0);
    const bool switchUser = uid != geteuid();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return reply;
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        if (switchUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(CANNOT_SWITCH);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) _exit(4);
        const timeval wait = {20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (!from.empty() && bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) _exit(5);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) _exit(6);
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) _exit(7);
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
            if (write(out[1], buffer, static_cast<size_t>(n)) != n) _exit(8);
        }
        _exit(0);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return reply;
    }
    std::string all;
    const double until = lifecycle::now() + 40;
    for (;;) {
        const double left = until - lifecycle::now();
        struct pollfd p = {out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left * 1000) + 1) == 0) {
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            all.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reply.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    reply.http = lifecycle::parseReply(all);
    return reply;
}

// A request as a client writes it: HTTP/1.1 names a host, HTTP/1.0 may name none.
struct RequestCase {
    const char* name;
    const char* protocol;
    const char* host;  // null: no Host header
};

const RequestCase REQUESTS[] = {
    {"AnotherHostName", "HTTP/1.1", "phone.lan"},
    {"NoHost", "HTTP/1.0", nullptr},
    {"AnotherHostNameOverHttp10", "HTTP/1.0", "phone.lan"},
    {"TheAddressItReached", "HTTP/1.1", ""},  // "": the address and port it connected to
};

std::string requestText(const RequestCase& r, const std::string& to, int port) {
    std::string text = std::string("GET ") + PATH + " " + r.protocol + "\r\n";
    if (r.host) text += "Host: " + (*r.host ? std::string(r.host) : to + ":" + std::to_string(port)) + "\r\n";
    return text + "User-Agent: curl/8.5.0\r\nAccept: */*\r\nConnection: close\r\n\r\n";
}

// Where a process of the phone connects, and from which of its addresses ("": the kernel's
// choice, which is the address it connects to).
struct LocalCase {
    const char* name;
    const char* to;
    const char* from;
};

const LocalCase LOCAL[] = {
    {"ToItsAddress", netns::PHONE_IP, ""},
    {"ToLoopbackFromItsAddress", "127.0.0.1", netns::PHONE_IP},
};

// Processes of the phone at loopback addresses: every 127.x address lies on the loopback
// interface, whichever of the phone's addresses the process connects to.
struct LoopbackCase {
    const char* name;
    const char* to;
    const char* from;
    bool everyUser;  // trusted at once (127.0.0.1); otherwise only this process's own user id
};

const LoopbackCase LOOPBACK[] = {
    {"ToLoopbackFromAnotherLoopbackAddress", "127.0.0.1", "127.0.0.2", false},
    {"ToItsAddressFromAnotherLoopbackAddress", netns::PHONE_IP, "127.0.0.3", false},
    {"ToAnotherLoopbackAddress", "127.0.0.2", "127.0.0.3", false},
    {"ToAnAddressAddedMeanwhile", ADDED_IP, "127.0.0.4", false},
    {"ToItsAddressFromLoopback", netns::PHONE_IP, "127.0.0.1", true},
};

struct Policy {
    const char* name;
    const char* javaPolicy;  // Phone.Policy answering every question; null: the test is the user
    int desktopStatus;       // what the desktop is answered
};

void PrintTo(const Policy& p, std::ostream* os) { *os << p.name; }

void usePolicy(const Policy& p) {
    vt::callStaticVoid(CONTROL, "setRecording", "(Z)V", static_cast<jboolean>(p.javaPolicy == nullptr));
    if (!p.javaPolicy) return;
    JNIEnv* env = vt::jniEnv();
    jclass policies = env->FindClass("com/norvane/vorla/app/Phone$Policy");
    ASSERT_NE(nullptr, policies) << vt::takeJavaException(env);
    jfieldID field = env->GetStaticFieldID(policies, p.javaPolicy, "Lcom/norvane/vorla/app/Phone$Policy;");
    ASSERT_NE(nullptr, field) << vt::takeJavaException(env);
    jobject value = env->GetStaticObjectField(policies, field);
    vt::callStaticVoid("com.norvane.vorla.app.Phone", "setPolicy", "(Lcom/norvane/vorla/app/Phone$Policy;)V", value);
    env->DeleteLocalRef(value);
    env->DeleteLocalRef(policies);
}

int questionCalls() { return vt::callStaticInt(CONTROL, "questionCalls", "()I"); }

// Sends while the test plays the phone's user under "ask" (a policy without a Java answer): each
// question put meanwhile is recorded by the client address it names, and accepted.
Reply sendAnswering(const Policy& policy, std::vector<std::string>* asked, const std::function<Reply()>& send) {
    std::future<Reply> sent = std::async(std::launch::async, send);
    while (!policy.javaPolicy && sent.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        jobject question = vt::callStaticObject(CONTROL, "nextQuestion", "(D)Lcom/norvane/vorla/security/Connection;",
                                                static_cast<jdouble>(0.05));
        if (!question) continue;
        jmethodID ip = vt::javaMethod(question, "getIpAddress", "()Ljava/lang/String;");
        if (ip) {
            jobject address = vt::jniEnv()->CallObjectMethod(question, ip);
            asked->push_back(vt::stdString(address));
            vt::jniEnv()->DeleteLocalRef(address);
        } else {
            asked->push_back("?");
        }
        vt::callStaticVoid(CONTROL, "answer", "(Lcom/norvane/vorla/security/Connection;I)V", question,
                           static_cast<jint>(1));
        vt::jniEnv()->DeleteLocalRef(question);
    }
    return sent.get();
}

// The user ids a process of the phone runs as: this process's own, and nobody's when this
// process may take it (not in a namespace that maps only its own user).
struct User {
    std::string name;
    uid_t uid;
    gid_t gid;
};

std::vector<User> users() {
    std::vector<User> found = {{"OwnUser", geteuid(), getegid()}};
    const struct passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    const pid_t probe = fork();
    if (probe == 0) _exit(setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 ? 0 : CANNOT_SWITCH);
    int status = -1;
    while (probe > 0 && waitpid(probe, &status, 0) < 0 && errno == EINTR) {
    }
    if (probe > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && uid != geteuid())
        found.push_back({"Nobody", uid, gid});
    else
        std::printf("[   NOTE   ] no other user id can be taken here: only this process's own is tested\n");
    return found;
}

class LocalAddress : public ::testing::TestWithParam<Policy> {};

// [e2e] every process of the phone at one of its own addresses: 401 at once, no question, under
// every policy, before and after the desktop was decided, also from an address added meanwhile;
// at a 127.x address, its user id decides wherever it connects, also without a question
TEST_P(LocalAddress, IsRefusedOffLoopbackAndKnownByItsUserIdOnItWhileTheDesktopIsDecidedByThePolicy) {
    ENTER_NETNS();
    const Policy policy = GetParam();
    netns::Lab lab;
    vt::LogCapture log{Container::LOG_DEBUG};
    vt::TempDir dir;
    vt::ScopedConfig config;
    vt::PhoneHost host{dir, config, "/ws/e2e/=libvorla_e2e_plugin.so"};
    config.set("SERVER_BIND_ADDRESS", "0.0.0.0");
    // "phone.lan" is one of the phone's names here, so that only the client's address decides.
    config.set("SERVER_HOST_NAMES", "phone.lan");
    ASSERT_TRUE(host.start()) << host.failure() << "\n" << log.dump();
    usePolicy(policy);
    const int port = host.port();
    const std::vector<User> people = users();

    // Each process of the phone, each way of writing its request: refused by the authorizer.
    auto everyLocalClientIsRefused = [&](const char* when, const std::vector<LocalCase>& places) {
        for (const LocalCase& place : places) {
            for (const RequestCase& r : REQUESTS) {
                for (const User& user : people) {
                    SCOPED_TRACE(std::string(when) + ": " + place.name + " " + r.name + " as " + user.name);
                    const int refusals = log.count(REFUSAL);
                    const int questions = questionCalls();
                    const Reply reply = exchange(place.to, port, place.from, user.uid, user.gid,
                                                 requestText(r, place.to, port));
                    EXPECT_EQ(0, reply.exitCode);
                    EXPECT_EQ(401, reply.http.status) << reply.http.head << "\n" << reply.http.body;
                    EXPECT_EQ(refusals + 1, log.count(REFUSAL)) << "refused as a local client";
                    EXPECT_EQ(questions, questionCalls()) << "the user was asked about a process of the phone";
                }
            }
        }
    };
    const std::vector<LocalCase> places(std::begin(LOCAL), std::end(LOCAL));
    everyLocalClientIsRefused("first", places);

    // The same requests from another machine: the policy decides, as it always did.
    std::vector<std::string> asked;
    for (const RequestCase& r : REQUESTS) {
        SCOPED_TRACE(std::string("desktop: ") + r.name);
        // Under "ask" the test is the user: it says yes to the desktop.
        const Reply reply = sendAnswering(policy, &asked, [&] {
            Reply sent;
            lab.inDesktop([&] {
                sent = exchange(netns::PHONE_IP, port, "", geteuid(), getegid(), requestText(r, netns::PHONE_IP, port));
            });
            return sent;
        });
        EXPECT_EQ(0, reply.exitCode);
        EXPECT_EQ(policy.desktopStatus, reply.http.status) << reply.http.head << "\n" << log.dump();
        if (policy.desktopStatus == 200) {
            EXPECT_NE(std::string::npos, reply.http.body.find(std::string("client=") + netns::DESKTOP_IP))
                << reply.http.body;
        }
    }
    for (const std::string& address : asked) EXPECT_EQ(netns::DESKTOP_IP, address) << "the question is about the desktop";
    const size_t questions = asked.size();
    if (!policy.javaPolicy) {
        EXPECT_EQ(1u, questions) << "the desktop is asked about once, then known";
    }
    EXPECT_GE(questionCalls(), 1) << "the desktop was put before the user (or the policy)";

    // The desktop's decision lets no process of the phone in; nor does an address the phone took
    // after the first refusals.
    netns::run({"ip", "addr", "add", std::string(ADDED_IP) + "/24", "dev", netns::PHONE_IF});
    std::vector<LocalCase> after = places;
    after.push_back({"ToItsAddressFromAnAddressAddedMeanwhile", netns::PHONE_IP, ADDED_IP});
    everyLocalClientIsRefused("after the desktop", after);

    // Over loopback the user id decides, whatever address the process reached and whatever the
    // policy: the process's own is let in, nobody is not, and the user is never asked (under
    // "ask" the test would say yes, and nobody would be served). 127.0.0.1 is trusted at once.
    asked.clear();
    for (const LoopbackCase& place : LOOPBACK) {
        for (const RequestCase& r : REQUESTS) {
            for (const User& user : people) {
                SCOPED_TRACE(std::string("loopback: ") + place.name + " " + r.name + " as " + user.name);
                const int refusals = log.count(REFUSAL);
                const int questionsBefore = questionCalls();
                const Reply reply = sendAnswering(policy, &asked, [&] {
                    return exchange(place.to, port, place.from, user.uid, user.gid, requestText(r, place.to, port));
                });
                EXPECT_EQ(0, reply.exitCode);
                const bool served = place.everyUser || user.uid == geteuid();
                EXPECT_EQ(served ? 200 : 401, reply.http.status) << reply.http.head << "\n" << log.dump();
                if (served) {
                    EXPECT_NE(std::string::npos, reply.http.body.find(std::string("client=") + place.from))
                        << reply.http.body;
                }
                EXPECT_EQ(refusals, log.count(REFUSAL)) << "refused as a local client off loopback";
                EXPECT_EQ(questionsBefore, questionCalls()) << "the user was asked about a process of the phone";
            }
        }
    }
    EXPECT_TRUE(asked.empty()) << "asked about " << asked.front();
}

INSTANTIATE_TEST_SUITE_P(Policies, LocalAddress,
                         ::testing::Values(Policy{"Accept", "ACCEPT_ALL", 200}, Policy{"Reject", "REJECT_ALL", 401},
                                           Policy{"Ask", nullptr, 200}),
                         [](const ::testing::TestParamInfo<Policy>& p) { return std::string(p.param.name); });

}  // namespace
