/*
 * Binds the shared request helpers to the media service by supplying its text rule, its revision
 * source and its error texts. A handler goes on only when these return true; after false the
 * response is already filled in and must not be written again.
 */
#include "MediaRequests.h"

#include "Parameters.h"
#include "Reply.h"
#include "TextInput.h"

namespace MediaRequests {

const char* const LIST_REVISION_FAILED = "Can't execute revision - please report this to developer";
const char* const RECORD_REVISION_FAILED = "Cant execute revision - please report this to developer";
const char* const INTERNAL_ERROR = "Internal error, contact developer";
const char* const BAD_QUERY = "Invalid request, please check parameters";

bool allowTexts(HttpRequest& request, HttpResponse& response) {
    // The path is checked as text unless it starts with /ws/content/files/, while the four named
    // parameters count as file names under every route.
    CommonPlugin::TextRule rule;
    // Below files/ the path is a file's; elsewhere it holds ids.
    rule.path = !Container::StringUtility::startsWith(request.url().path(), "/ws/content/files/");
    rule.fileParameters = {K::path, K::source, K::destination, K::folderName};
    return CommonPlugin::allowTexts(request, response, rule);
}

bool revisionAndTag(HttpRequest& request, HttpResponse& response, const char* failure, std::string* tag) {
    // The lambda defers the store call, leaving it to revisionTag to ask for the revision and to
    // answer with the failure text.
    return CommonPlugin::revisionTag(
        request, response, [](std::string* revision) { return ContentAPI::instance()->getRevision(revision); }, failure, tag);
}

bool readPaging(HttpRequest& request, HttpResponse& response, ContentAPI::SORTS* sort, uint32_t* startIndex, uint32_t* maxItems,
                bool sortFirst) {
    // The order of the texts matters, since they are matched to the struct's fields by position.
    static const CommonPlugin::ListParameterTexts texts = {"Invalid startIndex", "Invalid maxItems", "sort not valid"};
    return CommonPlugin::readListParameters(request, response, texts, startIndex, maxItems, sort, sortFirst);
}

}  // namespace MediaRequests
