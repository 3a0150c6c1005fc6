/*
 * Sends a finished JSON body as a 200 reply; the headers, length included, must be set before
 * commitHeaders, and the body follows it.
 */
#include "JsonReply.h"

#include "Container.h"
#include "ServiceReply.h"

namespace CommonPlugin {

void sendJsonWithLength(Container::HttpResponse& response, const std::string& tag, const char* cacheControl,
                        const std::string& body, const char* vary) {
    response.setStatus(200);
    response.setHeader("Content-Type", JSON_CONTENT_TYPE);
    response.setHeader("ETag", tag);
    response.setHeader("Cache-Control", cacheControl);
    // size() counts bytes, as write() below does: a two-byte UTF-8 letter adds 2.
    response.setHeader("Content-Length", Container::lexical_cast<std::string>(body.size()));
    if (vary) response.setHeader("Vary", vary);
    response.commitHeaders();
    response.outputStream().write(body.data(), static_cast<std::streamsize>(body.size()));
}

}  // namespace CommonPlugin
