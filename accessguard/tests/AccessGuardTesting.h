// Helpers of the security manager's tests: records, a scripted authentication request, time, and
// the fixture with a security.xml of its own.
#ifndef ACCESSGUARD_TESTS_ACCESSGUARDTESTING_H
#define ACCESSGUARD_TESTS_ACCESSGUARDTESTING_H

#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "AccessGuard.h"
#include "vorla/testing/Testing.h"

namespace agtest {

using Container::Connection;
using Container::IPAddress;
using Container::MACAddress;
using Container::Network;
using Container::SharedPtr;
using vorla::testing::LogCapture;
using vorla::testing::ScopedConfig;
using vorla::testing::TempDir;

inline IPAddress ip(const std::string& text) {
    IPAddress a;
    if (!IPAddress::parse(text, &a)) throw std::runtime_error("bad test address " + text);
    return a;
}

inline MACAddress mac(const std::string& text) {
    MACAddress m;
    if (!MACAddress::parse(text, &m)) throw std::runtime_error("bad test MAC " + text);
    return m;
}

inline Network::key key(const std::string& ssid, const std::string& iface, const std::string& apMac) {
    Network::key k;
    Container::SSID::parse(ssid, &k.ssid);
    Container::InterfaceId::parse(iface, &k.interfaceId);
    k.apMac = mac(apMac);
    return k;
}

inline SharedPtr<Network> network(const std::string& ssid = "HomeNet", const std::string& iface = "wlan0",
                                  const std::string& apMac = "00:11:22:33:44:55") {
    return SharedPtr<Network>(new Network(key(ssid, iface, apMac)));
}

inline SharedPtr<Connection> connection(const std::string& address, const SharedPtr<Network>& net,
                                        const std::string& hw = "02:00:00:00:00:01") {
    SharedPtr<Connection> c(new Connection());
    c->ip = ip(address);
    c->mac = mac(hw);
    c->network = net;
    c->port = 40000;
    return c;
}

inline void clearStores() {
    Network::_networks.clear();
    Connection::_connections.clear();
}

inline long now() { return static_cast<long>(Container::currentTime()); }

// Holds the wall clock at the present second for its lifetime, so a test that compares with "now"
// cannot straddle a second boundary however slow the machine is.
class FrozenClock {
public:
    FrozenClock() { Container::setTimeForTesting(::time(nullptr)); }
    ~FrozenClock() { Container::setTimeForTesting(0); }
    FrozenClock(const FrozenClock&) = delete;
    FrozenClock& operator=(const FrozenClock&) = delete;
};

// An authentication request whose connection is given; counts the answers it gets.
class ScriptedRequest : public Container::AuthenticationRequest {
public:
    ScriptedRequest(const SharedPtr<Connection>& c, bool ask) : _connection(c), _ask(ask) {}
    void accept() override { ++accepted; }
    void reject() override { ++rejected; }
    void dontKnow() override { ++undecided; }
    SharedPtr<Connection> connection() override {
        ++connectionCalls;
        return _connection;
    }
    bool shouldAskUser() const override { return _ask; }

    int answers() const { return accepted + rejected + undecided; }

    std::atomic<int> accepted{0};
    std::atomic<int> rejected{0};
    std::atomic<int> undecided{0};
    std::atomic<int> connectionCalls{0};

private:
    SharedPtr<Connection> _connection;
    bool _ask;
};

inline SharedPtr<ScriptedRequest> request(const SharedPtr<Connection>& c, bool ask = true) {
    return SharedPtr<ScriptedRequest>(new ScriptedRequest(c, ask));
}

// Queues the request on the process-wide queue as the container does.
inline bool queueRequest(const SharedPtr<ScriptedRequest>& r) {
    SharedPtr<Container::ActiveObject::V2Runnable> command(r);
    return Container::SecurityManagerQueue::instance()->queue(command, false, false);
}

// A test whose security manager reads and writes security.xml in a folder of the test's own.
class SecurityFileTest : public ::testing::Test {
protected:
    SecurityFileTest() : path(dir.file("security.xml")) { config.set("SECURITY_MANAGER_FILE_PATH", path); }

    TempDir dir;
    ScopedConfig config;
    const std::string path;
};

}  // namespace agtest

#endif
