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

extern "C" {
typedef int (*PluginMainEntryFunction)(PluginHost* host, const PluginDescriptor** out);
int pluginMainEntry(PluginHost* host, const PluginDescriptor** out);
}

#endif
