// The bookmarks web service under /ws/browser/bookmarks: the plugin entry, its descriptor and the
// router.
#include <string>

#include "BookmarkHandlers.h"
#include "Container.h"
#include "Plugin.h"
#include "Reply.h"
#include "Routes.h"
#include "TextInput.h"

using Container::HttpRequest;
using Container::HttpResponse;

namespace {

// One bookmark's path is tested first; the prefixes do not stop at segment boundaries
// (/ws/browser/bookmarksX is the list).
const CommonPlugin::Route routes[] = {
    {"/ws/browser/bookmarks/",
     false,
     {{"GET", &handleGetBookmark}, {"PUT", &handleEditBookmark}, {"DELETE", &handleDeleteBookmark}}},
    {"/ws/browser/bookmarks", false, {{"GET", &handleListBookmarks}, {"POST", &handleAddBookmark}}},
};

void handleBookmarksRequest(HttpRequest& request, HttpResponse& response) {
    Container::Logger* logger = bookmarksLogger();
    if (logger->enabled(Container::LOG_TRACE)) logger->trace("Method - %s", request.method().c_str());
    if (logger->enabled(Container::LOG_TRACE)) logger->trace("File - %s", request.url().path().c_str());
    if (!CommonPlugin::allowTexts(request, response)) return;
    if (!CommonPlugin::routeRequest(routes, request, response)) CommonPlugin::writeError(response, 404, "Unable to locate URL");
}

// No init: the browser interface (and the Java loading hook) comes with the first request.
constexpr PluginDescriptor bookmarksDescriptor = PluginDescriptorBuilder()
    .handleRequest(&handleBookmarksRequest)
    .build();

}  // namespace

extern "C" __attribute__((visibility("default"))) int pluginMainEntry(PluginHost*, const PluginDescriptor** out) {
    *out = &bookmarksDescriptor;
    if (bookmarksLogger()->enabled(Container::LOG_TRACE)) bookmarksLogger()->trace("PluginMainEntry");
    return 0;
}
