/*
 * Routes a request to a handler by path and method, and helps handlers read numbers and answer in
 * JSON. The member writers build a body on a stream, and sendJson sends it with its headers. The
 * parameter readers and answeredNotModified may answer the request themselves; their bool result
 * tells the caller when it must write nothing more.
 */
#include "ServiceReply.h"

#include <cstring>

#include "Constants.h"

namespace CommonPlugin {

const char* const JSON_CONTENT_TYPE = "application/x-javascript; charset=utf-8";
const char* const LIST_CACHE_CONTROL = "private, must-revalidate, max-age=0";

namespace {
// The name goes out unescaped, so it must hold nothing that JSON needs escaped, such as a quote.
void key(std::ostream& out, const char* name) { out << '"' << name << "\":"; }
void end(std::ostream& out, bool last) {
    if (!last) out << ',';
}
}  // namespace

void quotedText(std::ostream& out, const std::string& value) {
    out << '"';
    outputTextAsJson(out, value);
    out << '"';
}

// Pass last as true for an object's final member, or a comma is left before the closing brace.
void textMember(std::ostream& out, const char* name, const std::string& value, bool last) {
    key(out, name);
    quotedText(out, value);
    end(out, last);
}

void numberMember(std::ostream& out, const char* name, int64_t value, bool last) {
    key(out, name);
    out << value;
    end(out, last);
}

void unsignedMember(std::ostream& out, const char* name, uint64_t value, bool last) {
    key(out, name);
    out << value;
    end(out, last);
}

void flagMember(std::ostream& out, const char* name, bool value, bool last) {
    key(out, name);
    out << (value ? '1' : '0');
    end(out, last);
}

void boolMember(std::ostream& out, const char* name, bool value, bool last) {
    key(out, name);
    out << (value ? "true" : "false");
    end(out, last);
}

void sendJson(Container::HttpResponse& response, const std::string& tag, const char* cacheControl, const std::string& body,
              int status) {
    response.setStatus(status);
    response.setHeader("Content-Type", JSON_CONTENT_TYPE);
    if (!tag.empty()) response.setHeader("ETag", tag);
    if (cacheControl) response.setHeader("Cache-Control", cacheControl);
    // Status and headers must be set before this commit, and the body is written after it.
    response.commitHeaders();
    response.outputStream() << body;
}

std::string entityTag(const std::string& revision) { return "W\"" + revision + "\""; }

bool ifNoneMatch(Container::HttpRequest& request, const std::string& tag) {
    std::string value;
    return request.header("If-None-Match", &value) && value == tag;
}

void notModified(Container::HttpResponse& response) {
    response.setStatus(304);
    response.commitHeaders();
}

// True means the 304 is already committed and the caller must stop; false leaves the response
// untouched.
bool answeredNotModified(Container::HttpRequest& request, Container::HttpResponse& response, const std::string& tag) {
    if (!ifNoneMatch(request, tag)) return false;
    notModified(response);
    return true;
}

// Digits are read up to the first other character, so "+12abc" gives 12, while "-1" and "" fail.
// *value is written only on success.
bool readUnsigned(const std::string& text, uint32_t* value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checked at each digit, so n cannot overflow 64 bits: 4294967295 passes, 4294967296 fails
        // at its last digit.
        if (n > 0xFFFFFFFFull) return false;
        ++i;
    }
    *value = static_cast<uint32_t>(n);
    return true;
}

bool readUnsignedParameter(Container::HttpRequest& request, Container::HttpResponse& response, const char* name,
                           uint32_t* value, const char* invalidText) {
    std::string text;
    // An absent parameter is no error: *value keeps what the caller put there, such as
    // readPaging's defaults.
    if (!request.parameter(name, 0, &text)) return true;
    if (readUnsigned(text, value)) return true;
    writeError(response, 400, invalidText);
    return false;
}

bool readPaging(Container::HttpRequest& request, Container::HttpResponse& response, uint32_t* startIndex,
                uint32_t* maxItems, const char* invalidStartIndex, const char* invalidMaxItems) {
    *startIndex = static_cast<uint32_t>(Constants::defaultStartIndex);
    *maxItems = static_cast<uint32_t>(Constants::defaultMaxItems);
    // The && stops at the first bad parameter, so at most one 400 is sent.
    return readUnsignedParameter(request, response, "startIndex", startIndex, invalidStartIndex) &&
           readUnsignedParameter(request, response, "maxItems", maxItems, invalidMaxItems);
}

std::string lastPathSegment(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}


// The first route whose path matches decides, so a longer prefix must stand before a shorter one
// that covers it. False means that no handler ran and nothing was answered.
bool routeRequest(const Route* routes, size_t count, Container::HttpRequest& request, Container::HttpResponse& response) {
    const std::string path = request.url().path();
    if (path.empty()) return false;
    const std::string method = request.method();
    for (size_t r = 0; r < count; ++r) {
        const Route& route = routes[r];
        if (!(route.exact ? path == route.path : path.compare(0, std::strlen(route.path), route.path) == 0)) continue;
        // A null method in the first slot makes its handler take any method; in a later slot it
        // ends the list.
        if (!route.methods[0].method) {
            route.methods[0].handler(request, response);
            return true;
        }
        for (const MethodRoute& m : route.methods) {
            if (!m.method) break;
            if (method == m.method) {
                m.handler(request, response);
                return true;
            }
        }
        // The path matched but not the method: later routes are not tried.
        return false;
    }
    return false;
}

}  // namespace CommonPlugin
