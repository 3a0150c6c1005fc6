// Deliverable: e2e. Starts of the application (java, the JNI host, lighttpd and the container) that
// cannot serve, as a child process: an address the phone cannot serve is refused at once with its
// reason; a port another program listens on ends the start with lighttpd's own reason, which the
// log it names holds; a configuration that cannot be written whole, a folder that cannot be
// written and a socket path longer than lighttpd takes end it at once with their own reason;
// lighttpd ending during its start, or never starting, ends it with the line that says why; and a
// signal ends a start whose server never comes to answer where the host reaches it, within
// seconds. Stops with lighttpd's processes stopped (SIGSTOP) end all of them, and free the port for
// the next start. A reason is checked in the project's words and lighttpd's, never in the
// system's error text, which the locale may translate.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DemoProcess.h"
#include "LifecycleTesting.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/SmallFileSystem.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;
namespace fs = std::filesystem;

namespace {

// Long enough for a JVM on a busy machine; the starts that fail here end long before.
const double START_SECONDS = 60;
// A stop's bound: the stop handshake with nothing in flight, lighttpd's own stop, the JVM's exit.
const double STOP_SECONDS = 20;

class PhoneStart : public ::testing::Test {
protected:
    void SetUp() override {
        dir.mkdir("phone/data/tmp");
        dir.mkdir("phone/data/www");
        dir.mkdir("phone/card");
        dir.writeFile("phone/data/www/index.html", "<html>phone</html>\n");
        const std::pair<const char*, const char*> links[] = {{"liblighttpd.so", "/liblighttpd.so"},
                                                             {"cgihost.so", "/libcgihost.so"}};
        for (const auto& link : links) {
            ASSERT_EQ(0, symlink((vt::libDir() + link.second).c_str(), (data + "/" + link.first).c_str()));
        }
    }

    // The application as the phone starts it, bound to `bind` on `port`, its data folder named as
    // `dataFolder` (by default `data`), with the settings `more` ("KEY=VALUE\n" lines) besides.
    std::unique_ptr<lifecycle::PhoneProcess> start(const std::string& bind, int port, const std::string& more = "",
                                                   const std::string& dataFolder = "",
                                                   const std::vector<std::string>& environment = {}) {
        const std::string conf = dir.writeFile(
            "phone/app.conf", more + "APP_DATA_FOLDER=" + (dataFolder.empty() ? data : dataFolder) +
                                  "\nSERVER_PORT=" + std::to_string(port) +
                                  "\nSERVER_BIND_ADDRESS=" + bind + "\nPLUGIN_FOLDER=" + vt::libDir() +
                                  "\nDISPATCHER_ROUTES=/ws/fcgiphp/=libsitetoolsplugin.so\nSTORAGE_ROOTS=" + card +
                                  "\nSECURITY_MANAGER_FILE_PATH=" + data + "/tmp/security.xml\nMIME_OVERRIDE_FILE=" +
                                  dir.file("absent/Contents.xml") + "\nLOG_LEVEL=info\n");
        std::vector<std::string> settings = environment;
        settings.push_back("VORLA_RUNTIME_CONFIG=" + conf);
        return std::unique_ptr<lifecycle::PhoneProcess>(
            new lifecycle::PhoneProcess(lifecycle::applicationArgs(data), settings,
                                        dir.file("run" + std::to_string(++runs) + ".log"), dir.path()));
    }

    // The application with lighttpd listening at another port than the host's, once lighttpd
    // listens there while the start still waits; its pid in *lighttpd (0 when it got no further).
    std::unique_ptr<lifecycle::PhoneProcess> startNeverAnswering(pid_t* lighttpd);

    vt::TempDir dir{"start"};
    const std::string data = dir.file("phone/data");
    const std::string card = dir.file("phone/card");
    int runs = 0;
};

// The path a message names as "(see PATH)", "" when it names none.
std::string namedLog(const std::string& line) {
    const size_t at = line.find("(see ");
    if (at == std::string::npos) return "";
    const size_t end = line.find(')', at);
    return end == std::string::npos ? "" : line.substr(at + 5, end - at - 5);
}

// The line of the text that begins with `start` ("" when none does).
std::string lineStarting(const std::string& text, const std::string& start) {
    const size_t at = ("\n" + text).find("\n" + start);
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
}

// True when the reason is the project's own words `words` followed by the system's error text
// (whatever the locale made of it), and then `after`.
bool saysThenTheSystemsWords(const std::string& reason, const std::string& words, const std::string& after = "") {
    return reason.size() > words.size() + after.size() && reason.compare(0, words.size(), words) == 0 &&
           reason.compare(reason.size() - after.size(), after.size(), after) == 0;
}

// [e2e] a bind address that is not a dotted IPv4 one is refused at once, with its reason and a
// status other than 0, before lighttpd's configuration is even written
TEST_F(PhoneStart, AnAddressThePhoneCannotServeIsRefused) {
    for (const char* bind : {"[::1]", "::", "localhost"}) {
        std::unique_ptr<lifecycle::PhoneProcess> phone = start(bind, vt::freeLoopbackPort());
        const int status = phone->awaitExit(START_SECONDS);
        const std::string output = phone->output();
        EXPECT_NE(-1, status) << bind << ": still running\n" << output;
        EXPECT_NE(0, status) << bind << "\n" << output;
        EXPECT_EQ("Cannot start the server: SERVER_BIND_ADDRESS " + std::string(bind) +
                      " is not a dotted IPv4 address: the phone serves IPv4 only",
                  lineStarting(output, "Cannot start the server: "))
            << bind << "\n" << output;
        EXPECT_EQ(std::string::npos, output.find("Serving ")) << bind << "\n" << output;
        EXPECT_FALSE(fs::exists(data + "/lighttpd.conf")) << bind;
    }
}

// [e2e] a start on a port that another program listens on ends with lighttpd's own reason, never
// saying that it serves; the log that the message names exists and holds that reason
TEST_F(PhoneStart, APortInUseEndsItWithLighttpdsReason) {
    int port = 0;
    const int holder = vt::listenLoopback(&port);
    ASSERT_GE(holder, 0);
    std::unique_ptr<lifecycle::PhoneProcess> phone = start("127.0.0.1", port);
    const int status = phone->awaitExit(START_SECONDS);
    close(holder);
    const std::string output = phone->output();
    EXPECT_NE(-1, status) << "still running\n" << output;
    EXPECT_NE(0, status) << output;
    EXPECT_EQ(std::string::npos, output.find("Serving ")) << output;
    const std::string failure = lineStarting(output, "Cannot start the server: ");
    const std::string lighttpds = "can't bind to socket: 127.0.0.1:" + std::to_string(port) + ": ";
    EXPECT_TRUE(saysThenTheSystemsWords(failure, "Cannot start the server: lighttpd ended during its start: " + lighttpds,
                                        " (see " + data + "/tmp/lighttpd-error.log)"))
        << output;
    const std::string log = namedLog(failure);
    ASSERT_FALSE(log.empty()) << output;
    ASSERT_TRUE(fs::exists(log)) << log << "\n" << output;
    EXPECT_NE(std::string::npos, lifecycle::readText(log).find(lighttpds)) << lifecycle::readText(log);
}

// lighttpd's configuration with lighttpd listening at another port than the host's: the server
// never answers where the host reaches it. "" when the shipped template names no port.
std::string listeningElsewhere(int elsewhere) {
    std::ifstream shipped(vt::libDir() + "/lighttpd.conf.in");
    std::string conf((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
    const std::string listen = "server.port = @PORT@";
    const size_t at = conf.find(listen);
    if (at == std::string::npos) return "";
    return conf.replace(at, listen.size(), "server.port = " + std::to_string(elsewhere));
}

std::unique_ptr<lifecycle::PhoneProcess> PhoneStart::startNeverAnswering(pid_t* lighttpd) {
    *lighttpd = 0;
    const int elsewhere = vt::freeLoopbackPort();
    const std::string own = listeningElsewhere(elsewhere);
    if (own.empty()) {
        ADD_FAILURE() << "the shipped configuration names no port";
        return nullptr;
    }
    dir.writeFile("phone/data/lighttpd.conf.in", own);
    std::unique_ptr<lifecycle::PhoneProcess> phone = start("127.0.0.1", vt::freeLoopbackPort());
    if (!vt::waitUntil([&] { return lifecycle::accepts("127.0.0.1", elsewhere) || phone->ended(); }, START_SECONDS) ||
        phone->ended()) {
        ADD_FAILURE() << "lighttpd never listened at its own port\n" << phone->output();
        return phone;
    }
    *lighttpd = lifecycle::lighttpdOf(phone->pid());
    return phone;
}

// [e2e] lighttpd listening where the host does not reach it (here another port), so that the
// server never answers its start: SIGTERM or SIGINT during that start ends the process within
// seconds, lighttpd with it
TEST_F(PhoneStart, ASignalEndsAStartWhoseServerNeverAnswers) {
    for (int signal : {SIGTERM, SIGINT}) {
        pid_t lighttpd = 0;
        std::unique_ptr<lifecycle::PhoneProcess> phone = startNeverAnswering(&lighttpd);
        ASSERT_NE(0, lighttpd) << (phone ? phone->output() : "");

        ASSERT_EQ(0, kill(phone->pid(), signal));
        const int status = phone->awaitExit(STOP_SECONDS);
        const std::string output = phone->output();
        EXPECT_EQ(128 + signal, status) << strsignal(signal) << "\n" << output;
        EXPECT_NE(std::string::npos, output.find("Stopping...")) << output;
        EXPECT_EQ(std::string::npos, output.find("Serving ")) << output;
        EXPECT_TRUE(lifecycle::awaitEnd(lighttpd, STOP_SECONDS)) << "lighttpd outlived the application";
    }
}

// [e2e] without a signal, that start fails once the host's wait for the server runs out, saying
// so and never that it serves, and the stop that follows ends the process, lighttpd with it
TEST_F(PhoneStart, AStartWhoseServerNeverAnswersFailsAtTheWaitsEnd) {
    pid_t lighttpd = 0;
    std::unique_ptr<lifecycle::PhoneProcess> phone = startNeverAnswering(&lighttpd);
    ASSERT_NE(0, lighttpd) << (phone ? phone->output() : "");
    // The host waits 30 s for its server.
    const int status = phone->awaitExit(30 + START_SECONDS);
    const std::string output = phone->output();
    EXPECT_EQ(1, status) << output;
    EXPECT_EQ("Cannot start the server: The server does not answer 30 s after its start (lighttpd does not accept, "
              "container listens)",
              lineStarting(output, "Cannot start the server: "))
        << output;
    EXPECT_EQ(std::string::npos, output.find("Serving ")) << output;
    EXPECT_TRUE(lifecycle::awaitEnd(lighttpd, STOP_SECONDS)) << "lighttpd outlived the application";
}

// The state letter of a process in /proc (R, S, T, Z...); 0 when it is gone.
char processState(pid_t pid) {
    const std::string stat = lifecycle::readText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool ended(pid_t pid) {
    const char state = processState(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

struct StoppedCase {
    const char* name;
    bool master;
    bool workers;
};

// [e2e] SIGTERM to the application with lighttpd's workers, its master or both stopped (SIGSTOP):
// the application ends within 15 s, no process of lighttpd is left, its pid file is gone, and the
// next start on the same port serves at once
TEST_F(PhoneStart, AStopEndsEveryProcessOfLighttpdWhateverItsState) {
    const StoppedCase cases[] = {{"workers stopped", false, true}, {"master stopped", true, false}, {"both stopped", true, true}};
    const int port = vt::freeLoopbackPort();
    // Worker processes beside the master, whatever the machine's cores.
    const std::string workers = "SERVER_MAX_WORKER=3\n";
    std::unique_ptr<lifecycle::PhoneProcess> phone = start("127.0.0.1", port, workers);
    for (const StoppedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(phone->awaitServing(START_SECONDS)) << phone->output();
        EXPECT_EQ(std::string::npos, phone->output().find("can't bind to socket")) << phone->output();
        EXPECT_EQ(200, vt::httpGet(port, "/www/index.html").status) << phone->output();
        const pid_t master = lifecycle::lighttpdOf(phone->pid());
        ASSERT_NE(0, master) << phone->output();
        std::vector<pid_t> group = lifecycle::children(master);
        ASSERT_EQ(3u, group.size()) << "lighttpd's workers";
        std::vector<pid_t> stopped = c.workers ? group : std::vector<pid_t>();
        if (c.master) stopped.push_back(master);
        group.push_back(master);
        for (pid_t pid : stopped) ASSERT_EQ(0, kill(pid, SIGSTOP));
        ASSERT_TRUE(vt::waitUntil([&] {
            for (pid_t pid : stopped) {
                if (processState(pid) != 'T') return false;
            }
            return true;
        }, 20));

        ASSERT_EQ(0, kill(phone->pid(), SIGTERM));
        const int status = phone->awaitExit(15);
        const std::string output = phone->output();
        EXPECT_EQ(128 + SIGTERM, status) << output;
        for (pid_t pid : group) {
            EXPECT_TRUE(ended(pid)) << "lighttpd's process " << pid << " is left in state " << processState(pid);
            if (!ended(pid)) kill(pid, SIGKILL);
        }
        EXPECT_FALSE(fs::exists(data + "/tmp/lighttpd.pid")) << output;
        EXPECT_EQ(std::string::npos, output.find("Timed out waiting for worker threads")) << output;
        phone = start("127.0.0.1", port, workers);
    }
    ASSERT_TRUE(phone->awaitServing(START_SECONDS)) << phone->output();
    EXPECT_EQ(200, vt::httpGet(port, "/www/index.html").status) << phone->output();
    ASSERT_EQ(0, kill(phone->pid(), SIGTERM));
    EXPECT_EQ(128 + SIGTERM, phone->awaitExit(STOP_SECONDS)) << phone->output();
}

// The start's one reason, after a start that must fail at once: its status 1, never serving.
std::string failedStart(lifecycle::PhoneProcess& phone) {
    const int status = phone.awaitExit(START_SECONDS);
    const std::string output = phone.output();
    EXPECT_EQ(1, status) << output;
    EXPECT_EQ(std::string::npos, output.find("Serving ")) << output;
    return lineStarting(output, "Cannot start the server: ");
}

// The data folder under another name (the same folder) whose container's socket path is `bytes`
// long.
std::string dataFolderWithSocketPath(const std::string& phone, size_t bytes) {
    const std::string tail = "/data/tmp/cgihost.socket";
    std::string folder = phone;
    if ((bytes - tail.size() - folder.size()) % 2 == 1) folder += "/";
    while (folder.size() + tail.size() < bytes) folder += "/.";
    return folder + "/data";
}

// [e2e] the container's socket path at lighttpd's limit (105 bytes) serves; one byte longer, the
// start ends at once naming the socket and the limit, before lighttpd or the container runs
TEST_F(PhoneStart, ASocketPathLongerThanLighttpdTakesEndsItNamingTheSocket) {
    const std::string atTheLimit = dataFolderWithSocketPath(dir.file("phone"), 105);
    ASSERT_EQ(105u, (atTheLimit + "/tmp/cgihost.socket").size());
    const int port = vt::freeLoopbackPort();
    std::unique_ptr<lifecycle::PhoneProcess> phone = start("127.0.0.1", port, "", atTheLimit);
    ASSERT_TRUE(phone->awaitServing(START_SECONDS)) << phone->output();
    EXPECT_EQ(200, vt::httpGet(port, "/www/index.html").status) << phone->output();
    ASSERT_EQ(0, kill(phone->pid(), SIGTERM));
    EXPECT_EQ(128 + SIGTERM, phone->awaitExit(STOP_SECONDS)) << phone->output();
    ASSERT_EQ(0, unlink((data + "/tmp/lighttpd-error.log").c_str()));

    const std::string longer = dataFolderWithSocketPath(dir.file("phone"), 106);
    phone = start("127.0.0.1", vt::freeLoopbackPort(), "", longer);
    EXPECT_EQ("Cannot start the server: The container's socket " + longer +
                  "/tmp/cgihost.socket cannot be made: its path is longer than the 105 bytes lighttpd takes for a "
                  "socket",
              failedStart(*phone))
        << phone->output();
    EXPECT_FALSE(fs::exists(data + "/tmp/lighttpd-error.log")) << "lighttpd ran";
}

// [e2e] lighttpd ending during its start, or never starting: the reason carries the line that
// says why, not lighttpd's closing note after it, and names the log that holds it
TEST_F(PhoneStart, LighttpdEndingDuringItsStartGivesItsLastErrorLine) {
    std::ifstream shipped(vt::libDir() + "/lighttpd.conf.in");
    const std::string conf((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
    const std::string log = data + "/tmp/lighttpd-error.log";
    const std::string absent = dir.file("absent/lighttpd");
    const struct {
        const char* name;
        std::string socket;  // in lighttpd's configuration in place of the container's ("" for its own)
        std::vector<std::string> environment;
        std::string words;  // lighttpd's (or the shim's) words in the reason, the system's error text after them
    } cases[] = {
        {"a socket path lighttpd refuses", "/" + std::string(105, 's'), {}, "unixsocket is too long in: fastcgi.server"},
        {"no program where LIGHTTPD_BIN says", "", {"LIGHTTPD_BIN=" + absent}, "cannot start " + absent + ": "},
        // lighttpd listens and writes its pid file before its modules refuse their settings: a
        // server that ends at the first connection after doing so is never taken as serving.
        {"a server that listens, then ends unanswering", "", {"LIGHTTPD_BIN=" + vt::buildDir() + "/bin/listens_then_ends"},
         "unixsocket is too long in: fastcgi.server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string own = conf;
        for (size_t at; !c.socket.empty() && (at = own.find("@SOCKET@")) != std::string::npos;) {
            own.replace(at, 8, c.socket);
        }
        dir.writeFile("phone/data/lighttpd.conf.in", own);
        std::unique_ptr<lifecycle::PhoneProcess> phone = start("127.0.0.1", vt::freeLoopbackPort(), "", "", c.environment);
        const std::string failure = failedStart(*phone);
        EXPECT_TRUE(saysThenTheSystemsWords(failure, "Cannot start the server: lighttpd ended during its start: " + c.words,
                                            " (see " + log + ")"))
            << failure << "\n" << phone->output();
        EXPECT_EQ(std::string::npos, failure.find("Going down")) << failure;
        EXPECT_NE(std::string::npos, lifecycle::readText(log).find(c.words)) << lifecycle::readText(log);
        unlink(log.c_str());
    }
}

// The phone's data folder (or its tmp/) on a file system of the test's own.
class PhoneStartOnItsOwnFileSystem : public PhoneStart {
protected:
    // Mounts the file system on the folder of the data folder given ("" for the data folder).
    bool mountOn(const std::string& folder, unsigned long bytes) {
        std::string why;
        if (!vt::inOwnMountNamespace(&ranOutside, &why)) {
            if (!ranOutside) ADD_FAILURE() << why;
            return false;
        }
        mounted.reset(new vt::SmallFileSystem(folder.empty() ? data : data + "/" + folder, bytes));
        return true;
    }
    void SetUp() override {}
    void TearDown() override { mounted.reset(); }
    bool ranOutside = false;
    std::unique_ptr<vt::SmallFileSystem> mounted;
};

// [e2e] a data folder with no room for lighttpd's configuration: the start ends at once saying so,
// the last start's configuration as it was and nothing of this one's left beside it (lighttpd
// never runs on it); once there is room, the next start serves
TEST_F(PhoneStartOnItsOwnFileSystem, AConfigurationThatCannotBeWrittenWholeEndsIt) {
    dir.mkdir("phone/data");
    if (!mountOn("", 1024 * 1024)) return;
    PhoneStart::SetUp();
    const std::string earlier = "# the last start's\nserver.port = 1\n";
    dir.writeFile("phone/data/lighttpd.conf", earlier);
    // Filled to its last byte.
    const std::string filler = data + "/filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(ENOSPC, errno);
    close(fd);
    std::vector<std::string> before;
    for (const auto& e : fs::directory_iterator(data)) before.push_back(e.path().filename());

    const int port = vt::freeLoopbackPort();
    std::unique_ptr<lifecycle::PhoneProcess> phone = start("127.0.0.1", port);
    EXPECT_TRUE(saysThenTheSystemsWords(failedStart(*phone), "Cannot start the server: Could not write " + data +
                                                                 "/lighttpd.conf: "))
        << phone->output();
    EXPECT_EQ(earlier, lifecycle::readText(data + "/lighttpd.conf"));
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(data)) after.push_back(e.path().filename());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after) << "a part of the new configuration is left";
    EXPECT_FALSE(fs::exists(data + "/tmp/lighttpd-error.log")) << "lighttpd ran";

    ASSERT_EQ(0, unlink(filler.c_str()));
    phone = start("127.0.0.1", port);
    ASSERT_TRUE(phone->awaitServing(START_SECONDS)) << phone->output();
    EXPECT_EQ(200, vt::httpGet(port, "/www/index.html").status);
    EXPECT_NE(std::string::npos, lifecycle::readText(data + "/lighttpd.conf").find("server.port = " + std::to_string(port)));
    ASSERT_EQ(0, kill(phone->pid(), SIGTERM));
    EXPECT_EQ(128 + SIGTERM, phone->awaitExit(STOP_SECONDS)) << phone->output();
}

struct ReadOnlyCase {
    const char* name;
    const char* mounted;  // the folder of the data folder made read-only ("" for the data folder)
};
void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyDataFolder : public PhoneStartOnItsOwnFileSystem, public ::testing::WithParamInterface<ReadOnlyCase> {};

// [e2e] the data folder or its tmp/ (where the container's socket and lighttpd's files go)
// read-only: the start ends at once naming that folder and the error, and names no log of
// another start's
TEST_P(ReadOnlyDataFolder, EndsTheStartNamingTheFolder) {
    const ReadOnlyCase c = GetParam();
    dir.mkdir("phone/data");
    if (*c.mounted == 0 && !mountOn("", 1024 * 1024)) return;
    PhoneStart::SetUp();
    if (*c.mounted != 0 && !mountOn(c.mounted, 1024 * 1024)) return;
    dir.writeFile("phone/data/tmp/lighttpd-error.log", "2026-01-01 00:00:00: (server.c.1) the last start's line\n");
    mounted->setReadOnly(true);

    std::unique_ptr<lifecycle::PhoneProcess> phone = start("127.0.0.1", vt::freeLoopbackPort());
    const std::string failure = failedStart(*phone);
    EXPECT_TRUE(saysThenTheSystemsWords(
        failure, "Cannot start the server: The folder " + data + "/tmp for the container's socket cannot be written: "))
        << phone->output();
    EXPECT_EQ("", namedLog(failure));
}

INSTANTIATE_TEST_SUITE_P(Folders, ReadOnlyDataFolder,
                         ::testing::Values(ReadOnlyCase{"DataFolder", ""}, ReadOnlyCase{"ItsTmp", "tmp"}),
                         [](const ::testing::TestParamInfo<ReadOnlyCase>& p) { return std::string(p.param.name); });

}  // namespace
