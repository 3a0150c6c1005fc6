/*
 * Builds HTTP replies as a chain: status and headers go to the response at once, and send, stream
 * or done then commits them, so headers have to be complete by that call. The free functions are
 * fixed sequences over Reply for common answers. For conditional requests, revisionTag obtains a
 * revision, makes a tag of it and compares that with If-None-Match; it either answers the request
 * itself or leaves the reply to the caller.
 */
#include "Reply.h"

namespace CommonPlugin {

const char* const JSON_CONTENT_TYPE = "application/x-javascript; charset=utf-8";
const char* const LIST_CACHE_CONTROL = "private, must-revalidate, max-age=0";

Reply& Reply::status(int status) {
    response_.setStatus(status);
    return *this;
}

Reply& Reply::header(const char* name, const std::string& value) {
    response_.setHeader(name, value);
    return *this;
}

Reply& Reply::contentType(const char* type) { return header("Content-Type", type); }

Reply& Reply::json() { return contentType(JSON_CONTENT_TYPE); }

Reply& Reply::tag(const std::string& tag) {
    if (!tag.empty()) header("ETag", tag);
    return *this;
}

Reply& Reply::cache(const char* cacheControl) {
    if (cacheControl) header("Cache-Control", cacheControl);
    return *this;
}

Reply& Reply::length(size_t bytes) { return header("Content-Length", std::to_string(bytes)); }

Reply& Reply::location(const std::string& url) { return header("Location", url); }

Reply& Reply::vary(AcceptForm form) {
    if (form != AcceptForm::NONE) header("Vary", "Accept");
    return *this;
}

void Reply::send(const std::string& body) {
    // stream() commits the headers before the first body byte. The size is passed explicitly, so
    // zero bytes in the body are written too.
    std::ostream& out = stream();
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
}

std::ostream& Reply::stream() {
    response_.commitHeaders();
    return response_.outputStream();
}

void Reply::done() { response_.commitHeaders(); }

// The null value makes sendReply fill in the size: a body of "abc" gives Content-Length 3.
const ReplyHeader BODY_LENGTH = {"Content-Length", nullptr};

void sendReply(Container::HttpResponse& response, int status, std::initializer_list<ReplyHeader> headers,
               const std::string& body) {
    Reply reply(response, status);
    for (const ReplyHeader& h : headers) {
        if (h.value)
            reply.header(h.name, h.value);
        else
            reply.header(h.name, std::to_string(body.size()));
    }
    reply.send(body);
}

void sendStatus(Container::HttpResponse& response, int status) { Reply(response, status).done(); }

void sendJson(Container::HttpResponse& response, const std::string& tag, const char* cacheControl, const std::string& body,
              int status) {
    Reply(response, status).json().tag(tag).cache(cacheControl).send(body);
}

void sendJsonWithLength(Container::HttpResponse& response, const std::string& tag, const char* cacheControl,
                        const std::string& body, const char* vary) {
    Reply reply(response, 200);
    // Unlike in sendJson, the ETag is written even when empty, and cacheControl must not be null
    // because it is converted to a std::string.
    reply.json().header("ETag", tag).header("Cache-Control", cacheControl).length(body.size());
    if (vary) reply.header("Vary", vary);
    reply.send(body);
}

void writeError(Container::HttpResponse& response, int status, const std::string& text) {
    Reply reply(response, status);
    // Without a text there is no body to describe, so the status goes out alone.
    if (text.empty())
        reply.done();
    else
        reply.contentType("text/plain; charset=utf-8").length(text.size()).send(text);
}

std::string entityTag(const std::string& revision) { return "W\"" + revision + "\""; }

bool ifNoneMatch(Container::HttpRequest& request, const std::string& tag) {
    std::string value;
    // A missing header gives false without comparing; otherwise the whole value must equal the tag
    // byte for byte.
    return request.header("If-None-Match", &value) && value == tag;
}

void notModified(Container::HttpResponse& response, AcceptForm form) { Reply(response, 304).vary(form).done(); }

bool answeredNotModified(Container::HttpRequest& request, Container::HttpResponse& response, const std::string& tag,
                         AcceptForm form) {
    // UNTAGGED is ruled out before the comparison: a matching tag would belong to another form,
    // and a 304 would leave the client with that one.
    if (form == AcceptForm::UNTAGGED || !ifNoneMatch(request, tag)) return false;
    notModified(response, form);
    return true;
}

bool revisionTag(Container::HttpRequest& request, Container::HttpResponse& response,
                 const std::function<bool(std::string*)>& revision, const char* failure, std::string* tag,
                 AcceptForm form) {
    std::string text;
    if (!revision(&text)) {
        // *tag keeps its old value here. failure must not be null, as it becomes a std::string.
        writeError(response, 500, failure);
        return false;
    }
    *tag = entityTag(text);
    // Negated because a 304 already sent means the caller must write nothing more; *tag is set in
    // either case.
    return !answeredNotModified(request, response, *tag, form);
}

}  // namespace CommonPlugin
