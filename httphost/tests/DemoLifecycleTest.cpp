// The demo phone (tools/demo) as a user runs it, as a child process of the test, in a network
// namespace of the test's own: bound to the namespace's address with discovery on its interface,
// while a desktop in a second namespace listens for announcements and fetches what they name.
// Stopped by a signal to its process or its group, from this non-interactive parent, or left by a
// lighttpd that ends on its own.
#include <fcntl.h>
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

#include "LifecycleTesting.h"
#include "NetnsLab.h"
#include "vorla/testing/Testing.h"

extern char** environ;

namespace vt = vorla::testing;

namespace {

const int PORT = 7123;
// WORKER_THREAD_GRACE_PERIOD as the demo leaves it.
const double GRACE_SECONDS = 10;

// tools/demo --no-build on a phone folder of the test's, in a process group of its own, with no
// terminal; output to a file.
class Demo {
public:
    Demo(const vt::TempDir& dir, bool sigintIgnored, const char* policy = "accept") : _output(dir.file("demo.log")) {
        const std::string demo = vt::sourceDir() + "/tools/demo";
        const std::string buildDir = std::filesystem::relative(vt::buildDir(), vt::sourceDir()).string();
        std::vector<std::string> args = {demo,     "--no-build", "--phone", dir.file("phone"),  "--bind",
                                         netns::PHONE_IP, "--port", std::to_string(PORT), "--policy", policy};
        std::vector<std::string> env;
        const char* preload = getenv("VORLA_DEMO_PRELOAD");
        for (char** e = environ; *e; ++e) {
            if (strncmp(*e, "BUILD_DIR=", 10) == 0 || strncmp(*e, "JAVA_TOOL_OPTIONS=", 18) == 0) continue;
            if (preload && strncmp(*e, "ASAN_OPTIONS=", 13) == 0) continue;
            env.push_back(*e);
        }
        if (preload && *preload) {
            // A sanitizer build: its runtime first in the JVM, and no leak report of the JVM's own.
            env.push_back(std::string("LD_PRELOAD=") + preload);
            env.push_back("ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0");
        }
        env.push_back("BUILD_DIR=" + buildDir);
        // Discovery on the namespace's interface; a crash report of the JVM in the test's folder.
        env.push_back(std::string("JAVA_TOOL_OPTIONS=-Dvorla.serverInterface=") + netns::PHONE_IF +
                      " -XX:ErrorFile=" + dir.file("hs_err_%p.log"));
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        const std::string source = vt::sourceDir();

        _pid = fork();
        if (_pid == 0) {
            setpgid(0, 0);
            // A script's background job starts so; the JVM would keep it.
            if (sigintIgnored) signal(SIGINT, SIG_IGN);
            int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
            int out = open(_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
            if (chdir(source.c_str()) != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (_pid > 0) setpgid(_pid, _pid);
    }
    ~Demo() {
        if (_pid > 0 && !_reaped) {
            kill(-_pid, SIGKILL);
            int status;
            waitpid(_pid, &status, 0);
        }
    }

    pid_t pid() const { return _pid; }
    // True once the demo has ended (it is then a zombie until awaitExit).
    bool ended() const { return lifecycle::awaitEnd(_pid, 0); }
    std::string output() const { return lifecycle::readText(_output); }

    // The exit status (128 + N when killed by signal N); -1 when still running after the time.
    int awaitExit(double seconds) {
        if (!lifecycle::awaitEnd(_pid, seconds)) return -1;
        int status = 0;
        if (waitpid(_pid, &status, 0) != _pid) return -1;
        _reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    std::string _output;
    pid_t _pid = -1;
    bool _reaped = false;
};

std::string headerOf(const std::string& packet, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = packet.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    return packet.substr(start, packet.find("\r\n", start) - start);
}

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

}  // namespace
