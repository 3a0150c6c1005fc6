#include "BodyAdmission.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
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

// Bodies admitted and not yet whole take no room yet: each is promised its length while it can
// still come, that is until its request reaches the responder (the body whole in lighttpd's files
// by then), the same HTTP/1 connection sends another request, or lighttpd's connection with the
// client is no longer open (the client left, or lighttpd dropped it as idle). What a promised
// body has written counts twice meanwhile, so admissions side with room.
// Where the kernel's connection table cannot be read, a promise lasts PROMISE_LIFETIME.
const std::chrono::minutes PROMISE_LIFETIME(10);
const char* const TCP_TABLE = "/proc/net/tcp";

struct Promise {
    unsigned long long length;
    std::chrono::steady_clock::time_point until;
    // lighttpd's end and the client's of the connection, as the kernel's table writes them.
    std::string socket;
};

std::mutex promisesLock;
// By client connection: HTTP/2 brings several requests on one.
std::multimap<std::string, Promise> promises;

// The client's connection: lighttpd sends a request's authorizer and responder rounds with it.
std::string clientKey(FastCGIConnection& connection) {
    const char* address = connection.getParam("REMOTE_ADDR");
    const char* port = connection.getParam("REMOTE_PORT");
    return std::string(address ? address : "") + ":" + (port ? port : "");
}

bool isHttp2(FastCGIConnection& connection) {
    const char* protocol = connection.getParam("SERVER_PROTOCOL");
    return protocol != nullptr && strncmp(protocol, "HTTP/2", 6) == 0;
}

// "ADDR:PORT" of an IPv4 end as /proc/net/tcp writes it; empty when not one.
std::string tableEnd(const char* address, const char* port) {
    struct in_addr in;
    if (address == nullptr || port == nullptr || inet_pton(AF_INET, address, &in) != 1) return std::string();
    char* end = nullptr;
    const unsigned long number = strtoul(port, &end, 10);
    if (end == port || *end != '\0' || number > 65535) return std::string();
    char text[32];
    snprintf(text, sizeof text, "%08X:%04lX", static_cast<unsigned>(in.s_addr), number);
    return text;
}

std::string socketOf(FastCGIConnection& connection) {
    const std::string local = tableEnd(connection.getParam("SERVER_ADDR"), connection.getParam("SERVER_PORT"));
    const std::string remote = tableEnd(connection.getParam("REMOTE_ADDR"), connection.getParam("REMOTE_PORT"));
    return local.empty() || remote.empty() ? std::string() : local + " " + remote;
}

// The open (established) TCP connections of this network, "LOCAL REMOTE"; false when the table
// cannot be read.
bool openConnections(std::set<std::string>* open) {
    FILE* table = fopen(TCP_TABLE, "re");
    if (table == nullptr) return false;
    char line[512];
    if (fgets(line, sizeof line, table) != nullptr) {  // the header line
        char local[64], remote[64];
        unsigned state = 0;
        while (fgets(line, sizeof line, table) != nullptr) {
            if (sscanf(line, " %*[0-9]: %63s %63s %X", local, remote, &state) == 3 && state == 0x01)
                open->insert(std::string(local) + " " + remote);
        }
    }
    fclose(table);
    return true;
}

// Under promisesLock: admits the body, promising it its length; false when it has no room.
bool admit(FastCGIConnection& connection, unsigned long long length) {
    const auto now = std::chrono::steady_clock::now();
    const std::string key = clientKey(connection);
    // An HTTP/1 connection sends its next request only once the last one's body is whole.
    if (!isHttp2(connection)) promises.erase(key);
    // lighttpd keeps it in memory: it takes no room, whatever the others were promised.
    if (length <= CommonPlugin::BODY_IN_MEMORY_BYTES) return true;
    std::set<std::string> open;
    const bool known = !promises.empty() && openConnections(&open);
    unsigned long long promised = 0;
    for (auto it = promises.begin(); it != promises.end();) {
        const bool gone = known && !it->second.socket.empty() ? open.count(it->second.socket) == 0 : it->second.until < now;
        if (gone) {
            it = promises.erase(it);
            continue;
        }
        promised += it->second.length;
        ++it;
    }
    // Lengths beyond any storage stay beyond it when added.
    const unsigned long long need = promised > ~0ULL - length ? ~0ULL : length + promised;
    if (!CommonPlugin::roomForBody(need)) return false;
    promises.insert({key, Promise{length, now + PROMISE_LIFETIME, socketOf(connection)}});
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
        // one without a length is chunked. Any other method without a length may have no body
        // at all: it is taken, lighttpd stopping a body beyond its memory's bound with 413.
        const char* method = fastcgi->getParam("REQUEST_METHOD");
        if (method == nullptr || strcmp(method, "POST") != 0) return false;
        admissionLog()->warning("Refused a body without a length");
        answer(connection.response(), 411, "text/plain", "A body needs its length (Content-Length)\n");
        return true;
    }
    {
        std::lock_guard<std::mutex> hold(promisesLock);
        if (admit(*fastcgi, length)) return false;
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
    if (!isHttp2(*fastcgi)) {
        promises.erase(key);
        return;
    }
    // One of the connection's requests: the promise of its length.
    unsigned long long length = 0;
    const bool announced = announcedLength(*fastcgi, &length);
    const auto range = promises.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (announced && it->second.length != length) continue;
        promises.erase(it);
        return;
    }
}

}  // namespace Container
