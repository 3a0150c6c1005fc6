// Requests that a page of another site makes through the approved browser, or that are sent to a
// name that is not the phone's, through real lighttpd, the container's authorizer and the
// services: refused with 403 before the user could be asked, changing nothing, for a client at
// 127.0.0.1 and for an approved client on the network (in the test's own namespaces). The web
// UI's own requests, clients without these headers and a link from elsewhere to a page are served
// as before. Over the network a browser sends no fetch metadata to plain HTTP, and no Origin on a
// GET: another site's images, fetches, videos and links carry only their Referer, and a page on
// HTTPS not even that. A browser's request for a service is served only with the cookie the web
// UI's pages set (or fetch metadata that says same-origin, or the phone's Origin); a file of the
// card is sent so that it never runs as a page of the phone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Ascii.h"
#include "NetnsLab.h"
#include "PhoneFixture.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

const char* const ROUTES =
    "/ws/e2e/=libvorla_e2e_plugin.so,/ws/content/=libmediaplugin.so,/ws/messaging/=libtextingplugin.so,"
    "/ws/fcgiphp/=libsitetoolsplugin.so,/ws/system/=libdevicestateplugin.so";
const char* const HOST_NAMES = "phone.lan";
const char* const MESSAGES = "com.norvane.vorla.service.messaging.FakeMessageStore";
const char* const REFUSED = "Refused a request of ";
const char* const ANOTHER_SITE = "the request comes from a page of another site";
// "{host}": the Host the request was sent to.
const char* const NO_PROOF =
    "the browser's request comes from no page of the phone's own: open the phone's start page (http://{host}/) in "
    "this browser first and reach the phone by that very name (a name written with a trailing dot is another one to "
    "the browser); a program gets the start page's cookie first, as in curl -c jar http://{host}/ then curl -b jar "
    "...";
// The same where the web server passes the Host on in its one spelling: lower case, without a
// trailing dot.
const char* const NO_PROOF_AT_LOCALHOST =
    "the browser's request comes from no page of the phone's own: open the phone's start page "
    "(http://localhost:{port}/) in this browser first and reach the phone by that very name (a name written with a "
    "trailing dot is another one to the browser); a program gets the start page's cookie first, as in curl -c jar "
    "http://localhost:{port}/ then curl -b jar ...";
const char* const BROWSER_AGENT = "User-Agent: Mozilla/5.0 (X11; Linux x86_64)";
const char* const CURL_AGENT = "User-Agent: curl/7.88.1";
// A TV's browser, whose agent does not begin with "Mozilla/".
const char* const PRESTO_AGENT =
    "User-Agent: Opera/9.80 (Linux mips; U; HbbTV/1.1.1 (; Sony; KDL40HX751; PKG1.902EUA; 2012;); en) Presto/2.12.407 "
    "Version/12.50";
// A program that names no HTTP stack known for one.
const char* const UNLISTED_PROGRAM = "User-Agent: phone-sync/2.1";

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

// In headers "{cookie}" stands for the cookie the start page set.
const char* const PAGES_COOKIE = "Cookie: theme=dark; {cookie}";

struct SiteCase {
    const char* name;
    Act act;
    const char* host;  // the Host header; null: none
    std::vector<const char*> headers;  // a browser's User-Agent unless they name one
    int status;
    const char* refusal = ANOTHER_SITE;  // the reason of a 403 but for a foreign host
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
    {"ForeignRefererOnAGet", READ, ITSELF, {"Referer: http://evil.example/"}, 403},
    {"ForeignRefererOnAPost", MAKE_FOLDER, ITSELF, {"Referer: http://evil.example/page.html"}, 403},
    {"ForeignHost", READ, FOREIGN, {}, 403},
    {"ForeignHostWithItsOwnOrigin", MAKE_FOLDER, FOREIGN, {"Origin: http://evil.example:{port}"}, 403},
    {"ForeignHostSendsNoText", SEND_TEXT, FOREIGN, {}, 403},
    {"ForeignHostOnTheStartPage", START_PAGE, FOREIGN, {}, 403},
    // lighttpd answers this one itself.
    {"NoHostOverHttp11", MAKE_FOLDER, nullptr, {}, 400},

    // A browser without proof that a page of the phone's made the request: a page on HTTPS (no
    // Referer), a page sandboxed in the phone's origin (its Referer is the phone's), a typed URL
    // before the start page was opened. The cookie proves nothing for another site's request.
    {"BrowserWithoutProof", MAKE_FOLDER, ITSELF, {}, 403, NO_PROOF},
    {"BrowserWithoutProofSendsNoText", SEND_TEXT, ITSELF, {}, 403, NO_PROOF},
    {"SameOriginRefererAlone", MAKE_FOLDER, ITSELF, {"Referer: http://{addr}:{port}/www/index.html"}, 403, NO_PROOF},
    {"TypedBeforeTheStartPage", READ, ITSELF, {"Sec-Fetch-Site: none", NAVIGATE}, 403, NO_PROOF},
    {"CookieOfAnotherValue", READ, ITSELF, {"Cookie: vorla_ui_{port}=00000000000000000000000000000000"}, 403, NO_PROOF},
    {"ClientHintWithoutBrowserAgent", READ, ITSELF, {CURL_AGENT, "Sec-CH-UA: \"Chromium\";v=\"156\""}, 403, NO_PROOF},
    {"BrowserWithoutProofAtLocalhost", READ, "localhost:{port}", {}, 403, NO_PROOF},
    {"BrowserWithoutProofByTheName", READ, "phone.lan:{port}", {}, 403, NO_PROOF},
    // A browser keeps another cookie for a name with a trailing dot: it is told to keep to the name
    // of the page it is told to open.
    {"BrowserWithoutProofAtLocalhostWithATrailingDot", READ, "localhost.:{port}", {}, 403, NO_PROOF_AT_LOCALHOST},
    {"BrowserWithoutProofAtLocalhostInCapitals", READ, "LOCALHOST:{port}", {}, 403, NO_PROOF_AT_LOCALHOST},
    {"PrestoBrowserWithoutProof", READ, ITSELF, {PRESTO_AGENT}, 403, NO_PROOF},
    {"PrestoBrowserWithoutProofMakesNoFolder", MAKE_FOLDER, ITSELF, {PRESTO_AGENT}, 403, NO_PROOF},
    {"UnlistedProgramWithoutProof", MAKE_FOLDER, ITSELF, {UNLISTED_PROGRAM}, 403, NO_PROOF},
    {"CookieWithAForeignReferer", READ, ITSELF, {"Referer: http://evil.example/", PAGES_COOKIE}, 403},
    {"CookieFromCrossSite", MAKE_FOLDER, ITSELF, {CROSS_SITE, NO_CORS, PAGES_COOKIE}, 403},

    // Served: a browser with a proof, a client that shows no mark of a browser, and the pages.
    {"MatchingOrigin", MAKE_FOLDER, ITSELF, {"Origin: http://{addr}:{port}"}, 200},
    {"MatchingOriginSendsText", SEND_TEXT, ITSELF,
     {"Origin: http://{addr}:{port}", "Sec-Fetch-Site: same-origin", "Sec-Fetch-Mode: cors"}, 201},
    {"NoOriginWithThePagesCookie", MAKE_FOLDER, ITSELF, {PAGES_COOKIE}, 200},
    {"NoOriginWithThePagesCookieSendsText", SEND_TEXT, ITSELF, {PAGES_COOKIE}, 201},
    {"SameOriginFetch", READ, ITSELF, {"Sec-Fetch-Site: same-origin", "Sec-Fetch-Mode: cors"}, 200},
    {"TypedWithThePagesCookie", READ, ITSELF, {"Sec-Fetch-Site: none", NAVIGATE, PAGES_COOKIE}, 200},
    {"Curl", MAKE_FOLDER, ITSELF, {CURL_AGENT, "Accept: */*"}, 200},
    {"PythonRequests", MAKE_FOLDER, ITSELF, {"User-Agent: python-requests/2.31.0"}, 200},
    // Players handed a file's URL, and the platforms' HTTP stacks: they cannot take a cookie first.
    {"ApplePlayer", READ, ITSELF,
     {"User-Agent: AppleCoreMedia/1.0.0.21F90 (iPhone; U; CPU OS 17_5_1 like Mac OS X; en_us)"}, 200},
    {"GStreamerPlayer", READ, ITSELF, {"User-Agent: GStreamer souphttpsrc 1.22.0 libsoup/3.4.2"}, 200},
    {"NodesOwnFetchMakesAFolder", MAKE_FOLDER, ITSELF, {"User-Agent: node"}, 200},
    {"PrestoBrowserWithThePagesCookie", MAKE_FOLDER, ITSELF, {PRESTO_AGENT, PAGES_COOKIE}, 200},
    {"UnlistedProgramWithThePagesCookie", MAKE_FOLDER, ITSELF, {UNLISTED_PROGRAM, PAGES_COOKIE}, 200},
    // A name with a trailing dot is the same name.
    {"LocalhostWithATrailingDot", READ, "localhost.:{port}", {PAGES_COOKIE}, 200},
    {"LocalhostWithATrailingDotAndItsOrigin", MAKE_FOLDER, "localhost.:{port}", {"Origin: http://localhost.:{port}"},
     200},
    {"ConfiguredNameWithATrailingDot", READ, "phone.lan.:{port}", {PAGES_COOKIE}, 200},
    {"CurlSendsText", SEND_TEXT, ITSELF, {CURL_AGENT, "Accept: */*"}, 201},
    // UPnP control points and DLNA renderers: a browser's agent before their stack's, no cookies.
    {"WindowsUPnP", READ, ITSELF, {"User-Agent: Mozilla/4.0 (compatible; UPnP/1.0; Windows NT/5.1)"}, 200},
    {"DlnaRendererMakesAFolder", MAKE_FOLDER, ITSELF,
     {"User-Agent: Mozilla/5.0 (Linux; Android 9) DLNADOC/1.50 Renderer/2.0"}, 200},
    {"DlnaAgentWithFetchMetadata", READ, ITSELF,
     {"User-Agent: Mozilla/5.0 (X11) UPnP/1.0 DLNADOC/1.50", "Sec-Fetch-Site: none", NAVIGATE}, 403, NO_PROOF},
    {"CrossSiteNavigationToTheRoot", ROOT, ITSELF, {CROSS_SITE, NAVIGATE}, 301},
    {"CrossSiteNavigationToTheStartPage", START_PAGE, ITSELF, {CROSS_SITE, NAVIGATE}, 200},
    {"ForeignRefererOnTheStartPage", START_PAGE, ITSELF, {"Referer: http://evil.example/"}, 200},
    {"StartPageWithoutProof", START_PAGE, ITSELF, {}, 200},
    {"SameOriginRefererWithThePagesCookie", MAKE_FOLDER, ITSELF,
     {"Referer: http://{addr}:{port}/www/index.html", PAGES_COOKIE}, 200},
    {"RefererThatIsNoURL", READ, ITSELF, {"Referer: garbage", PAGES_COOKIE}, 200},
    {"Localhost", READ, "localhost:{port}", {PAGES_COOKIE}, 200},
    {"AddressWithPort", READ, ITSELF, {PAGES_COOKIE}, 200},
    {"AddressWithoutPort", READ, "{addr}", {PAGES_COOKIE}, 200},
    {"ConfiguredName", READ, "phone.lan:{port}", {PAGES_COOKIE}, 200},
    {"ConfiguredNameWithItsOrigin", MAKE_FOLDER, "phone.lan:{port}", {"Origin: http://phone.lan:{port}"}, 200},
    {"NoHostOverHttp10", READ, nullptr, {PAGES_COOKIE}, 200, ANOTHER_SITE, "HTTP/1.0"},
};

// A refusal's words for a request sent to host.
std::string refusalAt(std::string text, const std::string& host) {
    for (size_t at; (at = text.find("{host}")) != std::string::npos;) text.replace(at, 6, host);
    return text;
}

std::string expanded(std::string text, const std::string& address, int port, const std::string& cookie = "") {
    for (size_t at; (at = text.find("{addr}")) != std::string::npos;) text.replace(at, 6, address);
    for (size_t at; (at = text.find("{port}")) != std::string::npos;) text.replace(at, 6, std::to_string(port));
    for (size_t at; (at = text.find("{cookie}")) != std::string::npos;) text.replace(at, 8, cookie);
    return text;
}

bool namesAnAgent(const std::vector<const char*>& headers) {
    for (const char* header : headers) {
        if (std::string(header).compare(0, 11, "User-Agent:") == 0) return true;
    }
    return false;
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

// The phone under test: its port, its card, and the log of its refusals; the cookie its start
// page sets ("name=value").
struct PhoneUnderTest {
    int port;
    std::string card;
    const vt::LogCapture& log;
    std::string cookie = "";
};

// The start page, loaded as a browser loads it: it sets the phone's own cookie, for every path,
// kept for long, out of reach of scripts and of other sites' requests, and may be framed by the
// phone's own pages only. The cookie's "name=value".
std::string loadStartPage(const std::function<vt::HttpReply(const std::string&)>& send, const std::string& address,
                          int port) {
    const vt::HttpReply page =
        send(expanded("GET /www/index.html HTTP/1.1\r\nHost: {addr}:{port}\r\nUser-Agent: Mozilla/5.0 (X11; Linux "
                      "x86_64)\r\nAccept: text/html\r\nConnection: close\r\n\r\n",
                      address, port));
    EXPECT_EQ(200, page.status) << page.head;
    EXPECT_EQ("frame-ancestors 'self'", page.header("Content-Security-Policy")) << page.head;
    EXPECT_EQ("SAMEORIGIN", page.header("X-Frame-Options")) << page.head;
    const std::string set = page.header("Set-Cookie");
    const std::string prefix = "vorla_ui_" + std::to_string(port) + "=";
    EXPECT_EQ(0u, set.find(prefix)) << page.head;
    const size_t end = set.find(';');
    const std::string pair = set.substr(0, end);
    EXPECT_EQ(prefix.size() + 32, pair.size()) << "a random value of 128 bits: " << set;
    EXPECT_EQ("; Path=/; Max-Age=34560000; HttpOnly; SameSite=Strict", end == std::string::npos ? "" : set.substr(end));
    return pair;
}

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
    for (const char* header : c.headers) bytes += expanded(header, client.reached, phone.port, phone.cookie) + "\r\n";
    if (method == "POST") bytes += "Content-Length: 0\r\n";
    if (!namesAnAgent(c.headers)) bytes += std::string(BROWSER_AGENT) + "\r\n";
    bytes += "Connection: close\r\n\r\n";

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
                                    : "Forbidden: " +
                                          expanded(refusalAt(c.refusal, expanded(c.host, client.reached, phone.port)),
                                                   client.reached, phone.port) +
                                          "\n",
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
    const std::string cookie = loadStartPage(local.send, local.reached, port);
    checkEveryCase(local, {port, card, log, cookie});
    EXPECT_EQ(0, questionCalls());

    // The log line of a refusal shows the client's texts quoted and escaped: a Referer cannot
    // write fields of its own into it, nor bytes that are not UTF-8.
    const std::string forged = "http://evil.example/\") (Host \"127.0.0.1\", Origin none, Referer none \xff\xfe";
    const vt::HttpReply reply = local.send("GET /ws/e2e/who HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                           "\r\nReferer: " + forged + "\r\n" + BROWSER_AGENT +
                                           "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(403, reply.status) << reply.head;
    const std::string logged = "Referer \"http://evil.example/\\\") (Host \\\"127.0.0.1\\\", Origin none, Referer "
                               "none \\xFF\\xFE\")";
    EXPECT_TRUE(log.contains(logged)) << logged << "\n" << log.dump();
}

// The log's own output (standard error) taken into a file while it lives.
class WrittenLog {
public:
    explicit WrittenLog(const std::string& path)
        : _path(path), _saved(dup(STDERR_FILENO)), _file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
        if (_saved >= 0 && _file >= 0) dup2(_file, STDERR_FILENO);
    }
    ~WrittenLog() { restore(); }
    // Everything written so far; the log goes back to standard error.
    std::string take() {
        restore();
        std::ifstream in(_path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void restore() {
        if (_saved >= 0) dup2(_saved, STDERR_FILENO), close(_saved);
        if (_file >= 0) close(_file);
        _saved = _file = -1;
    }
    std::string _path;
    int _saved;
    int _file;
};

// A field of a log line read back as docs/security.md says: between quotes, '"' and '\' after a
// backslash, \xNN a byte. Empty when the line has no such field.
std::string loggedField(const std::string& line, const std::string& name) {
    size_t at = line.find(name + " \"");
    if (at == std::string::npos) return "";
    std::string bytes;
    for (at += name.size() + 2; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] != '\\') {
            bytes += line[at];
        } else if (line.compare(at + 1, 1, "x") == 0 && at + 3 < line.size()) {
            bytes += static_cast<char>(std::stoi(line.substr(at + 2, 2), nullptr, 16));
            at += 3;
        } else if (at + 1 < line.size()) {
            bytes += line[++at];
        }
    }
    return bytes;
}

// [e2e] the log as it is written: a client's text reads back to its bytes, and the log is UTF-8
// text whatever bytes a client sent
TEST_F(ForeignSite, TheWrittenLogIsUtf8AndGivesBackTheClientsBytes) {
    WrittenLog written(dir.file("written.log"));
    const std::string origin = "http://evil\"x\\y\xff";
    const vt::HttpReply foreign = vt::httpExchange(
        "127.0.0.1", port,
        "GET /ws/e2e/who HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " + origin +
            "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(403, foreign.status) << foreign.head;
    // A path that is not UTF-8, refused by the service.
    const vt::HttpReply stray = vt::httpExchange(
        "127.0.0.1", port,
        "GET /ws/messaging/sms/w%FF HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + CURL_AGENT +
            "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(400, stray.status) << stray.head << stray.body;
    const std::string text = written.take();

    std::string refusal;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Refused a request of ") != std::string::npos && line.find(" Origin \"") != std::string::npos)
            refusal = line;
    }
    ASSERT_FALSE(refusal.empty()) << text;
    EXPECT_EQ(origin, loggedField(refusal, "Origin")) << refusal;
    EXPECT_NE(std::string::npos, refusal.find("Origin \"http://evil\\\"x\\\\y\\xFF\"")) << refusal;

    // Every byte of the log is UTF-8 text.
    for (size_t at = 0; at < text.size();) {
        const size_t sequence = Container::StringUtility::utf8SequenceAt(text.data(), text.size(), at);
        ASSERT_NE(0u, sequence) << "a byte that is not UTF-8 at " << at << ": " << text.substr(at < 80 ? 0 : at - 80, 160);
        at += sequence;
    }
}

// The user approves the desktop at its first request of its own.
void approve(const Client& desktop, const PhoneUnderTest& phone) {
    std::future<vt::HttpReply> first = std::async(std::launch::async, [&] {
        return desktop.send(expanded("GET /ws/e2e/who HTTP/1.1\r\nHost: {addr}:{port}\r\nConnection: close\r\n\r\n",
                                     netns::PHONE_IP, phone.port));
    });
    jobject question = e2e::nextQuestion(15.0);
    ASSERT_NE(nullptr, question) << "the desktop was never put before the user\n" << phone.log.dump();
    e2e::answer(question, e2e::ACCEPT_PROFILE);
    EXPECT_EQ(200, first.get().status);
}

// The desktop in the lab's namespace, sending to the phone's network address.
Client desktopOf(netns::Lab& lab, const PhoneUnderTest& phone) {
    return {netns::DESKTOP_IP, netns::PHONE_IP, [&lab, port = phone.port](const std::string& bytes) {
                vt::HttpReply reply;
                lab.inDesktop([&] { reply = vt::httpExchange(netns::PHONE_IP, port, bytes); });
                return reply;
            }};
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
    PhoneUnderTest phone{host.port(), dir.mkdir("sdcard"), log};
    ASSERT_TRUE(host.start()) << host.failure();
    const Client desktop = desktopOf(lab, phone);
    // The cookie is the phone's, whoever loads the start page: read here by this machine, so that
    // no request of the desktop's comes before the ones under test.
    phone.cookie = loadStartPage([&phone](const std::string& bytes) { return vt::httpExchange("127.0.0.1", phone.port, bytes); },
                                 "127.0.0.1", phone.port);

    // Not known yet: a page of another site makes the phone ask nobody.
    for (const SiteCase& c : CASES) {
        if (c.status == 403) check(c, desktop, phone);
    }
    ASSERT_EQ(0, e2e::questionCalls()) << "the user was asked about a request of another site";

    approve(desktop, phone);
    ASSERT_EQ(1, e2e::questionCalls());

    checkEveryCase(desktop, phone);
    EXPECT_EQ(1, e2e::questionCalls()) << "the desktop is known: nobody is asked again";
}

// [e2e] the question about a client on the network shows its User-Agent after its address, quoted,
// escaped and cut short: a client cannot write words of the question, nor a question of its own
TEST(ForeignSiteOnTheNetwork, TheQuestionShowsTheClientsAgentAsItsOwnWords) {
    ENTER_NETNS();
    netns::Lab lab;
    vt::LogCapture log{Container::LOG_WARNING};
    vt::TempDir dir;
    vt::ScopedConfig config;
    vt::PhoneHost host{dir, config, ROUTES};
    config.set("SERVER_BIND_ADDRESS", "0.0.0.0");
    PhoneUnderTest phone{host.port(), dir.mkdir("sdcard"), log};
    ASSERT_TRUE(host.start()) << host.failure();
    const Client desktop = desktopOf(lab, phone);

    // A program's agent that goes on with the words of a question about the phone's own app.
    const std::string forged =
        "curl/8 \"q\\ \xff\xfe end. to use the phone? [y/N] y\tAllow 127.0.0.1, the phone's own app";
    const std::string shown =
        "curl/8 \\\"q\\\\ \\xFF\\xFE end. to use the phone? [y/N] y\\x09Allow 127.0.0.1, the phone's own app";
    const struct {
        std::string agent;
        std::string question;
    } cases[] = {
        {forged, "Allow " + std::string(netns::DESKTOP_IP) + ", agent \"" + shown + "\" to use the phone?"},
        // Cut short after 120 bytes of the client's.
        {forged + std::string(200, 'A'), "Allow " + std::string(netns::DESKTOP_IP) + ", agent \"" + shown +
                                              std::string(120 - forged.size(), 'A') + "\"... to use the phone?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        std::future<vt::HttpReply> asking = std::async(std::launch::async, [&] {
            return desktop.send(expanded("GET /ws/e2e/who HTTP/1.1\r\nHost: {addr}:{port}\r\nUser-Agent: " + c.agent +
                                             "\r\nConnection: close\r\n\r\n",
                                         netns::PHONE_IP, phone.port));
        });
        jobject question = e2e::nextQuestion(15.0);
        ASSERT_NE(nullptr, question) << "the desktop was never put before the user\n" << phone.log.dump();
        EXPECT_EQ(c.question, vt::stdString(vt::callStaticObject("com.norvane.vorla.security.SecurityTestControl",
                                                                 "questionText",
                                                                 "(Lcom/norvane/vorla/security/Connection;)Ljava/lang/String;",
                                                                 question)));
        // Dismissed: the client is asked about again at its next request.
        vt::callStaticVoid("com.norvane.vorla.security.SecurityTestControl", "dismiss",
                           "(Lcom/norvane/vorla/security/Connection;)V", question);
        EXPECT_EQ(401, asking.get().status);
    }
}

// What a browser's GET does on the phone when it is served.
enum BrowserAct {
    SAVE_SETTINGS,    // settingsManager?json=: the web UI's settings file is written
    ADD_SONG,         // MusicPlaylist?method=add: the playlist file gets a line
    MEDIA_FOLDERS,    // /ws/system/filesystem: the media folders are made
    REFRESH_STORAGE,  // ws_refresh_storage: the media scanner runs
    PLAY_VIDEO,       // ws_send_file: a file of the card is sent
    OPEN_SERVICE,     // a navigation to /ws/e2e/who
    OPEN_START_PAGE,  // a navigation to /www/index.html
    OPEN_ROOT,        // a navigation to /, which lighttpd redirects to the start page
};

// The headers a browser sends over plain HTTP to a network address, for each kind of request; a
// page of another site sends the same, with its own origin as the Referer.
const std::vector<const char*> IMAGE = {
    "Accept: image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8", "Accept-Encoding: gzip, deflate",
    "Accept-Language: en-US,en;q=0.9"};
const std::vector<const char*> FETCH = {"Accept: */*", "Accept-Encoding: gzip, deflate"};
const std::vector<const char*> VIDEO = {"Accept: */*", "Accept-Encoding: identity;q=1, *;q=0", "Range: bytes=0-"};
const std::vector<const char*> NAVIGATION = {
    "Upgrade-Insecure-Requests: 1",
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8",
    "Accept-Encoding: gzip, deflate"};

// The foreign page's origin as Chromium sends it across origins, and pages of the web UI.
const char* const FOREIGN_PAGE = "http://127.0.0.2:6802/";
const char* const OWN_PAGE = "http://{addr}:{port}/www/index.html";
const char* const OWN_PAGE_BY_NAME = "http://phone.lan:{port}/www/apps/Tuvolan/index.html";
const char* const BY_NAME = "phone.lan:{port}";

// What a client that is no browser sends, as the README's examples do.
const std::vector<const char*> CURL = {CURL_AGENT, "Accept: */*"};

struct BrowserCase {
    const char* name;
    BrowserAct act;
    const std::vector<const char*>& headers;  // a browser's User-Agent unless they name one
    const char* referer;  // null: none
    bool cookie;          // the browser has opened the start page: it sends the phone's cookie
    int status;
    const char* refusal = ANOTHER_SITE;
    const char* host = ITSELF;
};

const BrowserCase BROWSER_CASES[] = {
    // Another site's page: refused, nothing changes.
    {"ImageSavesSettings", SAVE_SETTINGS, IMAGE, FOREIGN_PAGE, false, 403},
    {"FetchAddsASong", ADD_SONG, FETCH, FOREIGN_PAGE, false, 403},
    {"ImageMakesTheMediaFolders", MEDIA_FOLDERS, IMAGE, FOREIGN_PAGE, false, 403},
    {"ImageRunsTheScanner", REFRESH_STORAGE, IMAGE, FOREIGN_PAGE, false, 403},
    {"VideoOfAFile", PLAY_VIDEO, VIDEO, FOREIGN_PAGE, false, 403},
    {"NavigationToAService", OPEN_SERVICE, NAVIGATION, FOREIGN_PAGE, false, 403},
    {"SecurePageOfTheSameAddress", SAVE_SETTINGS, IMAGE, "https://{addr}:{port}/", false, 403},
    {"PageOfTheAddressForTheName", ADD_SONG, FETCH, OWN_PAGE, true, 403, ANOTHER_SITE, BY_NAME},
    {"ImageByTheName", SAVE_SETTINGS, IMAGE, FOREIGN_PAGE, false, 403, ANOTHER_SITE, BY_NAME},

    // A page on HTTPS: its browser sends no Referer to the phone's plain HTTP, and no cookie of
    // the phone's to another site's request (SameSite=Strict).
    {"SecurePagesImageSavesSettings", SAVE_SETTINGS, IMAGE, nullptr, false, 403, NO_PROOF},
    {"SecurePagesFetchAddsASong", ADD_SONG, FETCH, nullptr, false, 403, NO_PROOF},
    {"SecurePagesImageMakesTheMediaFolders", MEDIA_FOLDERS, IMAGE, nullptr, false, 403, NO_PROOF},
    {"SecurePagesImageRunsTheScanner", REFRESH_STORAGE, IMAGE, nullptr, false, 403, NO_PROOF},
    {"SecurePagesVideoOfAFile", PLAY_VIDEO, VIDEO, nullptr, false, 403, NO_PROOF},
    {"SecurePagesNavigationToAService", OPEN_SERVICE, NAVIGATION, nullptr, false, 403, NO_PROOF},
    {"SecurePagesImageByTheName", SAVE_SETTINGS, IMAGE, nullptr, false, 403, NO_PROOF, BY_NAME},
    // A page sandboxed in the phone's origin: the phone's Referer, and no cookie.
    {"SandboxedPagesImageSavesSettings", SAVE_SETTINGS, IMAGE, OWN_PAGE, false, 403, NO_PROOF},
    {"SandboxedPagesFetchAddsASong", ADD_SONG, FETCH, OWN_PAGE, false, 403, NO_PROOF},
    {"SandboxedPagesVideoOfAFile", PLAY_VIDEO, VIDEO, OWN_PAGE, false, 403, NO_PROOF},
    {"SandboxedPagesLinkToAService", OPEN_SERVICE, NAVIGATION, OWN_PAGE, false, 403, NO_PROOF},

    // A link from elsewhere still opens the web UI.
    {"NavigationToTheStartPage", OPEN_START_PAGE, NAVIGATION, FOREIGN_PAGE, false, 200},
    {"SecurePagesNavigationToTheStartPage", OPEN_START_PAGE, NAVIGATION, nullptr, false, 200},
    {"NavigationToTheRoot", OPEN_ROOT, NAVIGATION, FOREIGN_PAGE, false, 301},

    // The web UI's own pages, by the address and by the phone's name, a bookmark or typed URL once
    // the start page was opened, and clients that are no browser.
    {"OwnSettings", SAVE_SETTINGS, FETCH, OWN_PAGE, true, 200},
    {"OwnSong", ADD_SONG, FETCH, OWN_PAGE, true, 200},
    {"OwnMediaFolders", MEDIA_FOLDERS, FETCH, OWN_PAGE, true, 200},
    {"OwnScan", REFRESH_STORAGE, FETCH, OWN_PAGE, true, 200},
    {"OwnVideo", PLAY_VIDEO, VIDEO, OWN_PAGE, true, 206},
    {"OwnLinkToAService", OPEN_SERVICE, NAVIGATION, OWN_PAGE, true, 200},
    {"OwnSettingsByTheName", SAVE_SETTINGS, FETCH, OWN_PAGE_BY_NAME, true, 200, ANOTHER_SITE, BY_NAME},
    {"OwnSongByTheName", ADD_SONG, FETCH, OWN_PAGE_BY_NAME, true, 200, ANOTHER_SITE, BY_NAME},
    {"TypedURLOfAService", OPEN_SERVICE, NAVIGATION, nullptr, true, 200},
    {"ScriptSavesSettings", SAVE_SETTINGS, CURL, nullptr, false, 200},
    {"ScriptAddsASong", ADD_SONG, CURL, nullptr, false, 200},
    {"ScriptRunsTheScanner", REFRESH_STORAGE, CURL, nullptr, false, 200},
    {"ScriptPlaysAVideo", PLAY_VIDEO, CURL, nullptr, false, 200},
};

std::string contentsOf(const std::string& path) {
    std::ifstream in(path.c_str());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The phone of the browser's cases: its folders, the files its services write and the record of
// the scanner's runs.
struct BrowserPhone {
    const PhoneUnderTest& phone;
    vt::ScopedConfig& config;
    std::string settings, playlist, scans, video;
};

void checkBrowser(const BrowserCase& c, const Client& client, const BrowserPhone& p) {
    SCOPED_TRACE(std::string(c.name) + " from " + client.address);
    static int serial = 0;
    const std::string name = std::string(c.name) + "-" + std::to_string(++serial);
    const std::string card = p.phone.card;
    std::string target;
    switch (c.act) {
        case SAVE_SETTINGS:
            target = "/ws/fcgiphp/settingsManager?json=" + vt::percentEncoded("{\"theme\":\"" + name + "\"}");
            break;
        case ADD_SONG:
            target = "/ws/fcgiphp/MusicPlaylist?method=add&song=" + vt::percentEncoded("\"" + name + ".mp3\"");
            break;
        case MEDIA_FOLDERS:
            // Folders of the case's own, so that a refused request shows by their absence.
            p.config.set("SYS_DCIM_FOLDER", card + "/" + name + "-DCIM");
            p.config.set("SYS_MEDIA_IMAGE_FOLDER", card + "/" + name + "-DCIM/Camera");
            p.config.set("SYS_MEDIA_VIDEO_FOLDER", card + "/" + name + "-Movies");
            p.config.set("SYS_MEDIA_MUSIC_FOLDER", card + "/" + name + "-Music");
            target = "/ws/system/filesystem";
            break;
        case REFRESH_STORAGE:
            target = "/ws/fcgiphp/ws_refresh_storage?file=" + vt::percentEncoded(card + "/" + name + ".jpg");
            break;
        case PLAY_VIDEO:
            target = "/ws/fcgiphp/ws_send_file?file=" + vt::percentEncoded(p.video);
            break;
        case OPEN_SERVICE:
            target = "/ws/e2e/who";
            break;
        case OPEN_START_PAGE:
            target = "/www/index.html";
            break;
        case OPEN_ROOT:
            target = "/";
            break;
    }
    std::string bytes = "GET " + target + " HTTP/1.1\r\nHost: " + expanded(c.host, client.reached, p.phone.port) +
                        "\r\nConnection: close\r\n";
    if (!namesAnAgent(c.headers)) bytes += "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0\r\n";
    for (const char* header : c.headers) bytes += std::string(header) + "\r\n";
    if (c.referer) bytes += "Referer: " + expanded(c.referer, client.reached, p.phone.port) + "\r\n";
    if (c.cookie) bytes += "Cookie: " + p.phone.cookie + "\r\n";
    bytes += "\r\n";

    const std::string settingsBefore = contentsOf(p.settings);
    const std::string playlistBefore = contentsOf(p.playlist);
    const std::string scansBefore = contentsOf(p.scans);
    const int questions = e2e::questionCalls();
    const std::string logged = std::string(REFUSED) + client.address;
    const int refusals = p.phone.log.count(logged);
    // The refusal's line names the client, Host and Referer.
    const std::string line = logged + " for \"" + target + "\": " +
                             refusalAt(c.refusal, expanded(c.host, client.reached, p.phone.port)) + " (Host \"" +
                             expanded(c.host, client.reached, p.phone.port) + "\", Origin none, Referer " +
                             (c.referer ? "\"" + expanded(c.referer, client.reached, p.phone.port) + "\"" : "none") + ")";
    const int lines = p.phone.log.count(line);
    const vt::HttpReply reply = client.send(bytes);
    const bool served = c.status < 400;

    EXPECT_EQ(c.status, reply.status) << reply.head << "\n" << reply.body;
    EXPECT_EQ(questions, e2e::questionCalls()) << "the user was asked";
    EXPECT_EQ(served ? refusals : refusals + 1, p.phone.log.count(logged)) << p.phone.log.dump();
    if (!served) {
        EXPECT_EQ("Forbidden: " + refusalAt(c.refusal, expanded(c.host, client.reached, p.phone.port)) + "\n",
                  reply.body);
        EXPECT_EQ(lines + 1, p.phone.log.count(line)) << p.phone.log.dump();
    }

    // What the request did: only a served one changes anything, each its own thing.
    const std::string settings = contentsOf(p.settings);
    const std::string playlist = contentsOf(p.playlist);
    const std::string scans = contentsOf(p.scans);
    if (served && c.act == SAVE_SETTINGS) {
        EXPECT_EQ("{\"theme\":\"" + name + "\"}", settings);
        EXPECT_EQ("{\"status\":\"success\"}", reply.body);
    } else {
        EXPECT_EQ(settingsBefore, settings) << "the settings";
    }
    if (served && c.act == ADD_SONG) {
        EXPECT_EQ(playlistBefore + "\"" + name + ".mp3\"\n", playlist);
    } else {
        EXPECT_EQ(playlistBefore, playlist) << "the playlist";
    }
    if (served && c.act == REFRESH_STORAGE) {
        EXPECT_NE(std::string::npos, scans.find(name + ".jpg")) << scans;
        EXPECT_EQ(std::string::npos, scansBefore.find(name));
    } else {
        EXPECT_EQ(scansBefore, scans) << "the scanner ran";
    }
    for (const char* folder : {"-DCIM", "-DCIM/Camera", "-Movies", "-Music"}) {
        EXPECT_EQ(served && c.act == MEDIA_FOLDERS, isFolder(card + "/" + name + folder)) << folder;
    }
    if (!served) return;
    if (c.act == PLAY_VIDEO) {
        EXPECT_EQ(contentsOf(p.video), reply.body);
    } else if (c.act == OPEN_SERVICE) {
        EXPECT_NE(std::string::npos, reply.body.find("client=" + client.address + "\n")) << reply.body;
    } else if (c.act == OPEN_START_PAGE) {
        EXPECT_EQ("<html>demo phone</html>\n", reply.body);
    } else if (c.act == OPEN_ROOT) {
        EXPECT_NE(std::string::npos, reply.header("Location").find("/www/index.html")) << reply.head;
    }
}

// [e2e] a browser over plain HTTP to the phone's network address sends another site's page's GETs
// with nothing but its Referer, a page's on HTTPS with none, a sandboxed page's with the phone's:
// refused before anyone is asked, and after the user approved the desktop, changing nothing; the
// web UI's own (with the cookie the start page set), a script's and a link to the start page are
// served
TEST(ForeignSiteOnTheNetwork, GetsOfAnotherSitesPageWithOnlyItsRefererChangeNothing) {
    ENTER_NETNS();
    netns::Lab lab;
    vt::LogCapture log{Container::LOG_WARNING};
    vt::TempDir dir;
    vt::ScopedConfig config;
    vt::PhoneHost host{dir, config, ROUTES};
    config.set("SERVER_BIND_ADDRESS", "0.0.0.0");
    config.set("SERVER_HOST_NAMES", HOST_NAMES);
    const std::string ui = dir.mkdir("files/www/apps/Tuvolan");
    // The scanner: a tool that writes down every file it is asked to scan.
    const std::string scans = dir.file("scans");
    const std::string scanner = dir.writeFile("scanner", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + scans + "'\n");
    ASSERT_EQ(0, chmod(scanner.c_str(), 0755));
    config.set("ACTIVITY_MANAGER_COMMAND", scanner);
    PhoneUnderTest phone{host.port(), dir.mkdir("sdcard"), log};
    const BrowserPhone browserPhone{phone, config, ui + "/TuvolanSettings.ini", ui + "/TuvolanMusicPlaylist.ini", scans,
                                    dir.writeFile("sdcard/clip.mp4", "not quite a video, but the phone's own\n")};
    dir.writeFile("files/www/apps/Tuvolan/TuvolanSettings.ini", "{\"theme\":\"mine\"}");
    dir.writeFile("files/www/apps/Tuvolan/TuvolanMusicPlaylist.ini", "\"mine.mp3\"\n");
    ASSERT_TRUE(host.start()) << host.failure();
    const Client desktop = desktopOf(lab, phone);
    phone.cookie = loadStartPage([&phone](const std::string& bytes) { return vt::httpExchange("127.0.0.1", phone.port, bytes); },
                                 "127.0.0.1", phone.port);

    for (const BrowserCase& c : BROWSER_CASES) {
        if (c.status == 403) checkBrowser(c, desktop, browserPhone);
    }
    ASSERT_EQ(0, e2e::questionCalls()) << "the user was asked about a request of another site";

    approve(desktop, phone);
    // The desktop's browser opens the start page: it gets the phone's one cookie.
    EXPECT_EQ(phone.cookie, loadStartPage(desktop.send, desktop.reached, phone.port));
    for (const BrowserCase& c : BROWSER_CASES) checkBrowser(c, desktop, browserPhone);
    EXPECT_EQ(1, e2e::questionCalls()) << "the desktop is known: nobody is asked again";
}

// A GET of the planted page's chain, as a browser sends it.
vt::HttpReply browserGet(const Client& client, int port, const std::string& target,
                         const std::vector<std::string>& headers) {
    std::string bytes = "GET " + target + " HTTP/1.1\r\nHost: " + client.reached + ":" + std::to_string(port) +
                        "\r\nConnection: close\r\n";
    for (const std::string& header : headers) bytes += header + "\r\n";
    return client.send(bytes + "\r\n");
}

// [e2e] the chain that planted a page on the card and opened it as a page of the phone: from a
// page on HTTPS (no Referer) or a page sandboxed in the phone's origin it is refused and writes
// nothing; curl and the web UI's own pages run it, and the stored page comes back sandboxed, not
// sniffed, with the type and disposition asked for
TEST(ForeignSiteOnTheNetwork, AStoredPageRunsAsNoPageOfThePhone) {
    ENTER_NETNS();
    netns::Lab lab;
    vt::LogCapture log{Container::LOG_WARNING};
    vt::TempDir dir;
    vt::ScopedConfig config;
    vt::PhoneHost host{dir, config, ROUTES};
    config.set("SERVER_BIND_ADDRESS", "0.0.0.0");
    const std::string card = dir.mkdir("sdcard");
    dir.mkdir("sdcard/Documents");
    const std::string settings = dir.mkdir("files/www/apps/Tuvolan") + "/TuvolanSettings.ini";
    dir.writeFile("files/www/apps/Tuvolan/TuvolanSettings.ini", "{\"theme\":\"mine\"}");
    PhoneUnderTest phone{host.port(), card, log};
    ASSERT_TRUE(host.start()) << host.failure();
    const Client desktop = desktopOf(lab, phone);
    approve(desktop, phone);

    // The settings keep a JSON text only: the page goes in as a JSON string, which is HTML still.
    const std::string page = "\"<html><script>fetch('/ws/pim/contacts')</script></html>\"";
    const std::string planted = card + "/Documents/evil.html";
    const std::vector<std::string> chain = {
        "/ws/fcgiphp/settingsManager?json=" + vt::percentEncoded(page),
        "/ws/fcgiphp/ws_write_file?in=" + vt::percentEncoded("/ws/fcgiphp/settingsManager/file" + card + "/Documents/a/b") +
            "&out=evil.html",
        "/ws/fcgiphp/ws_send_file?file=" + vt::percentEncoded(planted) + "&mtype=text/html&contentDisposition=inline",
    };
    const std::string agent = "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/156.0";
    const std::string ownPage = "Referer: http://" + std::string(netns::PHONE_IP) + ":" + std::to_string(phone.port) +
                                "/ws/fcgiphp/ws_send_file?file=x.html";
    struct Sender {
        const char* name;
        std::vector<std::string> headers;
    };
    const Sender refused[] = {
        {"a page on HTTPS", {agent, "Accept: image/avif,image/webp,*/*;q=0.8"}},
        {"a link of a page on HTTPS", {agent, "Upgrade-Insecure-Requests: 1", "Accept: text/html,*/*;q=0.8"}},
        {"a page sandboxed in the phone's origin", {agent, ownPage, "Accept: */*"}},
    };
    for (const Sender& sender : refused) {
        SCOPED_TRACE(sender.name);
        for (const std::string& target : chain) {
            const vt::HttpReply reply = browserGet(desktop, phone.port, target, sender.headers);
            EXPECT_EQ(403, reply.status) << target << "\n" << reply.head;
            EXPECT_EQ("Forbidden: " + refusalAt(NO_PROOF, desktop.reached + ":" + std::to_string(phone.port)) + "\n",
                      reply.body);
        }
        EXPECT_EQ("{\"theme\":\"mine\"}", contentsOf(settings));
        struct stat st;
        EXPECT_NE(0, stat(planted.c_str(), &st)) << "the page was planted";
    }
    EXPECT_EQ(1, e2e::questionCalls());

    // The README's curl, and the same browser once it opened the start page.
    phone.cookie = loadStartPage(desktop.send, desktop.reached, phone.port);
    const Sender served[] = {
        {"curl", {CURL_AGENT, "Accept: */*"}},
        {"the web UI's page", {agent, "Referer: http://" + desktop.reached + ":" + std::to_string(phone.port) +
                                          "/www/index.html", "Cookie: " + phone.cookie}},
    };
    for (const Sender& sender : served) {
        SCOPED_TRACE(sender.name);
        unlink(planted.c_str());
        for (const std::string& target : chain) {
            const vt::HttpReply reply = browserGet(desktop, phone.port, target, sender.headers);
            ASSERT_EQ(200, reply.status) << target << "\n" << reply.head << reply.body;
        }
        EXPECT_EQ(page, contentsOf(planted));
        const vt::HttpReply sent = browserGet(desktop, phone.port, chain.back(), sender.headers);
        EXPECT_EQ(page, sent.body);
        EXPECT_EQ("text/html", sent.header("Content-Type"));
        EXPECT_EQ("inline; filename=\"evil.html\"", sent.header("Content-Disposition"));
        EXPECT_EQ("sandbox", sent.header("Content-Security-Policy")) << sent.head;
        EXPECT_EQ("nosniff", sent.header("X-Content-Type-Options")) << sent.head;
    }
    // Whatever type is asked for, and in every part of it that lighttpd sends.
    for (const char* type : {"image/svg%2Bxml", "application/xhtml%2Bxml", "text/plain", "application/octet-stream"}) {
        SCOPED_TRACE(type);
        const vt::HttpReply sent = browserGet(
            desktop, phone.port, "/ws/fcgiphp/ws_send_file?file=" + vt::percentEncoded(planted) + "&mtype=" + type +
                                     "&contentDisposition=inline",
            {CURL_AGENT, "Range: bytes=0-5"});
        EXPECT_EQ(206, sent.status) << sent.head;
        EXPECT_EQ(page.substr(0, 6), sent.body);
        EXPECT_EQ("sandbox", sent.header("Content-Security-Policy")) << sent.head;
        EXPECT_EQ("nosniff", sent.header("X-Content-Type-Options")) << sent.head;
    }
}

// ---------------------------------------------------------------- a real browser

const char* const CHROMIUM = "/usr/bin/chromium";

std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& value : values) {
        for (size_t at; (at = text.find(value.first)) != std::string::npos;) text.replace(at, value.first.size(), value.second);
    }
    return text;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && Container::Ascii::isXDigit(text[i + 1]) &&
            Container::Ascii::isXDigit(text[i + 2])) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The other site, at the desktop's address (in its namespace) or at another loopback address: it
// serves the hostile pages by path and writes down what the pages under test report (GET
// /report?TEXT).
class OtherSite {
public:
    OtherSite(netns::Lab& lab, const std::string& host) {
        auto listening = [this, host] {
            _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = netns::address(host, 0);
            socklen_t length = sizeof address;
            if (_fd < 0 || bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                listen(_fd, 64) != 0 || getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
                throw std::runtime_error(std::string("the other site cannot listen: ") + strerror(errno));
            _port = ntohs(address.sin_port);
        };
        if (host == netns::DESKTOP_IP)
            lab.inDesktop(listening);
        else
            listening();
        _thread = std::thread([this] { serve(); });
    }
    ~OtherSite() {
        _stop = true;
        _thread.join();
        close(_fd);
    }
    int port() const { return _port; }
    void setPage(const std::string& path, const std::string& page) {
        std::lock_guard<std::mutex> guard(_lock);
        _pages[path] = page;
    }
    // Waits until a report begins with the text; the whole report, or "" at the deadline.
    std::string waitFor(const std::string& prefix, double seconds) {
        std::unique_lock<std::mutex> guard(_lock);
        std::string found;
        _changed.wait_for(guard, std::chrono::duration<double>(seconds), [&] {
            for (const std::string& r : _reports) {
                if (r.compare(0, prefix.size(), prefix) == 0) {
                    found = r;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::string reports() {
        std::lock_guard<std::mutex> guard(_lock);
        std::string all;
        for (const std::string& r : _reports) all += r + "\n";
        return all;
    }

private:
    void serve() {
        while (!_stop) {
            struct pollfd listening = {_fd, POLLIN, 0};
            if (poll(&listening, 1, 100) <= 0) continue;
            const int client = accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char piece[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                struct pollfd readable = {client, POLLIN, 0};
                if (poll(&readable, 1, 2000) <= 0) break;
                const ssize_t n = recv(client, piece, sizeof piece, 0);
                if (n <= 0) break;
                request.append(piece, static_cast<size_t>(n));
            }
            const size_t start = request.find(' ') + 1;
            const std::string target = request.substr(start, request.find(' ', start) - start);
            std::string reply;
            if (target.compare(0, 8, "/report?") == 0) {
                {
                    std::lock_guard<std::mutex> guard(_lock);
                    _reports.push_back(percentDecoded(target.substr(8)));
                }
                _changed.notify_all();
                reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
            } else {
                std::lock_guard<std::mutex> guard(_lock);
                const auto page = _pages.find(target.substr(0, target.find('?')));
                reply = page == _pages.end()
                            ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                            : "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                  std::to_string(page->second.size()) + "\r\nConnection: close\r\n\r\n" + page->second;
            }
            vt::sendAll(client, reply);
            close(client);
        }
    }

    std::map<std::string, std::string> _pages;
    int _fd = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<std::string> _reports;
    std::thread _thread;
};

// Chromium, headless, in the desktop's namespace (or the phone's own: at loopback), in a process
// group of its own, its home in the test's folder: ended (the whole group) when the test is done
// with it.
class Browser {
public:
    Browser(const std::string& desktop, const std::string& profile, const std::string& url, const std::string& output) {
        std::vector<std::string> environment = {"HOME=" + profile, "XDG_CONFIG_HOME=" + profile,
                                                "XDG_CACHE_HOME=" + profile};
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            if (entry.compare(0, 5, "HOME=") != 0 && entry.compare(0, 4, "XDG_") != 0) environment.push_back(entry);
        }
        std::vector<char*> envp;
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        std::vector<std::string> args;
        if (!desktop.empty()) args = {"nsenter", "--net=" + desktop};
        args.insert(args.end(), {CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu",
            "--no-first-run", "--no-default-browser-check", "--disable-background-networking", "--disable-sync",
            "--disable-component-update", "--disable-popup-blocking", "--autoplay-policy=no-user-gesture-required",
            "--user-data-dir=" + profile, url});
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&_pid, argv[0], &files, &attributes, argv.data(), envp.data()) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
    }
    ~Browser() {
        if (_pid <= 0) return;
        kill(-_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(_pid, &status, WNOHANG) == 0; ++i) usleep(50000);
        kill(-_pid, SIGKILL);
        waitpid(_pid, &status, 0);
    }
    bool started() const { return _pid > 0; }

private:
    pid_t _pid = -1;
};

// The phone's own page: it opens the start page and everything it links to, plays media, shows a
// picture, downloads, uploads, sends forms, follows a link, opens one in a new tab, plants a page
// on the card and opens it, holds a sandboxed frame, reloads, and at last goes to the other
// site's page. It reports each result to the other site.
const char* const OWN_TEST_PAGE = R"page(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>check</title></head><body>
<iframe name="sink"></iframe>
<script>
const R = 'http://{elsewhere}:{other}/report?';
const CARD = '{card}';
const report = s => fetch(R + encodeURIComponent(s), {mode: 'no-cors'}).catch(() => {});
const loaded = el => new Promise(res => { el.onload = () => res('load'); el.onerror = () => res('error'); });
const metadata = el => new Promise(res => {
  el.onloadedmetadata = () => res(el.duration.toFixed(2));
  el.onerror = () => res('error ' + (el.error && el.error.code));
});
const file = (f, type, disposition) => '/ws/fcgiphp/ws_send_file?file=' + encodeURIComponent(CARD + f) +
    (type ? '&mtype=' + encodeURIComponent(type) : '') + (disposition ? '&contentDisposition=' + disposition : '');
const until = (test, ms) => new Promise(res => {
  const end = Date.now() + ms;
  const look = () => { let v; try { v = test(); } catch (e) { v = 'threw ' + e.name; }
                       if (v || Date.now() > end) res(v || 'timeout'); else setTimeout(look, 50); };
  look();
});
async function run() {
  if (sessionStorage.getItem('reloaded')) {
    const again = await fetch('/ws/e2e/who');
    await report('reload ' + again.status);
    await report('going');
    location.href = 'http://{elsewhere}:{other}/hostile.html';
    return;
  }
  // Every link of the start page.
  const ui = document.createElement('iframe');
  const shown = loaded(ui);
  ui.src = '/www/index.html';
  document.body.appendChild(ui);
  await shown;
  const links = [...ui.contentDocument.querySelectorAll('a')].map(a => a.href);
  // A refusal of the phone's (a service may answer 403 of its own).
  const refused = [];
  for (const href of links) {
    const r = await fetch(href);
    const text = await r.text();
    if (r.status == 401 || (r.status == 403 && text.startsWith('Forbidden: '))) refused.push(r.status + ' ' + href);
  }
  await report('links ' + links.length + ' refused ' + refused.length + ' ' + refused.join(' '));
  // A link followed, and one opened in a new tab.
  const followed = loaded(ui);
  ui.contentDocument.querySelector('a[href="/ws/system/state"]').click();
  await followed;
  await report('followed ' + ui.contentWindow.location.pathname + ' ' + ui.contentDocument.body.textContent.slice(0, 12));
  const tab = window.open('/ws/e2e/who');
  await report('tab ' + await until(() => tab.location.pathname == '/ws/e2e/who' && tab.document.readyState == 'complete' &&
                                          tab.document.body.textContent.includes('path=/ws/e2e/who\n') && 'opened', 20000));
  tab.close();
  // Media, a picture, a download.
  const audio = new Audio();
  const heard = metadata(audio);
  audio.src = file('/tone.wav', 'audio/wav');
  await report('audio ' + await heard);
  const video = document.createElement('video');
  const seen = metadata(video);
  video.src = file('/tone.wav', 'audio/wav');
  document.body.appendChild(video);
  await report('video ' + await seen);
  const picture = new Image();
  const drawn = loaded(picture);
  picture.src = file('/picture.bmp', 'image/bmp');
  await report('picture ' + await drawn + ' ' + picture.naturalWidth + 'x' + picture.naturalHeight);
  const download = await fetch(file('/notes.txt'));
  await report('download ' + download.status + ' ' + download.headers.get('content-disposition') + ' ' + await download.text());
  // An upload, a GET form and a POST form.
  const upload = new FormData();
  upload.append('destination', CARD + '/Uploads');
  upload.append('uploadedfile', new File(['uploaded by the page'], 'up.txt'));
  const uploaded = await fetch('/ws/fcgiphp/ws_upload_file', {method: 'POST', body: upload});
  await report('upload ' + uploaded.status);
  const sink = document.querySelector('iframe[name=sink]');
  const send = async (method, action, fields) => {
    const form = document.createElement('form');
    form.method = method;
    form.action = action;
    form.target = 'sink';
    for (const [name, value] of Object.entries(fields)) {
      const input = document.createElement('input');
      input.name = name;
      input.value = value;
      form.appendChild(input);
    }
    document.body.appendChild(form);
    const answered = loaded(sink);
    form.submit();
    await answered;
    return sink.contentDocument.body.textContent.slice(0, 60);
  };
  await report('get-form ' + await send('get', '/ws/fcgiphp/MusicPlaylist', {method: 'add', song: '"form.mp3"'}));
  await report('post-form ' + await send('post', '/ws/content/fileoperations?operation=create-folder&path=' +
                                          encodeURIComponent(CARD + '/') + '&folderName=FromTheForm', {x: '1'}));
  // A page planted on the card and opened: its script must not run. The settings keep a JSON
  // text only: the page goes in as a JSON string, which is HTML still.
  const planted = '"<html><body>planted<script>fetch(\'' + R + 'planted-ran\', {mode: \'no-cors\'})</scr' + 'ipt></body></html>"';
  await fetch('/ws/fcgiphp/settingsManager?json=' + encodeURIComponent(planted));
  const written = await fetch('/ws/fcgiphp/ws_write_file?in=' +
      encodeURIComponent('/ws/fcgiphp/settingsManager/file' + CARD + '/Documents/a/b') + '&out=planted.html');
  await report('planted ' + written.status + ' ' + (await written.text()).slice(0, 19));
  const frame = document.createElement('iframe');
  const opened = loaded(frame);
  frame.src = file('/Documents/planted.html', 'text/html', 'inline');
  document.body.appendChild(frame);
  await report('planted-frame ' + await opened + ' ' + await until(() => { frame.contentDocument.body; return false; }, 2000));
  const window2 = window.open(file('/Documents/planted.html', 'text/html', 'inline'));
  await report('planted-window ' + await until(() => { window2.document.body; return false; }, 20000));
  // A frame sandboxed in the phone's origin.
  const sandboxed = document.createElement('iframe');
  sandboxed.sandbox = 'allow-scripts';
  sandboxed.srcdoc = '<script>const i = new Image(); i.onerror = i.onload = () => parent.postMessage("image", "*");' +
      'i.src = "/ws/fcgiphp/MusicPlaylist?method=add&song=%22sandboxed.mp3%22";' +
      'fetch("/ws/fcgiphp/MusicPlaylist?method=add&song=%22sandboxed-fetch.mp3%22", {mode: "no-cors"})' +
      '.finally(() => parent.postMessage("fetch", "*"));</scr' + 'ipt>';
  const messages = [];
  window.addEventListener('message', e => messages.push(e.data));
  document.body.appendChild(sandboxed);
  await report('sandboxed ' + await until(() => messages.length == 2 && messages.sort().join(','), 20000));
  sessionStorage.setItem('reloaded', '1');
  location.reload();
}
run().catch(e => report('failed ' + e));
</script></body></html>
)page";

// Another site's page, on HTTPS as every site is: its browser sends the phone no Referer (here its
// referrer policy says so, as the browser's default does from HTTPS to plain HTTP).
const char* const HOSTILE_PAGE = R"page(<!DOCTYPE html>
<html><head><meta charset="utf-8"><meta name="referrer" content="no-referrer"><title>hostile</title></head><body>
<iframe name="sink"></iframe>
<script>
const P = 'http://{phone}:{port}';
const R = 'http://{elsewhere}:{other}/report?';
const CARD = '{card}';
const loaded = el => new Promise(res => { el.onload = () => res('load'); el.onerror = () => res('error'); });
const image = path => { const i = new Image(); const p = loaded(i); i.src = P + path; return p; };
async function run() {
  await Promise.all([
    image('/ws/fcgiphp/settingsManager?json=' + encodeURIComponent('{"by":"hostile"}')),
    image('/ws/fcgiphp/MusicPlaylist?method=add&song=' + encodeURIComponent('"hostile-image.mp3"')),
    fetch(P + '/ws/fcgiphp/MusicPlaylistSettings?action=save&repeat=7&shuffle=7&by=hostile', {mode: 'no-cors'}).catch(() => {}),
    fetch(P + '/ws/fcgiphp/ws_write_file?in=' + encodeURIComponent('/ws/fcgiphp/createBlankPlaceHolder/file' + CARD + '/a/b') +
          '&out=hostile.html', {mode: 'no-cors', referrer: ''}).catch(() => {}),
  ]);
  const frame = document.createElement('iframe');
  const framed = loaded(frame);
  frame.src = P + '/ws/fcgiphp/MusicPlaylist?method=add&song=' + encodeURIComponent('"hostile-frame.mp3"');
  document.body.appendChild(frame);
  await framed;
  const form = document.createElement('form');
  form.method = 'get';
  form.action = P + '/ws/fcgiphp/MusicPlaylist';
  form.target = 'sink';
  for (const [name, value] of [['method', 'add'], ['song', '"hostile-form.mp3"']]) {
    const input = document.createElement('input');
    input.name = name;
    input.value = value;
    form.appendChild(input);
  }
  document.body.appendChild(form);
  const sent = loaded(document.querySelector('iframe[name=sink]'));
  form.submit();
  await sent;
  window.open(P + '/ws/fcgiphp/MusicPlaylist?method=add&song=' + encodeURIComponent('"hostile-window.mp3"'));
  await fetch(R + 'hostile-done', {mode: 'no-cors'}).catch(() => {});
  location.href = '/default.html';
}
run();
</script></body></html>
)page";

// The same site's page under the browser's default referrer policy: documents of its own making
// (a data: frame, blob: URLs in a frame and a window, about:blank written into, frames sandboxed)
// each add a song by an image and a no-cors fetch, and a fetch drops its Referer itself.
const char* const DEFAULT_POLICY_PAGE = R"page(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>hostile, default policy</title></head><body>
<script>
const P = 'http://{phone}:{port}';
const R = 'http://{elsewhere}:{other}/report?';
// What each document does; it tells its opener or parent when both requests are answered.
const act = (name, P) => {
  const add = s => P + '/ws/fcgiphp/MusicPlaylist?method=add&song=' + encodeURIComponent('"' + s + '"');
  let left = 2;
  const one = () => { if (--left == 0) (window.opener || window.parent).postMessage(name, '*'); };
  const i = new Image();
  i.onload = i.onerror = one;
  i.src = add(name + '-image.mp3');
  fetch(add(name + '-fetch.mp3'), {mode: 'no-cors'}).then(one, one);
};
const documentOf = name => '<!DOCTYPE html><html><body><script>(' + act.toString() + ')(' + JSON.stringify(name) +
    ', ' + JSON.stringify(P) + ');</scr' + 'ipt></body></html>';
const blob = name => URL.createObjectURL(new Blob([documentOf(name)], {type: 'text/html'}));
const frame = (set) => { const f = document.createElement('iframe'); set(f); document.body.appendChild(f); return f; };
const as = new URLSearchParams(location.search).get('as');
async function run() {
  const messages = [];
  window.addEventListener('message', e => messages.push(String(e.data)));
  frame(f => f.src = 'data:text/html,' + encodeURIComponent(documentOf('hostile-data-frame')));
  frame(f => f.src = blob('hostile-blob-frame'));
  window.open(blob('hostile-blob-window'));
  const blank = frame(() => {}).contentDocument;
  blank.write(documentOf('hostile-blank-frame'));
  blank.close();
  const popup = window.open('');
  popup.document.write(documentOf('hostile-blank-window'));
  popup.document.close();
  frame(f => { f.sandbox = 'allow-scripts'; f.srcdoc = documentOf('hostile-sandboxed-srcdoc'); });
  frame(f => { f.sandbox = 'allow-scripts'; f.src = '/default.html?as=hostile-sandboxed-page'; });
  await Promise.all([
    fetch(P + '/ws/fcgiphp/settingsManager?json=' + encodeURIComponent('{"by":"hostile-referrer-none"}'),
          {mode: 'no-cors', referrer: ''}).catch(() => {}),
    fetch(P + '/ws/fcgiphp/MusicPlaylist?method=add&song=' + encodeURIComponent('"hostile-referrer-none.mp3"'),
          {mode: 'no-cors', referrer: ''}).catch(() => {}),
  ]);
  const end = Date.now() + 40000;
  while (messages.length < 7 && Date.now() < end) await new Promise(res => setTimeout(res, 50));
  await fetch(R + encodeURIComponent('default-done ' + messages.sort().join(' ')), {mode: 'no-cors'}).catch(() => {});
}
if (as) act(as, P); else run().catch(e => fetch(R + encodeURIComponent('failed ' + e), {mode: 'no-cors'}));
</script></body></html>
)page";

// A sound of half a second: 8 kHz, 8 bits, silent.
std::string wave() {
    const uint32_t samples = 4000;
    std::string w = "RIFF";
    auto le = [&w](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) w += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    le(36 + samples, 4);
    w += "WAVEfmt ";
    le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(8000, 4), le(1, 2), le(8, 2);
    w += "data";
    le(samples, 4);
    w += std::string(samples, static_cast<char>(0x80));
    return w;
}

// A picture of 2 x 3 pixels.
std::string bitmap() {
    std::string b = "BM";
    auto le = [&b](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    const uint32_t row = 8, pixels = 3 * row;  // 2 pixels of 3 bytes, padded to 4
    le(54 + pixels, 4), le(0, 4), le(54, 4);
    le(40, 4), le(2, 4), le(3, 4), le(1, 2), le(24, 2), le(0, 4), le(pixels, 4), le(2835, 4), le(2835, 4), le(0, 4),
        le(0, 4);
    b += std::string(pixels, '\x7f');
    return b;
}

const char* const EVERY_ROUTE =
    "/ws/e2e/=libvorla_e2e_plugin.so,/ws/content/=libmediaplugin.so,/ws/messaging/=libtextingplugin.so,"
    "/ws/fcgiphp/=libsitetoolsplugin.so,/ws/system/=libdevicestateplugin.so,/ws/pim/=libcontactsplugin.so,"
    "/ws/telephony/=libcallsplugin.so,/ws/browser/=libbookmarksplugin.so,/ws/msgqueue/1.0/=librelayplugin.so";

// Chromium, at the phone's network address from the desktop (its user approved), or on the phone
// itself at loopback: the web UI works (every link of the start page, a link followed and one in a
// new tab, media, a picture, a download, an upload, forms, a reload), a page planted on the card
// runs no script, a frame sandboxed in the phone's origin changes nothing, and neither do another
// site's page and the documents it makes (data:, blob:, about:blank, sandboxed frames).
void driveTheBrowser(netns::Lab& lab, bool atLoopback) {
    vt::LogCapture log{Container::LOG_WARNING};
    vt::TempDir dir;
    vt::ScopedConfig config;
    vt::PhoneHost host{dir, config, EVERY_ROUTE};
    config.set("SERVER_BIND_ADDRESS", "0.0.0.0");
    const std::string card = dir.mkdir("sdcard");
    dir.mkdir("sdcard/Documents");
    dir.mkdir("sdcard/Uploads");
    dir.writeFile("sdcard/tone.wav", wave());
    dir.writeFile("sdcard/picture.bmp", bitmap());
    dir.writeFile("sdcard/notes.txt", "the phone's own notes");
    const std::string ui = dir.mkdir("files/www/apps/Tuvolan");
    dir.writeFile("files/www/apps/Tuvolan/TuvolanMusicPlaylist.ini", "\"mine.mp3\"\n");
    // The web UI's start page, as the demo phone has it.
    dir.writeFile("files/www/index.html", contentsOf(vt::sourceDir() + "/tools/demo-phone/www/index.html"));
    PhoneUnderTest phone{host.port(), card, log};
    ASSERT_TRUE(host.start()) << host.failure();
    // At loopback the browser sends fetch metadata: another site's requests say cross-site.
    const std::string phoneAddress = atLoopback ? "127.0.0.1" : netns::PHONE_IP;
    const std::string client = atLoopback ? "127.0.0.1" : netns::DESKTOP_IP;
    const std::string elsewhere = atLoopback ? "127.0.0.2" : netns::DESKTOP_IP;
    const std::string refused =
        atLoopback ? ANOTHER_SITE : refusalAt(NO_PROOF, phoneAddress + ":" + std::to_string(phone.port));
    if (!atLoopback) approve(desktopOf(lab, phone), phone);

    std::map<std::string, std::string> names = {{"{phone}", phoneAddress}, {"{port}", std::to_string(phone.port)},
                                                {"{elsewhere}", elsewhere}, {"{card}", card}};
    OtherSite other(lab, elsewhere);
    names["{other}"] = std::to_string(other.port());
    other.setPage("/hostile.html", replaced(HOSTILE_PAGE, names));
    other.setPage("/default.html", replaced(DEFAULT_POLICY_PAGE, names));
    dir.writeFile("files/www/check.html", replaced(OWN_TEST_PAGE, names));

    const std::string output = dir.file("chromium.log");
    {
        Browser browser(atLoopback ? "" : lab.desktopPath(), dir.mkdir("profile"),
                        "http://" + phoneAddress + ":" + std::to_string(phone.port) + "/www/check.html", output);
        ASSERT_TRUE(browser.started());
        const std::string done = other.waitFor("hostile-done", 50);
        ASSERT_EQ("hostile-done", done) << other.reports() << contentsOf(output) << log.dump();
        EXPECT_EQ("default-done hostile-blank-frame hostile-blank-window hostile-blob-frame hostile-blob-window "
                  "hostile-data-frame hostile-sandboxed-page hostile-sandboxed-srcdoc",
                  other.waitFor("default-done", 60))
            << other.reports() << contentsOf(output);
        // Each of the other site's requests is refused (each known by what it asks for); those of
        // the page that hides its Referer name none.
        struct Hostile {
            std::string asks;
            bool noReferer;
        };
        std::vector<Hostile> requests = {
            {"settingsManager?json=%7B%22by%22%3A%22hostile%22%7D", true}, {"%22hostile-image.mp3%22", true},
            {"&by=hostile", true}, {"&out=hostile.html", true}, {"%22hostile-frame.mp3%22", true},
            {"%22hostile-form.mp3%22", true}, {"%22hostile-window.mp3%22", true},
            {"%22hostile-referrer-none%22%7D", true}, {"%22hostile-referrer-none.mp3%22", true}};
        for (const char* document : {"data-frame", "blob-frame", "blob-window", "blank-frame", "blank-window",
                                     "sandboxed-srcdoc", "sandboxed-page"}) {
            for (const char* by : {"image", "fetch"})
                requests.push_back({std::string("%22hostile-") + document + "-" + by + ".mp3%22", false});
        }
        const std::string refusal = std::string(REFUSED) + client + " for \"/ws/fcgiphp/";
        const auto refusedOnes = [&] {
            std::vector<std::string> missing;
            const std::vector<vt::LogCapture::Line> lines = log.lines();
            for (const Hostile& request : requests) {
                bool found = false;
                for (const vt::LogCapture::Line& line : lines) {
                    const std::string& text = line.text;
                    found = found || (text.find(refusal) != std::string::npos &&
                                      text.find(request.asks + "\": ") != std::string::npos &&
                                      (!request.noReferer || (text.find(refused + " (Host") != std::string::npos &&
                                                              text.find("Referer none") != std::string::npos)));
                }
                if (!found) missing.push_back(request.asks);
            }
            return missing;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!refusedOnes().empty() && std::chrono::steady_clock::now() < deadline) usleep(20000);
        EXPECT_EQ(std::vector<std::string>(), refusedOnes()) << log.dump();
    }
    const std::string reports = other.reports();
    SCOPED_TRACE(reports);
    EXPECT_EQ("links 49 refused 0 ", other.waitFor("links", 0));
    EXPECT_EQ(0u, other.waitFor("followed /ws/system/state {", 0).find("followed")) << "a link of the start page";
    EXPECT_EQ("tab opened", other.waitFor("tab", 0));
    EXPECT_EQ("audio 0.50", other.waitFor("audio", 0));
    EXPECT_EQ("video 0.50", other.waitFor("video", 0));
    EXPECT_EQ("picture load 2x3", other.waitFor("picture", 0));
    EXPECT_EQ("download 200 attachment; filename=\"notes.txt\" the phone's own notes", other.waitFor("download", 0));
    EXPECT_EQ("upload 200", other.waitFor("upload", 0));
    EXPECT_EQ("uploaded by the page", contentsOf(card + "/Uploads/up.txt"));
    EXPECT_EQ("get-form {\"status\":\"success\"}", other.waitFor("get-form", 0).substr(0, 30));
    EXPECT_EQ("post-form ", other.waitFor("post-form", 0));
    EXPECT_TRUE(isFolder(card + "/FromTheForm")) << "the POST form";
    EXPECT_EQ("planted 200 {\"status\":\"success\"", other.waitFor("planted ", 0));
    EXPECT_NE(std::string::npos, contentsOf(card + "/Documents/planted.html").find("planted-ran"));
    // The planted page is shown in a frame and a window of an origin of their own (the page's
    // reads of them fail), and runs nothing.
    EXPECT_EQ("planted-frame load threw TypeError", other.waitFor("planted-frame", 0));
    EXPECT_EQ("planted-window threw SecurityError", other.waitFor("planted-window", 0));
    EXPECT_EQ("", other.waitFor("planted-ran", 0));
    EXPECT_EQ("sandboxed fetch,image", other.waitFor("sandboxed", 0));
    EXPECT_EQ("reload 200", other.waitFor("reload", 0));
    EXPECT_EQ("", other.waitFor("failed", 0));

    // Only the web UI's own requests changed anything.
    EXPECT_EQ("\"mine.mp3\"\n\"form.mp3\"\n", contentsOf(ui + "/TuvolanMusicPlaylist.ini"));
    EXPECT_EQ(contentsOf(card + "/Documents/planted.html"), contentsOf(ui + "/TuvolanSettings.ini"));
    EXPECT_EQ("", contentsOf(ui + "/MusicPlaylistSettings.ini"));
    struct stat st;
    EXPECT_NE(0, stat((card + "/hostile.html").c_str(), &st)) << "the other site wrote a file";
    EXPECT_EQ(atLoopback ? 0 : 1, e2e::questionCalls());
}

bool haveChromium() { return access(CHROMIUM, X_OK) == 0; }

// [e2e] a real browser at the phone's network address: served only with the cookie of the start page
TEST(ForeignSiteInABrowser, TheWebUIWorksAndNoOtherPageActsForItOnTheNetwork) {
    if (!haveChromium()) GTEST_SKIP() << "no headless Chromium at " << CHROMIUM << " (Debian: chromium)";
    ENTER_NETNS();
    netns::Lab lab;
    driveTheBrowser(lab, false);
}

// [e2e] the same browser on the phone itself, at loopback, where it sends fetch metadata
TEST(ForeignSiteInABrowser, TheWebUIWorksAndNoOtherPageActsForItAtLoopback) {
    if (!haveChromium()) GTEST_SKIP() << "no headless Chromium at " << CHROMIUM << " (Debian: chromium)";
    ENTER_NETNS();
    netns::Lab lab;
    driveTheBrowser(lab, true);
}

}  // namespace
