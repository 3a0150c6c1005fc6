// A phone on which no connection can be looked up: this process runs with the library that makes
// the kernel's socket diagnostics and its connection tables unavailable (as on phones whose
// applications may read neither), so the owner of a local client's socket is never found. Such a
// client is a user nobody knows: asked about as any new client, refused when the user refuses it,
// and never let in without the user's answer; every request gets an answer with its reason.
#include <errno.h>
#include <stdio.h>
#include <unistd.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NoLookups.h"
#include "PhoneFixture.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/SmallFileSystem.h"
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

bool startDiscovery() {
    return vt::callStaticBoolean("com.norvane.vorla.service.discovery.Discovery", "start", "()Z") &&
           vt::waitUntil([] {
               return vt::callStaticInt("com.norvane.vorla.service.discovery.Discovery", "getState", "()I") == 2;
           }, 10.0);
}

void stopDiscovery() {
    vt::callStaticBoolean("com.norvane.vorla.service.discovery.Discovery", "stop", "()Z");
    vt::callStaticVoid("com.norvane.vorla.service.discovery.Discovery", "destroy", "()V");
}

// A failed lookup never serves what a working one would refuse: the documents that are read
// without a question (discovery's, the launcher's) are refused to the unknown user, and the rest
// wait for the user's answer. The phone's own user, whose id a working lookup finds, reads them.
TEST_F(PhoneWithoutLookups, AnUnknownUserIsServedNothingWithoutTheUsersAnswer) {
    ASSERT_NO_FATAL_FAILURE(expectNoLookups());
    ASSERT_EQ(0, symlink((vt::libDir() + "/description.xml.template").c_str(), (data + "/vorla_upnp_template.xml").c_str()));
    dir.writeFile("files/www/service.xml", "<scpd/>\n");
    dir.writeFile("files/www/apps/Tuvolan/jws/ServiceDiscovery.jar", "launcher\n");
    ASSERT_TRUE(startDiscovery());
    vt::LogCapture log{Container::LOG_WARNING};
    const char* const UNASKED = "Unauthorized: the client is not known, and the user is not asked about it\n";
    const struct {
        const char* path;
        bool asked;
    } paths[] = {
        {"/www/description.xml", false},
        {"/www/service.xml", false},
        {"/www/apps/Tuvolan/jws/ServiceDiscovery.jar", false},
        {"/www/index.html", true},
        {"/ws/e2e/x", true},
    };
    int questions = 0;
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        const std::string from = "127.0.0." + std::to_string(10 + questions);
        std::future<vt::HttpReply> reply =
            std::async(std::launch::async, [this, &p, from] { return vt::httpGet(port, p.path, from); });
        if (p.asked) {
            jobject question = askedAbout(reply, log);
            ASSERT_NE(nullptr, question);
            answer(question, REJECT);
            ++questions;
        }
        const vt::HttpReply r = reply.get();
        EXPECT_EQ(401, r.status) << r.head;
        EXPECT_EQ(p.asked ? "Unauthorized: the client is not allowed\n" : UNASKED, r.body);
        EXPECT_EQ(questions, questionCalls());
    }
    // The same user with working lookups: its id is found, and it is this process's, allowed.
    ASSERT_NO_FATAL_FAILURE(e2e::setLookupFaults(false, false));
    for (const auto& p : paths) {
        const vt::HttpReply r = vt::httpGet(port, p.path, "127.0.0.30");
        EXPECT_EQ(200, r.status) << p.path << "\n" << r.head;
    }
    EXPECT_EQ(questions, questionCalls());
    e2e::setLookupFaults(true, false);
    stopDiscovery();
}

// A stop answers every client still waiting for the user, 503 with its words, and lighttpd takes
// each answer before it is stopped; the host's own wake-up request is no refused client.
TEST_F(PhoneWithoutLookups, AStopAnswersEveryClientWaitingForTheUser) {
    ASSERT_NO_FATAL_FAILURE(expectNoLookups());
    const int CLIENTS = 50;
    vt::LogCapture log{Container::LOG_WARNING};
    std::vector<vt::HttpReply> replies(CLIENTS);
    std::vector<std::thread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back([this, i, &replies] {
            replies[static_cast<size_t>(i)] = vt::httpGet(port, "/ws/e2e/wait", "127.0.1." + std::to_string(i + 1));
        });
    }
    // Each is undecided (its user unknown) and waits: one asked about, the others behind it.
    const bool waiting = vt::waitUntil([&] { return log.count("DONT_KNOW: the user id of the local client") == CLIENTS; }, 30);
    EXPECT_TRUE(waiting) << log.dump();
    EXPECT_EQ(0, log.count("Refused (401)")) << log.dump();
    jobject question = e2e::nextQuestion(10.0);
    EXPECT_NE(nullptr, question) << "nobody was asked";
    if (question) e2e::leaveUnanswered(question);
    stop();
    for (std::thread& t : clients) t.join();
    int wrong = 0;
    for (size_t i = 0; i < replies.size(); ++i) {
        const bool right = replies[i].status == 503 && replies[i].body == "Service Unavailable: the request could not be decided\n";
        if (!right && wrong++ < 3) ADD_FAILURE() << "client " << i << ": " << replies[i].head << "\n" << replies[i].body;
    }
    EXPECT_EQ(0, wrong) << "of " << CLIENTS << " clients";
    EXPECT_EQ(CLIENTS, log.count("Refused (503) the request of 127.0.1.")) << log.dump();
    EXPECT_FALSE(log.contains("Refused (503) the request of 127.0.0.1:")) << log.dump();
}

// A stop with nobody waiting logs no refusal at all.
TEST_F(PhoneWithoutLookups, AStopWithNobodyWaitingRefusesNobody) {
    vt::LogCapture log{Container::LOG_WARNING};
    EXPECT_EQ(200, vt::httpGet(port, "/ws/e2e/x").status);
    stop();
    EXPECT_FALSE(log.contains("Refused")) << log.dump();
}

const unsigned long long MB = 1024 * 1024;

// The same phone with its data folder and a card of 8 MB on small file systems of the test's own,
// in a mount namespace of its own.
class PhoneWithoutLookupsOnASmallCard : public PhoneWithoutLookups {
protected:
    void SetUp() override {
        std::string why;
        if (!vt::inOwnMountNamespace(&ranOutside, &why)) {
            if (!ranOutside) GTEST_SKIP() << why;
            return;
        }
        dataFs.reset(new vt::SmallFileSystem(dir.mkdir("files"), 16 * MB));
        card = dir.mkdir("card");
        cardFs.reset(new vt::SmallFileSystem(card, 8 * MB));
        PhoneWithoutLookups::SetUp();
    }
    void TearDown() override {
        PhoneWithoutLookups::TearDown();
        cardFs.reset();
        dataFs.reset();
    }
    std::string routes() const override {
        return "/ws/e2e/=libvorla_e2e_plugin.so,/ws/fcgiphp/=libsitetoolsplugin.so";
    }
    void configure() override { config.set("STORAGE_ROOTS", card); }
    std::string julf(const std::string& name) const {
        return "/ws/fcgiphp/julf" + vt::percentEncoded(card + "/" + name, "-._/");
    }

    bool ranOutside = false;
    std::string card;
    std::unique_ptr<vt::SmallFileSystem> dataFs;
    std::unique_ptr<vt::SmallFileSystem> cardFs;
};

// Once the user accepts the unknown user, its body is still refused when it has no room, before
// any of it is kept; a body that fits is stored.
TEST_F(PhoneWithoutLookupsOnASmallCard, TheBodyOfAnAcceptedUnknownUserHasItsRoomChecked) {
    if (ranOutside) return;
    ASSERT_NO_FATAL_FAILURE(expectNoLookups());
    vt::LogCapture log{Container::LOG_WARNING};
    const std::set<std::string> before = vt::namesIn(card);
    const std::string head = "PUT " + julf("large.bin") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                             "Content-Length: " + std::to_string(40 * MB) + "\r\nConnection: close\r\n\r\n";
    std::future<vt::HttpReply> large = std::async(
        std::launch::async, [this, head] { return vt::httpExchange("127.0.0.1", port, head, OTHER_USER); });
    jobject question = askedAbout(large, log);
    ASSERT_NE(nullptr, question);
    answer(question, ACCEPT);
    const vt::HttpReply refused = large.get();
    EXPECT_EQ(507, refused.status) << refused.head << refused.body;
    EXPECT_EQ(before, vt::namesIn(card)) << "kept on the card";

    const vt::HttpReply fits = vt::httpRequest(port, "PUT", julf("small.bin"), std::string(MB, 's'), "", OTHER_USER);
    EXPECT_EQ(200, fits.status) << fits.head << fits.body;
    EXPECT_EQ(std::string(MB, 's'), dir.readFile("card/small.bin"));
    EXPECT_EQ(1, questionCalls());
}

}  // namespace

