// The call log: list and search with paging, sort and entity tag; update and delete one entry.
#include <stdint.h>

#include <string>

#include "CallControlAPI.h"
#include "CallsHandlers.h"
#include "CallsJson.h"
#include "Constants.h"
#include "Lists.h"
#include "Parameters.h"
#include "Reply.h"
#include "SearchQueryFilter.h"

using Container::HttpRequest;
using Container::HttpResponse;
using Container::SharedPtr;
using CommonPlugin::writeError;
namespace K = CommonPlugin::Constants;

namespace {

const char* const INVALID_LOG_ID = "Invalid CallLog ID received";

// The answers for an unusable start index, item limit and sort.
const CommonPlugin::ListParameterTexts LIST_TEXTS = {"startIndex not valid", "maxItems not valid", "sort not valid"};
const CommonPlugin::ListTexts SEARCH_TEXTS = {"Unable to retrieve call log. Call developer", "Search parameters not valid",
                                              "Unable to search call log. Call developer"};

// The page the request asks for; false after answering.
bool readPage(HttpRequest& request, HttpResponse& response, SharedPtr<CallLogList>* page) {
    // Filled in by readListParameters and then used by both lambdas below through references.
    uint32_t startIndex = 0, maxItems = 0;
    CallControlAPI::SORTS sort = CallControlAPI::NATURAL;
    // On false the error has already been answered, so the caller must not write to the response
    // again.
    if (!CommonPlugin::readListParameters(request, response, LIST_TEXTS, &startIndex, &maxItems, &sort)) return false;
    // The first lambda fetches the plain list and the second one the search result; both use the
    // same paging and sort. A call that succeeds but leaves the page null counts as failed, which
    // is why listCallLog may dereference the page after a true result.
    return CommonPlugin::listOrSearch(
        request, response, SEARCH_TEXTS, [&] { return CallControlAPI::instance()->getCallLogList(startIndex, maxItems, sort, page) && *page; },
        [&](const CommonPlugin::SearchQueryFilter& filter) {
            return CallControlAPI::instance()->getCallLogSearch(filter, startIndex, maxItems, sort, page) && *page;
        });
}

}  // namespace

// Takes the revision before the page on purpose of order: if the log changes between the two, a
// newer page goes out under an older tag, and the client's next check fetches it again. The other
// way round, an old page could carry the new tag and be kept as current.
void listCallLog(HttpRequest& request, HttpResponse& response) {
    std::string tag;
    // Hands the tag helper a way to ask for the revision, so the helper itself need not know the
    // call API.
    auto revision = [](std::string* text) { return CallControlAPI::instance()->getRevision(text); };
    if (!CommonPlugin::revisionTag(request, response, revision, "Cant execute revision - please report this to developer", &tag))
        return;
    SharedPtr<CallLogList> page;
    // The response is complete at this point, either with an error or by the helper, so nothing
    // more is written.
    if (!readPage(request, response, &page)) return;
    writeCallLogPage(CommonPlugin::Reply(response, 200).json().cache(CommonPlugin::LIST_CACHE_CONTROL).tag(tag).stream(), *page);
}

// An id that cannot be read and an id the log refuses both give 404, but with different texts. The
// first is answered without asking the API.
void updateCallLog(HttpRequest& request, HttpResponse& response) {
    const int id = idFromUrl(request);
    if (id == -1) {
        writeError(response, 404, INVALID_LOG_ID);
        return;
    }
    if (!CallControlAPI::instance()->updateCallLogEntry(id)) {
        writeError(response, 404, "Unable to update call log, log id possibly invalid");
        return;
    }
    CommonPlugin::sendStatus(response);
}

// Works like updateCallLog: the id is checked first, then the API decides whether the entry could
// be removed.
void deleteCallLog(HttpRequest& request, HttpResponse& response) {
    const int id = idFromUrl(request);
    if (id == -1) {
        writeError(response, 404, INVALID_LOG_ID);
        return;
    }
    if (!CallControlAPI::instance()->removeCallLogEntry(id)) {
        writeError(response, 404, "Unable to delete call log, log id possibly invalid");
        return;
    }
    CommonPlugin::sendStatus(response);
}
