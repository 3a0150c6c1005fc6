// The media web service under /ws/content/: the plugin entry, its descriptor and the router.
#include <string>

#include "Container.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "MediaHandlers.h"
#include "MediaRequests.h"
#include "Plugin.h"
#include "Reply.h"
#include "Routes.h"

using Container::HttpRequest;
using Container::HttpResponse;

namespace {

Container::Logger* const logger = Container::Logger::logger("mediaplugin");

bool tracing() { return logger->enabled(Container::LOG_TRACE); }

// The first route whose path matches decides; a method it does not serve is 404.
const CommonPlugin::Route routes[] = {
    {"/ws/content/capabilities", false, {{nullptr, &PluginHandleCapabilities}}},
    {"/ws/content/files/",
     false,
     {{"POST", &PluginHandleRunMediaScanner},
      {"PUT", &PluginHandleConsumeFile},
      {"DELETE", &PluginHandleDeleteMedia},
      {"GET", &PluginHandleFilesGetList}}},
    {"/ws/content/albums/", false, {{"GET", &PluginHandleAlbumGet}}},
    {"/ws/content/songs/", false, {{"GET", &PluginHandleSongGet}}},
    {"/ws/content/artists/", false, {{"GET", &PluginHandleArtistGet}}},
    {"/ws/content/playlists/", false, {{"GET", &PluginHandlePlaylistGet}}},
    {"/ws/content/songs", false, {{"GET", &PluginHandleSongsGetList}}},
    {"/ws/content/artists", false, {{"GET", &PluginHandleArtistsGetList}}},
    {"/ws/content/albums", false, {{"GET", &PluginHandleAlbumsGetList}}},
    {"/ws/content/playlists", false, {{"GET", &PluginHandlePlaylistsGetList}}},
    {"/ws/content/mimetypes", true, {{"GET", &PluginHandleMimeTypesGetList}}},
    {"/ws/content/photos/", false, {{"GET", &PluginHandlePhotoGet}}},
    {"/ws/content/photos", false, {{"GET", &PluginHandlePhotosGetList}}},
    {"/ws/content/videos/", false, {{"GET", &PluginHandleVideoGet}}},
    {"/ws/content/videos", false, {{"GET", &PluginHandleVideosGetList}}},
    {"/ws/content/items", false, {{"GET", &PluginHandleItemsGetList}}},
    {"/ws/content/fileoperations",
     false,
     {{"POST", &PluginHandleCreateFolder}, {"PUT", &PluginHandleRenameFile}, {"DELETE", &PluginHandleDeleteFile}}},
};

}  // namespace

// Text check first, then routing. A false from allowTexts ends the request here with nothing more
// written, so the reply is whatever allowTexts left in the response. Handlers therefore run only
// for requests whose texts passed.
void PluginHandleRequest(HttpRequest& request, HttpResponse& response) {
    // The guard is tested once around both lines so that the method and path strings are not
    // fetched for nothing while tracing is off.
    if (tracing()) {
        logger->trace("Method - %s", request.method().c_str());
        logger->trace("File - %s", request.url().path().c_str());
    }
    if (!MediaRequests::allowTexts(request, response)) return;
    // routeRequest tells by its result whether the table took the request. Only a false gets the
    // 404 written here, so a handler's own error reply is not overwritten.
    if (!CommonPlugin::routeRequest(routes, request, response)) CommonPlugin::writeError(response, 404, "Unable to locate URL");
}

namespace {
// Built at compile time with static storage, so it needs no initialisation at load and the address
// given to the host stays valid while the library is loaded.
constexpr PluginDescriptor descriptor = PluginDescriptorBuilder()
    .handleRequest(&PluginHandleRequest)
    .build();
}

// C linkage keeps the symbol name unmangled, and the default visibility exports it even when the
// library is built with hidden symbols. The out pointer is written without a null test, so the
// caller must supply one.
extern "C" __attribute__((visibility("default"))) int pluginMainEntry(PluginHost*, const PluginDescriptor** out) {
    *out = &descriptor;
    if (tracing()) logger->trace("PluginMainEntry");
    return 0;
}
