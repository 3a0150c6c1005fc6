// The calls web service under /ws/telephony/: the plugin entry, its descriptor and the router.
#include <stdarg.h>

#include <string>

#include "CallControlAPI.h"
#include "CallsHandlers.h"
#include "Container.h"
#include "Plugin.h"
#include "Reply.h"
#include "Routes.h"
#include "TextInput.h"

using Container::HttpRequest;
using Container::HttpResponse;

namespace {

PluginHost* pluginHost = nullptr;
const std::string componentName = "callsplugin";

// The first route whose path matches decides; a method it does not serve is 404. The prefixes do
// not stop at segment boundaries (/ws/telephony/logs is the list).
const CommonPlugin::Route routes[] = {
    {"/ws/telephony/calls/", false, {{"POST", &dialCall}, {"DELETE", &terminateCall}, {"GET", &getCallStatus}}},
    {"/ws/telephony/calls", false, {{"POST", &dialCall}}},
    {"/ws/telephony/log/", false, {{"GET", &listCallLog}, {"DELETE", &deleteCallLog}, {"PUT", &updateCallLog}}},
    {"/ws/telephony/log", false, {{"GET", &listCallLog}}},
    {"/ws/telephony/capabilities", false, {{"GET", &getTelephonyCapabilities}}},
};

// Makes the phone side load before the first request.
void telephonyInit() { CallControlAPI::instance(); }

void handleTelephonyRequest(HttpRequest& request, HttpResponse& response) {
    Container::Logger* logger = callsLogger();
    if (logger->enabled(Container::LOG_TRACE)) {
        logger->trace("Method - %s", request.method().c_str());
        logger->trace("File - %s", request.url().path().c_str());
    }
    if (!CommonPlugin::allowTexts(request, response)) return;
    if (!CommonPlugin::routeRequest(routes, request, response)) CommonPlugin::writeError(response, 404, "Unable to locate URL");
}

constexpr PluginDescriptor descriptor = PluginDescriptorBuilder()
    .init(&telephonyInit)
    .handleRequest(&handleTelephonyRequest)
    .build();

}  // namespace

// C++ linkage: an unmangled `log` would clash with the C library's log(double).
__attribute__((visibility("default"))) void log(log_level level, const char* format, ...) {
    if (!pluginHost || !pluginHost->logMessage) return;
    va_list args;
    va_start(args, format);
    pluginHost->logMessage(level, componentName.c_str(), format, args);
    va_end(args);
}

extern "C" __attribute__((visibility("default"))) int pluginMainEntry(PluginHost* host, const PluginDescriptor** out) {
    pluginHost = host;
    *out = &descriptor;
    return 0;
}
