#include "DiscoveryImpl.h"

#include <stdio.h>
#include <sys/stat.h>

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
const std::string serverPort = setting("SERVER_PORT", "6789");
const std::string serverRootUri = setting("SERVER_ROOT_URI", "/");
const std::string defaultManufacturer = setting("MANUFACTURER", "Norvane");
const std::string defaultModelName = setting("MODEL", "Corvel S");
const std::string defaultModelNumber = setting("MODEL_NUMBER", "K4710");
const std::string defaultApplicationName = setting("APPLICATION_NAME", "Vorla");
const std::string defaultDeviceDescription = setting("DEVICE_DESCRIPTION", "Vorla HttpHost running on Android");
const std::string defaultUserFriendlyName = setting("USER_FRIENDLY_NAME", "A user defined device name");

const char* const DOCUMENT = "/www/description.xml";
const char* const TEMPLATE_NAME = "vorla_upnp_template.xml";
const char* const UDN_PREFIX = "uuid:cc93d8e6-6b8b-4f60-87ca-";

std::string dataFolder() { return RuntimeConfig::instance()->appDataFolder(); }

// How long stop() waits for the byebye to go out before it stops the SSDP thread itself.
double stopWaitSeconds() {
    double seconds = RuntimeConfig::instance()->readDouble("DISCOVERY_STOP_TIMEOUT", 5.0);
    return seconds >= 0.0 ? seconds : 5.0;
}

// The process-wide object. It is released only under the lock, so a pointer read under the lock
// stays valid while the lock is held.
std::mutex& instanceLock() {
    static std::mutex m;
    return m;
}

SharedPtr<DiscoveryAPI>& instanceSlot() {
    static SharedPtr<DiscoveryAPI> _instance;
    return _instance;
}

class Busy {
public:
    explicit Busy(volatile int32_t& counter) : _counter(counter) { atomicInc(&_counter); }
    ~Busy() { atomicDec(&_counter); }

private:
    volatile int32_t& _counter;
};

int32_t busyCount(volatile int32_t& counter) { return __atomic_load_n(&counter, __ATOMIC_ACQUIRE); }

std::string elementText(TiXmlElement* element) {
    const char* text = element ? element->GetText() : nullptr;
    return text ? std::string(text) : std::string();
}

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

}  // namespace

// ---------------------------------------------------------------- the process-wide object

SharedPtr<DiscoveryAPI> DiscoveryAPI::instance() { return instance(false); }

SharedPtr<DiscoveryAPI> DiscoveryAPI::instance(bool release) {
    SharedPtr<DiscoveryAPI> dropped;
    std::lock_guard<std::mutex> guard(instanceLock());
    SharedPtr<DiscoveryAPI>& slot = instanceSlot();
    if (release) {
        // Deleted (when this was the last reference) after the lock is given back.
        dropped = slot;
        slot.reset();
        return SharedPtr<DiscoveryAPI>();
    }
    if (!slot) slot = SharedPtr<DiscoveryAPI>(new DiscoveryImpl());
    return slot;
}

void DiscoveryAPI::destroy() { instance(true); }

SharedPtr<SSDPServer> DiscoveryImpl::serverOf(const SSDPServer* who) {
    std::lock_guard<std::mutex> guard(instanceLock());
    DiscoveryImpl* discovery = static_cast<DiscoveryImpl*>(instanceSlot().get());
    if (!discovery) return SharedPtr<SSDPServer>();
    SharedPtr<SSDPServer> current = discovery->server();
    if (current.get() != who) return SharedPtr<SSDPServer>();
    return current;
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
    SharedPtr<SSDPServer> running = server();
    if (_state.load() == RUNNING || running) {
        // Raising here would end the process; the SSDP thread is stopped instead, without byebye.
        logger()->error("Discovery was not stopped before destroying");
        if (running) {
            running->stop();
            if (!running->onOwnThread()) running->join();
        }
        setServer(SharedPtr<SSDPServer>());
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

void DiscoveryImpl::setServer(const SharedPtr<SSDPServer>& server) {
    SharedPtr<SSDPServer> former;
    ScopedLock guard(_fieldsLock);
    former = ssdpServer;
    ssdpServer = server;
}

// ---------------------------------------------------------------- operations

bool DiscoveryImpl::start() {
    if (busyCount(busy) != 0) {
        logger()->debug("Service Already starting.");
        return false;
    }
    if (_state.load() == RUNNING || _state.load() == STOPPING) return false;
    Busy counted(busy);
    ScopedLock lock(mutex);
    // Another call may have passed the busy test together with this one.
    const int before = _state.load();
    if (before == RUNNING || before == STOPPING) return false;
    _state.store(STARTING);
    SharedPtr<SSDPServer> server;
    try {
        if (!prepareDeviceDescription()) {
            _state.store(before);
            return false;
        }
        server = SharedPtr<SSDPServer>(new SSDPServer(udn(), deviceType, serviceType));
        setServer(server);
        server->start();
        Container::sleep(0);
    } catch (...) {
        if (server) {
            setServer(SharedPtr<SSDPServer>());
            server->stop();
            if (server->isStarted()) server->join();
        }
        _state.store(before);
        throw;
    }
    _state.store(RUNNING);
    server->updateIPAddress(serverIpAddress(), location());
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
    if (!current) return false;
    if (!prepareDeviceDescription()) {
        // Offline: the server falls silent until an address comes back.
        current->updateIPAddress(std::string(), std::string());
        return false;
    }
    current->updateIPAddress(serverIpAddress(), location());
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
    if (_state.load() != RUNNING) return false;
    _state.store(STOPPING);
    SharedPtr<SSDPServer> current = server();
    try {
        if (current) shutdownServer(current);
    } catch (...) {
        current->stop();
        current->join();
        setServer(SharedPtr<SSDPServer>());
        _state.store(STOPPED);
        throw;
    }
    setServer(SharedPtr<SSDPServer>());
    _state.store(STOPPED);
    return true;
}

void DiscoveryImpl::shutdownServer(const SharedPtr<SSDPServer>& current) {
    current->sendShutdownAndStop();
    const double limit = stopWaitSeconds();
    const AbsoluteTime started;
    while (!current->isFinished() && AbsoluteTime().diff(started).seconds() < limit) sleepSeconds(0.005);
    if (!current->isFinished()) {
        logger()->warning("The SSDP thread did not end within %.1f s after byebye; stopping it directly", limit);
        current->stop();
    }
    current->join();
}

// The device fields are written only under the start/stop lock, never while a preparation reads them.
void DiscoveryImpl::setManufacturer(const std::string& value) {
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
    ScopedLock lock(mutex);
    userFriendlyName = value;
}

// ---------------------------------------------------------------- the description document

void DiscoveryImpl::replaceChildElement(TiXmlElement& parent, const std::string& name, const std::string& value) {
    TiXmlElement replacement(name);
    replacement.LinkEndChild(new TiXmlText(value));
    TiXmlElement* existing = parent.FirstChildElement(name);
    if (!existing) {
        logger()->error("Cannot find %s in XML", name.c_str());
        raiseError("Cannot find child element!!");
    }
    parent.ReplaceChild(existing, replacement);
}

bool DiscoveryImpl::prepareDeviceDescription() {
    logger()->debug("prepareDeviceDescription");
    SharedPtr<Network> network = Network::findServerNetwork();
    if (!network) {
        logger()->warning("No server network: discovery has nothing to announce");
        return false;
    }
    const std::string address = network->ip.asString();

    std::vector<std::string> candidates;
    const std::string chosen = getenv_string("QUORIENT_UPNP_DDF", "");
    if (!chosen.empty()) {
        candidates.push_back(chosen);
    } else {
        candidates.push_back(dataFolder() + "/" + TEMPLATE_NAME);
        candidates.push_back(TEMPLATE_NAME);
    }

    const std::string path = documentPath();
    const bool fresh = !Filesystem::fileExists(path);
    if (fresh) {
        // Every candidate found is copied: the last one in the list stays.
        for (size_t i = 0; i < candidates.size(); ++i) {
            struct stat st;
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
    std::string service = serviceType;
    if (TiXmlElement* list = device->FirstChildElement("serviceList")) {
        TiXmlElement* first = list->FirstChildElement("service");
        if (!first) raiseError("service not found in the template!");
        service = elementText(first->FirstChildElement("serviceType"));
        if (service.empty()) raiseError("serviceType not found in the template!");
    }

    const std::string serverUrl = serverProtocol + "://" + address + ":" + serverPort + serverRootUri;
    logger()->debug("Server URL: %s", serverUrl.c_str());
    replaceChildElement(*device, "presentationURL", serverUrl);
    replaceChildElement(*root, "URLBase", serverUrl);
    logger()->debug("Friendly Name: %s", userFriendlyName.c_str());
    replaceChildElement(*device, "friendlyName", userFriendlyName);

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
    if (!Filesystem::writeFileAtomically(path, printer.Str())) {
        logger()->error("Could not save %s", path.c_str());
        raiseError("Could not save the description document");
    }

    ScopedLock guard(_fieldsLock);
    deviceType = type;
    serviceType = service;
    _location = serverUrl + "www/description.xml";
    _udn = documentUdn;
    _serverIpAddress = address;
    return true;
}

}  // namespace Container
