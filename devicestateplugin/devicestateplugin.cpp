// The device state web service under /ws/system/: the plugin entry, its descriptor and the
// router.
#include <string>

#include "Constants.h"
#include "Container.h"
#include "DeviceStateHandlers.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Plugin.h"
#include "Reply.h"
#include "Routes.h"
#include "TextInput.h"

using Container::HttpRequest;
using Container::HttpResponse;

namespace {

Container::Logger* const logger = Container::Logger::logger("devicestateplugin");

// Tests in this order, the first that holds decides. Every method reaches its handler: those that
// care test it themselves. Prefixes do not stop at segment boundaries (/ws/system/state/batteryX
// is the battery); only the combined state is an exact path.
const CommonPlugin::Route routes[] = {
    {"/ws/system/state/platform", false, {{nullptr, &handleSystemPlatformRequest}}},
    {"/ws/system/state/battery", false, {{nullptr, &handleSystemBatteryRequest}}},
    {"/ws/system/state/accessNetwork", false, {{nullptr, &handleSystemAccessNetworkRequest}}},
    {"/ws/system/state/wifi", false, {{nullptr, &handleSystemWifiRequest}}},
    {"/ws/system/state/memory", false, {{nullptr, &handleSystemMemoryRequest}}},
    {"/ws/system/state/devicename", false, {{nullptr, &handleSystemDeviceNameRequest}}},
    {"/ws/system/state/hastelephony", false, {{nullptr, &handleSystemHasTelephonyRequest}}},
    {"/ws/system/state/hasLiveNotification", false, {{nullptr, &handleSystemHasLiveNotificationRequest}}},
    {"/ws/system/state/mobilenetworks", false, {{nullptr, &handleSystemMobileNetworksRequest}}},
    {"/ws/system/state", true, {{nullptr, &handleSystemStateRequest}}},
    {"/ws/system/state/peripherals", false, {{nullptr, &handleSystemPeripheralsRequest}}},
    {"/ws/system/homescreen/dimensions", false, {{nullptr, &handleSystemDimensionsRequest}}},
    {"/ws/system/homescreen/wallpaper", false, {{nullptr, &handleSystemWallpaperRequest}}},
    {"/ws/system/filesystem", false, {{nullptr, &handleSystemFileSystemRequest}}},
    {"/ws/system/contentlock", false, {{nullptr, &handleSystemContentLockRequest}}},
};

// The plugin has no start, stop or busy state: only the request handler.
constexpr PluginDescriptor deviceStateDescriptor = PluginDescriptorBuilder()
    .handleRequest(&handleSystemRequest)
    .build();

}  // namespace

Container::Logger* deviceStateLogger() { return logger; }

// Every parameter is text but the wallpaper's path, which names a file by the files' own rule.
const CommonPlugin::TextRule WALLPAPER_NAMES_A_FILE = {true, false, {CommonPlugin::Constants::path}};

void handleSystemRequest(HttpRequest& request, HttpResponse& response) {
    const std::string path = request.url().path();
    if (logger->enabled(Container::LOG_TRACE)) {
        logger->trace("Method - %s", request.method().c_str());
        logger->trace("File - %s", path.c_str());
    }
    if (!CommonPlugin::allowTexts(request, response, WALLPAPER_NAMES_A_FILE)) return;
    if (CommonPlugin::routeRequest(routes, request, response)) return;
    if (logger->enabled(Container::LOG_DEBUG)) logger->debug("handleSystemRequest url =%s", path.c_str());
    CommonPlugin::writeError(response, 404, "Unable to locate URL");
}

extern "C" __attribute__((visibility("default"))) int pluginMainEntry(PluginHost*, const PluginDescriptor** out) {
    *out = &deviceStateDescriptor;
    return 0;
}
