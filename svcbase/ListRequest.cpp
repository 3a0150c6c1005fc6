/*
 * Makes a collection's revision into its entity tag, and answers 500 or 304 itself.
 */
#include "ListRequest.h"

#include "CommonPlugin.h"

namespace CommonPlugin {

bool revisionTag(Container::HttpRequest& request, Container::HttpResponse& response,
                 const std::function<bool(std::string*)>& revision, const char* failure, std::string* tag) {
    std::string text;
    if (!revision(&text)) {
        writeError(response, 500, failure);
        return false;
    }
    *tag = entityTag(text);
    // Here *tag is already set, even when 304 was answered and false is returned.
    return !answeredNotModified(request, response, *tag);
}

}  // namespace CommonPlugin
