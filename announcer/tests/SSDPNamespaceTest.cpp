// SSDP on a network of the test's own: each test runs again inside a new network namespace (the
// phone), with a veth pair into a second namespace where the desktop listens and searches.
#include <gtest/gtest.h>

#include <future>
#include <list>
#include <string>

#include "AnnouncerTesting.h"
#include "DiscoveryImpl.h"
#include "NetnsLab.h"
#include "Network.h"
#include "SecurityManagerQueue.h"

using namespace Container;
using netns::Datagram;
using netns::headerOf;
using vorla::testing::LogCapture;
using vorla::testing::ScopedConfig;
using vorla::testing::TempDir;

namespace {

// A std::string, unlike the two types below, because the functions here join it to literals. The
// port and the /phone/ path come back in the URLBase checks.
const std::string LOCATION = "http://10.77.0.1:7123/phone/www/description.xml";
const char* const DEVICE = "urn:schemas-norvane-com:device:VorlaPhone:1";
const char* const SERVICE = "urn:schemas-norvane-com:service:VorlaWebService:1";

// As in the announcement itself, a blank follows the NTS value; headerOf returns it too, which is
// why later checks compare with "ssdp:alive " including the blank.
std::string notify(const std::string& nts, const std::string& nt, const std::string& usn) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: " + nt +
           "\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " + LOCATION + "\r\nNTS: " + nts +
           " \r\nSERVER: Vorla/1.0, UPnP/1.0, Vorla UPnP device/1.0\r\nUSN: " + usn + "\r\n\r\n";
}

std::string answer(const std::string& st, const std::string& usn) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " + LOCATION + "\r\nST: " + st +
           "\r\nSERVER: Vorla/1.0, UPnP/1.0, Vorla UPnP device/1.0\r\nUSN: " + usn + "\r\n\r\n";
}

// Has the HOST with its port and the quoted MAN that validation asks for, so only the target
// decides how the phone reacts.
std::string msearch(const std::string& st) {
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: " + st +
           "\r\n\r\n";
}

// The phone inside its namespace: the private network, a data folder with the template, and the
// application's server network on the veth interface.
struct Phone {
    // The members below are built before this body runs, so the temporary folder and the lab
    // already exist when their paths and interface are used. A test that needs other settings
    // changes them after this constructor and before app::start().
    Phone() {
        vorla::testing::resetJavaFakes();
        vorla::testing::setSystemProperty("vorla.serverInterface", netns::PHONE_IF);
        config.set("APP_DATA_FOLDER", dir.file("data"));
        config.set("SECURITY_MANAGER_FILE_PATH", dir.file("security.xml"));
        dir.mkdir("data/www");
        dir.writeFile("data/vorla_upnp_template.xml", app::shippedTemplate());
    }
    // Reads the document from disk on every call, so it can be used only once description.xml has
    // been written; the tests call it after app::start().
    std::string udn() { return app::Document(dir.file("data/www/description.xml")).device("UDN"); }

    // The four packets of an announcement of this phone.
    std::vector<std::string> announcement(const char* nts) {
        // Read once, so that the four packets are sure to name the same UDN. They are listed in
        // the order in which the phone sends them, since the tests compare whole lists.
        const std::string u = udn();
        return {notify(nts, "upnp:rootdevice", u + "::upnp:rootdevice"), notify(nts, u, u),
                notify(nts, DEVICE, u + "::" + DEVICE), notify(nts, SERVICE, u + "::" + SERVICE)};
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse, so the folder outlives both the settings that point into it and the lab.
    TempDir dir;
    ScopedConfig config;
    netns::Lab lab;
};

// Keeps the arrival order and drops sender, TTL and time. Comparing the result with announcement()
// therefore checks count, order and content at once.
std::vector<std::string> texts(const std::vector<Datagram>& d) {
    std::vector<std::string> t;
    for (const Datagram& x : d) t.push_back(x.text);
    return t;
}

// Passes for an empty list, so the number of packets has to be checked separately.
void expectFromPhoneToGroup(const std::vector<Datagram>& packets) {
    for (const Datagram& d : packets) {
        EXPECT_EQ(netns::PHONE_IP, d.from);
        EXPECT_EQ("239.255.255.250", d.to);
        EXPECT_EQ(4, d.ttl) << "multicast TTL";
    }
}

// Takes ownership of the command, which must be freshly allocated and not deleted by the caller.
// The assertion leaves only this helper, and the calling test goes on after a failure.
void queueOnSecurityManager(ActiveObject::V2Runnable* command) {
    SharedPtr<ActiveObject::V2Runnable> c(command);
    ASSERT_TRUE(SecurityManagerQueue::instance()->queue(c, false, false));
}

// The phone's live record of the veth network, as the security manager finds it for a sender.
SharedPtr<Network> liveNetwork() {
    // Throws instead of asserting, because gtest's fatal assertions can be used only in functions
    // that return void.
    IPAddress phone;
    IPAddress::parse(netns::PHONE_IP, &phone);
    std::list<SharedPtr<Network> > found;
    if (!Network::list(&found, 0, &phone, nullptr) || found.empty()) throw std::runtime_error("no veth network");
    return found.front();
}

// [ssdp] alive on start, answers to the desktop's searches, byebye on stop: byte for byte
TEST(SSDPNamespace, AnnouncesAnswersAndSaysByebye) {
    // Comes before everything else in each test, since the interfaces, addresses and sockets made
    // afterwards must belong to the new namespace.
    ENTER_NETNS();
    Phone phone;
    // Made before the phone starts, because a multicast packet sent while nobody listens is lost
    // and the first alive would be missed.
    netns::Desktop desktop(phone.lab);
    // Announcing needs the security manager's thread: the network check before a broadcast runs
    // there, and without it no alive goes out.
    app::startSecurityManager();
    ASSERT_TRUE(app::start());

    std::vector<Datagram> alive = desktop.announcements(4, 5);
    ASSERT_EQ(4u, alive.size());
    // The expected texts take their UDN from the document the phone wrote, so this also shows that
    // packets and document name the same device.
    EXPECT_EQ(phone.announcement("ssdp:alive"), texts(alive));
    expectFromPhoneToGroup(alive);
    EXPECT_EQ("http://10.77.0.1:7123/phone/", app::Document(phone.dir.file("data/www/description.xml")).root("URLBase"));
    const std::string udn = phone.udn();

    desktop.search(msearch("upnp:rootdevice"));
    std::vector<Datagram> root = desktop.answers(1, 5);
    ASSERT_EQ(1u, root.size());
    EXPECT_EQ(answer("upnp:rootdevice", udn + "::upnp:rootdevice"), root[0].text);
    EXPECT_EQ(netns::PHONE_IP, root[0].from);
    // Waits a little longer for a surplus packet; the call above returned one packet because it
    // asked for only one.
    EXPECT_EQ(0u, desktop.answers(1, 0.3).size()) << "one packet answers the root device";

    desktop.search(msearch("ssdp:all"));
    std::vector<Datagram> all = desktop.answers(4, 5);
    EXPECT_EQ((std::vector<std::string>{answer("upnp:rootdevice", udn + "::upnp:rootdevice"), answer(udn, udn),
                                        answer(DEVICE, udn + "::" + DEVICE), answer(SERVICE, udn + "::" + SERVICE)}),
              texts(all));

    // The target is sent in upper case and the expected answer has the UDN as the document spells
    // it.
    std::string upper = udn;
    SSDPServer::trimAndTransform(upper);
    desktop.search(msearch(upper));
    std::vector<Datagram> byUdn = desktop.answers(1, 5);
    ASSERT_EQ(1u, byUdn.size());
    EXPECT_EQ(answer(udn, udn), byUdn[0].text);

    // Polled, because the event need not have reached the application by the time the desktop has
    // its answer.
    EXPECT_TRUE(vorla::testing::waitUntil(
        [] { return vorla::testing::callStaticInt(app::CONTROL, "accessEventCount", "()I") > 0; }, 5))
        << "SSDP activity reaches the application";

    const double before = netns::now();
    ASSERT_TRUE(app::stop());
    // Well below the stop's default time limit of 5 seconds, so a stop that only ended by running
    // into that limit would fail here.
    EXPECT_LT(netns::now() - before, 3.0);
    EXPECT_EQ(STOPPED, app::state());
    std::vector<Datagram> byebye = desktop.announcements(4, 5);
    // The UDN is read from the document again, which therefore has to be there still after the
    // stop.
    EXPECT_EQ(phone.announcement("ssdp:byebye"), texts(byebye));
    expectFromPhoneToGroup(byebye);
    EXPECT_EQ(0u, desktop.announcements(1, 0.3).size());
}

// [ssdp] alive again after the interval, and not before
TEST(SSDPNamespace, ReannouncesAfterTheInterval) {
    ENTER_NETNS();
    Phone phone;
    // In seconds, and set before the start. With 0.8 the second set is due about 0.8 s after the
    // first.
    phone.config.set("SSDP_ADVERTISEMENT_INTERVAL", "0.8");
    netns::Desktop desktop(phone.lab);
    app::startSecurityManager();
    ASSERT_TRUE(app::start());
    std::vector<Datagram> first = desktop.announcements(4, 5);
    ASSERT_EQ(4u, first.size());
    std::vector<Datagram> second = desktop.announcements(4, 5);
    ASSERT_EQ(4u, second.size());
    EXPECT_EQ(phone.announcement("ssdp:alive"), texts(second));
    // Measured between the first packets of two sets. The lower bound of 0.6 allows 0.2 s of
    // jitter below the interval of 0.8; the upper bound is wide, for a slow machine.
    const double gap = second[0].at - first[0].at;
    EXPECT_GT(gap, 0.6);
    EXPECT_LT(gap, 2.5);
    std::vector<Datagram> third = desktop.announcements(4, 5);
    ASSERT_EQ(4u, third.size());
    EXPECT_GT(third[0].at - second[0].at, 0.6);
    ASSERT_TRUE(app::stop());
}

// [ssdp] senders off the subnet or black-listed get nothing; an undecided one is answered
TEST(SSDPNamespace, OffSubnetAndRejectedSendersAreNotAnswered) {
    ENTER_NETNS();
    Phone phone;
    netns::Desktop desktop(phone.lab);
    app::startSecurityManager();
    ASSERT_TRUE(app::start());
    ASSERT_EQ(4u, desktop.announcements(4, 5).size());
    const std::string udn = phone.udn();

    // The record describes the desktop by IP address, MAC address and the live network it is on,
    // and is black-listed through the security manager's queue, as are the networks in the next
    // test.
    SharedPtr<Connection> blocked(new Connection());
    IPAddress::parse(netns::DESKTOP_IP, &blocked->ip);
    MACAddress::parse(netns::DESKTOP_MAC, &blocked->mac);
    blocked->network = liveNetwork();
    blocked->setFlag(Connection::blackListed, true);
    blocked->setLongExpiration();
    queueOnSecurityManager(new SecurityManagerQueue::UpdateConnection(blocked));
    // The update is only queued so far. Without waiting for it the search below could be checked
    // before the black list holds the desktop.
    ASSERT_TRUE(app::drainSecurityManager());

    LogCapture log;
    desktop.search(msearch("ssdp:all"), 0);
    desktop.search(msearch("ssdp:all"), 2);
    // Waiting for both refusals in the log shows that the searches arrived and were turned down,
    // so the silence checked later is not just a slow answer.
    EXPECT_TRUE(log.waitFor("Rejected SSDP request 10.77.0.2", 5)) << log.dump();
    EXPECT_TRUE(log.waitFor("M-SEARCH from 10.78.0.2 ignored: not on the server network's subnet", 5)) << log.dump();

    desktop.search(msearch("upnp:rootdevice"), 1);
    std::vector<Datagram> answered = desktop.answers(1, 5, 1);
    ASSERT_EQ(1u, answered.size()) << "an undecided sender on the subnet is answered";
    EXPECT_EQ(answer("upnp:rootdevice", udn + "::upnp:rootdevice"), answered[0].text);

    // Checked after the third sender has its answer, by which time the two earlier searches have
    // long been dealt with.
    EXPECT_EQ(0u, desktop.answers(1, 0.5, 0).size()) << "the black-listed sender";
    EXPECT_EQ(0u, desktop.answers(1, 0.1, 2).size()) << "the sender off the subnet";
    EXPECT_EQ(0, vorla::testing::callStaticInt(app::CONTROL, "questionCalls", "()I")) << "nobody is asked";
    ASSERT_TRUE(app::stop());
}

// [ssdp] a rejected network and no accepted client: no alive, no answer, no byebye, and stop returns
TEST(SSDPNamespace, RejectedNetworkIsNeverAnnounced) {
    ENTER_NETNS();
    Phone phone;
    netns::Desktop desktop(phone.lab);
    app::startSecurityManager();
    // Black-listed as the application reports it and as the phone's interfaces list it.
    for (SharedPtr<Network> n : {Network::findServerNetwork(), liveNetwork()}) {
        ASSERT_TRUE(n);
        // The flag is set on a clone, which the queued command then hands to the security manager;
        // the record that was looked up stays unchanged.
        SharedPtr<Network> record = n->clone();
        record->setFlag(Network::blackListed, true);
        record->setLongExpiration();
        queueOnSecurityManager(new SecurityManagerQueue::UpdateNetwork(record));
    }
    // The black list has to be in force before the start, or the first alive could slip out.
    ASSERT_TRUE(app::drainSecurityManager());

    LogCapture log;
    ASSERT_TRUE(app::start());
    EXPECT_TRUE(log.waitFor("Can't broadcast: network unauthorized and all connections unauthorized", 5)) << log.dump();
    desktop.search(msearch("ssdp:all"));
    // The desktop itself was never black-listed here: the rejected network is enough to refuse its
    // search.
    EXPECT_TRUE(log.waitFor("Rejected SSDP request 10.77.0.2", 5)) << log.dump();
    // With no byebye to send, the stop must not wait for one until its default limit of 5 seconds.
    const double before = netns::now();
    ASSERT_TRUE(app::stop());
    EXPECT_LT(netns::now() - before, 3.0);
    EXPECT_EQ(STOPPED, app::state());
    EXPECT_EQ(0u, desktop.announcements(1, 0.3).size()) << "neither alive nor byebye";
    EXPECT_EQ(0u, desktop.answers(1, 0.1).size());
}

// [ssdp] without the security manager's thread nothing is announced and stop still returns
TEST(SSDPNamespace, StopReturnsWithoutTheSecurityManagerThread) {
    ENTER_NETNS();
    Phone phone;
    // The security manager is deliberately not started in this test. The limit is cut to 1 second,
    // so that even a stop that used all of it stays under the 2.5 seconds allowed below.
    phone.config.set("DISCOVERY_STOP_TIMEOUT", "1");
    netns::Desktop desktop(phone.lab);
    LogCapture log;
    ASSERT_TRUE(app::start());
    EXPECT_EQ(0u, desktop.announcements(1, 0.5).size()) << "the network check waits for the security manager";
    const double before = netns::now();
    ASSERT_TRUE(app::stop());
    EXPECT_LT(netns::now() - before, 2.5);
    EXPECT_EQ(STOPPED, app::state());
    // The stop names the reason why it does not wait for a network check that cannot come.
    EXPECT_TRUE(log.contains("security manager's thread is not running")) << log.dump();
    EXPECT_EQ(0u, desktop.announcements(1, 0.3).size());
}

// [ssdp] malformed, oversized and truncated datagrams are ignored; the next search is answered
TEST(SSDPNamespace, BadDatagramsAreIgnored) {
    ENTER_NETNS();
    Phone phone;
    netns::Desktop desktop(phone.lab);
    app::startSecurityManager();
    ASSERT_TRUE(app::start());
    ASSERT_EQ(4u, desktop.announcements(4, 5).size());
    const std::string udn = phone.udn();

    LogCapture log;
    const std::string head = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n";
    // The length is given because the text starts with a NUL byte, at which a plain literal would
    // already end.
    desktop.search(std::string("\x00\x01\xff garbage\r\n::\r\n", 16));
    // The fixed lines take 71 bytes and the pad's name 7, so the ST line starts only after 78 +
    // 1800 + 2 = 1880 bytes. Cut at 549, the search still has a good HOST and MAN but no ST.
    desktop.search(head + "X-PAD: " + std::string(1800, 'a') + "\r\nST: ssdp:all\r\n\r\n");  // cut at 549 bytes
    // Ends inside the name of the MAN line, so HOST passes and MAN is the check that fails.
    desktop.search("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMA");
    desktop.search("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250\r\nMAN: \"ssdp:discover\"\r\nST: ssdp:all\r\n\r\n");
    desktop.search(std::string(9000, 'M'));
    // Each of the three messages belongs to one of the datagrams above: no ST after the cut, an
    // unfinished MAN line, and a HOST without its port. The noise and the run of M are not
    // searches and have no message to wait for.
    EXPECT_TRUE(log.waitFor("ST Validation failed for ST: ", 5)) << log.dump();
    EXPECT_TRUE(log.waitFor("MAN validation failed", 5)) << log.dump();
    EXPECT_TRUE(log.waitFor("Host validation failed", 5)) << log.dump();
    desktop.search(msearch("upnp:rootdevice"));
    // Asks for five answers though one is expected, so that it keeps listening for the full two
    // seconds and would also collect a reply to a bad datagram.
    std::vector<Datagram> answered = desktop.answers(5, 2);
    ASSERT_EQ(1u, answered.size()) << "only the valid search is answered";
    EXPECT_EQ(answer("upnp:rootdevice", udn + "::upnp:rootdevice"), answered[0].text);
    ASSERT_TRUE(app::stop());
}

// [ssdp] a socket set-up failure is logged, not fatal, and tried again at the next update
TEST(SSDPNamespace, SocketSetUpFailureIsRetriedAtTheNextUpdate) {
    ENTER_NETNS();
    Phone phone;
    netns::Desktop desktop(phone.lab);
    app::startSecurityManager();
    // Port 1900 taken by a socket that does not share it.
    int blocker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(blocker, 0);
    sockaddr_in any = netns::address("0.0.0.0", 1900);
    ASSERT_EQ(0, bind(blocker, reinterpret_cast<sockaddr*>(&any), sizeof any));
    LogCapture log;
    ASSERT_TRUE(app::start());
    EXPECT_TRUE(log.waitFor("startNoBlockingSocket-- failed bind()", 5)) << log.dump();
    // Discovery counts as running even though its sockets could not be opened; the next update is
    // the occasion to open them.
    EXPECT_EQ(RUNNING, app::state());
    EXPECT_EQ(0u, desktop.announcements(1, 0.5).size());
    // Frees the port before the update, which would otherwise fail at the same bind.
    close(blocker);
    ASSERT_TRUE(app::update());
    std::vector<Datagram> alive = desktop.announcements(4, 5);
    EXPECT_EQ(phone.announcement("ssdp:alive"), texts(alive));
    // Now the sockets are open and the address has not changed, so this second update must leave
    // them alone.
    ASSERT_TRUE(app::update());
    EXPECT_TRUE(log.waitFor("Same IP Address. NO Update !!", 5)) << "open sockets are kept";
    ASSERT_TRUE(app::stop());
    // The byebye still goes out, so the sockets opened by the retry work until the stop.
    EXPECT_EQ(4u, desktop.announcements(4, 5).size()) << "byebye";
}

// [ssdp] a byebye that cannot be sent is tried five times before the server stops
TEST(SSDPNamespace, ByebyeIsRetriedBeforeTheStop) {
    ENTER_NETNS();
    Phone phone;
    netns::Desktop desktop(phone.lab);
    app::startSecurityManager();
    ASSERT_TRUE(app::start());
    ASSERT_EQ(4u, desktop.announcements(4, 5).size());
    // The phone loses its address: sends from it fail.
    netns::run({"ip", "addr", "del", std::string(netns::PHONE_IP) + "/24", "dev", netns::PHONE_IF});
    // Started after the alive set has arrived, so the counts below cover the stop only.
    LogCapture log;
    // The stop reports success even though the byebye never left the phone.
    ASSERT_TRUE(app::stop());
    EXPECT_EQ(STOPPED, app::state());
    // Five attempts have four retries between them: Retrying..1 to Retrying..4 appear once each,
    // and the failure line five times.
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(1, log.count("Retrying.." + std::to_string(i))) << i << "\n" << log.dump();
    EXPECT_EQ(5, log.count("Failed sending SSDP packets")) << log.dump();
    EXPECT_TRUE(log.contains("Failed to send packets..")) << log.dump();
    // The word comes from the message logged when the stop's time limit runs out; its absence
    // shows that the retries finished within that limit.
    EXPECT_FALSE(log.contains("directly")) << "the stop came after the retries, not from the time limit";
}

}  // namespace

namespace {

// Holds the security manager's thread until released (at most ten seconds).
class Hold : public ActiveObject::Runnable {
public:
    // Takes a shared future, which the caller makes ready by setting the matching promise.
    explicit Hold(std::shared_future<void> until) : _until(until) {}
    void run(ActiveObject*) override {
        // A promise can be set only once, so a Hold object can run only once.
        started.set_value();
        // Bounded, so that a test that fails before it releases the thread does not block it for
        // good.
        _until.wait_for(std::chrono::seconds(10));
    }
    std::promise<void> started;

private:
    std::shared_future<void> _until;
};

// Puts a Hold on the security manager's queue and waits until it runs.
void holdSecurityManager(std::promise<void>& release) {
    // get_future can be called once for each promise, so every hold needs a release promise of its
    // own.
    Hold* hold = new Hold(release.get_future().share());
    // Fetched before the command is queued, because the queue's shared pointer then owns the Hold
    // and may delete it after the run. The future stays valid without the object.
    std::future<void> running = hold->started.get_future();
    queueOnSecurityManager(hold);
    // Returning only when the Hold runs makes sure that whatever is queued next waits behind it.
    ASSERT_EQ(std::future_status::ready, running.wait_for(std::chrono::seconds(5)));
}

// [ssdp] stop waits for the byebye's network check; meanwhile the state is STOPPING and other calls are refused
TEST(SSDPNamespace, StopWaitsForTheByebyeAndRefusesOtherCalls) {
    ENTER_NETNS();
    Phone phone;
    netns::Desktop desktop(phone.lab);
    app::startSecurityManager();
    ASSERT_TRUE(app::start());
    ASSERT_EQ(4u, desktop.announcements(4, 5).size());

    std::promise<void> release;
    holdSecurityManager(release);
    // Runs on its own thread because stop blocks until the byebye is dealt with. The future of
    // std::async also waits in its destructor, so a test that ends early still waits for the stop
    // to return.
    std::future<bool> stopped = std::async(std::launch::async, [] { return app::stop(); });
    // The refusals below depend on the stop being under way; without this wait a call could come
    // first and be accepted.
    ASSERT_TRUE(vorla::testing::waitUntil([] { return app::state() == STOPPING; }, 5));
    LogCapture log;
    EXPECT_FALSE(app::start());
    EXPECT_FALSE(app::update());
    EXPECT_FALSE(app::stop());
    EXPECT_TRUE(log.contains("Service Already starting.")) << log.dump();
    EXPECT_TRUE(log.contains("Service busy.")) << log.dump();
    EXPECT_TRUE(log.contains("Service Already Stopping.")) << log.dump();
    // 300 ms is far below the stop's default limit of 5 seconds, so only the byebye's pending
    // network check can keep it waiting here.
    EXPECT_EQ(std::future_status::timeout, stopped.wait_for(std::chrono::milliseconds(300)))
        << "stop waits for the byebye";
    // Nothing may be sent while the network check is still waiting behind the Hold.
    EXPECT_EQ(0u, desktop.announcements(1, 0.1).size());

    // Comes before the default time limit has run out, so that the stop ends with a proper byebye
    // and not by the limit.
    release.set_value();
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::seconds(5)));
    EXPECT_TRUE(stopped.get());
    EXPECT_EQ(STOPPED, app::state());
    EXPECT_EQ(phone.announcement("ssdp:byebye"), texts(desktop.announcements(4, 5)));
}

// [ssdp] a security manager that never answers delays stop only by the time limit
TEST(SSDPNamespace, StopIsBoundedWhenTheNetworkCheckNeverComes) {
    ENTER_NETNS();
    Phone phone;
    // Short, so that the limit runs out while the security manager is still held; the Hold lets go
    // by itself only after ten seconds.
    phone.config.set("DISCOVERY_STOP_TIMEOUT", "0.5");
    netns::Desktop desktop(phone.lab);
    app::startSecurityManager();
    ASSERT_TRUE(app::start());
    ASSERT_EQ(4u, desktop.announcements(4, 5).size());

    std::promise<void> release;
    holdSecurityManager(release);
    LogCapture log;
    const double before = netns::now();
    EXPECT_TRUE(app::stop());
    const double took = netns::now() - before;
    // Slightly under the limit of 0.5 to allow for timer tolerance; a stop that did not wait at
    // all would fail here.
    EXPECT_GT(took, 0.4);
    EXPECT_LT(took, 3.0) << "the limit of 0.5 s, not the default of 5 s";
    EXPECT_EQ(STOPPED, app::state());
    EXPECT_TRUE(log.contains("stopping it directly")) << log.dump();
    // Released only after the stop, so that anything left on the security manager's queue runs
    // late. The drain makes sure it has run before the silence is checked, which shows that a late
    // check sends no byebye.
    release.set_value();
    ASSERT_TRUE(app::drainSecurityManager());
    EXPECT_EQ(0u, desktop.announcements(1, 0.3).size()) << "no byebye from a stopped server";
}

// [ssdp] the phone going offline silences a running server: no answers, no byebye
TEST(SSDPNamespace, GoingOfflineSilencesTheServer) {
    ENTER_NETNS();
    Phone phone;
    netns::Desktop desktop(phone.lab);
    app::startSecurityManager();
    ASSERT_TRUE(app::start());
    ASSERT_EQ(4u, desktop.announcements(4, 5).size());
    // The server is running when the network goes. The update that follows returns false because
    // there is no address, yet the state stays RUNNING, and the stop at the end still succeeds.
    app::noServerNetwork();
    LogCapture log;
    EXPECT_FALSE(app::update());
    EXPECT_EQ(RUNNING, app::state());
    EXPECT_TRUE(log.waitFor("No server address: nothing to announce on", 5)) << log.dump();
    desktop.search(msearch("ssdp:all"));
    EXPECT_EQ(0u, desktop.answers(1, 0.5).size());
    ASSERT_TRUE(app::stop());
    EXPECT_EQ(0u, desktop.announcements(1, 0.3).size());
}

}  // namespace

namespace {

// A server network made by the application: the veth interface with the given address.
jobject applicationNetwork(const std::string& address) {
    // Returns a JNI local reference that belongs to the caller, who has to delete it. Failures are
    // thrown as C++ exceptions with the Java exception's text.
    JNIEnv* env = vorla::testing::jniEnv();
    jclass cls = env->FindClass("com/norvane/vorla/security/NetworkImpl");
    if (!cls) throw std::runtime_error("no NetworkImpl: " + vorla::testing::takeJavaException(env));
    jobject network = env->NewObject(cls, env->GetMethodID(cls, "<init>", "()V"));
    jstring name = vorla::testing::javaString(netns::PHONE_IF);
    env->CallVoidMethod(network, env->GetMethodID(cls, "setInterfaceId", "(Ljava/lang/String;)V"), name);
    jstring dotted = vorla::testing::javaString(address);
    // The Java class packs the address itself, so the test does not have to know the byte order of
    // the int.
    const jint packed = env->CallStaticIntMethod(cls, env->GetStaticMethodID(cls, "address", "(Ljava/lang/String;)I"), dotted);
    env->CallVoidMethod(network, env->GetMethodID(cls, "setIpAddress", "(I)V"), packed);
    env->CallVoidMethod(network, env->GetMethodID(cls, "setUp", "(Z)V"), JNI_TRUE);
    // Collects an exception from the calls above before the local references go, so that they are
    // released on the failing path too.
    const std::string e = vorla::testing::takeJavaException(env);
    env->DeleteLocalRef(dotted);
    env->DeleteLocalRef(name);
    env->DeleteLocalRef(cls);
    if (!e.empty()) throw std::runtime_error("cannot make the network: " + e);
    return network;
}

// [ssdp] a new address moves the sockets and the document's URLs, and announces at once
TEST(SSDPNamespace, NewAddressIsAnnouncedAtOnce) {
    ENTER_NETNS();
    Phone phone;
    netns::run({"ip", "addr", "add", "10.79.0.1/24", "dev", netns::PHONE_IF});
    netns::Desktop desktop(phone.lab);
    app::startSecurityManager();
    ASSERT_TRUE(app::start());
    ASSERT_EQ(4u, desktop.announcements(4, 5).size());

    jobject moved = applicationNetwork("10.79.0.1");
    // Only changes what the application reports; the update below makes the server look at the
    // address again.
    app::setServerNetwork(moved);
    LogCapture log;
    ASSERT_TRUE(app::update());
    std::vector<Datagram> alive = desktop.announcements(4, 5);
    ASSERT_EQ(4u, alive.size());
    const std::string u = phone.udn();
    // Written out in full because notify() has the first address built into its LOCATION.
    EXPECT_EQ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nCACHE-CONTROL: max-age=1800\r\n"
              "LOCATION: http://10.79.0.1:7123/phone/www/description.xml\r\nNTS: ssdp:alive \r\n"
              "SERVER: Vorla/1.0, UPnP/1.0, Vorla UPnP device/1.0\r\nUSN: " + u + "::upnp:rootdevice\r\n\r\n",
              alive[0].text);
    for (const Datagram& d : alive) EXPECT_EQ("10.79.0.1", d.from);
    EXPECT_TRUE(log.contains("===============All OLD SSDP sockets closed===============")) << log.dump();
    app::Document doc(phone.dir.file("data/www/description.xml"));
    EXPECT_EQ("http://10.79.0.1:7123/phone/", doc.root("URLBase"));
    EXPECT_EQ("http://10.79.0.1:7123/phone/", doc.device("presentationURL"));
    // Control points know a device by its UDN, so it must stay the same when the document is
    // written again for the new address.
    EXPECT_EQ(u, doc.device("UDN")) << "the same device at a new address";
    ASSERT_TRUE(app::stop());
    std::vector<Datagram> byebye = desktop.announcements(4, 5);
    ASSERT_EQ(4u, byebye.size());
    // The byebye has to leave from the address that was announced last.
    EXPECT_EQ("10.79.0.1", byebye[0].from);
    vorla::testing::jniEnv()->DeleteLocalRef(moved);
}

}  // namespace

namespace {

// The bind address and the interface are the inputs. The two flags are the expected result, and
// the test derives its packet counts and waiting times from them.
struct ServedCase {
    const char* name;
    const char* bind;              // SERVER_BIND_ADDRESS
    const char* serverInterface;   // the application's server network
    bool first;                    // the lab's first link (PHONE_IP) served
    bool second;                   // the second link (SECOND_PHONE_IP) served
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ServedCase.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const ServedCase& c, std::ostream* os) { *os << c.name; }

class SSDPServedInterfaces : public ::testing::TestWithParam<ServedCase> {};

// LOCATION above is fixed to one address; here every link is expected to name its own.
std::string locationAt(const std::string& address) { return "http://" + address + ":7123/phone/www/description.xml"; }

// [ssdp] SSDP serves the interfaces the web server is bound to, besides the application's server
// network, each with its own address in LOCATION and in the document it names; bound to loopback
// nothing leaves the phone
TEST_P(SSDPServedInterfaces, EachWithItsOwnAddress) {
    ENTER_NETNS();
    const ServedCase c = GetParam();
    Phone phone;
    // Replaces the interface set by Phone's constructor, so it has to come after that and before
    // the start.
    vorla::testing::setSystemProperty("vorla.serverInterface", c.serverInterface);
    phone.config.set("SERVER_BIND_ADDRESS", c.bind);
    // The second link must exist before the phone starts and looks for the interfaces to serve.
    phone.lab.addSecondLink();
    netns::Desktop desktop(phone.lab);
    app::startSecurityManager();
    ASSERT_TRUE(app::start());

    // searchFrom is the desktop's sender on that link: 0 on the first and 3 on the second.
    struct Link {
        bool served;
        const char* phoneIp;
        int searchFrom;
    } links[] = {{c.first, netns::PHONE_IP, 0}, {c.second, netns::SECOND_PHONE_IP, 3}};
    // Four packets for each served link: 4 * (1 + 1) = 8 with both, 4 with one and 0 for loopback.
    const size_t expected = 4 * ((c.first ? 1 : 0) + (c.second ? 1 : 0));
    std::vector<Datagram> alive = desktop.announcements(expected, 5);
    // When packets are expected, their arrival shows that the server is at work and 0.3 s is
    // enough to catch a surplus. When none are, the silence alone has to tell, so it listens for a
    // full second.
    EXPECT_EQ(0u, desktop.announcements(1, expected ? 0.3 : 1).size()) << "no more than four alive per link";
    for (const Link& link : links) {
        // Counted by sender, because a total of 8 could also be eight packets from one link and
        // none from the other.
        size_t fromLink = 0;
        for (const Datagram& d : alive) {
            if (d.from != link.phoneIp) continue;
            ++fromLink;
            EXPECT_EQ(locationAt(link.phoneIp), headerOf(d.text, "LOCATION")) << d.text;
            EXPECT_EQ("ssdp:alive ", headerOf(d.text, "NTS"));
        }
        EXPECT_EQ(link.served ? 4u : 0u, fromLink) << "alive from " << link.phoneIp;
    }
    EXPECT_EQ(expected, alive.size());

    for (const Link& link : links) {
        desktop.search(msearch("upnp:rootdevice"), link.searchFrom);
        std::vector<Datagram> answers = desktop.answers(1, link.served ? 5 : 1, link.searchFrom);
        // Also stops the test before answers[0] is read from an empty list.
        ASSERT_EQ(link.served ? 1u : 0u, answers.size()) << "answers on the link of " << link.phoneIp;
        EXPECT_EQ(0u, desktop.answers(1, 0.3, link.searchFrom).size()) << "one answer on each link";
        if (!link.served) continue;
        EXPECT_EQ(link.phoneIp, answers[0].from);
        EXPECT_EQ(locationAt(link.phoneIp), headerOf(answers[0].text, "LOCATION")) << answers[0].text;
        EXPECT_EQ(phone.udn() + "::upnp:rootdevice", headerOf(answers[0].text, "USN")) << "one device on every link";

        std::string served;
        // Fetches the document as it is given out to someone who reached the phone at this
        // address; its URLs must lead back to the same address.
        ASSERT_TRUE(DiscoveryAPI::documentReachedAt(link.phoneIp, &served));
        // app::Document reads from a path, so the text goes to a file of its own, apart from the
        // stored description.xml.
        phone.dir.writeFile("served.xml", served);
        app::Document doc(phone.dir.file("served.xml"));
        EXPECT_EQ("http://" + std::string(link.phoneIp) + ":7123/phone/", doc.root("URLBase")) << served;
        EXPECT_EQ("http://" + std::string(link.phoneIp) + ":7123/phone/", doc.device("presentationURL")) << served;
        EXPECT_EQ(phone.udn(), doc.device("UDN"));
    }
    // The stored copy keeps the application's network.
    std::string stored;
    ASSERT_TRUE(DiscoveryAPI::documentReachedAt("", &stored));
    std::string onDisk;
    ASSERT_TRUE(Filesystem::readFile(phone.dir.file("data/www/description.xml"), &onDisk));
    // Compared byte for byte with the file, which shows that giving out a document with a link's
    // address left the stored copy alone.
    EXPECT_EQ(onDisk, stored);

    ASSERT_TRUE(app::stop());
    std::vector<Datagram> byebye = desktop.announcements(expected, 5);
    EXPECT_EQ(expected, byebye.size());
    EXPECT_EQ(0u, desktop.announcements(1, 0.3).size());
    for (const Link& link : links) {
        size_t fromLink = 0;
        // Adds the comparison as 0 or 1, so fromLink counts the packets that both come from this
        // link and say byebye.
        for (const Datagram& d : byebye) fromLink += d.from == link.phoneIp && headerOf(d.text, "NTS") == "ssdp:byebye ";
        EXPECT_EQ(link.served ? 4u : 0u, fromLink) << "byebye from " << link.phoneIp;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Binds, SSDPServedInterfaces,
    ::testing::Values(ServedCase{"EveryAddress", "0.0.0.0", "lo", true, true},
                      ServedCase{"OneAddressOutsideLoopback", "10.88.0.1", "lo", false, true},
                      ServedCase{"Loopback", "127.0.0.1", "lo", false, false},
                      ServedCase{"EveryAddressBesideTheApplicationsNetwork", "0.0.0.0", "vethA", true, true}),
    [](const ::testing::TestParamInfo<ServedCase>& p) { return std::string(p.param.name); });

}  // namespace
