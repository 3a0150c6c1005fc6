// The container's main and accept loop: authorizer rules with the real security manager,
// responder requests through the runtime's dispatcher, stopping, and bad input.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "ContainerFixture.h"
#include "FastCGIListner.h"

namespace cgihost_test {

using Container::SecurityManagerQueue;
using Container::SharedPtr;
using vorla::testing::LogCapture;
using vorla::testing::setParam;

namespace {

const char* const CONTROL = "com.norvane.vorla.security.SecurityTestControl";

// The first IPv4 address of an interface that is up and not loopback; "" when there is none.
std::string serverAddress() {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string found;
    for (struct ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof(text));
        found = text;
    }
    freeifaddrs(list);
    return found;
}

// Another address in the same /24, by its last number (no packet is ever sent to it).
std::string otherAddressOnSubnet(const std::string& address, int n) {
    size_t dot = address.rfind('.');
    int own = atoi(address.c_str() + dot + 1);
    return address.substr(0, dot + 1) + std::to_string(n == own ? n + 1 : n);
}

size_t pendingCommands() { return SecurityManagerQueue::instance()->pendingCommands(); }

// The answer to an authorizer request that ends undecided (a stop, a raise, a request dropped).
const char* const UNDECIDED = "Status: 503\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 54\r\n\r\n"
                              "Service Unavailable: the request could not be decided\n";

bool isRejection(const FastCGIReply& reply) {
    std::string connection;
    return reply.ended && reply.status == 401 && reply.header("Connection", &connection) && connection == "close" &&
           !reply.header("Variable-REMOTE_USER");
}

// The next question the security manager put before the user (a global reference), or null.
jobject nextQuestion(double seconds) {
    JNIEnv* env = vorla::testing::jniEnv();
    jobject q = vorla::testing::callStaticObject(CONTROL, "nextQuestion", "(D)Lcom/norvane/vorla/security/Connection;",
                                                 static_cast<jdouble>(seconds));
    if (!q) return nullptr;
    jobject global = env->NewGlobalRef(q);
    env->DeleteLocalRef(q);
    return global;
}

}  // namespace

// ---------------------------------------------------------------- authorizer rules

TEST_F(ContainerTest, AuthorizerAnswersAtOnceWithoutTheSecurityManager) {
    LogCapture log;
    start();
    size_t before = pendingCommands();

    // Local clients at 127.0.0.1 are trusted.
    FastCGIReply local = authorize(FastCGIClient::standardParams("GET", "", ""));
    ASSERT_TRUE(local.ended);
    EXPECT_EQ("Status: 200\r\n\r\n", local.stdoutText);

    // A client on the phone at the address the request arrived on, not at loopback.
    FastCGIParams selfAddressed = remoteClient("/ws/content/files");
    setParam(&selfAddressed, "SERVER_NAME", "192.168.1.5:6789");
    setParam(&selfAddressed, "SERVER_ADDR", "192.168.1.5");
    FastCGIReply rejected = authorize(selfAddressed);
    EXPECT_TRUE(isRejection(rejected)) << rejected.stdoutText;
    EXPECT_EQ("Status: 401\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 46\r\n\r\n"
              "Unauthorized: local clients must use loopback\n",
              rejected.stdoutText);
    EXPECT_TRUE(log.contains("Refused (401) the request of 192.168.1.5:40000 for \"/ws/content/files\": local clients "
                             "must use loopback"))
        << log.dump();

    // The description document while discovery is not running, in two of its states.
    for (int state : {0, 4}) {
        Container::FastCGIAuthenticationRequest::setDiscoveryStateForTesting(state);
        EXPECT_TRUE(isRejection(authorize(remoteClient("/www/description.xml")))) << "state " << state;
    }

    // Parameters that cannot be served are refused, not fatal.
    const char* const bad[][2] = {{"REMOTE_ADDR", "::1"},      {"REMOTE_ADDR", "fe80::1%eth0"},
                                  {"REMOTE_PORT", "0"},        {"REMOTE_PORT", "70000"},
                                  {"SERVER_PORT", "65536"},    {"SERVER_PORT", "0"}};
    for (const auto& b : bad) {
        FastCGIParams params = remoteClient("/ws/content/files");
        setParam(&params, b[0], b[1]);
        EXPECT_TRUE(isRejection(authorize(params))) << b[0] << "=" << b[1];
    }
    EXPECT_EQ(before, pendingCommands()) << "none of these reached the security manager";
}

// A client at one of this machine's own addresses outside 127/8 is a process of this machine:
// refused at once as one that must use loopback, whatever its Host header names. Clients on the
// network and on loopback go on to the security manager.
struct OwnAddressCase {
    const char* name;
    const char* client;  // OWN: the address of an interface of this machine
    const char* server;  // SERVER_ADDR (OWN as above); null: not sent
    const char* host;    // the Host header; null: none (HTTP/1.0)
    bool refused;
};
const char* const OWN = "own";

void PrintTo(const OwnAddressCase& c, std::ostream* os) { *os << c.name; }

class OwnAddressRule : public ContainerTest, public ::testing::WithParamInterface<OwnAddressCase> {};

TEST_P(OwnAddressRule, RefusesLocalClientsAtOnce) {
    const OwnAddressCase c = GetParam();
    const std::string own = serverAddress();
    const bool needsInterface = c.client == OWN || (c.server && c.server == OWN);
    if (needsInterface && own.empty()) GTEST_SKIP() << "no non-loopback IPv4 interface is up";
    auto address = [&own](const char* a) { return std::string(a == OWN ? own.c_str() : a); };

    FastCGIParams params = remoteClient("/ws/content/files", address(c.client), 45001);
    if (c.server)
        setParam(&params, "SERVER_ADDR", address(c.server));
    else
        vorla::testing::removeParam(&params, "SERVER_ADDR");
    if (c.host) {
        setParam(&params, "HTTP_HOST", c.host);
        setParam(&params, "SERVER_NAME", c.host);
    } else {
        vorla::testing::removeParam(&params, "HTTP_HOST");
        setParam(&params, "SERVER_NAME", "");
        setParam(&params, "SERVER_PROTOCOL", "HTTP/1.0");
    }
    // "phone.lan" is one of the phone's names here: only the client's address decides.
    _config.set("SERVER_HOST_NAMES", "phone.lan");
    LogCapture log;
    start();
    const size_t before = pendingCommands();
    const std::string line = "local clients must use loopback";

    if (c.refused) {
        FastCGIReply reply = authorize(params);
        EXPECT_TRUE(isRejection(reply)) << reply.stdoutText;
        EXPECT_TRUE(log.contains(line)) << log.dump();
        EXPECT_EQ(before, pendingCommands()) << "the security manager heard of a local client";
        return;
    }
    // The security manager's thread is not running: the request waits in its queue.
    FastCGIClient waiting(_socketPath);
    ASSERT_TRUE(waiting.connect());
    ASSERT_TRUE(waiting.beginRequest(FastCGIClient::AUTHORIZER));
    ASSERT_TRUE(waiting.params(params));
    EXPECT_TRUE(vorla::testing::waitUntil([before] { return pendingCommands() == before + 1; }, 10.0)) << log.dump();
    EXPECT_FALSE(log.contains(line)) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Clients, OwnAddressRule,
    ::testing::Values(
        OwnAddressCase{"AtTheServerAddressNamingAnotherHost", "192.168.1.5", "192.168.1.5", "phone.lan", true},
        OwnAddressCase{"AtTheServerAddressWithoutHost", "192.168.1.5", "192.168.1.5", nullptr, true},
        OwnAddressCase{"AtTheServerAddressNamingIt", "192.168.1.5", "192.168.1.5", "192.168.1.5:6789", true},
        OwnAddressCase{"AtAnInterfaceNamingAnotherHost", OWN, "192.168.1.4", "phone.lan", true},
        OwnAddressCase{"AtAnInterfaceWithoutHost", OWN, OWN, nullptr, true},
        OwnAddressCase{"AtAnInterfaceReachingLoopback", OWN, "127.0.0.1", "127.0.0.1:6789", true},
        OwnAddressCase{"AtAnInterfaceWithoutServerAddress", OWN, nullptr, "phone.lan", true},
        OwnAddressCase{"OnTheNetworkNamingItself", "192.168.1.9", "192.168.1.5", "192.168.1.9", false},
        OwnAddressCase{"OnTheNetworkWithoutHost", "192.168.1.9", "192.168.1.5", nullptr, false},
        OwnAddressCase{"OnLoopbackAtTheServerAddress", "127.0.0.3", "127.0.0.3", "phone.lan", false}),
    [](const ::testing::TestParamInfo<OwnAddressCase>& p) { return std::string(p.param.name); });

// A request another site's page made, or one sent to a name that is not the phone's, is refused
// with 403 and its reason for every client, the phone's own included, before the security manager
// hears of it; each refusal is logged once, as a warning naming the client, Host, Origin and Referer.
TEST_F(ContainerTest, RequestsOfOtherSitesAreRefusedBeforeTheSecurityManager) {
    const struct {
        const char* name;
        const char* parameter;
        const char* value;
        const char* reason;
        const char* logged;  // the Host, Origin and Referer as the log names them
    } refusals[] = {
        {"foreign Host", "HTTP_HOST", "evil.example:6789", "the host name is not one of the phone's",
         "(Host \"evil.example:6789\", Origin none, Referer none)"},
        {"foreign Origin", "HTTP_ORIGIN", "http://evil.example", "the request comes from a page of another site",
         "(Host \"127.0.0.1:6789\", Origin \"http://evil.example\", Referer none)"},
        {"cross-site fetch", "HTTP_SEC_FETCH_SITE", "cross-site", "the request comes from a page of another site",
         "(Host \"127.0.0.1:6789\", Origin none, Referer none)"},
        {"foreign Referer", "HTTP_REFERER", "http://evil.example/", "the request comes from a page of another site",
         "(Host \"127.0.0.1:6789\", Origin none, Referer \"http://evil.example/\")"},
    };
    LogCapture log;
    start();
    const size_t before = pendingCommands();
    for (const char* client : {"127.0.0.1", "192.168.1.9"}) {
        for (const auto& r : refusals) {
            SCOPED_TRACE(std::string(r.name) + " from " + client);
            FastCGIParams params = remoteClient("", client, 45002);
            setParam(&params, "SERVER_ADDR", "192.168.1.5");
            setParam(&params, "REQUEST_URI", "/ws/content/files");
            setParam(&params, r.parameter, r.value);
            FastCGIReply reply = authorize(params);
            ASSERT_TRUE(reply.ended);
            EXPECT_EQ(403, reply.status) << reply.stdoutText;
            EXPECT_EQ(std::string("Forbidden: ") + r.reason + "\n", reply.body);
            EXPECT_FALSE(reply.header("Variable-REMOTE_USER"));
            const std::string line = std::string("Refused a request of ") + client + " for \"/ws/content/files\": " +
                                     r.reason + " " + r.logged;
            EXPECT_EQ(1, log.count(line)) << log.dump();
            EXPECT_EQ(Container::LOG_WARNING, log.linesOf("FastCGIListner", line).at(0).severity);
        }
    }
    EXPECT_EQ(before, pendingCommands()) << "the security manager heard of a request of another site";
}

TEST_F(ContainerTest, AuthorizerPutsOtherClientsBeforeTheSecurityManager) {
    // The clients come in on a real network of this machine.
    std::string server = serverAddress();
    if (server.empty()) GTEST_SKIP() << "no non-loopback IPv4 interface is up";
    std::string client = otherAddressOnSubnet(server, 200);
    LogCapture log;
    vorla::testing::callStaticVoid(CONTROL, "reset", "()V");
    Container::FastCGIAuthenticationRequest::setDiscoveryStateForTesting(2);
    start();
    startSecurityManager();

    // Accept-on-unknown paths: an unknown client is let in without a question.
    const char* const quiet[] = {"/www/description.xml", "/www/apps/Tuvolan/jws/ssd.php",
                                 "/www/apps/Tuvolan/jws/ServiceDiscovery.jar"};
    int port = 41000;
    for (const char* path : quiet) {
        SCOPED_TRACE(path);
        FastCGIParams params = remoteClient(path, client, ++port);
        setParam(&params, "SERVER_NAME", server);
        setParam(&params, "SERVER_ADDR", server);
        FastCGIReply reply = authorize(params);
        ASSERT_TRUE(reply.ended);
        EXPECT_EQ(200, reply.status) << reply.stdoutText << log.dump();
        std::string user;
        EXPECT_TRUE(reply.header("Variable-REMOTE_USER", &user));
        EXPECT_EQ("desk-" + std::to_string(port), user);
    }
    EXPECT_EQ(0, vorla::testing::callStaticInt(CONTROL, "questionCalls", "()I"));

    // Any other path asks the user about a client it does not know; the answer decides.
    const struct {
        int host;
        int port;
        bool accept;
    } answers[] = {{201, 42001, false}, {202, 42002, true}};
    for (const auto& a : answers) {
        SCOPED_TRACE(a.accept ? "accepted" : "dismissed");
        FastCGIParams params = remoteClient("/ws/content/files", otherAddressOnSubnet(server, a.host), a.port);
        setParam(&params, "SERVER_NAME", server);
        setParam(&params, "SERVER_ADDR", server);
        std::future<FastCGIReply> reply =
            std::async(std::launch::async, [this, params]() { return authorize(params, 10.0); });
        jobject question = nextQuestion(5.0);
        EXPECT_NE(nullptr, question) << log.dump();
        if (question != nullptr) {
            if (a.accept)
                vorla::testing::callStaticVoid(CONTROL, "answer", "(Lcom/norvane/vorla/security/Connection;I)V",
                                               question, static_cast<jint>(0));
            else
                vorla::testing::callStaticVoid(CONTROL, "dismiss", "(Lcom/norvane/vorla/security/Connection;)V",
                                               question);
            vorla::testing::jniEnv()->DeleteGlobalRef(question);
        }
        FastCGIReply answered = reply.get();
        ASSERT_TRUE(answered.ended) << log.dump();
        if (a.accept) {
            EXPECT_EQ(200, answered.status);
            std::string user;
            EXPECT_TRUE(answered.header("Variable-REMOTE_USER", &user));
            EXPECT_EQ("desk-" + std::to_string(a.port), user);
        } else {
            EXPECT_TRUE(isRejection(answered)) << answered.stdoutText;
        }
    }
}

// A real TCP connection from a loopback address, as a second app on the phone would make one,
// to one of this machine's addresses: the security manager finds its owner, this process's user.
struct LoopbackPeer {
    int listener = -1;
    int peer = -1;
    int accepted = -1;
    std::string serverAddress;
    int serverPort = 0;
    int clientPort = 0;

    // Fails the test (and leaves the ports 0) when the connection cannot be made.
    void open(const std::string& listenAt = "127.0.0.1", const std::string& from = "127.0.0.2") {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        struct sockaddr_in address;
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        ASSERT_EQ(1, inet_pton(AF_INET, listenAt.c_str(), &address.sin_addr)) << listenAt;
        ASSERT_EQ(0, bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)));
        ASSERT_EQ(0, ::listen(listener, 1));
        socklen_t length = sizeof(address);
        ASSERT_EQ(0, getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length));
        peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in source;
        memset(&source, 0, sizeof(source));
        source.sin_family = AF_INET;
        ASSERT_EQ(1, inet_pton(AF_INET, from.c_str(), &source.sin_addr)) << from;
        ASSERT_EQ(0, bind(peer, reinterpret_cast<struct sockaddr*>(&source), sizeof(source)));
        ASSERT_EQ(0, connect(peer, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)));
        struct sockaddr_in local;
        length = sizeof(local);
        ASSERT_EQ(0, getsockname(peer, reinterpret_cast<struct sockaddr*>(&local), &length));
        accepted = accept(listener, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        serverAddress = listenAt;
        serverPort = ntohs(address.sin_port);
        clientPort = ntohs(local.sin_port);
    }
    void close() {
        for (int* fd : {&peer, &accepted, &listener}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }
    ~LoopbackPeer() { close(); }

    // The request (from this client's address and port) as arrived on the address and port it
    // connected to.
    FastCGIParams arrived(FastCGIParams params) const {
        setParam(&params, "SERVER_ADDR", serverAddress);
        setParam(&params, "SERVER_PORT", std::to_string(serverPort));
        return params;
    }
};

// A client at a 127.x address other than 127.0.0.1 is decided by the user id owning its socket,
// found by its address and port pair, whichever of this machine's addresses it connected to; the
// user is never asked about it, nor is it refused as a local client off loopback.
struct LoopbackClientCase {
    const char* name;
    const char* listenAt;  // where the client connects; OWN: the address of an interface of this machine
    const char* client;
    const char* server;  // SERVER_ADDR; null: the address connected to; "": not sent
    int status;
};

void PrintTo(const LoopbackClientCase& c, std::ostream* os) { *os << c.name; }

class LoopbackClient : public ContainerTest, public ::testing::WithParamInterface<LoopbackClientCase> {};

TEST_P(LoopbackClient, IsKnownByTheOwnerOfItsSocket) {
    const LoopbackClientCase c = GetParam();
    const std::string own = serverAddress();
    if (c.listenAt == OWN && own.empty()) GTEST_SKIP() << "no non-loopback IPv4 interface is up";
    LoopbackPeer loopback;
    ASSERT_NO_FATAL_FAILURE(loopback.open(c.listenAt == OWN ? own : c.listenAt, c.client));

    LogCapture log;
    vorla::testing::callStaticVoid(CONTROL, "reset", "()V");
    start();
    startSecurityManager();
    FastCGIParams params = loopback.arrived(remoteClient("/ws/content/files", c.client, loopback.clientPort));
    if (c.server && *c.server)
        setParam(&params, "SERVER_ADDR", c.server);
    else if (c.server)
        vorla::testing::removeParam(&params, "SERVER_ADDR");
    FastCGIReply reply = authorize(params);
    loopback.close();
    ASSERT_TRUE(reply.ended) << log.dump();
    EXPECT_EQ(c.status, reply.status) << reply.stdoutText << log.dump();
    if (c.status == 200) {
        EXPECT_TRUE(reply.header("Variable-REMOTE_USER"));
        EXPECT_FALSE(log.contains("Could not find UID")) << log.dump();
    } else {
        EXPECT_TRUE(isRejection(reply)) << reply.stdoutText;
        EXPECT_TRUE(log.contains("REJECTED: connection from uid 2147483647")) << log.dump();
    }
    EXPECT_FALSE(log.contains("Local connections must use loopback")) << log.dump();
    EXPECT_EQ(0, vorla::testing::callStaticInt(CONTROL, "questionCalls", "()I")) << "the user was asked";
}

INSTANTIATE_TEST_SUITE_P(
    Clients, LoopbackClient,
    ::testing::Values(LoopbackClientCase{"ToLoopback", "127.0.0.1", "127.0.0.2", nullptr, 200},
                      LoopbackClientCase{"ToAnotherLoopbackAddress", "127.0.0.5", "127.0.0.3", nullptr, 200},
                      LoopbackClientCase{"ToAnInterfaceAddress", OWN, "127.0.0.3", nullptr, 200},
                      LoopbackClientCase{"FromTheTopOfLoopback", OWN, "127.255.255.254", nullptr, 200},
                      // The socket is matched on both its ends: another server address finds none.
                      LoopbackClientCase{"ToAnInterfaceAddressNamingLoopback", OWN, "127.0.0.3", "127.0.0.1", 401},
                      LoopbackClientCase{"ToLoopbackNamingAnotherAddress", "127.0.0.1", "127.0.0.2", "127.0.0.9", 401},
                      LoopbackClientCase{"WithoutServerAddress", "127.0.0.1", "127.0.0.2", "", 401}),
    [](const ::testing::TestParamInfo<LoopbackClientCase>& p) { return std::string(p.param.name); });

TEST_F(ContainerTest, AFullQueueRejectsWithAWarning) {
    // The security manager's thread is not started: the first request fills the queue.
    _config.set("SECURITY_MANAGER_QUEUE_MAX_SIZE", "1");
    LogCapture log;
    start();
    ASSERT_EQ(1u, SecurityManagerQueue::instance()->maxQueueLength());
    FastCGIClient waiting(_socketPath);
    ASSERT_TRUE(waiting.connect());
    ASSERT_TRUE(waiting.beginRequest(FastCGIClient::AUTHORIZER));
    ASSERT_TRUE(waiting.params(remoteClient("/ws/content/a", "192.168.1.8", 43001)));
    ASSERT_TRUE(vorla::testing::waitUntil([] { return pendingCommands() == 1; }, 5.0));

    FastCGIReply refused = authorize(remoteClient("/ws/content/b", "192.168.1.9", 43002));
    EXPECT_TRUE(isRejection(refused)) << refused.stdoutText;
    EXPECT_TRUE(log.contains("Refused (401) the request of 192.168.1.9:43002 for \"/ws/content/b\": the security "
                             "manager takes no more requests"))
        << log.dump();
    // The waiting request has had no answer.
    EXPECT_FALSE(waiting.readReply(0.2).ended);
}

TEST_F(ContainerTest, PendingRequestsAreDroppedAtShutdown) {
    std::string server = serverAddress();
    if (server.empty()) GTEST_SKIP() << "no non-loopback IPv4 interface is up";
    vorla::testing::callStaticVoid(CONTROL, "reset", "()V");
    start();
    startSecurityManager();
    FastCGIClient waiting(_socketPath);
    ASSERT_TRUE(waiting.connect());
    ASSERT_TRUE(waiting.beginRequest(FastCGIClient::AUTHORIZER));
    FastCGIParams params = remoteClient("/ws/content/a", otherAddressOnSubnet(server, 210), 44001);
    setParam(&params, "SERVER_NAME", server);
    setParam(&params, "SERVER_ADDR", server);
    ASSERT_TRUE(waiting.params(params));
    jobject question = nextQuestion(5.0);
    ASSERT_NE(nullptr, question);
    // The user never answers; the question's record is freed now, while its library is loaded.
    JNIEnv* env = vorla::testing::jniEnv();
    jclass questionClass = env->GetObjectClass(question);
    env->CallVoidMethod(question, env->GetMethodID(questionClass, "close", "()V"));
    ASSERT_EQ("", vorla::testing::takeJavaException(env));
    env->DeleteLocalRef(questionClass);
    env->DeleteGlobalRef(question);

    FastCGIReply wake = stop();
    EXPECT_EQ(0, _result.load());
    // Refused: lighttpd never goes on with a request the authorizer did not decide.
    FastCGIReply dropped = waiting.readReply(5.0);
    EXPECT_TRUE(dropped.ended);
    EXPECT_EQ(UNDECIDED, dropped.stdoutText);
}

// ---------------------------------------------------------------- activity

TEST_F(ContainerTest, ActivityCallbackKeepsOneNotificationWaitingAtATime) {
    vorla::testing::callStaticVoid(CONTROL, "reset", "()V");
    void* library = dlopen("libcgihost.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, library);
    // The host finds it by its C++ name.
    typedef void (*Callback)();
    Callback callback = reinterpret_cast<Callback>(dlsym(library, "_Z23FastCGIActivityCallbackv"));
    dlclose(library);
    ASSERT_NE(nullptr, callback);

    // A burst of requests leaves one report in the queue, not one per request: the queue is
    // shared with the authorizer, whose clients would be refused once it is full.
    size_t before = pendingCommands();
    for (int i = 0; i < 500; ++i) callback();
    EXPECT_EQ(before + 1, pendingCommands());

    startSecurityManager();
    ASSERT_TRUE(vorla::testing::waitUntil(
        [] { return vorla::testing::callStaticInt(CONTROL, "accessEventCount", "()I") >= 1; }, 5.0));
    // Once reported, the next activity is reported again. The application hears of the report
    // a moment before the report lets go of its place, so activity goes on until it is heard.
    ASSERT_TRUE(vorla::testing::waitUntil([&] {
        callback();
        return vorla::testing::callStaticInt(CONTROL, "accessEventCount", "()I") >= 2;
    }, 5.0));
    JNIEnv* env = vorla::testing::jniEnv();
    jintArray events = static_cast<jintArray>(vorla::testing::callStaticObject(CONTROL, "accessEvents", "()[I"));
    std::vector<jint> values(static_cast<size_t>(env->GetArrayLength(events)));
    env->GetIntArrayRegion(events, 0, static_cast<jsize>(values.size()), values.data());
    env->DeleteLocalRef(events);
    ASSERT_GE(values.size(), 2u);
    for (jint v : values) EXPECT_EQ(2, v);
}

// ---------------------------------------------------------------- responder

TEST_F(ContainerTest, ResponderRequestsReachThePluginThroughTheDispatcher) {
    start();
    FastCGIParams params = FastCGIClient::standardParams("GET", "/ws/echo", "/items", "192.168.1.5", "name=a%20b&name=c");
    setParam(&params, "HTTP_X_TEST", "yes");
    setParam(&params, "HTTP_VORLAREVISIONNO", "Vorla/12");
    setParam(&params, "REMOTE_USER", "desk-1");
    FastCGIReply get = respond(params);
    ASSERT_TRUE(get.ended);
    EXPECT_EQ(200, get.status);
    EXPECT_EQ(
        "method=GET\nurl=http://127.0.0.1:6789/ws/echo/items?name=a%20b&name=c\npath=/ws/echo/items\n"
        "host=127.0.0.1\nport=6789\nscript=/ws/echo\npathInfo=/items\nremote=192.168.1.5:40000\n"
        "remoteUser=desk-1\nrevision=12\ncontentType=(none)\nxTest=yes\nname[0]=a b\nname[1]=c\n"
        "bodyRead=0/0\nbody=\n",
        get.body);

    // A body in many records.
    std::string body = "first line\r\nsecond line\0with a zero";
    FastCGIParams post = FastCGIClient::standardParams("POST", "/ws/echo", "/upload");
    setParam(&post, "CONTENT_TYPE", "application/octet-stream");
    setParam(&post, "CONTENT_LENGTH", std::to_string(body.size()));
    FastCGIClient client(_socketPath);
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.beginRequest(FastCGIClient::RESPONDER));
    ASSERT_TRUE(client.params(post));
    ASSERT_TRUE(client.stdinData(body, 3));
    FastCGIReply posted = client.readReply();
    ASSERT_TRUE(posted.ended);
    EXPECT_NE(std::string::npos, posted.body.find("contentType=application/octet-stream\n"));
    EXPECT_NE(std::string::npos, posted.body.find("bodyRead=" + std::to_string(body.size())));
    EXPECT_NE(std::string::npos, posted.body.find("body=" + body + "\n"));

    // No plugin for the path.
    FastCGIReply missing = respond(FastCGIClient::standardParams("GET", "/ws/nothing", ""));
    ASSERT_TRUE(missing.ended);
    EXPECT_EQ(404, missing.status);
}

TEST_F(ContainerTest, BodiesThatDisagreeWithTheirLengthNeverHoldTheLoop) {
    start();
    const struct {
        const char* length;
        std::string body;
        const char* expectRead;
    } cases[] = {
        {"10", "short", "bodyRead=5/10"},
        {"4", "longer than four", "bodyRead=4/4"},
    };
    for (const auto& c : cases) {
        FastCGIParams post = FastCGIClient::standardParams("PUT", "/ws/echo", "/x");
        setParam(&post, "CONTENT_LENGTH", c.length);
        FastCGIReply reply = respond(post, c.body);
        ASSERT_TRUE(reply.ended) << c.length;
        EXPECT_NE(std::string::npos, reply.body.find(c.expectRead)) << reply.body;
    }
    // Responder parameters that cannot be served get 400.
    const char* const bad[][2] = {{"REMOTE_ADDR", "::1"}, {"SERVER_PORT", "0"}, {"REMOTE_PORT", "65536"},
                                  {"CONTENT_LENGTH", "12abc"}};
    for (const auto& b : bad) {
        FastCGIParams params = FastCGIClient::standardParams("POST", "/ws/echo", "/x");
        setParam(&params, b[0], b[1]);
        FastCGIReply reply = respond(params, "");
        ASSERT_TRUE(reply.ended) << b[0];
        EXPECT_EQ(400, reply.status) << b[0] << "=" << b[1];
    }
    // The loop still serves.
    FastCGIReply after = respond(FastCGIClient::standardParams("GET", "/ws/echo", "/after"));
    EXPECT_EQ(200, after.status);
}

// The accept loops use their connection objects again, whichever thread finished the last
// request on one: a worker, the security manager's thread, a plugin's own thread. Nothing of a
// request may reach the next one on the same object (parameters, headers, body, answer), and
// an object that a plugin still holds is never taken for another request.
TEST_F(ContainerTest, ReusedConnectionsCarryNothingOfTheirLastRequest) {
    const std::string held = vorla::testing::libDir() + "/libdispatcher_test_plugin_conn.so";
    ASSERT_EQ(0, access(held.c_str(), R_OK)) << held << " (the dispatcher's tests' plugin) is not built";
    // /ws/later/ is answered by the plugin's own thread, after the worker has let it go.
    _config.set("DISPATCHER_ROUTES", "/ws/echo/=libcgihost_test_echo.so,/ws/later/=libdispatcher_test_plugin_conn.so");
    LoopbackPeer loopback;
    ASSERT_NO_FATAL_FAILURE(loopback.open());
    start();
    startSecurityManager();

    FastCGIParams full = FastCGIClient::standardParams("POST", "/ws/echo", "/full", "192.168.1.5", "name=one&name=two");
    setParam(&full, "HTTP_X_TEST", "set");
    setParam(&full, "HTTP_VORLAREVISIONNO", "Vorla/7");
    setParam(&full, "REMOTE_USER", "desk-7");
    setParam(&full, "CONTENT_TYPE", "text/plain");
    setParam(&full, "CONTENT_LENGTH", "9");
    const std::string fullReply =
        "method=POST\nurl=http://127.0.0.1:6789/ws/echo/full?name=one&name=two\npath=/ws/echo/full\n"
        "host=127.0.0.1\nport=6789\nscript=/ws/echo\npathInfo=/full\nremote=192.168.1.5:40000\n"
        "remoteUser=desk-7\nrevision=7\ncontentType=text/plain\nxTest=set\nname[0]=one\nname[1]=two\n"
        "bodyRead=9/9\nbody=body text\n";
    FastCGIParams bare = FastCGIClient::standardParams("GET", "/ws/echo", "/bare");
    const std::string bareReply =
        "method=GET\nurl=http://127.0.0.1:6789/ws/echo/bare\npath=/ws/echo/bare\n"
        "host=127.0.0.1\nport=6789\nscript=/ws/echo\npathInfo=/bare\nremote=127.0.0.1:40000\n"
        "remoteUser=\nrevision=-1\ncontentType=(none)\nxTest=(none)\nbodyRead=0/0\nbody=\n";
    auto answer = [](const std::string& body) {
        return "Status: 200\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };

    // Requests that the plugin's thread answers later, sent first: they stay held while the
    // others pass through the same loops.
    std::vector<std::future<FastCGIReply> > later;
    for (int i = 0; i < 4; ++i) {
        later.push_back(std::async(std::launch::async, [this, i]() {
            FastCGIClient client(_socketPath);
            FastCGIReply reply;
            if (client.connect() && client.beginRequest(FastCGIClient::RESPONDER) &&
                client.params(FastCGIClient::standardParams("GET", "/ws/later", "/" + std::to_string(i))) &&
                client.stdinData(""))
                reply = client.readReply(10.0);
            return reply;
        }));
    }

    // Every loop serves many more requests than there are loops; each kind comes after each other.
    const struct {
        const char* kind;
        bool authorizer;
    } sequence[] = {{"full", false}, {"bare", false}, {"remote", true}, {"local", true}, {"bare", false},
                    {"full", false}, {"local", true}, {"remote", true}};
    int remote = 0;
    for (int round = 0; round < 4 * ACCEPT_THREADS; ++round) {
        for (const auto& step : sequence) {
            SCOPED_TRACE(std::string(step.kind) + " in round " + std::to_string(round));
            const std::string kind = step.kind;
            if (kind == "full") {
                FastCGIReply reply = respond(full, "body text");
                ASSERT_TRUE(reply.ended);
                EXPECT_EQ(answer(fullReply), reply.stdoutText);
            } else if (kind == "bare") {
                FastCGIReply reply = respond(bare);
                ASSERT_TRUE(reply.ended);
                EXPECT_EQ(answer(bareReply), reply.stdoutText);
            } else if (kind == "local") {
                FastCGIReply reply = authorize(FastCGIClient::standardParams("GET", "", ""));
                ASSERT_TRUE(reply.ended);
                EXPECT_EQ("Status: 200\r\n\r\n", reply.stdoutText);
            } else {
                // Decided on the security manager's thread, which lets go of the connection; the
                // name it answers with is this request's own.
                FastCGIParams params =
                    loopback.arrived(remoteClient("/ws/content/files", "127.0.0.2", loopback.clientPort));
                const std::string name = "app-" + std::to_string(++remote);
                setParam(&params, "REMOTE_HOST", name);
                FastCGIReply reply = authorize(params, 10.0);
                ASSERT_TRUE(reply.ended);
                EXPECT_EQ("Status: 200\r\nVariable-REMOTE_USER: " + name + "\r\n\r\n", reply.stdoutText);
            }
        }
    }

    for (size_t i = 0; i < later.size(); ++i) {
        FastCGIReply reply = later[i].get();
        ASSERT_TRUE(reply.ended) << i;
        EXPECT_EQ(answer("answered-later same-thread=0"), reply.stdoutText) << i;
    }
    // Finished on the plugin's thread, those went with their last reference; the loops go on.
    FastCGIReply last = respond(bare);
    ASSERT_TRUE(last.ended);
    EXPECT_EQ(answer(bareReply), last.stdoutText);
}

// ---------------------------------------------------------------- bad record streams

TEST_F(ContainerTest, MalformedRecordStreamsAreDropped) {
    start();
    std::string params = FastCGIClient::encodeRecord(
        FastCGIClient::PARAMS, 1, FastCGIClient::encodePair("REQUEST_METHOD", "GET"));
    std::string hugePair = FastCGIClient::encodeLength(0x7ffffff0) + FastCGIClient::encodeLength(5) + "NAME";
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"garbage", "this is not FastCGI at all\r\n\r\n"},
        {"wrong version", std::string("\x02\x01\x00\x01\x00\x08\x00\x00", 8) + std::string(8, '\0')},
        {"unknown role",
         std::string("\x01\x01\x00\x01\x00\x08\x00\x00\x00\x63\x00\x00\x00\x00\x00\x00", 16) + params},
        {"params cut short", FastCGIClient::encodeBeginRequest(FastCGIClient::AUTHORIZER) + params.substr(0, 13)},
        {"pair longer than its records", FastCGIClient::encodeBeginRequest(FastCGIClient::AUTHORIZER) +
                                             FastCGIClient::encodeRecord(FastCGIClient::PARAMS, 1, hugePair) +
                                             FastCGIClient::encodeRecord(FastCGIClient::PARAMS, 1, "")},
        {"record header only", std::string("\x01\x04\x00\x01\xff\xff\x00", 7)},
        {"nothing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FastCGIClient client(_socketPath);
        ASSERT_TRUE(client.connect());
        ASSERT_TRUE(client.sendRaw(c.bytes) || c.bytes.empty());
        client.shutdownWrite();
        FastCGIReply reply = client.readReply(5.0);
        EXPECT_FALSE(reply.timedOut);
        EXPECT_EQ("", reply.stdoutText);
        // The loop goes on.
        FastCGIReply next = authorize(FastCGIClient::standardParams("GET", "", ""));
        ASSERT_TRUE(next.ended);
        EXPECT_EQ(200, next.status);
    }

    // A very long parameter is carried whole.
    FastCGIParams big = FastCGIClient::standardParams("GET", "/ws/echo", "/big");
    setParam(&big, "HTTP_X_TEST", std::string(300000, 'v'));
    FastCGIReply bigReply = respond(big);
    ASSERT_TRUE(bigReply.ended);
    EXPECT_NE(std::string::npos, bigReply.body.find("xTest=" + std::string(300000, 'v') + "\n"));
}

TEST_F(ContainerTest, AClientThatStallsOrLeavesDoesNotStopTheLoop) {
    start();
    // Leaves in the middle of its parameters.
    {
        FastCGIClient leaving(_socketPath);
        ASSERT_TRUE(leaving.connect());
        ASSERT_TRUE(leaving.beginRequest(FastCGIClient::RESPONDER));
        ASSERT_TRUE(leaving.sendRaw(FastCGIClient::encodeRecord(
            FastCGIClient::PARAMS, 1, FastCGIClient::encodePair("REQUEST_METHOD", "GET"))));
    }
    // Leaves after its parameters, before its answer.
    {
        FastCGIClient leaving(_socketPath);
        ASSERT_TRUE(leaving.connect());
        ASSERT_TRUE(leaving.beginRequest(FastCGIClient::RESPONDER));
        ASSERT_TRUE(leaving.params(FastCGIClient::standardParams("GET", "/ws/echo", "/gone")));
        ASSERT_TRUE(leaving.stdinData(""));
    }
    // Connects and says nothing.
    FastCGIClient silent(_socketPath);
    ASSERT_TRUE(silent.connect());
    auto started = std::chrono::steady_clock::now();
    FastCGIReply reply = respond(FastCGIClient::standardParams("GET", "/ws/echo", "/next"));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(reply.ended);
    EXPECT_EQ(200, reply.status);
    EXPECT_LT(seconds, 4.0);
}

// Every accept loop but one reads a request that its client leaves unfinished: the last loop
// still answers, and once the clients go the held loops take requests again.
TEST_F(ContainerTest, HeldAcceptLoopsLeaveTheOthersServing) {
    start();
    std::vector<std::unique_ptr<FastCGIClient> > stalls;
    for (int i = 0; i + 1 < ACCEPT_THREADS; ++i) {
        stalls.emplace_back(new FastCGIClient(_socketPath));
        ASSERT_TRUE(stalls.back()->connect());
        ASSERT_TRUE(stalls.back()->beginRequest(FastCGIClient::RESPONDER));
        ASSERT_TRUE(stalls.back()->sendRaw(FastCGIClient::encodeRecord(
            FastCGIClient::PARAMS, 1, FastCGIClient::encodePair("REQUEST_METHOD", "GET"))));
    }
    // Queued behind the stalled clients, so that each of them has a loop of its own first.
    for (int round = 0; round < 2 * ACCEPT_THREADS; ++round) {
        FastCGIReply local = authorize(FastCGIClient::standardParams("GET", "", ""), 10.0);
        ASSERT_TRUE(local.ended) << round;
        EXPECT_EQ(200, local.status) << round;
        FastCGIReply echoed = respond(FastCGIClient::standardParams("GET", "/ws/echo", "/r" + std::to_string(round)));
        ASSERT_TRUE(echoed.ended) << round;
        EXPECT_EQ(200, echoed.status) << round;
    }
    stalls.clear();
    // Many requests at once, more than there are loops: every one is answered.
    std::vector<std::future<FastCGIReply> > replies;
    for (int i = 0; i < 8 * ACCEPT_THREADS; ++i) {
        replies.push_back(std::async(std::launch::async, [this, i]() {
            return respond(FastCGIClient::standardParams("GET", "/ws/echo", "/many" + std::to_string(i)));
        }));
    }
    for (size_t i = 0; i < replies.size(); ++i) {
        FastCGIReply reply = replies[i].get();
        ASSERT_TRUE(reply.ended) << i;
        EXPECT_EQ(200, reply.status) << i;
        EXPECT_NE(std::string::npos, reply.stdoutText.find("/many" + std::to_string(i))) << i << reply.stdoutText;
    }
}

// The stop wakes every loop, also those that wait: all of them end, and so does main.
TEST_F(ContainerTest, StopEndsEveryAcceptLoop) {
    LogCapture log;
    start();
    for (int i = 0; i < ACCEPT_THREADS; ++i) ASSERT_EQ(200, authorize(FastCGIClient::standardParams("GET", "", "")).status);
    FastCGIReply wake = stop();
    EXPECT_TRUE(wake.ended);
    EXPECT_EQ(UNDECIDED, wake.stdoutText);
    EXPECT_EQ(2, shutdownFlag());
    EXPECT_TRUE(log.contains("Accepting on 3 threads")) << log.dump();
    EXPECT_TRUE(log.contains("bye"));
}

// Every request in flight and every held poll keeps a descriptor of the container's: it takes all
// the open files it is allowed.
TEST_F(ContainerTest, TakesEveryOpenFileItIsAllowed) {
    struct rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 1024) GTEST_SKIP() << "the hard limit is " << limit.rlim_max;
    limit.rlim_cur = 1024;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
    start();
    ASSERT_EQ(200, authorize(FastCGIClient::standardParams("GET", "", "")).status);
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    EXPECT_EQ(limit.rlim_max, limit.rlim_cur);
}

// ---------------------------------------------------------------- the listen queue

// lighttpd opens a connection per request: the queue is long by default, set by
// CGIHOST_SOCKET_BACKLOG, and never longer than the kernel allows.
TEST(ContainerBacklog, DefaultsLongAndFollowsTheVariableWithinTheKernelsLimit) {
    LogCapture log;
    struct Case {
        const char* value;  // null: unset
        int expected;
        bool warned;
    } cases[] = {
        {nullptr, SOMAXCONN, false}, {"", SOMAXCONN, false},   {"20", 20, false},    {"1", 1, false},
        {"1024", 1024, false},       {"100000", SOMAXCONN, false},
        {"0", SOMAXCONN, true},      {"-5", SOMAXCONN, true},  {"abc", SOMAXCONN, false}, {"99999999999", SOMAXCONN, false},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv("CGIHOST_SOCKET_BACKLOG", c.value, 1);
        else
            unsetenv("CGIHOST_SOCKET_BACKLOG");
        log.clear();
        EXPECT_EQ(c.expected, Container::FastCGIListner::socketBacklog()) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(c.warned, log.contains("is not a queue length")) << (c.value ? c.value : "(unset)");
    }
    unsetenv("CGIHOST_SOCKET_BACKLOG");
}

// The accept loops: half the cores by default (at most 4), CGIHOST_ACCEPT_THREADS within 1..64.
TEST(ContainerAcceptThreads, DefaultFollowsTheCoresAndTheSettingWithinItsRange) {
    LogCapture log;
    vorla::testing::ScopedConfig config;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const int fitted = cores > 1 ? std::min(4, static_cast<int>(cores / 2)) : 1;
    struct Case {
        const char* value;  // null: unset
        int expected;
        bool warned;
    } cases[] = {
        {nullptr, fitted, false}, {"1", 1, false}, {"3", 3, false},       {"64", 64, false},
        {"0", fitted, true},      {"-2", fitted, true}, {"65", fitted, true},
    };
    for (const Case& c : cases) {
        if (c.value)
            config.set("CGIHOST_ACCEPT_THREADS", c.value);
        else
            config.unset("CGIHOST_ACCEPT_THREADS");
        log.clear();
        EXPECT_EQ(c.expected, Container::FastCGIListner::acceptThreadCount()) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(c.warned, log.contains("CGIHOST_ACCEPT_THREADS")) << (c.value ? c.value : "(unset)");
    }
}

// ---------------------------------------------------------------- stopping

TEST_F(ContainerTest, StopFlagEndsTheLoopAtTheNextRequest) {
    LogCapture log;
    start();
    EXPECT_EQ(0, shutdownFlag());
    FastCGIReply wake = stop();
    EXPECT_TRUE(wake.ended);
    EXPECT_EQ(UNDECIDED, wake.stdoutText) << "the wake-up request is finished undecided";
    EXPECT_EQ(0, _result.load());
    EXPECT_EQ(2, shutdownFlag());
    EXPECT_TRUE(log.contains("shutting down"));
    EXPECT_TRUE(log.contains("bye"));
    struct stat st;
    EXPECT_NE(0, lstat(_socketPath.c_str(), &st)) << "the socket file is removed";
}

TEST_F(ContainerTest, StopSignalEndsTheWaitingLoop) {
    LogCapture log;
    struct sigaction before;
    sigaction(SIGTERM, nullptr, &before);
    start({"--socket", _socketPath});
    FastCGIReply local = authorize(FastCGIClient::standardParams("GET", "", ""));
    ASSERT_EQ(200, local.status);
    // Sent to the process: whichever thread takes it, the waiting loop ends.
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(vorla::testing::waitUntil([] { return shutdownFlag() == 2; }, 5.0)) << log.dump();
    join();
    EXPECT_EQ(0, _result.load());
    EXPECT_TRUE(log.contains("received SIGTERM 15"));
    EXPECT_TRUE(log.contains("bye"));
    // The previous action is back.
    struct sigaction now;
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(reinterpret_cast<void*>(before.sa_sigaction), reinterpret_cast<void*>(now.sa_sigaction));
}

static void ignoreSignal(int) {}

// Stop signals at every moment of the stop, the first to the last: the stop goes as one signal
// makes it go, an ended stop stays ended, and no byte reaches a descriptor opened meanwhile (which
// takes the numbers the closing listener frees). They go to the test's main thread, whose handler
// runs while the container's thread closes the listener. (Not to the process: the kernel may hand
// one to a thread in pthread_join, and ThreadSanitizer's runtime can deadlock on a signal that
// comes while it frees a thread's stack there.)
TEST_F(ContainerTest, StopSignalsAtEveryMomentOfTheStopWriteNothingElse) {
    LogCapture log;
    // Signals still on their way once main has put its actions back find these, not the JVM's,
    // which would end the process: they stay for the rest of it.
    struct sigaction ignore;
    memset(&ignore, 0, sizeof(ignore));
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = ignoreSignal;
    sigaction(SIGTERM, &ignore, nullptr);
    sigaction(SIGINT, &ignore, nullptr);
    start({"--socket", _socketPath});
    ASSERT_EQ(200, authorize(FastCGIClient::standardParams("GET", "", "")).status);
    // A request that never ends its parameters holds an accept loop, and with it the stop, until
    // its client goes: more signals come while the stop waits for it.
    std::unique_ptr<FastCGIClient> stall(new FastCGIClient(_socketPath));
    ASSERT_TRUE(stall->connect());
    ASSERT_TRUE(stall->beginRequest(FastCGIClient::RESPONDER));
    ASSERT_TRUE(stall->sendRaw(
        FastCGIClient::encodeRecord(FastCGIClient::PARAMS, 1, FastCGIClient::encodePair("REQUEST_METHOD", "GET"))));

    std::atomic<int> sentWhileStopping{0};
    std::atomic<bool> endedStopResumed{false};
    std::atomic<bool> stormOver{false};
    const pthread_t receiver = pthread_self();
    std::thread storm([this, receiver, &sentWhileStopping, &endedStopResumed, &stormOver] {
        bool ended = false;
        for (int i = 0; _result.load() == -1; ++i) {
            const int flag = shutdownFlag();
            if (flag == 1) ++sentWhileStopping;
            if (flag == 2) ended = true;
            if (ended && flag != 2) endedStopResumed = true;
            pthread_kill(receiver, i % 2 == 0 ? SIGTERM : SIGINT);
            sched_yield();
        }
        stormOver = true;
    });

    // Pipes opened while the stop runs, a few dozen kept open at a time: a stray byte written to
    // a number the stop closed lands in one of them.
    size_t opened = 0;
    ssize_t strayBytes = 0;
    std::vector<std::array<int, 2>> pipes;
    auto readAndClose = [&pipes, &strayBytes] {
        for (const auto& p : pipes) {
            char scrap[64];
            ssize_t n;
            while ((n = read(p[0], scrap, sizeof(scrap))) > 0) strayBytes += n;
            close(p[0]);
            close(p[1]);
        }
        pipes.clear();
    };
    while (_result.load() == -1) {
        int p[2];
        if (pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
            pipes.push_back({p[0], p[1]});
            ++opened;
        }
        if (pipes.size() >= 32) readAndClose();
        if (stall && sentWhileStopping.load() >= 2) stall.reset();
    }
    // No signal may come while this thread is in pthread_join (see above).
    while (!stormOver.load()) sched_yield();
    readAndClose();
    storm.join();
    join();

    EXPECT_EQ(0, _result.load());
    EXPECT_FALSE(stall) << "the stop ended while a request held an accept loop";
    EXPECT_GT(opened, 0u);
    EXPECT_EQ(0, strayBytes) << "bytes reached descriptors that were not the container's";
    EXPECT_FALSE(endedStopResumed.load()) << "a signal after the stop made it run again";
    EXPECT_EQ(2, shutdownFlag());
    EXPECT_TRUE(log.contains("received SIG"));
    EXPECT_TRUE(log.contains("bye")) << log.dump();
    struct stat st;
    EXPECT_NE(0, lstat(_socketPath.c_str(), &st)) << "the socket file is removed";
    struct sigaction now;
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(reinterpret_cast<void*>(ignoreSignal), reinterpret_cast<void*>(now.sa_handler));
}

}  // namespace cgihost_test
