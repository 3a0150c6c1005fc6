// List, add, read, edit and delete bookmarks.
#include <stdint.h>

#include <sstream>
#include <string>

#include "BookmarkHandlers.h"
#include "BookmarkJson.h"
#include "BrowserAPI.h"
#include "Constants.h"
#include "Parameters.h"
#include "Reply.h"

// The records, the browser interface and the request side.
using namespace Container;
namespace K = CommonPlugin::Constants;

namespace {

const char* const EMPTY_ID = "BookMark ID cannot be empty";
const char* const BOOKMARKS = "ws/browser/bookmarks/";
const CommonPlugin::ListParameterTexts LIST_TEXTS = {"Invalid startIndex", "Invalid maxItems", "sort not valid"};

// The bookmark id: the path's last segment as it stands. The container has decoded the path
// already (a Location's encoded id arrives as the id Java gave); decoding it again would turn a
// "%2531" sent by the client into bookmark 1, and "1%2500" into an id holding a NUL.
bool bookmarkId(HttpRequest& request, HttpResponse& response, std::string* id) {
    *id = CommonPlugin::lastPathSegment(request.url().path());
    if (!id->empty()) return true;
    CommonPlugin::writeError(response, 404, EMPTY_ID);
    return false;
}

// The url parameter (required) and the title (when given) of an add or an edit.
bool readFields(HttpRequest& request, HttpResponse& response, const char* missingUrl, BookMark* bookmark) {
    if (!CommonPlugin::nonEmptyParameter(request, K::url, &bookmark->url)) {
        CommonPlugin::writeError(response, 400, missingUrl);
        return false;
    }
    request.parameter(K::title, 0, &bookmark->title);
    return true;
}

}  // namespace

Logger* bookmarksLogger() {
    static Logger* const logger = Logger::logger("bookmarksplugin");
    return logger;
}

void handleListBookmarks(HttpRequest& request, HttpResponse& response) {
    std::string tag;
    if (!CommonPlugin::revisionTag(request, response, [](std::string* text) { return BrowserAPI::instance()->getRevision(text); },
                                   "Cant execute revision - please report this to developer", &tag))
        return;
    uint32_t startIndex = 0, maxItems = 0;
    BookMark::SORTS sort = BookMark::NATURAL;
    if (!CommonPlugin::readListParameters(request, response, LIST_TEXTS, &startIndex, &maxItems, &sort)) return;
    SharedPtr<BookMarkList> page;
    if (!BrowserAPI::instance()->getBookmarkList(startIndex, maxItems, sort, &page) || !page) {
        CommonPlugin::writeError(response, 404, "Bookmark list not found");
        return;
    }
    std::ostringstream body;
    writeBookmarkPage(body, *page);
    CommonPlugin::sendJson(response, tag, CommonPlugin::LIST_CACHE_CONTROL, body.str());
}

void handleAddBookmark(HttpRequest& request, HttpResponse& response) {
    SharedPtr<BookMark> bookmark(new BookMark());
    if (!readFields(request, response, "url not specified", bookmark.get())) return;
    if (!BrowserAPI::instance()->addBookmark(bookmark)) {
        CommonPlugin::writeError(response, 500, "Failed to add bookmark, contact developer");
        return;
    }
    std::string location;
    CommonPlugin::makeWebServiceUrl(request, &location);
    // The id is Java's and may hold any character: encoded, it stays one path segment.
    location += BOOKMARKS + StringUtility::urlEncode(bookmark->id);
    CommonPlugin::Reply(response, 201).location(location).done();
}

void handleGetBookmark(HttpRequest& request, HttpResponse& response) {
    std::string id;
    if (!bookmarkId(request, response, &id)) return;
    SharedPtr<BookMark> bookmark;
    if (!BrowserAPI::instance()->get(id, &bookmark) || !bookmark) {
        CommonPlugin::writeError(response, 404, "Invalid bookMark ID");
        return;
    }
    std::ostringstream body;
    writeBookmarkJson(body, *bookmark);
    CommonPlugin::sendJson(response, std::string(), "no-cache", body.str());
}

void handleEditBookmark(HttpRequest& request, HttpResponse& response) {
    SharedPtr<BookMark> bookmark(new BookMark());
    if (!bookmarkId(request, response, &bookmark->id)) return;
    if (!readFields(request, response, "url cannot be left blank", bookmark.get())) return;
    if (!BrowserAPI::instance()->editBookmark(bookmark)) {
        CommonPlugin::writeError(response, 404, "Invalid bookmark ID. Failed to edit");
        return;
    }
    CommonPlugin::sendStatus(response);
}

void handleDeleteBookmark(HttpRequest& request, HttpResponse& response) {
    std::string id;
    if (!bookmarkId(request, response, &id)) return;
    if (!BrowserAPI::instance()->deleteBookmark(id)) {
        CommonPlugin::writeError(response, 404, "Invalid bookmark ID. Failed to delete");
        return;
    }
    CommonPlugin::sendStatus(response);
}
