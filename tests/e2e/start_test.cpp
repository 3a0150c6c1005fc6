// Deliverable: e2e. Starts of the application (java, the JNI host, lighttpd and the container) that
// cannot serve, as a child process: an address the phone cannot serve is refused at once with its
// reason; a port another program listens on ends the start with lighttpd's own reason, which the
// log it names holds; and a signal ends a start whose server never comes to answer where the host
// reaches it, within seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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

    // The application as the phone starts it, bound to `bind` on `port`.
    std::unique_ptr<lifecycle::PhoneProcess> start(const std::string& bind, int port) {
        const std::string conf = dir.writeFile(
            "phone/app.conf", "APP_DATA_FOLDER=" + data + "\nSERVER_PORT=" + std::to_string(port) +
                                  "\nSERVER_BIND_ADDRESS=" + bind + "\nPLUGIN_FOLDER=" + vt::libDir() +
                                  "\nDISPATCHER_ROUTES=/ws/fcgiphp/=libsitetoolsplugin.so\nSTORAGE_ROOTS=" + card +
                                  "\nSECURITY_MANAGER_FILE_PATH=" + data + "/tmp/security.xml\nMIME_OVERRIDE_FILE=" +
                                  dir.file("absent/Contents.xml") + "\nLOG_LEVEL=info\n");
        return std::unique_ptr<lifecycle::PhoneProcess>(
            new lifecycle::PhoneProcess(lifecycle::applicationArgs(data), {"VORLA_RUNTIME_CONFIG=" + conf},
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
    EXPECT_NE(std::string::npos, failure.find("Address already in use")) << output;
    const std::string log = namedLog(failure);
    ASSERT_FALSE(log.empty()) << output;
    ASSERT_TRUE(fs::exists(log)) << log << "\n" << output;
    EXPECT_NE(std::string::npos, lifecycle::readText(log).find("127.0.0.1:" + std::to_string(port) + ": Address already in use"))
        << lifecycle::readText(log);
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

}  // namespace
