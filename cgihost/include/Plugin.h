// The plugin contract: every plugin exports pluginMainEntry and hands back its descriptor.
#ifndef CONTAINER_PLUGIN_H
#define CONTAINER_PLUGIN_H

#include <stdarg.h>

#include "Container.h"
#include "HttpConnection.h"

using Container::log_level;

struct PluginHost {
    void* reserved;
    void (*logMessage)(log_level level, const char* component, const char* format, va_list args);
};

struct PluginDescriptor {
    int version;  // 1
    void (*init)();
    void (*stop)();
    void (*terminate)();
    void (*handleRequest)(Container::HttpRequest& request, Container::HttpResponse& response);
    void (*handleConnection)(const Container::SharedPtr<Container::HttpConnection>& connection);
    void* reserved;
    int (*isBusy)();
};

// A descriptor written with the entries a plugin fills, one a line; every other entry stays empty
// and the version is 1. Built at compile time:
//     constexpr PluginDescriptor descriptor = PluginDescriptorBuilder()
//                                                 .init(&startService)
//                                                 .handleRequest(&routeRequest)
//                                                 .build();
class PluginDescriptorBuilder {
    // Before its callers: clang evaluates them at compile time only with this already defined.
    template <class Entry>
    constexpr PluginDescriptorBuilder with(Entry PluginDescriptor::*entry, Entry value) const {
        PluginDescriptorBuilder b = *this;
        b.d.*entry = value;
        return b;
    }

public:
    constexpr PluginDescriptorBuilder() : d{1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr} {}

    // Only the dispatcher's tests name another version.
    constexpr PluginDescriptorBuilder version(int v) const { return with(&PluginDescriptor::version, v); }
    constexpr PluginDescriptorBuilder init(decltype(PluginDescriptor::init) f) const {
        return with(&PluginDescriptor::init, f);
    }
    constexpr PluginDescriptorBuilder stop(decltype(PluginDescriptor::stop) f) const {
        return with(&PluginDescriptor::stop, f);
    }
    constexpr PluginDescriptorBuilder terminate(decltype(PluginDescriptor::terminate) f) const {
        return with(&PluginDescriptor::terminate, f);
    }
    constexpr PluginDescriptorBuilder handleRequest(decltype(PluginDescriptor::handleRequest) f) const {
        return with(&PluginDescriptor::handleRequest, f);
    }
    constexpr PluginDescriptorBuilder handleConnection(decltype(PluginDescriptor::handleConnection) f) const {
        return with(&PluginDescriptor::handleConnection, f);
    }
    constexpr PluginDescriptorBuilder isBusy(decltype(PluginDescriptor::isBusy) f) const {
        return with(&PluginDescriptor::isBusy, f);
    }

    constexpr PluginDescriptor build() const { return d; }

private:
    PluginDescriptor d;
};

extern "C" {
typedef int (*PluginMainEntryFunction)(PluginHost* host, const PluginDescriptor** out);
int pluginMainEntry(PluginHost* host, const PluginDescriptor** out);
}

#endif
