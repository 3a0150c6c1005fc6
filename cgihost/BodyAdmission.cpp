#include "BodyAdmission.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "ClientFile.h"
#include "FastCGIConnection.h"
#include "UploadBuffers.h"

namespace Container {

namespace {

Logger* admissionLog() {
    static Logger* logger = Logger::logger("BodyAdmission");
    return logger;
}

const char* const UPLOAD_URL = "/ws/fcgiphp/ws_upload_file";
const char* const RAW_FILE_PREFIX = "/ws/fcgiphp/julf";

// The length the client announced; false without one (or one lighttpd would not have taken).
bool announcedLength(FastCGIConnection& connection, unsigned long long* length) {
    // The authorizer is told the request's headers, not CONTENT_LENGTH.
    const char* text = connection.getParam("HTTP_CONTENT_LENGTH");
    if (text == nullptr) text = connection.getParam("CONTENT_LENGTH");
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    *length = strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

// Bodies admitted and not yet whole take no room yet: each is promised its length until its
// request reaches the responder (the body whole in lighttpd's files by then), the same client
// connection sends another request, or, for a client that left, PROMISE_LIFETIME has passed.
// What a promised body has written counts twice meanwhile, so admissions side with room.
const std::chrono::minutes PROMISE_LIFETIME(10);

struct Promise {
    unsigned long long length;
    std::chrono::steady_clock::time_point until;
};

std::mutex promisesLock;
std::map<std::string, Promise> promises;

// The client's connection: lighttpd sends a request's authorizer and responder rounds with it.
std::string clientKey(FastCGIConnection& connection) {
    const char* address = connection.getParam("REMOTE_ADDR");
    const char* port = connection.getParam("REMOTE_PORT");
    return std::string(address ? address : "") + ":" + (port ? port : "");
}

// Under promisesLock: admits the body, promising it its length; false when it has no room.
bool admit(const std::string& key, unsigned long long length) {
    const auto now = std::chrono::steady_clock::now();
    promises.erase(key);
    // lighttpd keeps it in memory: it takes no room, whatever the others were promised.
    if (length <= CommonPlugin::BODY_IN_MEMORY_BYTES) return true;
    unsigned long long promised = 0;
    for (auto it = promises.begin(); it != promises.end();) {
        if (it->second.until < now) {
            it = promises.erase(it);
            continue;
        }
        promised += it->second.length;
        ++it;
    }
    // Lengths beyond any storage stay beyond it when added.
    const unsigned long long need = promised > ~0ULL - length ? ~0ULL : length + promised;
    if (!CommonPlugin::roomForBody(need)) return false;
    promises[key] = {length, now + PROMISE_LIFETIME};
    return true;
}

void answer(HttpResponse& response, int status, const std::string& type, const std::string& body) {
    response.setStatus(status);
    response.setHeader("Cache-Control", "no-store");
    if (!type.empty()) response.setHeader("Content-Type", type);
    response.setHeader("Content-Length", std::to_string(body.size()));
    // The body is never read: the connection cannot serve another request.
    response.setHeader("Connection", "close");
    response.commitHeaders();
    if (!body.empty()) response.outputStream() << body;
}

}  // namespace

bool refusedForBodyRoom(HttpConnection& connection) {
    FastCGIConnection* fastcgi = dynamic_cast<FastCGIConnection*>(&connection);
    unsigned long long length = 0;
    if (fastcgi == nullptr) return false;
    if (!announcedLength(*fastcgi, &length)) {
        // lighttpd takes a POST only with a length or chunked, and tells the authorizer neither:
        // one without a length is chunked, and could take any room. (Any other method without a
        // length may have no body at all: it is taken.)
        const char* method = fastcgi->getParam("REQUEST_METHOD");
        if (method == nullptr || strcmp(method, "POST") != 0) return false;
        admissionLog()->warning("Refused a body without a length");
        answer(connection.response(), 411, "text/plain", "A body needs its length (Content-Length)\n");
        return true;
    }
    {
        std::lock_guard<std::mutex> hold(promisesLock);
        if (admit(clientKey(*fastcgi), length)) return false;
    }
    // The authorizer is told no script name: the path as the client wrote it.
    const char* uri = fastcgi->getParam("REQUEST_URI");
    const std::string target = uri ? uri : "";
    const std::string path = StringUtility::urlDecode(target.substr(0, target.find('?')), false);
    admissionLog()->warning("Refused a body of %llu bytes for %s: no room to keep it", length, path.c_str());
    const std::string full = CommonPlugin::describeFileError(ENOSPC);
    if (path == UPLOAD_URL) {
        // The upload's own failure, as a hidden frame reads it: nothing was stored.
        answer(connection.response(), 507, "text/html",
               "{\"status\":\"failure\", \"description\":\"" + full + "\",\"size\":\"0\",\"destination\":[]}");
    } else if (path.compare(0, strlen(RAW_FILE_PREFIX), RAW_FILE_PREFIX) == 0) {
        answer(connection.response(), 507, "", "");
    } else {
        answer(connection.response(), 507, "text/plain", full);
    }
    return true;
}

void bodyArrived(HttpConnection& connection) {
    FastCGIConnection* fastcgi = dynamic_cast<FastCGIConnection*>(&connection);
    if (fastcgi == nullptr) return;
    const std::string key = clientKey(*fastcgi);
    std::lock_guard<std::mutex> hold(promisesLock);
    promises.erase(key);
}

}  // namespace Container
