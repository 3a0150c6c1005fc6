// A phone on which no connection can be looked up: this process runs with the library that makes
// the kernel's socket diagnostics and its connection tables unavailable (as on phones whose
// applications may read neither), so the owner of a local client's socket is never found. Such a
// client is a user nobody knows: asked about as any new client, refused when the user refuses it,
// and never let in without the user's answer; every request gets an answer with its reason.
#include <errno.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "PhoneFixture.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

const char* const OTHER_USER = "127.0.0.5";

class PhoneWithoutLookups : public e2e::Phone {
protected:
    bool checkLoopbackUid() const override { return true; }
};

// The lookups fail in this process, or the test would show nothing.
void expectNoLookups() {
    const int netlink = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, 4);
    const int error = errno;
    if (netlink >= 0) close(netlink);
    ASSERT_LT(netlink, 0) << "netlink answers: the preload library is not loaded";
    ASSERT_EQ(EAFNOSUPPORT, error);
    FILE* table = fopen("/proc/net/tcp", "re");
    if (table) fclose(table);
    ASSERT_EQ(nullptr, table) << "/proc/net/tcp can be read";
}

// A request of the unknown user waits for the user's answer: the question is put, as about any
// new client.
jobject askedAbout(std::future<vt::HttpReply>& reply, const vt::LogCapture& log) {
    jobject question = e2e::nextQuestion(15.0);
    EXPECT_NE(nullptr, question) << "the user was never asked\n" << log.dump();
    if (question) {
        EXPECT_EQ(std::future_status::timeout, reply.wait_for(std::chrono::seconds(0)))
            << "answered before the user decided";
    }
    return question;
}

TEST_F(PhoneWithoutLookups, AnotherLocalUserIsAnUnknownUserRefusedWhenTheUserRefuses) {
    ASSERT_NO_FATAL_FAILURE(expectNoLookups());
    vt::LogCapture log{Container::LOG_WARNING};
    std::future<vt::HttpReply> first =
        std::async(std::launch::async, [this] { return vt::httpGet(port, "/ws/e2e/first", OTHER_USER); });
    jobject question = askedAbout(first, log);
    ASSERT_NE(nullptr, question);
    answer(question, REJECT);
    const vt::HttpReply refused = first.get();
    EXPECT_EQ(401, refused.status) << refused.head;
    EXPECT_EQ("Unauthorized: the client is not allowed\n", refused.body);
    EXPECT_TRUE(log.contains("The user id of the local client 127.0.0.5:")) << log.dump();
    EXPECT_TRUE(log.contains("cannot be looked up")) << log.dump();

    // Refused from then on, without a question, a request with a body too; nothing is served.
    const vt::HttpReply requests[] = {
        vt::httpGet(port, "/ws/e2e/again", OTHER_USER),
        vt::httpRequest(port, "POST", "/ws/e2e/store", std::string(4096, 'b'), "", OTHER_USER),
        vt::httpRequest(port, "PUT", "/ws/e2e/store", "body", "", OTHER_USER),
        vt::httpGet(port, "/www/index.html", OTHER_USER),
    };
    for (const vt::HttpReply& r : requests) {
        EXPECT_EQ(401, r.status) << r.head;
        EXPECT_EQ("Unauthorized: the client is not allowed\n", r.body);
    }
    EXPECT_EQ(1, questionCalls());
    EXPECT_TRUE(log.contains("Refused (401) the request of 127.0.0.5:")) << log.dump();
    EXPECT_TRUE(log.contains("(user id unknown) for \"/ws/e2e/again\": the client is not allowed")) << log.dump();
    // The phone's own clients at 127.0.0.1 need no lookup.
    EXPECT_EQ(200, vt::httpGet(port, "/ws/e2e/x").status);
}

TEST_F(PhoneWithoutLookups, AnUnknownUserTheUserAcceptsIsServed) {
    ASSERT_NO_FATAL_FAILURE(expectNoLookups());
    vt::LogCapture log{Container::LOG_WARNING};
    std::future<vt::HttpReply> first =
        std::async(std::launch::async, [this] { return vt::httpGet(port, "/ws/e2e/first", OTHER_USER); });
    jobject question = askedAbout(first, log);
    ASSERT_NE(nullptr, question);
    answer(question, ACCEPT, "tool");
    const vt::HttpReply served = first.get();
    EXPECT_EQ(200, served.status) << served.head;
    EXPECT_NE(std::string::npos, served.body.find("client=127.0.0.5\n")) << served.body;
    const vt::HttpReply again = vt::httpGet(port, "/ws/e2e/again", OTHER_USER);
    EXPECT_EQ(200, again.status) << again.head;
    EXPECT_NE(std::string::npos, again.body.find("user=tool\n")) << again.body;
    EXPECT_EQ(1, questionCalls());
}

}  // namespace
