// /ws/content/photos, /ws/content/videos and /ws/content/items (date groups).
#include <sstream>
#include <string>

#include "MediaHandlers.h"
#include "MediaRequests.h"

using namespace MediaRequests;

// Answers the photo, video and item URLs. Photos and videos go through the shared templates: their
// lists have a plain and a search variant, their single records are found by search alone. The
// item list needs both groupBy and searchQuery, so its handler works step by step: tag, groupBy,
// query, fetch, send. The first step that fails ends the request.
void PluginHandleItemsGetList(HttpRequest& request, HttpResponse& response) {
    std::string tag;
    if (!revisionAndTag(request, response, LIST_REVISION_FAILED, &tag)) return;
    std::string value;
    if (!request.parameter(K::groupBy, 0, &value)) {
        writeError(response, 400, "groupBy is a mandatory parameter");
        return;
    }
    std::istringstream in(value);
    // The starting value is no default for the client: a missing parameter was refused above, and
    // text that cannot be read is refused below.
    ContentAPI::GROUPBY groupBy = ContentAPI::GROUP_DATE_TAKEN;
    in >> groupBy;
    if (in.fail()) {
        writeError(response, 400, "groupBy not valid");
        return;
    }
    std::string query;
    if (!request.parameter(K::searchQuery, 0, &query)) {
        writeError(response, 400, "searchQuery is a mandatory parameter");
        return;
    }
    SearchQueryFilter filter(query);
    // The filter has to be parsed before getItemList gets it. A failure here is the client's and
    // gives 400, while a failed fetch gives 500.
    if (!filter.parse()) {
        writeError(response, 400, BAD_QUERY);
        return;
    }
    SharedPtr<Container::ItemList> list;
    // The null test guards the dereference of list in the reply below.
    if (!ContentAPI::instance()->getItemList(filter, groupBy, &list) || !list) {
        writeError(response, 500, INTERNAL_ERROR);
        return;
    }
    sendJson(response, tag, CommonPlugin::LIST_CACHE_CONTROL, MediaJson::listBody(*list, &MediaJson::outputItemAsJson));
}

void PluginHandlePhotosGetList(HttpRequest& request, HttpResponse& response) {
    handleList<Container::PhotoList>(request, response, &ContentAPI::getPhotoList, &ContentAPI::getPhotoListBySearch,
                                     "Unable to search photo list. Call developer", &MediaJson::outputPhotoAsJson);
}

void PluginHandleVideosGetList(HttpRequest& request, HttpResponse& response) {
    handleList<Container::VideoList>(request, response, &ContentAPI::getVideoList, &ContentAPI::getVideoListBySearch,
                                     "Unable to search video list. Call developer", &MediaJson::outputVideoAsJson);
}

void PluginHandlePhotoGet(HttpRequest& request, HttpResponse& response) {
    handleRecordBySearch<Container::Photo>(request, response, &ContentAPI::getPhotoBySearchQuery, &MediaJson::outputPhotoAsJson);
}

void PluginHandleVideoGet(HttpRequest& request, HttpResponse& response) {
    handleRecordBySearch<Container::Video>(request, response, &ContentAPI::getVideoBySearchQuery, &MediaJson::outputVideoAsJson);
}

// ---------------------------------------------------------------- routing
