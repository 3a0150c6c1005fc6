// Discovery as the application and the container reach it: start, update and stop the SSDP
// announcements, the device fields of the description document, and the state.
#ifndef ANNOUNCER_DISCOVERYAPI_H
#define ANNOUNCER_DISCOVERYAPI_H

#include <string>

#include "Container.h"

namespace Container {

// The values of DiscoveryAPI::state().
enum DiscoveryState { IDLE = 0, STARTING = 1, RUNNING = 2, STOPPING = 3, STOPPED = 4 };

class DiscoveryAPI {
public:
    virtual ~DiscoveryAPI() {}
    // True when the SSDP server was started (false while running, busy, or with no server network).
    virtual bool start() = 0;
    // True when the running server was given the current address.
    virtual bool update() = 0;
    // True when a running server was stopped; waits for the SSDP thread to end (bounded).
    virtual bool stop() = 0;
    virtual void setManufacturer(const std::string& value) = 0;
    virtual void setModelName(const std::string& value) = 0;
    virtual void setModelNumber(const std::string& value) = 0;
    virtual void setApplicationName(const std::string& value) = 0;
    virtual void setDeviceDescription(const std::string& value) = 0;
    virtual void setUserFriendlyName(const std::string& value) = 0;
    // A DiscoveryState value; safe from any thread.
    virtual int state() = 0;

    // The process-wide discovery object, made on first use.
    static SharedPtr<DiscoveryAPI> instance();
    // true: drops the process-wide reference and returns an empty pointer.
    static SharedPtr<DiscoveryAPI> instance(bool release);
    static void destroy();

    // The description document as served to a client that reached the phone at `address` (one of
    // its own, dotted): its URLs name that address, so that it can be followed from any network
    // the phone serves. An empty address gives the document as it is stored. False when there is
    // no document.
    static bool documentReachedAt(const std::string& address, std::string* text);
};

}  // namespace Container

#endif
