// Clients of this machine at its own network addresses, on a phone whose address list cannot be
// read (getifaddrs failing through the preload library), in the test's own network namespaces: the
// phone at 10.77.0.1, the desk on the other side of a veth pair. Such a client is known to be local
// by its socket, and refused as a local client that must use loopback; where its socket cannot be
// looked up either, it is a client of unknown locality: refused under every policy (asked under
// ask), never served as a client of the network and never taking one of the two client slots.
#include <stdlib.h>

#include <future>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "NetnsLab.h"
#include "NoLookups.h"
#include "PhoneFixture.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

const char* const ROUTES = "/ws/e2e/=libvorla_e2e_plugin.so,/ws/fcgiphp/=libsitetoolsplugin.so";
const char* const MUST_USE_LOOPBACK = "Unauthorized: local clients must use loopback\n";
const char* const CANNOT_TELL = "Unauthorized: the phone cannot tell whether this client is on this machine\n";

void addAddress(const std::string& address) {
    const vt::ProcessResult r = vt::runProcess({"ip", "addr", "add", address + "/24", "dev", netns::PHONE_IF}, {}, 20);
    ASSERT_EQ(0, r.exitCode) << r.output;
}

// ask: the test answers as the user; accept and reject: the demo's policies answer.
void usePolicy(const char* policy) {
    const bool asked = std::string(policy) == "ask";
    vt::callStaticVoid("com.norvane.vorla.security.SecurityTestControl", "setRecording", "(Z)V",
                       static_cast<jboolean>(asked ? JNI_TRUE : JNI_FALSE));
    jobject value = vt::callStaticObject("com.norvane.vorla.app.Phone$Policy", "parse",
                                         "(Ljava/lang/String;)Lcom/norvane/vorla/app/Phone$Policy;",
                                         vt::javaString(asked ? "reject" : policy));
    vt::callStaticVoid("com.norvane.vorla.app.Phone", "setPolicy", "(Lcom/norvane/vorla/app/Phone$Policy;)V", value);
}

bool localityUnknown(jobject question) {
    JNIEnv* env = vt::jniEnv();
    jclass cls = env->GetObjectClass(question);
    const jboolean unknown = env->CallBooleanMethod(question, env->GetMethodID(cls, "localityUnknown", "()Z"));
    EXPECT_EQ("", vt::takeJavaException(env));
    return unknown == JNI_TRUE;
}

vt::HttpReply sendFrom(const std::string& from, int port, const std::string& method, const std::string& path,
                       const std::string& body = "") {
    std::string head = method + " " + path + " HTTP/1.1\r\nHost: " + std::string(netns::PHONE_IP) + ":" +
                       std::to_string(port) + "\r\nConnection: close\r\n";
    if (method != "GET") head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return vt::httpExchange(netns::PHONE_IP, port, head + "\r\n" + body, from);
}

vt::HttpReply getFrom(const std::string& from, int port, const std::string& path) {
    return sendFrom(from, port, "GET", path);
}

struct LocalityCase {
    const char* name;
    bool listUnreadableFromTheStart;
    bool socketsUnreadable;
};
void PrintTo(const LocalityCase& c, std::ostream* os) { *os << c.name; }

class LocalClientsWithoutTheAddressList : public ::testing::TestWithParam<LocalityCase> {};

TEST_P(LocalClientsWithoutTheAddressList, AreNeverServedNorTakeASlot) {
    ENTER_NETNS();
    const LocalityCase c = GetParam();
    // This process keeps the library; the ip commands that make the lab need netlink.
    unsetenv("LD_PRELOAD");
    netns::Lab lab;
    // Addresses the phone has before it starts, and those it gets once the list fails.
    const char* const policies[] = {"ask", "accept", "reject"};
    const std::string existing[] = {"10.77.0.11", "10.77.0.12", "10.77.0.13"};
    const std::string added[] = {"10.77.0.4", "10.77.0.5", "10.77.0.6"};
    for (const std::string& a : existing) ASSERT_NO_FATAL_FAILURE(addAddress(a));
    ASSERT_NO_FATAL_FAILURE(e2e::setLookupFaults(false, c.listUnreadableFromTheStart));
    vt::LogCapture log{Container::LOG_WARNING};
    vt::TempDir dir;
    vt::ScopedConfig config;
    vt::PhoneHost host{dir, config, ROUTES};
    config.set("SERVER_BIND_ADDRESS", "0.0.0.0");
    const std::string card = dir.mkdir("card");
    config.set("STORAGE_ROOTS", card);
    ASSERT_TRUE(host.start()) << host.failure();
    const int port = host.port();
    auto desk = [&lab, port](const std::string& path) {
        vt::HttpReply reply;
        lab.inDesktop([&] { reply = getFrom(netns::DESKTOP_IP, port, path); });
        return reply;
    };

    // The desk is approved while everything can be read.
    std::future<vt::HttpReply> first = std::async(std::launch::async, [&] { return desk("/ws/e2e/first"); });
    jobject question = e2e::nextQuestion(15.0);
    ASSERT_NE(nullptr, question) << log.dump();
    EXPECT_FALSE(localityUnknown(question));
    e2e::answer(question, e2e::ACCEPT_PROFILE);
    ASSERT_EQ(200, first.get().status);

    ASSERT_NO_FATAL_FAILURE(e2e::setLookupFaults(c.socketsUnreadable, true));
    for (const std::string& a : added) ASSERT_NO_FATAL_FAILURE(addAddress(a));
    int questions = e2e::questionCalls();
    for (int i = 0; i < 3; ++i) {
        const char* policy = policies[i];
        usePolicy(policy);
        for (const bool isAdded : {false, true}) {
            const std::string from = isAdded ? added[i] : existing[i];
            SCOPED_TRACE(std::string(policy) + " from " + from);
            // An address in a list read before is known; any other only by its socket.
            const bool known = !c.socketsUnreadable || (!isAdded && !c.listUnreadableFromTheStart);
            std::future<vt::HttpReply> reply =
                std::async(std::launch::async, [&] { return getFrom(from, port, "/ws/e2e/local"); });
            // A client of unknown locality is put to the application, whose policy answers it
            // (under ask, the test answers as the user).
            if (!known) ++questions;
            if (!known && std::string(policy) == "ask") {
                jobject asked = e2e::nextQuestion(15.0);
                ASSERT_NE(nullptr, asked) << log.dump();
                EXPECT_TRUE(localityUnknown(asked));
                e2e::answer(asked, e2e::REJECT_PROFILE);
            }
            const vt::HttpReply r = reply.get();
            EXPECT_EQ(401, r.status) << r.head << r.body;
            EXPECT_EQ(known ? MUST_USE_LOOPBACK : CANNOT_TELL, r.body);
            // Refused again at once, the same way, a file it sends too.
            const vt::HttpReply again = getFrom(from, port, "/ws/e2e/again");
            EXPECT_EQ(401, again.status) << again.head;
            EXPECT_EQ(known ? MUST_USE_LOOPBACK : CANNOT_TELL, again.body);
            const vt::HttpReply put =
                sendFrom(from, port, "PUT", "/ws/fcgiphp/julf" + vt::percentEncoded(card + "/" + from, "-._/"), "stored");
            EXPECT_EQ(401, put.status) << put.head;
            EXPECT_EQ(known ? MUST_USE_LOOPBACK : CANNOT_TELL, put.body);
        }
        EXPECT_EQ(questions, e2e::questionCalls()) << "asked once, refused at once afterwards";
    }
    EXPECT_EQ(std::set<std::string>(), vt::namesIn(card)) << "stored for a local client";
    // The desk is served as before.
    EXPECT_EQ(200, desk("/ws/e2e/desk").status) << log.dump();
    vt::HttpReply stored;
    lab.inDesktop([&] {
        stored = sendFrom(netns::DESKTOP_IP, port, "PUT", "/ws/fcgiphp/julf" + vt::percentEncoded(card + "/desk", "-._/"),
                          "stored");
    });
    EXPECT_EQ(200, stored.status) << stored.head << stored.body;
    EXPECT_EQ(std::set<std::string>{"desk"}, vt::namesIn(card));

    // No slot was taken: a second desk is still admitted once the lookups work again.
    ASSERT_NO_FATAL_FAILURE(e2e::setLookupFaults(false, false));
    usePolicy("ask");
    std::future<vt::HttpReply> second = std::async(std::launch::async, [&] {
        vt::HttpReply reply;
        lab.inDesktop([&] { reply = getFrom(netns::SECOND_DESKTOP_IP, port, "/ws/e2e/second"); });
        return reply;
    });
    jobject secondQuestion = e2e::nextQuestion(15.0);
    ASSERT_NE(nullptr, secondQuestion) << log.dump();
    e2e::answer(secondQuestion, e2e::ACCEPT_PROFILE);
    EXPECT_EQ(200, second.get().status) << log.dump();
    e2e::setLookupFaults(true, false);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, LocalClientsWithoutTheAddressList,
    ::testing::Values(LocalityCase{"ListFailsLaterSocketsFound", false, false},
                      LocalityCase{"ListFailsFromTheStartSocketsFound", true, false},
                      LocalityCase{"ListFailsLaterSocketsUnreadable", false, true},
                      LocalityCase{"ListFailsFromTheStartSocketsUnreadable", true, true}),
    [](const ::testing::TestParamInfo<LocalityCase>& p) { return std::string(p.param.name); });

}  // namespace
