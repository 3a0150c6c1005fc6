/*
 * Keeps the description document and the SSDP servers in step with the phone's addresses. start()
 * and update() first prepare the document, which publishes the UDN, location and address, then
 * hand these to the primary server, and updateOtherServers() matches one more server to each
 * further interface. stop() sends the byebyes, waits, joins the threads and forgets the servers.
 * The lock called mutex serialises these operations and the device setters, while _fieldsLock is
 * held briefly so that other threads can read the published values. The busy counter makes a
 * second operation return false instead of queueing behind the first.
 */
#include "DiscoveryImpl.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "Network.h"
#include "SecurityManagerQueue.h"
#include "TinyXMLUtility.h"

namespace Container {

namespace {

Logger* logger() {
    static Logger* lg = Logger::logger("DiscoveryImpl");
    return lg;
}

std::string setting(const char* key, const char* defaultValue) {
    return RuntimeConfig::instance()->readString(key, defaultValue);
}

// Read once while the library loads, in this order.
const std::string serverProtocol = setting("SERVER_PROTOCOL", "http");
// Stays text because it is only joined into URLs.
const std::string serverPort = setting("SERVER_PORT", "6789");
// Must end in a slash, because documentUrlAt() appends "www/description.xml" directly: "/" gives
// "/www/description.xml", but "/app" would give "/appwww/description.xml".
const std::string serverRootUri = setting("SERVER_ROOT_URI", "/");
const std::string defaultManufacturer = setting("MANUFACTURER", "Norvane");
const std::string defaultModelName = setting("MODEL", "Corvel S");
const std::string defaultModelNumber = setting("MODEL_NUMBER", "K4710");
const std::string defaultApplicationName = setting("APPLICATION_NAME", "Vorla");
const std::string defaultDeviceDescription = setting("DEVICE_DESCRIPTION", "Vorla HttpHost running on Android");
const std::string defaultUserFriendlyName = setting("USER_FRIENDLY_NAME", "A user defined device name");

// Starts with a slash because documentPath() joins it to the data folder without a separator.
const char* const DOCUMENT = "/www/description.xml";
const char* const TEMPLATE_NAME = "vorla_upnp_template.xml";
// Holds the first four groups of a UUID; newUdn() adds the twelve hex digits of the last one.
const char* const UDN_PREFIX = "uuid:cc93d8e6-6b8b-4f60-87ca-";

std::string dataFolder() { return RuntimeConfig::instance()->appDataFolder(); }

// How long stop() waits for the byebye to go out before it stops the SSDP thread itself.
double stopWaitSeconds() {
    // A negative setting falls back to 5 seconds. Zero is kept and means no wait at all: servers
    // not yet finished are stopped directly.
    double seconds = RuntimeConfig::instance()->readDouble("DISCOVERY_STOP_TIMEOUT", 5.0);
    return seconds >= 0.0 ? seconds : 5.0;
}

// The process-wide object. It is released only under the lock, so a pointer read under the lock
// stays valid while the lock is held.
std::mutex& instanceLock() {
    // A function-local static is made on first use, and by one thread only, so the lock exists
    // however early it is asked for.
    static std::mutex m;
    return m;
}

// Gives out a reference to the slot itself, so callers must hold instanceLock() for as long as
// they use it.
SharedPtr<DiscoveryAPI>& instanceSlot() {
    static SharedPtr<DiscoveryAPI> _instance;
    return _instance;
}

// Counts an operation in for as long as the object is in scope. The destructor takes it out again
// on early returns and exceptions too; a count left behind would make start(), update() and stop()
// refuse from then on.
class Busy {
public:
    explicit Busy(volatile int32_t& counter) : _counter(counter) { atomicInc(&_counter); }
    ~Busy() { atomicDec(&_counter); }

private:
    volatile int32_t& _counter;
};

int32_t busyCount(volatile int32_t& counter) { return __atomic_load_n(&counter, __ATOMIC_ACQUIRE); }

// A missing element and an element without leading text both give an empty string, so callers need
// only one empty() test.
std::string elementText(TiXmlElement* element) {
    const char* text = element ? element->GetText() : nullptr;
    return text ? std::string(text) : std::string();
}

// Six random bytes become twelve lower-case hex digits. The %02x keeps the leading zero, so the
// byte 10 gives "0a" and the length never varies; hex has room for two digits and the terminator.
std::string newUdn() {
    unsigned char bytes[6];
    RandomNumber::get(bytes, sizeof bytes);
    std::string udn = UDN_PREFIX;
    char hex[3];
    for (size_t i = 0; i < sizeof bytes; ++i) {
        snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(bytes[i]));
        udn += hex;
    }
    return udn;
}

std::string serverUrlAt(const std::string& address) {
    return serverProtocol + "://" + address + ":" + serverPort + serverRootUri;
}

std::string documentUrlAt(const std::string& address) { return serverUrlAt(address) + "www/description.xml"; }

struct ServedInterface {
    std::string name;
    std::string address;
};

// The interfaces SSDP serves besides the one holding the application's server network address:
// those the web server is reached on. Bound to every address, each interface that is up, carries
// an IPv4 address and takes multicast, loopback never; bound to one address outside loopback, the
// interface holding it; bound to loopback, none: then no packet leaves the machine unless the
// application names another network. One address per interface, its first.
std::vector<ServedInterface> otherServedInterfaces(const std::string& serverAddress) {
    std::vector<ServedInterface> served;
    const std::string bind = setting("SERVER_BIND_ADDRESS", "0.0.0.0");
    in_addr bound;
    // A bind address that cannot be parsed counts like loopback: no further interface is served.
    // The test on the top octet covers the whole 127 range, not just one address.
    if (inet_pton(AF_INET, bind.c_str(), &bound) != 1 || (ntohl(bound.s_addr) >> 24) == 127) return served;
    const bool every = bound.s_addr == htonl(INADDR_ANY);
    struct ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        logger()->warning("The phone's interfaces cannot be listed: SSDP serves the server network only");
        return served;
    }
    // An address label (eth0:1) names its interface.
    auto interfaceOf = [](const struct ifaddrs* i) {
        const std::string name = i->ifa_name ? i->ifa_name : "";
        // "eth0:1" becomes "eth0". Without a colon, find() gives npos and substr() returns the
        // whole name.
        return name.substr(0, name.find(':'));
    };
    auto dotted = [](const struct ifaddrs* i) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        return std::string(text);
    };
    // The first pass marks the interface holding the server network's address as taken, since the
    // primary server already covers it. This needs its own pass because that address may come
    // later in the list than another address of the same interface.
    std::vector<std::string> taken;
    for (const struct ifaddrs* i = interfaces; i; i = i->ifa_next) {
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && dotted(i) == serverAddress) taken.push_back(interfaceOf(i));
    }
    for (const struct ifaddrs* i = interfaces; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so this is tested before the family
        // is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = i->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_MULTICAST) || (flags & IFF_LOOPBACK)) continue;
        const in_addr_t address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        // Both sides of the comparison with the bound address are in network byte order; only the
        // octet test needs the host order.
        if ((ntohl(address) >> 24) == 127 || (!every && address != bound.s_addr)) continue;
        const std::string name = interfaceOf(i);
        // Also skips the second address or label of an interface served already, so the first one
        // listed wins.
        if (std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
        taken.push_back(name);
        served.push_back(ServedInterface{name, dotted(i)});
    }
    // The list may go now: the entries in served hold their own copies of names and addresses.
    freeifaddrs(interfaces);
    return served;
}

}  // namespace

// ---------------------------------------------------------------- the process-wide object

SharedPtr<DiscoveryAPI> DiscoveryAPI::instance() { return instance(false); }

SharedPtr<DiscoveryAPI> DiscoveryAPI::instance(bool release) {
    // Declared before the guard and so destroyed after it. The destructor of discovery joins SSDP
    // threads, and one of them waiting in serverOf() for this lock would otherwise never end.
    SharedPtr<DiscoveryAPI> dropped;
    std::lock_guard<std::mutex> guard(instanceLock());
    SharedPtr<DiscoveryAPI>& slot = instanceSlot();
    if (release) {
        // Deleted (when this was the last reference) after the lock is given back.
        dropped = slot;
        slot.reset();
        return SharedPtr<DiscoveryAPI>();
    }
    // Made under the lock, so two first callers cannot create two objects.
    if (!slot) slot = SharedPtr<DiscoveryAPI>(new DiscoveryImpl());
    return slot;
}

void DiscoveryAPI::destroy() { instance(true); }

// The cast holds because instance() puts nothing but a DiscoveryImpl in the slot. The lock keeps
// discovery alive during the search, and the returned reference keeps the server alive afterwards.
SharedPtr<SSDPServer> DiscoveryImpl::serverOf(const SSDPServer* who) {
    std::lock_guard<std::mutex> guard(instanceLock());
    DiscoveryImpl* discovery = static_cast<DiscoveryImpl*>(instanceSlot().get());
    if (!discovery) return SharedPtr<SSDPServer>();
    return discovery->serverFor(who);
}

// The pointer is only compared, never followed, so it may belong to a server that has already
// gone.
SharedPtr<SSDPServer> DiscoveryImpl::serverFor(const SSDPServer* who) const {
    ScopedLock guard(_fieldsLock);
    if (ssdpServer.get() == who) return ssdpServer;
    for (size_t i = 0; i < others.size(); ++i) {
        if (others[i].server.get() == who) return others[i].server;
    }
    return SharedPtr<SSDPServer>();
}

std::string DiscoveryImpl::documentPath() { return dataFolder() + DOCUMENT; }

// ---------------------------------------------------------------- life

DiscoveryImpl::DiscoveryImpl()
    : busy(0),
      _state(IDLE),
      manufacturer(defaultManufacturer),
      modelName(defaultModelName),
      modelNumber(defaultModelNumber),
      applicationName(defaultApplicationName),
      deviceDescription(defaultDeviceDescription),
      userFriendlyName(defaultUserFriendlyName) {
    logger()->debug("DiscoveryImpl Constructor called");
}

DiscoveryImpl::~DiscoveryImpl() {
    // Works on copies of the references, so _fieldsLock is not held during the joins and an SSDP
    // thread that reads a field can still finish.
    std::vector<SharedPtr<SSDPServer> > running = otherServers();
    if (SharedPtr<SSDPServer> primary = server()) running.push_back(primary);
    if (_state.load() == RUNNING || !running.empty()) {
        // Raising here would end the process; the SSDP threads are stopped instead, without byebye.
        logger()->error("Discovery was not stopped before destroying");
        for (size_t i = 0; i < running.size(); ++i) {
            running[i]->stop();
            // The last reference may be dropped on a server's own thread, and a thread cannot join
            // itself.
            if (!running[i]->onOwnThread()) running[i]->join();
        }
        forgetServers();
    }
}

std::string DiscoveryImpl::udn() const {
    ScopedLock guard(_fieldsLock);
    return _udn;
}

std::string DiscoveryImpl::location() const {
    ScopedLock guard(_fieldsLock);
    return _location;
}

std::string DiscoveryImpl::serverIpAddress() const {
    ScopedLock guard(_fieldsLock);
    return _serverIpAddress;
}

SharedPtr<SSDPServer> DiscoveryImpl::server() const {
    ScopedLock guard(_fieldsLock);
    return ssdpServer;
}

// Hands out copies, so that callers can stop and join the servers without holding the lock.
std::vector<SharedPtr<SSDPServer> > DiscoveryImpl::otherServers() const {
    std::vector<SharedPtr<SSDPServer> > servers;
    ScopedLock guard(_fieldsLock);
    for (size_t i = 0; i < others.size(); ++i) servers.push_back(others[i].server);
    return servers;
}

void DiscoveryImpl::forgetServers() {
    setServer(SharedPtr<SSDPServer>());
    // Released after the lock is given back.
    std::vector<OtherServer> dropped;
    ScopedLock guard(_fieldsLock);
    dropped.swap(others);
}

void DiscoveryImpl::setServer(const SharedPtr<SSDPServer>& server) {
    // Takes over the old reference and outlives the guard, so a server deleted here is deleted
    // with the lock already free.
    SharedPtr<SSDPServer> former;
    ScopedLock guard(_fieldsLock);
    former = ssdpServer;
    ssdpServer = server;
}

// ---------------------------------------------------------------- operations

bool DiscoveryImpl::start() {
    // Tested without the lock, so a call made during another operation returns at once instead of
    // waiting for it.
    if (busyCount(busy) != 0) {
        logger()->debug("Service Already starting.");
        return false;
    }
    if (_state.load() == RUNNING || _state.load() == STOPPING) return false;
    // Counted before the lock is taken, so a call still waiting for a setter to finish already
    // turns others away.
    Busy counted(busy);
    ScopedLock lock(mutex);
    // Another call may have passed the busy test together with this one.
    const int before = _state.load();
    if (before == RUNNING || before == STOPPING) return false;
    // Visible through state() during the preparation. Every failure below puts back the earlier
    // value, IDLE or STOPPED, so start() can be tried again.
    _state.store(STARTING);
    SharedPtr<SSDPServer> server;
    try {
        if (!prepareDeviceDescription()) {
            _state.store(before);
            return false;
        }
        // The two types are read without _fieldsLock because they are written only under mutex,
        // which is held here.
        server = SharedPtr<SSDPServer>(new SSDPServer(udn(), deviceType, serviceType));
        // Registered before its thread starts, so serverOf() finds the server from the thread's
        // first moment.
        setServer(server);
        server->start();
        Container::sleep(0);
    } catch (...) {
        // The server is empty when the preparation or the constructor raised. Otherwise it is
        // unregistered first, then stopped, and joined only if its thread was started.
        if (server) {
            setServer(SharedPtr<SSDPServer>());
            server->stop();
            if (server->isStarted()) server->join();
        }
        _state.store(before);
        throw;
    }
    _state.store(RUNNING);
    // The server is given an address only now. An exception from here on leaves the state RUNNING
    // with the server registered, so stop() can still end it.
    server->updateIPAddress(serverIpAddress(), location());
    updateOtherServers();
    return true;
}

bool DiscoveryImpl::update() {
    if (busyCount(busy) != 0) {
        logger()->debug("Service busy.");
        return false;
    }
    Busy counted(busy);
    ScopedLock lock(mutex);
    SharedPtr<SSDPServer> current = server();
    // Without a server there is nothing to update, so update() never starts discovery by itself.
    if (!current) return false;
    if (!prepareDeviceDescription()) {
        // Offline: the server falls silent until an address comes back.
        current->updateIPAddress(std::string(), std::string());
        // The other interfaces do not depend on the server network, so they are matched even while
        // it is missing.
        updateOtherServers();
        return false;
    }
    current->updateIPAddress(serverIpAddress(), location());
    updateOtherServers();
    _state.store(RUNNING);
    return true;
}

bool DiscoveryImpl::stop() {
    if (busyCount(busy) != 0) {
        logger()->debug("Service Already Stopping.");
        return false;
    }
    if (_state.load() != RUNNING) return false;
    Busy counted(busy);
    ScopedLock lock(mutex);
    // Two calls may pass the tests above together; the second one gets the lock after the first
    // and finds STOPPED.
    if (_state.load() != RUNNING) return false;
    _state.store(STOPPING);
    std::vector<SharedPtr<SSDPServer> > running = otherServers();
    // Put first so that the primary server's byebye is asked for first.
    if (SharedPtr<SSDPServer> current = server()) running.insert(running.begin(), current);
    try {
        shutdownServers(running);
    } catch (...) {
        // Servers that shutdownServers() had already ended pass through here again, so SSDPServer
        // has to accept a repeated stop() and join().
        for (size_t i = 0; i < running.size(); ++i) {
            running[i]->stop();
            running[i]->join();
        }
        forgetServers();
        _state.store(STOPPED);
        throw;
    }
    // Forgotten only now, so serverOf() still finds the servers while their byebyes go out.
    forgetServers();
    _state.store(STOPPED);
    return true;
}

void DiscoveryImpl::shutdownServers(const std::vector<SharedPtr<SSDPServer> >& servers) {
    // Every byebye goes out at once; one time limit for them all.
    for (size_t i = 0; i < servers.size(); ++i) servers[i]->sendShutdownAndStop();
    const double limit = stopWaitSeconds();
    const AbsoluteTime started;
    // Polled every 5 ms against a common start time: with three servers and a limit of 5 seconds
    // the polling lasts about 5 seconds, not 15. An empty list counts as finished at once.
    auto finished = [&servers]() {
        for (size_t i = 0; i < servers.size(); ++i) {
            if (!servers[i]->isFinished()) return false;
        }
        return true;
    };
    while (!finished() && AbsoluteTime().diff(started).seconds() < limit) sleepSeconds(0.005);
    for (size_t i = 0; i < servers.size(); ++i) {
        if (!servers[i]->isFinished()) {
            logger()->warning("The SSDP thread did not end within %.1f s after byebye; stopping it directly", limit);
            // Ends the thread without waiting further for its byebye, so that the join below can
            // return.
            servers[i]->stop();
        }
        servers[i]->join();
    }
}

// Matches servers to interfaces by name, not by address. With servers on wlan0 and eth0 and
// interfaces wlan0 and usb0 served now, eth0 is shut down, wlan0 is kept and usb0 gets a new
// server. Callers hold mutex, so the list does not change between the steps.
void DiscoveryImpl::updateOtherServers() {
    const std::vector<ServedInterface> served = otherServedInterfaces(serverIpAddress());
    std::vector<OtherServer> current;
    {
        // Only the copy is made under the lock, because the shutdown below may take seconds and
        // readers need the fields meanwhile.
        ScopedLock guard(_fieldsLock);
        current = others;
    }
    std::vector<OtherServer> kept;
    std::vector<SharedPtr<SSDPServer> > gone;
    for (size_t i = 0; i < current.size(); ++i) {
        bool still = false;
        // The loop ends on the first match; going on would let the next name overwrite it with
        // false.
        for (size_t j = 0; j < served.size() && !still; ++j) still = served[j].name == current[i].interfaceName;
        if (still)
            kept.push_back(current[i]);
        else
            gone.push_back(current[i].server);
    }
    // Byebye from those no longer served while they are still known as discovery's own.
    if (!gone.empty()) shutdownServers(gone);
    {
        ScopedLock guard(_fieldsLock);
        // The local lists still hold the removed servers, so none is deleted while the lock is
        // held.
        others = kept;
    }
    for (size_t j = 0; j < served.size(); ++j) {
        const ServedInterface& at = served[j];
        SharedPtr<SSDPServer> server;
        for (size_t i = 0; i < kept.size() && !server; ++i) {
            if (kept[i].interfaceName == at.name) server = kept[i].server;
        }
        if (!server) {
            try {
                // Every server announces the same UDN and types, so clients see one device at
                // several addresses.
                server = SharedPtr<SSDPServer>(new SSDPServer(udn(), deviceType, serviceType, true));
                {
                    ScopedLock guard(_fieldsLock);
                    others.push_back(OtherServer{at.name, server});
                }
                server->start();
            } catch (const std::exception& e) {
                // One interface that fails does not keep the rest from being served. Its entry is
                // removed, so the next update tries it again.
                logger()->warning("SSDP does not serve %s (%s)", at.name.c_str(), e.what());
                ScopedLock guard(_fieldsLock);
                for (size_t i = 0; i < others.size(); ++i) {
                    // When the constructor raised, the server is empty and matches no entry, as
                    // only real servers are added.
                    if (others[i].server == server) {
                        others.erase(others.begin() + static_cast<long>(i));
                        break;
                    }
                }
                continue;
            }
            logger()->debug("SSDP serves %s at %s too", at.name.c_str(), at.address.c_str());
        }
        // The same address changes nothing; a new one moves the server's sockets.
        server->updateIPAddress(at.address, documentUrlAt(at.address));
    }
}

// The device fields are written only under the start/stop lock, never while a preparation reads them.
void DiscoveryImpl::setManufacturer(const std::string& value) {
    // Waits for a running start(), update() or stop(). The value reaches the document only when a
    // preparation makes a new one or finds the UDN missing; the same holds for the model name,
    // model number and device description.
    ScopedLock lock(mutex);
    manufacturer = value;
}

void DiscoveryImpl::setModelName(const std::string& value) {
    ScopedLock lock(mutex);
    modelName = value;
}

void DiscoveryImpl::setModelNumber(const std::string& value) {
    ScopedLock lock(mutex);
    modelNumber = value;
}

void DiscoveryImpl::setApplicationName(const std::string& value) {
    ScopedLock lock(mutex);
    applicationName = value;
}

void DiscoveryImpl::setDeviceDescription(const std::string& value) {
    ScopedLock lock(mutex);
    deviceDescription = value;
}

void DiscoveryImpl::setUserFriendlyName(const std::string& value) {
    // Unlike the manufacturer and model fields, this one is written at every preparation, so an
    // update() that finds a server network brings it into an existing document.
    ScopedLock lock(mutex);
    userFriendlyName = value;
}

// ---------------------------------------------------------------- the description document

void DiscoveryImpl::replaceChildElement(TiXmlElement& parent, const std::string& name, const std::string& value) {
    // May live on the stack because ReplaceChild() inserts a copy of it. The text node must come
    // from new, since LinkEndChild() takes ownership.
    TiXmlElement replacement(name);
    replacement.LinkEndChild(new TiXmlText(value));
    TiXmlElement* existing = parent.FirstChildElement(name);
    // The element must already be there: nothing is added to a document that lacks it. The code
    // after this block relies on raiseError() not returning.
    if (!existing) {
        logger()->error("Cannot find %s in XML", name.c_str());
        raiseError("Cannot find child element!!");
    }
    // Deletes the old element, so pointers to it or its children are invalid afterwards.
    parent.ReplaceChild(existing, replacement);
}

// Callers hold mutex. A missing server network gives false; a document that cannot be copied,
// read, completed or saved raises an error instead.
bool DiscoveryImpl::prepareDeviceDescription() {
    logger()->debug("prepareDeviceDescription");
    SharedPtr<Network> network = Network::findServerNetwork();
    if (!network) {
        logger()->warning("No server network: discovery has nothing to announce");
        return false;
    }
    const std::string address = network->ip.asString();

    std::vector<std::string> candidates;
    // A template named in the environment replaces both default places; they are not tried as a
    // fallback.
    const std::string chosen = getenv_string("QUORIENT_UPNP_DDF", "");
    if (!chosen.empty()) {
        candidates.push_back(chosen);
    } else {
        candidates.push_back(dataFolder() + "/" + TEMPLATE_NAME);
        candidates.push_back(TEMPLATE_NAME);
    }

    const std::string path = documentPath();
    // Settled before the copy, because afterwards the file exists either way. It also decides
    // below that the template's own UDN is not used.
    const bool fresh = !Filesystem::fileExists(path);
    if (fresh) {
        // Every candidate found is copied: the last one in the list stays.
        for (size_t i = 0; i < candidates.size(); ++i) {
            struct stat st;
            // A missing candidate is passed over. If none exists, no document is made and loading
            // it below raises the error.
            if (::stat(candidates[i].c_str(), &st) != 0) continue;
            if (!Filesystem::copyFile(candidates[i], path)) raiseError("Could not copy Template file");
        }
    }

    logger()->debug("Trying to load UPnP Template %s", path.c_str());
    TiXmlDocument document(path);
    if (!document.LoadFile()) {
        logger()->error("Could not open/parse Template file: %s", Filesystem::getfileNameFromPath(path).c_str());
        raiseError("Could not open/parse Template file");
    }
    TiXmlElement* root = document.FirstChildElement("root");
    if (!root) raiseError("root not found in the template!");
    TiXmlElement* device = root->FirstChildElement("device");
    if (!device) raiseError("device not found in the template!");

    const std::string type = elementText(device->FirstChildElement("deviceType"));
    // An empty type would let a search without ST pass as a search for the device.
    if (type.empty()) raiseError("DeviceType not found in the template!");
    // Without a serviceList, the type from the last preparation stays in use. With one, its first
    // service is the one announced, and it must have a type.
    std::string service = serviceType;
    if (TiXmlElement* list = device->FirstChildElement("serviceList")) {
        TiXmlElement* first = list->FirstChildElement("service");
        if (!first) raiseError("service not found in the template!");
        service = elementText(first->FirstChildElement("serviceType"));
        if (service.empty()) raiseError("serviceType not found in the template!");
    }

    const std::string serverUrl = serverUrlAt(address);
    logger()->debug("Server URL: %s", serverUrl.c_str());
    // Written every time, since the address may have changed since the document was stored.
    replaceChildElement(*device, "presentationURL", serverUrl);
    replaceChildElement(*root, "URLBase", serverUrl);
    logger()->debug("Friendly Name: %s", userFriendlyName.c_str());
    replaceChildElement(*device, "friendlyName", userFriendlyName);

    // A UDN already stored is kept, so clients recognise the same device after a restart or a
    // change of address.
    std::string documentUdn = fresh ? std::string() : elementText(device->FirstChildElement("UDN"));
    if (fresh || documentUdn.empty()) {
        // A document that lost its UDN gets a new one, with the device fields written again.
        documentUdn = newUdn();
        logger()->debug("UDN: %s", documentUdn.c_str());
        replaceChildElement(*device, "UDN", documentUdn);
        replaceChildElement(*device, "manufacturer", manufacturer);
        replaceChildElement(*device, "modelName", modelName);
        replaceChildElement(*device, "modelNumber", modelNumber);
        replaceChildElement(*device, "modelDescription", deviceDescription);
    }

    TiXmlPrinter printer;
    printer.SetIndent("  ");
    document.Accept(&printer);
    // documentReachedAt() reads this file without any of the locks, so the new text has to replace
    // the old in one step.
    if (!Filesystem::writeFileAtomically(path, printer.Str())) {
        logger()->error("Could not save %s", path.c_str());
        raiseError("Could not save the description document");
    }

    // Published together and only after the document is saved, so an error above leaves the
    // earlier values in place for readers.
    ScopedLock guard(_fieldsLock);
    deviceType = type;
    serviceType = service;
    _location = documentUrlAt(address);
    _udn = documentUdn;
    _serverIpAddress = address;
    return true;
}

// ---------------------------------------------------------------- the document as served

bool DiscoveryAPI::documentReachedAt(const std::string& address, std::string* text) {
    std::string stored;
    // On failure the caller's text is left as it was.
    if (!Filesystem::readFile(DiscoveryImpl::documentPath(), &stored)) return false;
    *text = stored;
    if (address.empty()) return true;
    TiXmlDocument document;
    // The address is worked into a parsed copy; the stored file is not changed.
    document.Parse(stored.c_str());
    TiXmlElement* root = document.Error() ? nullptr : document.FirstChildElement("root");
    TiXmlElement* device = root ? root->FirstChildElement("device") : nullptr;
    // A document not of discovery's making is given as it is.
    if (!device || !root->FirstChildElement("URLBase") || !device->FirstChildElement("presentationURL")) return true;
    const std::string serverUrl = serverUrlAt(address);
    // Both elements were found just above, so replaceChildElement() has no missing element to
    // raise about here.
    DiscoveryImpl::replaceChildElement(*device, "presentationURL", serverUrl);
    DiscoveryImpl::replaceChildElement(*root, "URLBase", serverUrl);
    TiXmlPrinter printer;
    printer.SetIndent("  ");
    document.Accept(&printer);
    *text = printer.Str();
    return true;
}

}  // namespace Container
