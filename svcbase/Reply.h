// How every service answers: the status, the headers in the order the caller gives them, the
// commit, then a body built whole, a streamed body or none. Errors, entity tags and 304 too.
#ifndef SVCBASE_REPLY_H
#define SVCBASE_REPLY_H

#include <stddef.h>

#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "SvcbaseExport.h"

namespace CommonPlugin {

// The content type of the services' JSON replies and the cache rule of their lists.
SVCBASE_EXPORT extern const char* const JSON_CONTENT_TYPE;   // "application/x-javascript; charset=utf-8"
SVCBASE_EXPORT extern const char* const LIST_CACHE_CONTROL;  // "private, must-revalidate, max-age=0"

// Where a reply's body follows the request's Accept header (a list as JSON or CSV, say), every
// form and its 304 say Vary: Accept, and a tag validates only the form it goes with: a cache that
// holds one form never gets a 304 for another.
enum class AcceptForm {
    NONE,      // the body does not follow Accept
    TAGGED,    // the form the tag goes with
    UNTAGGED,  // a form sent without the tag: never answered 304
};

// One reply. The status and each header are written when called, so the call order is the order
// on the wire; send, stream or done commit the headers, and the reply is over after send or done.
class SVCBASE_EXPORT Reply {
public:
    explicit Reply(Container::HttpResponse& response) : response_(response) {}
    Reply(Container::HttpResponse& response, int status) : response_(response) { response.setStatus(status); }

    Reply& status(int status);
    Reply& header(const char* name, const std::string& value);
    Reply& contentType(const char* type);
    Reply& json();                          // Content-Type of the services' JSON
    Reply& tag(const std::string& tag);     // ETag, when not empty
    Reply& cache(const char* cacheControl); // Cache-Control, when not null
    Reply& length(size_t bytes);            // Content-Length
    Reply& location(const std::string& url);
    Reply& vary(AcceptForm form);           // Vary: Accept, for a form that follows Accept

    void send(const std::string& body);
    std::ostream& stream();
    void done();

private:
    Container::HttpResponse& response_;
};

// A header of a reply given as a list; a null value stands for the body's length in bytes.
struct ReplyHeader {
    const char* name;
    const char* value;
};
SVCBASE_EXPORT extern const ReplyHeader BODY_LENGTH;  // Content-Length of the body

// Status, the headers in the given order, commit, body.
SVCBASE_EXPORT void sendReply(Container::HttpResponse& response, int status, std::initializer_list<ReplyHeader> headers,
                              const std::string& body);

// The status alone: no header, no body.
SVCBASE_EXPORT void sendStatus(Container::HttpResponse& response, int status = 200);

// A JSON reply: Content-Type, the entity tag when not empty, Cache-Control when given, the body.
SVCBASE_EXPORT void sendJson(Container::HttpResponse& response, const std::string& tag, const char* cacheControl,
                             const std::string& body, int status = 200);

// 200 with, in this order, Content-Type (the services' JSON type), ETag, Cache-Control,
// Content-Length (the body's bytes) and, when given, Vary; then the body. For the small,
// cacheable descriptions a service gives of itself.
SVCBASE_EXPORT void sendJsonWithLength(Container::HttpResponse& response, const std::string& tag, const char* cacheControl,
                                       const std::string& body, const char* vary = nullptr);

// A complete plain-text reply: the status, then (for a non-empty text) Content-Type and
// Content-Length, the committed headers and the text as the body. The caller writes nothing more.
SVCBASE_EXPORT void writeError(Container::HttpResponse& response, int status, const std::string& text);

// ---------------------------------------------------------------- entity tags
// The weak entity tag of a revision: W"revision".
SVCBASE_EXPORT std::string entityTag(const std::string& revision);
// True when the request's If-None-Match equals the tag.
SVCBASE_EXPORT bool ifNoneMatch(Container::HttpRequest& request, const std::string& tag);
// 304 with no body; Vary: Accept for a form that follows Accept.
SVCBASE_EXPORT void notModified(Container::HttpResponse& response, AcceptForm form = AcceptForm::NONE);
// Answers 304 and gives true when the client's copy is the tag's and the form asked for goes with it.
SVCBASE_EXPORT bool answeredNotModified(Container::HttpRequest& request, Container::HttpResponse& response,
                                        const std::string& tag, AcceptForm form = AcceptForm::NONE);

// `revision` asks the data interface. False after answering: 500 with `failure` when there is no
// revision, 304 when the request's If-None-Match equals the tag and the form asked for goes with
// it. On true *tag is W"revision".
SVCBASE_EXPORT bool revisionTag(Container::HttpRequest& request, Container::HttpResponse& response,
                                const std::function<bool(std::string*)>& revision, const char* failure, std::string* tag,
                                AcceptForm form = AcceptForm::NONE);

}  // namespace CommonPlugin

#endif
