// Weak stand-ins for the download, upload and wallpaper handlers, so that the plugin links while
// their own units are absent; a strong definition in those units replaces each one.
#include "CommonPlugin.h"
#include "SiteToolsHandlers.h"

namespace SiteTools {

namespace {
void unavailable(HttpResponse& response) { CommonPlugin::writeError(response, 404, "Unable to locate URL"); }
}  // namespace

__attribute__((weak)) void ws_send_file(HttpRequest&, HttpResponse& response) { unavailable(response); }
__attribute__((weak)) void ws_upload_file(HttpRequest&, HttpResponse& response) { unavailable(response); }
__attribute__((weak)) void set_as_wallpaper(HttpRequest&, HttpResponse& response) { unavailable(response); }

}  // namespace SiteTools
