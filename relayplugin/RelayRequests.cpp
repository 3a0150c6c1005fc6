// What the relay's handlers share: parameters, numbers and path segments read from a request,
// and the service's JSON reply.
#include <sstream>
#include <string>

#include "RelayHandlers.h"
#include "Reply.h"
#include "StrayBytes.h"
#include "TextInput.h"

using Container::HttpRequest;
using Container::HttpResponse;

namespace Relay {

void sendJson(HttpResponse& response, int status, const std::string& body) {
    CommonPlugin::Reply(response, status).json().cache("no-cache, max-age=0").length(body.size()).send(body);
}

void sendJsonError(HttpResponse& response, int status, const std::string& body) {
    CommonPlugin::Reply(response, status).json().length(body.size()).send(body);
}

// On false the reply has been sent and the caller only has to finish. handleQueueConnection runs
// this ahead of routing, so the handlers it calls can count on it having passed.
bool allowTexts(HttpRequest& request, HttpResponse& response) {
    CommonPlugin::TextRule rule;
    rule.escapes = true;
    return CommonPlugin::allowTexts(request, response, rule);
}

bool allowNewTexts(HttpRequest& request, HttpResponse& response, std::initializer_list<const std::string*> ids) {
    CommonPlugin::TextRule rule;
    // The path is left out of the rule because the ids cut from it are checked one by one below,
    // in the unescaped form in which they would be stored.
    rule.path = false;
    bool valid = CommonPlugin::textsAreUtf8(request, rule);
    for (const std::string* id : ids) valid = valid && CommonPlugin::isValidUtf8(*id);
    // Sent once, after all the checks, so several bad texts still give a single reply.
    if (!valid) CommonPlugin::refuseNonUtf8Text(response, request.method() + " " + request.url().path());
    return valid;
}

bool parameter(HttpRequest& request, const char* name, std::string* value) { return request.parameter(name, 0, value); }

std::string parameterOr(HttpRequest& request, const char* name) {
    std::string value;
    if (!request.parameter(name, 0, &value)) return std::string();
    return value;
}

bool readInt(const std::string& text, int* value) {
    std::istringstream in(text);
    int v = 0;
    in >> v;
    // Empty text, text without a leading number and a number too large for int all fail here,
    // before *value is written, so the caller's variable keeps what it held.
    if (in.fail() || in.bad()) return false;
    *value = v;
    return true;
}

size_t Segments::slash(size_t n) const {
    size_t at = path_.rfind('/');
    // A '/' at index 0 has nothing before it. Without that test, at - 1 would wrap round to npos
    // and rfind would start again from the end of the path.
    for (size_t i = 0; i < n && at != std::string::npos; ++i) at = at == 0 ? std::string::npos : path_.rfind('/', at - 1);
    return at;
}

std::string Segments::operator[](size_t n) const {
    const size_t before = slash(n);
    const size_t start = before == std::string::npos ? 0 : before + 1;
    // A segment ends at the '/' in front of the next one, and segment 0 runs to the end of the
    // path. In "/queues/q1/subscriptions/c1", segment 2 starts at 8 and ends at 10, giving "q1".
    const size_t end = n == 0 ? std::string::npos : slash(n - 1);
    return CommonPlugin::unescapeStrayBytes(path_.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

}  // namespace Relay
