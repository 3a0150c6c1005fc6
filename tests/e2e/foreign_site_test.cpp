// Requests that a page of another site makes through the approved browser, or that are sent to a
// name that is not the phone's, through real lighttpd, the container's authorizer and the
// services: refused with 403 before the user could be asked, changing nothing, for a client at
// 127.0.0.1 and for an approved client on the network (in the test's own namespaces). The web
// UI's own requests, clients without these headers and a link from elsewhere to a page are served
// as before.
#include <sys/stat.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NetnsLab.h"
#include "PhoneFixture.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

const char* const ROUTES =
    "/ws/e2e/=libvorla_e2e_plugin.so,/ws/content/=libmediaplugin.so,/ws/messaging/=libtextingplugin.so";
const char* const HOST_NAMES = "phone.lan";
const char* const MESSAGES = "com.norvane.vorla.service.messaging.FakeMessageStore";
const char* const REFUSED = "Refused a request of ";

// What a request does when it is served.
enum Act {
    READ,         // GET /ws/e2e/who: the test plugin names the client
    MAKE_FOLDER,  // POST create-folder on the card
    SEND_TEXT,    // POST a text to the Outbox, which sends it into Sent Messages
    START_PAGE,   // GET /www/index.html
    ROOT,         // GET /, which lighttpd redirects to the start page
};

// In hosts and headers "{addr}" and "{port}" stand for the address and port the client reached.
const char* const ITSELF = "{addr}:{port}";
const char* const FOREIGN = "evil.example:{port}";

struct SiteCase {
    const char* name;
    Act act;
    const char* host;  // the Host header; null: none
    std::vector<const char*> headers;
    int status;
    const char* protocol = "HTTP/1.1";
};

const char* const CROSS_SITE = "Sec-Fetch-Site: cross-site";
const char* const NAVIGATE = "Sec-Fetch-Mode: navigate";
const char* const NO_CORS = "Sec-Fetch-Mode: no-cors";

const SiteCase CASES[] = {
    // Refused: nothing is made, nothing is sent, nobody is asked.
    {"ForeignOriginOnAPost", MAKE_FOLDER, ITSELF, {"Origin: http://evil.example"}, 403},
    {"ForeignOriginSendsNoText", SEND_TEXT, ITSELF, {"Origin: http://evil.example"}, 403},
    {"ForeignOriginOnAGet", READ, ITSELF, {"Origin: http://evil.example"}, 403},
    {"OriginOfAnotherPort", READ, ITSELF, {"Origin: http://{addr}:1"}, 403},
    {"NullOrigin", MAKE_FOLDER, ITSELF, {"Origin: null"}, 403},
    {"CrossSiteNoCors", MAKE_FOLDER, ITSELF, {CROSS_SITE, NO_CORS}, 403},
    {"CrossSiteNoCorsSendsNoText", SEND_TEXT, ITSELF, {CROSS_SITE, NO_CORS}, 403},
    {"SameSiteFetch", READ, ITSELF, {"Sec-Fetch-Site: same-site", "Sec-Fetch-Mode: cors"}, 403},
    {"CrossSiteNavigationToAService", READ, ITSELF, {CROSS_SITE, NAVIGATE}, 403},
    {"ForeignHost", READ, FOREIGN, {}, 403},
    {"ForeignHostWithItsOwnOrigin", MAKE_FOLDER, FOREIGN, {"Origin: http://evil.example:{port}"}, 403},
    {"ForeignHostSendsNoText", SEND_TEXT, FOREIGN, {}, 403},
    {"ForeignHostOnTheStartPage", START_PAGE, FOREIGN, {}, 403},
    // lighttpd answers this one itself.
    {"NoHostOverHttp11", MAKE_FOLDER, nullptr, {}, 400},

    // Served as before.
    {"MatchingOrigin", MAKE_FOLDER, ITSELF, {"Origin: http://{addr}:{port}"}, 200},
    {"MatchingOriginSendsText", SEND_TEXT, ITSELF,
     {"Origin: http://{addr}:{port}", "Sec-Fetch-Site: same-origin", "Sec-Fetch-Mode: cors"}, 201},
    {"NoOrigin", MAKE_FOLDER, ITSELF, {}, 200},
    {"NoOriginSendsText", SEND_TEXT, ITSELF, {}, 201},
    {"SameOriginFetch", READ, ITSELF, {"Sec-Fetch-Site: same-origin", "Sec-Fetch-Mode: cors"}, 200},
    {"CrossSiteNavigationToTheRoot", ROOT, ITSELF, {CROSS_SITE, NAVIGATE}, 301},
    {"CrossSiteNavigationToTheStartPage", START_PAGE, ITSELF, {CROSS_SITE, NAVIGATE}, 200},
    {"Localhost", READ, "localhost:{port}", {}, 200},
    {"AddressWithPort", READ, ITSELF, {}, 200},
    {"AddressWithoutPort", READ, "{addr}", {}, 200},
    {"ConfiguredName", READ, "phone.lan:{port}", {}, 200},
    {"ConfiguredNameWithItsOrigin", MAKE_FOLDER, "phone.lan:{port}", {"Origin: http://phone.lan:{port}"}, 200},
    {"NoHostOverHttp10", READ, nullptr, {}, 200, "HTTP/1.0"},
};

std::string expanded(std::string text, const std::string& address, int port) {
    for (size_t at; (at = text.find("{addr}")) != std::string::npos;) text.replace(at, 6, address);
    for (size_t at; (at = text.find("{port}")) != std::string::npos;) text.replace(at, 6, std::to_string(port));
    return text;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int texts() { return vt::callStaticInt(MESSAGES, "count", "()I"); }

// A client of the phone: its own address, the phone's address it connects to, and how it sends.
struct Client {
    std::string address;
    std::string reached;
    std::function<vt::HttpReply(const std::string& bytes)> send;
};

// The phone under test: its port, its card, and the log of its refusals.
struct PhoneUnderTest {
    int port;
    std::string card;
    const vt::LogCapture& log;
};

// Sends the case's request as a browser would and checks its answer and what it did.
void check(const SiteCase& c, const Client& client, const PhoneUnderTest& phone) {
    SCOPED_TRACE(std::string(c.name) + " from " + client.address);
    // A fresh folder name and text for each request.
    static int serial = 0;
    const std::string name = std::string(c.name) + "-" + std::to_string(++serial);
    std::string method = "GET";
    std::string target;
    switch (c.act) {
        case READ:
            target = "/ws/e2e/who";
            break;
        case MAKE_FOLDER:
            method = "POST";
            target = "/ws/content/fileoperations?operation=create-folder&path=" +
                     vt::percentEncoded(phone.card + "/") + "&folderName=" + name;
            break;
        case SEND_TEXT:
            method = "POST";
            target = "/ws/messaging/sms/messages?folderId=4&destination=tel%3A%2B15550100&body=" + name;
            break;
        case START_PAGE:
            target = "/www/index.html";
            break;
        case ROOT:
            target = "/";
            break;
    }
    std::string bytes = method + " " + target + " " + c.protocol + "\r\n";
    if (c.host) bytes += "Host: " + expanded(c.host, client.reached, phone.port) + "\r\n";
    for (const char* header : c.headers) bytes += expanded(header, client.reached, phone.port) + "\r\n";
    if (method == "POST") bytes += "Content-Length: 0\r\n";
    bytes += "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\nConnection: close\r\n\r\n";

    const int questions = e2e::questionCalls();
    const int textsBefore = texts();
    const int refusals = phone.log.count(REFUSED + client.address);
    const vt::HttpReply reply = client.send(bytes);
    const bool served = c.status < 400;

    EXPECT_EQ(c.status, reply.status) << reply.head << "\n" << reply.body;
    EXPECT_EQ(questions, e2e::questionCalls()) << "the user was asked";
    EXPECT_EQ(c.status == 403 ? refusals + 1 : refusals, phone.log.count(REFUSED + client.address))
        << "each refusal is logged once\n"
        << phone.log.dump();
    if (c.status == 403) {
        EXPECT_EQ(c.host == FOREIGN ? "Forbidden: the host name is not one of the phone's\n"
                                    : "Forbidden: the request comes from a page of another site\n",
                  reply.body);
    }
    EXPECT_EQ(served && c.act == MAKE_FOLDER, isFolder(phone.card + "/" + name)) << "the folder";
    EXPECT_EQ(textsBefore + (served && c.act == SEND_TEXT ? 1 : 0), texts()) << "the texts of every folder";
    if (!served) return;
    if (c.act == READ) {
        EXPECT_NE(std::string::npos, reply.body.find("path=/ws/e2e/who\n")) << reply.body;
        EXPECT_NE(std::string::npos, reply.body.find("client=" + client.address + "\n")) << reply.body;
    } else if (c.act == START_PAGE) {
        EXPECT_EQ("<html>demo phone</html>\n", reply.body);
    } else if (c.act == ROOT) {
        EXPECT_NE(std::string::npos, reply.header("Location").find("/www/index.html")) << reply.head;
    }
}

void checkEveryCase(const Client& client, const PhoneUnderTest& phone) {
    for (const SiteCase& c : CASES) check(c, client, phone);
}

class ForeignSite : public e2e::Phone {
protected:
    std::string routes() const override { return ROUTES; }
    void configure() override {
        config.set("SERVER_HOST_NAMES", HOST_NAMES);
        card = dir.mkdir("sdcard");
    }
    std::string card;
};

// [e2e] a program or a browser on the phone itself, trusted by its address
TEST_F(ForeignSite, RefusedForTheClientAt127001BeforeAnythingIsDone) {
    vt::LogCapture log{Container::LOG_WARNING};
    const Client local{"127.0.0.1", "127.0.0.1",
                       [this](const std::string& bytes) { return vt::httpExchange("127.0.0.1", port, bytes); }};
    checkEveryCase(local, {port, card, log});
    EXPECT_EQ(0, questionCalls());
}

// [e2e] the desktop's browser on another machine: refused while the user has not decided on it,
// without a question, and after the user approved it; its own requests are served
TEST(ForeignSiteOnTheNetwork, RefusedForAnApprovedClientBeforeAnythingIsDone) {
    ENTER_NETNS();
    netns::Lab lab;
    vt::LogCapture log{Container::LOG_WARNING};
    vt::TempDir dir;
    vt::ScopedConfig config;
    vt::PhoneHost host{dir, config, ROUTES};
    config.set("SERVER_BIND_ADDRESS", "0.0.0.0");
    config.set("SERVER_HOST_NAMES", HOST_NAMES);
    const PhoneUnderTest phone{host.port(), dir.mkdir("sdcard"), log};
    ASSERT_TRUE(host.start()) << host.failure();
    const Client desktop{netns::DESKTOP_IP, netns::PHONE_IP, [&lab, &phone](const std::string& bytes) {
                             vt::HttpReply reply;
                             lab.inDesktop([&] { reply = vt::httpExchange(netns::PHONE_IP, phone.port, bytes); });
                             return reply;
                         }};

    // Not known yet: a page of another site makes the phone ask nobody.
    for (const SiteCase& c : CASES) {
        if (c.status == 403) check(c, desktop, phone);
    }
    ASSERT_EQ(0, e2e::questionCalls()) << "the user was asked about a request of another site";

    // The user approves the desktop at its first request of its own.
    std::future<vt::HttpReply> first = std::async(std::launch::async, [&] {
        return desktop.send(expanded("GET /ws/e2e/who HTTP/1.1\r\nHost: {addr}:{port}\r\nConnection: close\r\n\r\n",
                                     netns::PHONE_IP, phone.port));
    });
    jobject question = e2e::nextQuestion(15.0);
    ASSERT_NE(nullptr, question) << "the desktop was never put before the user\n" << log.dump();
    e2e::answer(question, e2e::ACCEPT_PROFILE);
    EXPECT_EQ(200, first.get().status);
    ASSERT_EQ(1, e2e::questionCalls());

    checkEveryCase(desktop, phone);
    EXPECT_EQ(1, e2e::questionCalls()) << "the desktop is known: nobody is asked again";
}

}  // namespace
