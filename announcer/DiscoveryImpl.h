// The one implementation of discovery: its states, the description document it keeps in the
// data folder ("www/description.xml", made from a template) and its SSDP servers: one on the
// application's server network, and one on each other interface the web server is reached on.
#ifndef ANNOUNCER_DISCOVERYIMPL_H
#define ANNOUNCER_DISCOVERYIMPL_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "Container.h"
#include "DiscoveryAPI.h"
#include "SSDPServer.h"

class TiXmlElement;

namespace Container {

class DiscoveryImpl : public DiscoveryAPI {
public:
    DiscoveryImpl();
    // Never raises: a discovery still running is logged and its SSDP thread stopped.
    ~DiscoveryImpl() override;

    bool start() override;
    bool update() override;
    bool stop() override;
    void setManufacturer(const std::string& value) override;
    void setModelName(const std::string& value) override;
    void setModelNumber(const std::string& value) override;
    void setApplicationName(const std::string& value) override;
    void setDeviceDescription(const std::string& value) override;
    void setUserFriendlyName(const std::string& value) override;
    int state() override { return _state.load(); }

    // The running server of the process-wide discovery when it is `who`; empty otherwise (also
    // when discovery has gone). Never makes a discovery object.
    static SharedPtr<SSDPServer> serverOf(const SSDPServer* who);

    // The description document's path under the data folder (APP_DATA_FOLDER).
    static std::string documentPath();

    // Known after a preparation.
    std::string udn() const;
    std::string location() const;
    std::string serverIpAddress() const;
    SharedPtr<SSDPServer> server() const;

    // Replaces the parent's first child element of that name by one holding only the value.
    static void replaceChildElement(TiXmlElement& parent, const std::string& name, const std::string& value);
    // The servers of the phone's other interfaces (see otherServedInterfaces in the source).
    std::vector<SharedPtr<SSDPServer> > otherServers() const;

private:
    DiscoveryImpl(const DiscoveryImpl&) = delete;
    DiscoveryImpl& operator=(const DiscoveryImpl&) = delete;

    // False (logged) when the phone has no server network: nothing to announce.
    bool prepareDeviceDescription();
    // Stops the servers through byebye and waits for their threads, at most a bounded time.
    void shutdownServers(const std::vector<SharedPtr<SSDPServer> >& servers);
    void setServer(const SharedPtr<SSDPServer>& server);
    // Drops every server (stopped already).
    void forgetServers();
    // Starts, moves or stops the servers of the other interfaces to match those served now.
    void updateOtherServers();
    // The server running for `who`, among all; empty otherwise.
    SharedPtr<SSDPServer> serverFor(const SSDPServer* who) const;

    struct OtherServer {
        std::string interfaceName;
        SharedPtr<SSDPServer> server;
    };

    Mutex mutex;
    volatile int32_t busy;
    std::atomic<int> _state;
    // Written under mutex, read by others under _fieldsLock.
    mutable Mutex _fieldsLock;
    std::string _udn;
    std::string _location;
    std::string _serverIpAddress;
    std::string deviceType;
    std::string serviceType;
    SharedPtr<SSDPServer> ssdpServer;
    std::vector<OtherServer> others;
    std::string manufacturer;
    std::string modelName;
    std::string modelNumber;
    std::string applicationName;
    std::string deviceDescription;
    std::string userFriendlyName;
};

}  // namespace Container

#endif
