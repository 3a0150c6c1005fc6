// A browser reaches the phone: real HTTP to Debian's lighttpd, the container answering the
// authorizer through the security manager, the dispatcher and a plugin answering the responder,
// all started and stopped through the JNI host inside this process's JVM.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Container.h"
#include "PhoneFixture.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

using e2e::Phone;

using Reply = vt::HttpReply;

// The e2e tests name the client address first.
Reply httpGet(const std::string& from, int port, const std::string& path) {
    return vt::httpGet(port, path, from);
}

TEST_F(Phone, LocalhostIsServedWithoutAskingTheUser) {
    Reply page = httpGet("127.0.0.1", port, "/www/index.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<html>demo phone</html>\n");

    Reply ws = httpGet("127.0.0.1", port, "/ws/e2e/hello?q=a%20b");
    EXPECT_EQ(ws.status, 200) << ws.head;
    EXPECT_NE(ws.body.find("path=/ws/e2e/hello\n"), std::string::npos) << ws.body;
    EXPECT_NE(ws.body.find("q=a b\n"), std::string::npos) << ws.body;
    EXPECT_NE(ws.body.find("user=\n"), std::string::npos) << "a localhost client has no user name: " << ws.body;

    EXPECT_EQ(httpGet("127.0.0.1", port, "/ws/nothing-here").status, 404);
    EXPECT_EQ(questionCalls(), 0);
}

TEST_F(Phone, OtherClientIsAskedAboutThenServedUnderItsName) {
    auto first = std::async(std::launch::async, [&] { return httpGet("127.0.0.2", port, "/ws/e2e/first"); });
    jobject question = nextQuestion(15.0);
    ASSERT_NE(question, nullptr) << "the application was never asked about 127.0.0.2";
    // The question is out and not answered: the request cannot have been answered yet.
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the request was answered before the user decided";
    answer(question, ACCEPT, "desk");
    Reply r = first.get();
    EXPECT_EQ(r.status, 200) << r.head;
    EXPECT_NE(r.body.find("client=127.0.0.2\n"), std::string::npos) << r.body;

    // Known now: served at once, under the name the user gave, without a second question.
    Reply again = httpGet("127.0.0.2", port, "/ws/e2e/again");
    EXPECT_EQ(again.status, 200);
    EXPECT_NE(again.body.find("user=desk\n"), std::string::npos) << again.body;
    EXPECT_EQ(httpGet("127.0.0.2", port, "/www/index.html").status, 200);
    EXPECT_EQ(questionCalls(), 1);
}

TEST_F(Phone, RejectedClientGets401OnEveryPath) {
    auto first = std::async(std::launch::async, [&] { return httpGet("127.0.0.3", port, "/www/index.html"); });
    jobject question = nextQuestion(15.0);
    ASSERT_NE(question, nullptr);
    answer(question, REJECT);
    Reply r = first.get();
    EXPECT_EQ(r.status, 401);
    for (const char* path : {"/www/index.html", "/ws/e2e/x", "/ws/content/songs", "/www/missing", "/favicon.ico"}) {
        EXPECT_EQ(httpGet("127.0.0.3", port, path).status, 401) << path;
    }
    // lighttpd answers the root's redirect itself; it names only the start page, which is refused.
    Reply root = httpGet("127.0.0.3", port, "/");
    EXPECT_EQ(root.status, 301);
    EXPECT_NE(root.head.find("Location: /www/index.html"), std::string::npos) << root.head;
    EXPECT_EQ(questionCalls(), 1) << "a rejected client is not asked about again";
    // Other clients are unaffected.
    EXPECT_EQ(httpGet("127.0.0.1", port, "/ws/e2e/x").status, 200);
}

TEST_F(Phone, DescriptionDocumentIsRefusedWhileDiscoveryIsNotRunning) {
    dir.writeFile("files/www/description.xml", "<root/>\n");
    dir.writeFile("files/www/service.xml", "<scpd/>\n");
    for (const char* document : {"/www/description.xml", "/www/service.xml"}) {
        Reply r = httpGet("127.0.0.2", port, document);
        EXPECT_EQ(r.status, 401) << document;
        EXPECT_NE(r.head.find("Connection: close"), std::string::npos) << r.head;
        EXPECT_EQ(questionCalls(), 0) << "the discovery documents never ask the user";
        // The phone itself still reads them.
        EXPECT_EQ(httpGet("127.0.0.1", port, document).status, 200) << document;
    }
}

TEST_F(Phone, DescriptionDocumentIsServedToUnknownClientsWhileDiscoveryRuns) {
    ASSERT_EQ(symlink((vt::libDir() + "/description.xml.template").c_str(),
                      (data + "/vorla_upnp_template.xml").c_str()), 0);
    ASSERT_TRUE(vt::callStaticBoolean("com.norvane.vorla.service.discovery.Discovery", "start", "()Z"));
    ASSERT_TRUE(vt::waitUntil([] {
        return vt::callStaticInt("com.norvane.vorla.service.discovery.Discovery", "getState", "()I") == 2;
    }, 10.0));
    Reply r = httpGet("127.0.0.2", port, "/www/description.xml");
    EXPECT_EQ(r.status, 200) << r.head;
    EXPECT_NE(r.body.find("<deviceType>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("http://127.0.0.1:"), std::string::npos) << "the document names the server: " << r.body;
    EXPECT_EQ(questionCalls(), 0) << "an unknown client reads the description document without a question";
    // And the service description it names, which a control point fetches next.
    dir.writeFile("files/www/service.xml", "<scpd/>\n");
    Reply service = httpGet("127.0.0.2", port, "/www/service.xml");
    EXPECT_EQ(service.status, 200) << service.head;
    EXPECT_EQ(service.body, "<scpd/>\n");
    EXPECT_EQ(questionCalls(), 0) << "nor the service description";
    // Anything else still asks the user about it.
    auto other = std::async(std::launch::async, [&] { return httpGet("127.0.0.2", port, "/www/index.html"); });
    jobject question = nextQuestion(15.0);
    ASSERT_NE(question, nullptr);
    answer(question, REJECT);
    EXPECT_EQ(other.get().status, 401);
    EXPECT_TRUE(vt::callStaticBoolean("com.norvane.vorla.service.discovery.Discovery", "stop", "()Z"));
    vt::callStaticVoid("com.norvane.vorla.service.discovery.Discovery", "destroy", "()V");
}

// The description document is answered by the container: read like the file it is stored as
// (whole, or its head), never changed by another method, and not found once it is gone.
TEST_F(Phone, DescriptionDocumentIsOnlyRead) {
    ASSERT_EQ(symlink((vt::libDir() + "/description.xml.template").c_str(),
                      (data + "/vorla_upnp_template.xml").c_str()), 0);
    ASSERT_TRUE(vt::callStaticBoolean("com.norvane.vorla.service.discovery.Discovery", "start", "()Z"));
    const std::string path = "/www/description.xml";
    Reply get = httpGet("127.0.0.2", port, path);
    ASSERT_EQ(get.status, 200) << get.head;
    EXPECT_EQ(get.header("Content-Type"), "text/xml; charset=\"utf-8\"");
    std::string stored;
    ASSERT_TRUE(Container::Filesystem::readFile(data + path, &stored));
    EXPECT_EQ(get.body, stored) << "reached at the address the stored copy names";

    Reply head = vt::httpRequest(port, "HEAD", path, "", "", "127.0.0.2");
    EXPECT_EQ(head.status, 200) << head.head;
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("Content-Length"), std::to_string(stored.size()));
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        Reply r = vt::httpRequest(port, method, path, "<root/>", "", "127.0.0.2");
        EXPECT_EQ(r.status, 405) << method << ": " << r.head;
        EXPECT_EQ(r.header("Allow"), "GET, HEAD") << method;
    }
    EXPECT_EQ(httpGet("127.0.0.2", port, path).body, stored);
    EXPECT_EQ(questionCalls(), 0);

    ASSERT_EQ(unlink((data + path).c_str()), 0);
    EXPECT_EQ(httpGet("127.0.0.2", port, path).status, 404);
    EXPECT_TRUE(vt::callStaticBoolean("com.norvane.vorla.service.discovery.Discovery", "stop", "()Z"));
    vt::callStaticVoid("com.norvane.vorla.service.discovery.Discovery", "destroy", "()V");
}

TEST_F(Phone, StopHandshakeEndsBothThreadsWithinTheGracePeriod) {
    EXPECT_TRUE(running());
    // Some traffic first, so every worker has been busy.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(httpGet("127.0.0.1", port, "/ws/e2e/warm").status, 200);
    for (const char* library : {"/liblighttpd.so", "/cgihost.so"}) {
        void* handle = dlopen((data + library).c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr) << library << " is not loaded while serving";
        dlclose(handle);
    }
    auto begin = std::chrono::steady_clock::now();
    stop();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, 10.0);
    EXPECT_FALSE(running());
    EXPECT_EQ(Container::WorkerThread::currentActiveThreads(), 0);
    EXPECT_EQ(httpGet("127.0.0.1", port, "/www/index.html").status, 0) << "lighttpd still answers";
    struct stat st;
    EXPECT_NE(stat((data + "/tmp/cgihost.socket").c_str(), &st), 0) << "the container left its socket";
    // join unloaded both libraries.
    for (const char* library : {"/liblighttpd.so", "/cgihost.so"}) {
        void* handle = dlopen((data + library).c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(handle, nullptr) << library << " is still loaded";
        if (handle) dlclose(handle);
    }
}

// The loopback rule on: a client on another loopback address, owned by an allowed user (this
// process's own), is accepted without a question, which needs its own address and port found in
// the kernel's connection table.
class PhoneWithUidCheck : public Phone {
protected:
    bool checkLoopbackUid() const override { return true; }
};

TEST_F(PhoneWithUidCheck, LoopbackClientOfAnAllowedUserIsAcceptedWithoutAsking) {
    Reply r = httpGet("127.0.0.2", port, "/ws/e2e/uid");
    EXPECT_EQ(r.status, 200) << r.head;
    EXPECT_NE(r.body.find("client=127.0.0.2\n"), std::string::npos) << r.body;
    EXPECT_EQ(questionCalls(), 0);
}

}  // namespace

// At most two clients are accepted: once two are, a new client is refused at once and the user is
// never asked about it; the accepted ones and this machine go on being served.
TEST_F(Phone, AThirdClientIsRefusedWithoutAQuestion) {
    for (const char* client : {"127.0.0.2", "127.0.0.3"}) {
        auto first = std::async(std::launch::async, [&] { return httpGet(client, port, "/ws/e2e/first"); });
        jobject question = nextQuestion(15.0);
        ASSERT_NE(question, nullptr) << client;
        answer(question, ACCEPT);
        EXPECT_EQ(first.get().status, 200) << client;
    }
    for (const char* path : {"/ws/e2e/x", "/www/index.html"}) EXPECT_EQ(httpGet("127.0.0.4", port, path).status, 401) << path;
    EXPECT_EQ(questionCalls(), 2);
    EXPECT_EQ(httpGet("127.0.0.2", port, "/ws/e2e/again").status, 200);
    EXPECT_EQ(httpGet("127.0.0.3", port, "/ws/e2e/again").status, 200);
    EXPECT_EQ(httpGet("127.0.0.1", port, "/ws/e2e/again").status, 200);
}

// A client waiting for the user's answer gets nothing until the answer comes; its further
// requests meanwhile are refused at once.
TEST_F(Phone, AClientWaitsForTheAnswerAndItsOtherRequestsAreRefused) {
    auto waiting = std::async(std::launch::async, [&] { return httpGet("127.0.0.5", port, "/ws/e2e/waiting"); });
    jobject question = nextQuestion(15.0);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(httpGet("127.0.0.5", port, "/ws/e2e/other").status, 401);
    answer(question, ACCEPT);
    Reply r = waiting.get();
    EXPECT_EQ(r.status, 200) << r.head;
    EXPECT_EQ(questionCalls(), 1);
}
