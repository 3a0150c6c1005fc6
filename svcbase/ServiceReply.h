// What the handlers of every service share: JSON members, JSON replies, entity tags and 304,
// paging and enumeration parameters, and the route table.
#ifndef SVCBASE_SERVICEREPLY_H
#define SVCBASE_SERVICEREPLY_H

#include <stdint.h>

#include <ostream>
#include <sstream>
#include <string>

#include "CommonPlugin.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "SvcbaseExport.h"

namespace CommonPlugin {

// The content type of the services' JSON replies and the cache rule of their lists.
SVCBASE_EXPORT extern const char* const JSON_CONTENT_TYPE;   // "application/x-javascript; charset=utf-8"
SVCBASE_EXPORT extern const char* const LIST_CACHE_CONTROL;  // "private, must-revalidate, max-age=0"

// ---------------------------------------------------------------- JSON members
// `"key":value` followed by a comma unless `last`. Text values go through outputTextAsJson;
// keys are the services' own constants and are written as they are.
SVCBASE_EXPORT void textMember(std::ostream& out, const char* key, const std::string& value, bool last = false);
SVCBASE_EXPORT void numberMember(std::ostream& out, const char* key, int64_t value, bool last = false);
SVCBASE_EXPORT void unsignedMember(std::ostream& out, const char* key, uint64_t value, bool last = false);
// 1 or 0.
SVCBASE_EXPORT void flagMember(std::ostream& out, const char* key, bool value, bool last = false);
// true or false.
SVCBASE_EXPORT void boolMember(std::ostream& out, const char* key, bool value, bool last = false);
// A JSON string of the text, quotes included.
SVCBASE_EXPORT void quotedText(std::ostream& out, const std::string& value);

// `{"items":[w(e1),w(e2),...]`: the caller closes the object with its own members. `items` is any
// sequence; `writer(out, element)` writes one element.
template <class Sequence, class Writer>
void writeItems(std::ostream& out, const Sequence& items, Writer writer) {
    out << "{\"items\":[";
    bool first = true;
    for (const auto& record : items) {
        if (!first) out << ',';
        first = false;
        writer(out, record);
    }
    out << ']';
}

// A 200 JSON reply: Content-Type, the entity tag when not empty, Cache-Control, then the body.
SVCBASE_EXPORT void sendJson(Container::HttpResponse& response, const std::string& tag, const char* cacheControl,
                             const std::string& body, int status = 200);

// ---------------------------------------------------------------- entity tags
// The weak entity tag of a revision: W"revision".
SVCBASE_EXPORT std::string entityTag(const std::string& revision);
// True when the request's If-None-Match equals the tag.
SVCBASE_EXPORT bool ifNoneMatch(Container::HttpRequest& request, const std::string& tag);
// 304 with no body.
SVCBASE_EXPORT void notModified(Container::HttpResponse& response);
// Answers 304 and gives true when the client's copy is the tag's.
SVCBASE_EXPORT bool answeredNotModified(Container::HttpRequest& request, Container::HttpResponse& response,
                                        const std::string& tag);

// ---------------------------------------------------------------- parameters
// An unsigned 32-bit decimal as a stream reads it (blanks and a plus sign skipped, text after the
// number ignored), except that a minus sign fails: a negative count is no count, where a stream
// would turn -1 into 4294967295.
SVCBASE_EXPORT bool readUnsigned(const std::string& text, uint32_t* value);

// The parameter `name` when present (else *value is left as it is); false after answering 400
// with `invalidText` when it does not read.
SVCBASE_EXPORT bool readUnsignedParameter(Container::HttpRequest& request, Container::HttpResponse& response, const char* name,
                                          uint32_t* value, const char* invalidText);

// startIndex and maxItems: the defaults (0, 10000), then each when present; false after 400.
SVCBASE_EXPORT bool readPaging(Container::HttpRequest& request, Container::HttpResponse& response, uint32_t* startIndex,
                               uint32_t* maxItems, const char* invalidStartIndex, const char* invalidMaxItems);

// A parameter read with the type's stream extraction (the services' enumeration readers); absent
// leaves *value as it is; false after answering 400 with `invalidText`.
template <class E>
bool readEnumParameter(Container::HttpRequest& request, Container::HttpResponse& response, const char* name, E* value,
                       const char* invalidText) {
    std::string text;
    if (!request.parameter(name, 0, &text)) return true;
    std::istringstream in(text);
    E e = *value;
    in >> e;
    if (in.fail()) {
        writeError(response, 400, invalidText);
        return false;
    }
    *value = e;
    return true;
}

// The last segment of a URL path (after its last '/'; the whole path when it has none).
SVCBASE_EXPORT std::string lastPathSegment(const std::string& path);

// ---------------------------------------------------------------- routing
typedef void (*RequestHandler)(Container::HttpRequest&, Container::HttpResponse&);

struct MethodRoute {
    const char* method;  // null ends the list; a null first method accepts every method
    RequestHandler handler;
};

struct Route {
    const char* path;
    bool exact;  // the whole path, else a prefix
    MethodRoute methods[6];
};

// Runs the handler of the first route whose path matches and that serves the method. The first
// matching path decides: a method it does not serve is not looked for further down. False when
// nothing was run (the caller answers its 404).
SVCBASE_EXPORT bool routeRequest(const Route* routes, size_t count, Container::HttpRequest& request,
                                 Container::HttpResponse& response);

template <size_t N>
bool routeRequest(const Route (&routes)[N], Container::HttpRequest& request, Container::HttpResponse& response) {
    return routeRequest(routes, N, request, response);
}

}  // namespace CommonPlugin

#endif
