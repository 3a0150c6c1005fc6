// The demo phone (tools/demo) as a user runs it, as a child process of the test, in a network
// namespace of the test's own: bound to the namespace's address with discovery on its interface,
// while a desktop in a second namespace listens for announcements and fetches what they name.
// Stopped by a signal to its process or its group, from this non-interactive parent, or left by a
// lighttpd that ends on its own. At loopback: what the demo says at a start that serves or fails.
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "DemoProcess.h"
#include "LifecycleTesting.h"
#include "NetnsLab.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;
using netns::headerOf;

namespace {

const int PORT = 7123;
// WORKER_THREAD_GRACE_PERIOD as the demo leaves it.
const double GRACE_SECONDS = 10;

// The demo bound to the namespace's address, with discovery on its interface.
struct Demo : lifecycle::Demo {
    Demo(const vt::TempDir& dir, bool sigintIgnored, const char* policy = "accept")
        : lifecycle::Demo(dir, options(sigintIgnored, policy)) {}
    static lifecycle::DemoOptions options(bool sigintIgnored, const char* policy) {
        lifecycle::DemoOptions o;
        o.bind = netns::PHONE_IP;
        o.port = PORT;
        o.policy = policy;
        o.sigintIgnored = sigintIgnored;
        o.javaOptions = std::string("-Dvorla.serverInterface=") + netns::PHONE_IF;
        return o;
    }
};

// The next announcements of one kind ("ssdp:alive", "ssdp:byebye"); the others are skipped. Gives
// up early when the demo has ended and nothing more came.
std::vector<netns::Datagram> awaitAnnouncements(netns::Desktop& desktop, const std::string& nts, size_t count,
                                                double seconds, Demo* demo = nullptr) {
    std::vector<netns::Datagram> got;
    const double until = lifecycle::now() + seconds;
    while (got.size() < count) {
        const double left = until - lifecycle::now();
        if (left <= 0) break;
        std::vector<netns::Datagram> next = desktop.announcements(1, std::min(left, 0.5));
        if (next.empty() && demo && demo->ended()) break;
        for (const netns::Datagram& d : next) {
            if (headerOf(d.text, "NTS") == nts + " ") got.push_back(d);
        }
    }
    return got;
}

// Waits for the phone's first alive and, at that very moment, fetches the document it names from
// the desktop, as a control point does. The document's text ("" when it failed).
std::string documentAtTheFirstAlive(netns::Lab& lab, netns::Desktop& desktop, Demo& demo, std::string* location) {
    std::vector<netns::Datagram> alive = awaitAnnouncements(desktop, "ssdp:alive", 1, 60, &demo);
    if (alive.empty()) {
        ADD_FAILURE() << "the phone was never announced\n" << demo.output();
        return "";
    }
    *location = headerOf(alive[0].text, "LOCATION");
    const lifecycle::Url url = lifecycle::parseUrl(*location);
    vt::HttpReply reply;
    lab.inDesktop([&] { reply = lifecycle::get(url.host, url.port, url.path); });
    EXPECT_EQ(200, reply.status) << *location << " at the first alive: " << reply.head << "\n" << demo.output();
    EXPECT_NE(std::string::npos, reply.body.find(headerOf(alive[0].text, "USN").substr(0, 41)))
        << "the document of the phone announced: " << reply.body;
    return reply.status == 200 ? reply.body : "";
}

// The demo in the phone's namespace, seen from the desktop's.
struct DemoInTheLab {
    explicit DemoInTheLab(bool sigintIgnored = false) : desktop(lab), dir("demo"), demo(dir, sigintIgnored) {}
    // Waits for the first alive, fetching the document it names at once; true when that worked.
    bool announced() {
        document = demo.pid() > 0 ? documentAtTheFirstAlive(lab, desktop, demo, &location) : "";
        return !document.empty();
    }

    netns::Lab lab;
    netns::Desktop desktop;
    vt::TempDir dir;  // short: the container's socket path must fit
    Demo demo;
    std::string location;
    std::string document;
};

struct StopCase {
    const char* name;
    int signal;
    bool toGroup;
    bool sigintIgnored;  // started as a script's background job
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class DemoStops : public ::testing::TestWithParam<StopCase> {};

// [demo] a signal to the demo or its group: byebye, the stop handshake, lighttpd gone, an exit within the grace period
TEST_P(DemoStops, InOrderWithinTheGracePeriod) {
    ENTER_NETNS();
    const StopCase c = GetParam();
    DemoInTheLab phone(c.sigintIgnored);
    ASSERT_TRUE(phone.announced());
    Demo& demo = phone.demo;
    const pid_t lighttpd = lifecycle::lighttpdOf(demo.pid());
    ASSERT_NE(0, lighttpd) << demo.output();
    EXPECT_EQ(lighttpd, getsid(lighttpd)) << "lighttpd leads a session of its own";
    EXPECT_NE(demo.pid(), getpgid(lighttpd));

    const double before = lifecycle::now();
    ASSERT_EQ(0, kill(c.toGroup ? -demo.pid() : demo.pid(), c.signal));
    EXPECT_EQ(4u, awaitAnnouncements(phone.desktop, "ssdp:byebye", 4, GRACE_SECONDS).size()) << demo.output();
    const int status = demo.awaitExit(GRACE_SECONDS + 5);
    const double took = lifecycle::now() - before;
    const std::string out = demo.output();
    EXPECT_EQ(128 + c.signal, status) << out;
    EXPECT_LT(took, GRACE_SECONDS) << out;
    EXPECT_TRUE(lifecycle::processGone(lighttpd)) << "lighttpd outlived the demo";

    EXPECT_NE(std::string::npos, out.find("Stopping...")) << out;
    EXPECT_NE(std::string::npos, out.find("Active WorkerThreads")) << "the stop handshake\n" << out;
    EXPECT_NE(std::string::npos, out.find("Stopping lighttpd...")) << out;
    EXPECT_LT(out.find("Active WorkerThreads"), out.find("Stopping lighttpd...")) << out;
    for (const char* fault : {"lighttpd ended on its own", "Failed to send shutdown wakeup request",
                              "Timed out waiting for worker threads", "has failed"}) {
        EXPECT_EQ(std::string::npos, out.find(fault)) << fault << "\n" << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, DemoStops,
                         ::testing::Values(StopCase{"SigintToTheGroupOfABackgroundJob", SIGINT, true, true},
                                           StopCase{"SigintToTheGroupAsCtrlC", SIGINT, true, false},
                                           StopCase{"SigintToTheProcessOfABackgroundJob", SIGINT, false, true},
                                           StopCase{"SigtermToTheGroup", SIGTERM, true, false},
                                           StopCase{"SigtermToTheProcess", SIGTERM, false, false}),
                         [](const ::testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

// [demo] lighttpd killed under the running demo: byebye, and an exit with a non-zero status and a clear message
TEST(DemoPhone, ExitsWithAFailureWhenLighttpdEndsOnItsOwn) {
    ENTER_NETNS();
    DemoInTheLab phone;
    ASSERT_TRUE(phone.announced());
    Demo& demo = phone.demo;
    const pid_t lighttpd = lifecycle::lighttpdOf(demo.pid());
    ASSERT_NE(0, lighttpd) << demo.output();

    ASSERT_EQ(0, kill(lighttpd, SIGKILL));
    EXPECT_EQ(4u, awaitAnnouncements(phone.desktop, "ssdp:byebye", 4, GRACE_SECONDS).size()) << demo.output();
    const int status = demo.awaitExit(GRACE_SECONDS);
    const std::string out = demo.output();
    EXPECT_EQ(3, status) << out;
    EXPECT_NE(std::string::npos, out.find("The web server ended on its own: the phone is not served any more")) << out;
    EXPECT_NE(std::string::npos, out.find("lighttpd ended on its own while serving")) << out;
    EXPECT_EQ(std::string::npos, out.find("Timed out waiting for worker threads")) << out;
}

std::string childText(TiXmlElement* parent, const char* name) {
    TiXmlElement* e = parent ? parent->FirstChildElement(name) : nullptr;
    return e && e->GetText() ? e->GetText() : "";
}

// [demo] every URL the description document names answers the desktop, and the service's is a
// UPnP service description a control point can build
TEST(DemoPhone, EveryUrlOfTheDescriptionAnswers) {
    ENTER_NETNS();
    DemoInTheLab phone;
    ASSERT_TRUE(phone.announced());
    Demo& demo = phone.demo;
    const std::string& text = phone.document;

    TiXmlDocument document;
    document.Parse(text.c_str());
    TiXmlElement* root = document.FirstChildElement("root");
    TiXmlElement* device = root ? root->FirstChildElement("device") : nullptr;
    ASSERT_NE(nullptr, device) << text;
    TiXmlElement* list = device->FirstChildElement("serviceList");
    TiXmlElement* service = list ? list->FirstChildElement("service") : nullptr;
    ASSERT_NE(nullptr, service) << text;
    const lifecycle::Url base = lifecycle::parseUrl(childText(root, "URLBase"));
    EXPECT_EQ(netns::PHONE_IP, base.host);
    EXPECT_EQ(PORT, base.port);
    EXPECT_EQ("", childText(service, "eventSubURL")) << "nothing is evented";

    struct Named {
        const char* element;
        std::string url;
    } named[] = {{"URLBase", childText(root, "URLBase")},
                 {"presentationURL", childText(device, "presentationURL")},
                 {"SCPDURL", childText(service, "SCPDURL")},
                 {"controlURL", childText(service, "controlURL")}};
    std::string scpd;
    for (const Named& n : named) {
        ASSERT_FALSE(n.url.empty()) << n.element << " is empty";
        vt::HttpReply reply;
        phone.lab.inDesktop([&] { reply = lifecycle::fetch(lifecycle::parseUrl(n.url, base)); });
        if (std::string(n.element) == "controlURL") {
            // Takes SOAP posts for actions, of which there are none: a GET is answered all the same.
            EXPECT_GT(reply.status, 0) << n.url;
            EXPECT_LT(reply.status, 500) << n.url << ": " << reply.head;
            continue;
        }
        EXPECT_EQ(200, reply.status) << n.element << " " << n.url << ": " << reply.head << "\n" << demo.output();
        EXPECT_FALSE(reply.body.empty()) << n.url;
        if (std::string(n.element) == "SCPDURL") scpd = reply.body;
    }

    TiXmlDocument serviceDocument;
    serviceDocument.Parse(scpd.c_str());
    TiXmlElement* top = serviceDocument.RootElement();
    ASSERT_NE(nullptr, top) << scpd;
    EXPECT_EQ(std::string("scpd"), top->Value());
    EXPECT_EQ(std::string("urn:schemas-upnp-org:service-1-0"), top->Attribute("xmlns") ? top->Attribute("xmlns") : "");
    TiXmlElement* spec = top->FirstChildElement("specVersion");
    EXPECT_EQ("1", childText(spec, "major"));
    EXPECT_EQ("0", childText(spec, "minor"));
    // Control points refuse a service with neither actions nor state variables.
    int variables = 0;
    TiXmlElement* table = top->FirstChildElement("serviceStateTable");
    for (TiXmlElement* v = table ? table->FirstChildElement("stateVariable") : nullptr; v;
         v = v->NextSiblingElement("stateVariable")) {
        EXPECT_FALSE(childText(v, "name").empty()) << scpd;
        EXPECT_FALSE(childText(v, "dataType").empty()) << scpd;
        ++variables;
    }
    EXPECT_GE(variables, 1) << scpd;
    TiXmlElement* actions = top->FirstChildElement("actionList");
    for (TiXmlElement* a = actions ? actions->FirstChildElement("action") : nullptr; a;
         a = a->NextSiblingElement("action")) {
        EXPECT_FALSE(childText(a, "name").empty()) << scpd;
    }
    if (actions) {
        EXPECT_NE(nullptr, actions->FirstChildElement("action")) << "an action list is never empty";
    }

    ASSERT_EQ(0, kill(demo.pid(), SIGTERM));
    EXPECT_EQ(128 + SIGTERM, demo.awaitExit(GRACE_SECONDS)) << demo.output();
}

// [demo] bound to every address with no server interface named: a search on each of the phone's
// links finds it at that link's address, and every URL of the document it names answers there; it
// says it serves at each interface's address
TEST(DemoPhone, FoundOnEveryLinkWhenBoundToEveryAddress) {
    ENTER_NETNS();
    netns::Lab lab;
    lab.addSecondLink();
    netns::Desktop desktop(lab);
    vt::TempDir dir("demo");
    lifecycle::DemoOptions options;
    options.bind = "0.0.0.0";
    options.port = PORT;
    lifecycle::Demo demo(dir, options);
    ASSERT_GT(demo.pid(), 0);

    struct Link {
        const char* phoneIp;
        int searchFrom;
    } links[] = {{netns::PHONE_IP, 0}, {netns::SECOND_PHONE_IP, 3}};
    for (const Link& link : links) {
        const std::string search =
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: "
            "upnp:rootdevice\r\n\r\n";
        // Searched again until the demo has started and answers, as a control point does.
        std::vector<netns::Datagram> answers;
        const double until = lifecycle::now() + 60;
        while (answers.empty() && lifecycle::now() < until && !demo.ended()) {
            desktop.search(search, link.searchFrom);
            answers = desktop.answers(1, 1, link.searchFrom);
        }
        ASSERT_EQ(1u, answers.size()) << "no answer on the link of " << link.phoneIp << "\n" << demo.output();
        EXPECT_EQ(link.phoneIp, answers[0].from);
        const std::string location = headerOf(answers[0].text, "LOCATION");
        const lifecycle::Url url = lifecycle::parseUrl(location);
        EXPECT_EQ(link.phoneIp, url.host) << answers[0].text;
        EXPECT_EQ(PORT, url.port);

        vt::HttpReply reply;
        lab.inDesktop([&] { reply = lifecycle::get(url.host, url.port, url.path); });
        ASSERT_EQ(200, reply.status) << location << ": " << reply.head << "\n" << demo.output();
        TiXmlDocument document;
        document.Parse(reply.body.c_str());
        TiXmlElement* root = document.FirstChildElement("root");
        TiXmlElement* device = root ? root->FirstChildElement("device") : nullptr;
        ASSERT_NE(nullptr, device) << reply.body;
        const std::string reached = "http://" + std::string(link.phoneIp) + ":" + std::to_string(PORT) + "/";
        for (const std::string& named : {childText(root, "URLBase"), childText(device, "presentationURL")}) {
            EXPECT_EQ(reached, named) << reply.body;
            vt::HttpReply page;
            lab.inDesktop([&] { page = lifecycle::fetch(lifecycle::parseUrl(named)); });
            EXPECT_EQ(200, page.status) << named << ": " << page.head << "\n" << demo.output();
        }
    }

    // It names where a browser opens it, each interface's address, never 0.0.0.0.
    ASSERT_TRUE(demo.awaitServing(60)) << demo.output();
    const std::string port = std::to_string(PORT);
    EXPECT_NE(std::string::npos, demo.output().find("\nServing on http://127.0.0.1:" + port + "/, http://" +
                                                      netns::PHONE_IP + ":" + port + "/, http://" +
                                                      netns::SECOND_PHONE_IP + ":" + port + "/ from " +
                                                      dir.file("phone") + "/data (policy ACCEPT_ALL); Ctrl-C stops.\n"))
        << demo.output();

    ASSERT_EQ(0, kill(demo.pid(), SIGTERM));
    EXPECT_EQ(8u, awaitAnnouncements(desktop, "ssdp:byebye", 8, GRACE_SECONDS).size()) << "byebye on both links\n"
                                                                                         << demo.output();
    EXPECT_EQ(128 + SIGTERM, demo.awaitExit(GRACE_SECONDS)) << demo.output();
}

struct StartCase {
    const char* name;
    const char* bind;
    bool portHeld;       // another program listens on the port
    // The failure's line with PORT and PHONE for those and ERROR for the system's error text (which
    // the locale may translate); "" for a start that serves.
    const char* reason;
};

// Replaces every NAME in the text.
std::string filled(std::string text, const std::string& name, const std::string& value) {
    for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
    return text;
}

// [demo] "Serving on URL" is said once the phone answers there, and never by a start that fails;
// such a start says its one reason before any other line about its failure
TEST(DemoStart, SaysItServesOnlyOnceItDoesAndAFailureItsReasonFirst) {
    const StartCase cases[] = {
        {"a free port", "127.0.0.1", false, ""},
        {"a port in use", "127.0.0.1", true,
         "Cannot start the server: lighttpd ended during its start: can't bind to socket: 127.0.0.1:PORT: ERROR (see "
         "PHONE/data/tmp/lighttpd-error.log)"},
        {"an IPv6 address", "::1", false,
         "Cannot start the server: SERVER_BIND_ADDRESS ::1 is not a dotted IPv4 address: the phone serves IPv4 only"},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempDir dir("demo");  // short: the container's socket path must fit
        int port = 0;
        const int holder = c.portHeld ? vt::listenLoopback(&port) : -1;
        if (!c.portHeld) port = vt::freeLoopbackPort();
        lifecycle::DemoOptions o;
        o.bind = c.bind;
        o.port = port;
        lifecycle::Demo demo(dir, o);
        const std::string phone = dir.file("phone");
        if (*c.reason == 0) {
            ASSERT_TRUE(demo.awaitServing(60)) << demo.output();
            // Answered at once, at the address it names.
            EXPECT_EQ(200, lifecycle::get("127.0.0.1", port, "/www/index.html").status) << demo.output();
            const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
            const std::string out = demo.output();
            EXPECT_NE(std::string::npos, out.find("\nServing on " + url + " from " + phone + "/data (policy ACCEPT_ALL); Ctrl-C stops.\n"))
                << out;
            EXPECT_EQ(out.find("erving on"), out.rfind("erving on")) << "said twice\n" << out;
            ASSERT_EQ(0, kill(demo.pid(), SIGTERM));
            EXPECT_EQ(128 + SIGTERM, demo.awaitExit(GRACE_SECONDS + 10)) << demo.output();
            continue;
        }
        const int status = demo.awaitExit(60);
        if (holder >= 0) close(holder);
        const std::string out = demo.output();
        EXPECT_EQ(1, status) << out;
        EXPECT_EQ(std::string::npos, out.find("erving")) << out;
        for (const char* noise : {"Thread startup failed", "thread ended by an uncaught error", "has failed"}) {
            EXPECT_EQ(std::string::npos, out.find(noise)) << noise << "\n" << out;
        }
        // The demo's own words, the JVM's note of the test's options and the start's INFO lines
        // come first; the next line is the reason.
        std::string first;
        for (const std::string& line : vt::splitLines(out)) {
            if (line.compare(0, 6, "demo: ") == 0 || line.compare(0, 10, "Picked up ") == 0 ||
                line.find(" INFO ") != std::string::npos)
                continue;
            first = line;
            break;
        }
        const std::string reason = filled(filled(c.reason, "PORT", std::to_string(port)), "PHONE", phone);
        const size_t error = reason.find("ERROR");
        if (error == std::string::npos) {
            EXPECT_EQ(reason, first) << out;
            continue;
        }
        const std::string before = reason.substr(0, error), after = reason.substr(error + 5);
        EXPECT_TRUE(first.size() > before.size() + after.size() && first.compare(0, before.size(), before) == 0 &&
                    first.compare(first.size() - after.size(), after.size(), after) == 0)
            << reason << "\n" << out;
    }
}

}  // namespace
