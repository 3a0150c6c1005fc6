// What the media handlers share: the store's revision as entity tag, the paging parameters with
// the sort, and the list and record procedures.
#ifndef MEDIAPLUGIN_MEDIAREQUESTS_H
#define MEDIAPLUGIN_MEDIAREQUESTS_H

#include <stdint.h>

#include <functional>
#include <sstream>
#include <string>

#include "Constants.h"
#include "Container.h"
#include "ContentAPI.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Lists.h"
#include "MediaJson.h"
#include "Parameters.h"
#include "Reply.h"
#include "SearchQueryFilter.h"

namespace MediaRequests {

using CommonPlugin::SearchQueryFilter;
using CommonPlugin::sendJson;
using CommonPlugin::writeError;
using Container::ContentAPI;
using Container::HttpRequest;
using Container::HttpResponse;
using Container::SharedPtr;
namespace K = CommonPlugin::Constants;

extern const char* const LIST_REVISION_FAILED;
extern const char* const RECORD_REVISION_FAILED;
extern const char* const INTERNAL_ERROR;
extern const char* const BAD_QUERY;

// Every text of the request valid UTF-8 but the names of files (the paths of the file routes and
// operations, a new folder's name), which follow the files' own rule; false after the 400.
bool allowTexts(HttpRequest& request, HttpResponse& response);

// The media store's revision and tag; false after answering (500 or 304).
bool revisionAndTag(HttpRequest& request, HttpResponse& response, const char* failure, std::string* tag);

// Reads sort, startIndex and maxItems (the sort first or last); false after answering 400.
bool readPaging(HttpRequest& request, HttpResponse& response, ContentAPI::SORTS* sort, uint32_t* startIndex, uint32_t* maxItems,
                bool sortFirst);

// The list procedure of every paged list. search is empty for the lists without search.
template <class L, class W>
void handleList(HttpRequest& request, HttpResponse& response,
                bool (ContentAPI::*plain)(uint32_t, uint32_t, ContentAPI::SORTS, SharedPtr<L>*),
                bool (ContentAPI::*search)(const SearchQueryFilter&, uint32_t, uint32_t, ContentAPI::SORTS, SharedPtr<L>*),
                const char* searchFailure, W writer) {
    std::string tag;
    if (!revisionAndTag(request, response, LIST_REVISION_FAILED, &tag)) return;
    ContentAPI::SORTS sort = ContentAPI::SORT_NONE;
    uint32_t startIndex = 0, maxItems = 0;
    if (!readPaging(request, response, &sort, &startIndex, &maxItems, true)) return;
    SharedPtr<L> list;
    std::function<bool(const SearchQueryFilter&)> searched;
    if (search) {
        searched = [&](const SearchQueryFilter& filter) {
            return ((*ContentAPI::instance()).*search)(filter, startIndex, maxItems, sort, &list) && list;
        };
    }
    const CommonPlugin::ListTexts texts = {INTERNAL_ERROR, BAD_QUERY, searchFailure};
    auto listed = [&] { return ((*ContentAPI::instance()).*plain)(startIndex, maxItems, sort, &list) && list; };
    if (!CommonPlugin::listOrSearch(request, response, texts, listed, searched)) return;
    sendJson(response, tag, CommonPlugin::LIST_CACHE_CONTROL, MediaJson::listBody(*list, writer));
}

template <class R, class W>
void sendRecord(HttpResponse& response, const std::string& tag, const SharedPtr<R>& record, W writer) {
    std::ostringstream out;
    writer(out, *record);
    sendJson(response, tag, "no-cache", out.str());
}

template <class R, class W>
void handleRecordById(HttpRequest& request, HttpResponse& response, bool (ContentAPI::*get)(const std::string&, SharedPtr<R>*),
                      const char* emptyId, W writer) {
    std::string tag;
    if (!revisionAndTag(request, response, RECORD_REVISION_FAILED, &tag)) return;
    const std::string id = CommonPlugin::lastPathSegment(request.url().path());
    if (id.empty()) {
        writeError(response, 404, emptyId);
        return;
    }
    SharedPtr<R> record;
    if (!((*ContentAPI::instance()).*get)(id, &record) || !record) {
        writeError(response, 500, INTERNAL_ERROR);
        return;
    }
    sendRecord(response, tag, record, writer);
}

// The record a searchQuery names; false after answering (400 or 500).
template <class R>
bool recordBySearch(HttpRequest& request, HttpResponse& response, bool (ContentAPI::*get)(const SearchQueryFilter&, SharedPtr<R>*),
                    const char* missingQuery, SharedPtr<R>* record) {
    std::string query;
    if (!CommonPlugin::nonEmptyParameter(request, K::searchQuery, &query)) {
        writeError(response, 400, missingQuery);
        return false;
    }
    SearchQueryFilter filter(query);
    if (!filter.parse()) {
        writeError(response, 400, BAD_QUERY);
        return false;
    }
    if (!((*ContentAPI::instance()).*get)(filter, record) || !*record) {
        writeError(response, 500, INTERNAL_ERROR);
        return false;
    }
    return true;
}

template <class R, class W>
void handleRecordBySearch(HttpRequest& request, HttpResponse& response,
                          bool (ContentAPI::*get)(const SearchQueryFilter&, SharedPtr<R>*), W writer) {
    std::string tag;
    if (!revisionAndTag(request, response, LIST_REVISION_FAILED, &tag)) return;
    SharedPtr<R> record;
    if (!recordBySearch(request, response, get, "Invalid request, SearchQuery is a mandatory parameter", &record)) return;
    sendRecord(response, tag, record, writer);
}

}  // namespace MediaRequests

#endif
