// The site tools service under /ws/fcgiphp/: the plugin entry, its descriptor and the router.
#include <string>

#include "Container.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Plugin.h"
#include "Reply.h"
#include "Routes.h"
#include "SiteToolsHandlers.h"

using Container::HttpRequest;
using Container::HttpResponse;

namespace {

Container::Logger* const logger = Container::Logger::logger("sitetoolsplugin");

// Prefixes, tested in this order: anything may follow a handler's name, so a longer name comes
// before a shorter one it begins with (MusicPlaylistSettings before MusicPlaylist). Every method
// reaches the handler, which tests it where it matters.
const CommonPlugin::Route routes[] = {
    {"/ws/fcgiphp/ws_get_cwd", false, {{nullptr, &SiteTools::ws_get_cwd}}},
    {"/ws/fcgiphp/createBlankPlaceHolder", false, {{nullptr, &SiteTools::createBlankPlaceHolder}}},
    {"/ws/fcgiphp/settingsManager", false, {{nullptr, &SiteTools::settingsManager}}},
    {"/ws/fcgiphp/ws_get_dir", false, {{nullptr, &SiteTools::ws_get_dir}}},
    {"/ws/fcgiphp/ws_send_file", false, {{nullptr, &SiteTools::ws_send_file}}},
    {"/ws/fcgiphp/createMediaPlayer", false, {{nullptr, &SiteTools::createMediaPlayer}}},
    {"/ws/fcgiphp/ws_refresh_storage", false, {{nullptr, &SiteTools::ws_refresh_storage}}},
    {"/ws/fcgiphp/detectLanguage", false, {{nullptr, &SiteTools::detectLanguage}}},
    {"/ws/fcgiphp/ws_upload_file", false, {{nullptr, &SiteTools::ws_upload_file}}},
    {"/ws/fcgiphp/switch", false, {{nullptr, &SiteTools::switchUiPage}}},
    {"/ws/fcgiphp/MusicPlaylistSettings", false, {{nullptr, &SiteTools::MusicPlaylistSettings}}},
    {"/ws/fcgiphp/MusicPlaylist", false, {{nullptr, &SiteTools::MusicPlaylist}}},
    {"/ws/fcgiphp/ssd", false, {{nullptr, &SiteTools::ssd}}},
    {"/ws/fcgiphp/set_as_wallpaper", false, {{nullptr, &SiteTools::set_as_wallpaper}}},
    {"/ws/fcgiphp/ws_write_file", false, {{nullptr, &SiteTools::ws_write_file}}},
    {"/ws/fcgiphp/julf", false, {{nullptr, &SiteTools::julf}}},
};

}  // namespace

void SiteTools::handleSystemRequest(HttpRequest& request, HttpResponse& response) {
    const std::string path = request.url().path();
    if (logger->enabled(Container::LOG_TRACE)) {
        logger->trace("Method - %s", request.method().c_str());
        logger->trace("File - %s", path.c_str());
    }
    if (CommonPlugin::routeRequest(routes, request, response)) return;
    if (logger->enabled(Container::LOG_DEBUG)) logger->debug("handleSystemRequest url =%s", path.c_str());
    CommonPlugin::writeError(response, 404, "Unable to locate URL");
}

namespace {
constexpr PluginDescriptor siteToolsDescriptor = PluginDescriptorBuilder()
    .handleRequest(&SiteTools::handleSystemRequest)
    .build();
}

extern "C" __attribute__((visibility("default"))) int pluginMainEntry(PluginHost*, const PluginDescriptor** out) {
    *out = &siteToolsDescriptor;
    return 0;
}
