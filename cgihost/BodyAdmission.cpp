#include "BodyAdmission.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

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

void answer(HttpResponse& response, const std::string& type, const std::string& body) {
    response.setStatus(507);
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
    if (fastcgi == nullptr || !announcedLength(*fastcgi, &length) || CommonPlugin::roomForBody(length)) return false;
    // The authorizer is told no script name: the path as the client wrote it.
    const char* uri = fastcgi->getParam("REQUEST_URI");
    const std::string target = uri ? uri : "";
    const std::string path = StringUtility::urlDecode(target.substr(0, target.find('?')), false);
    admissionLog()->warning("Refused a body of %llu bytes for %s: no room to keep it", length, path.c_str());
    const std::string full = CommonPlugin::describeFileError(ENOSPC);
    if (path == UPLOAD_URL) {
        // The upload's own failure, as a hidden frame reads it: nothing was stored.
        answer(connection.response(), "text/html",
               "{\"status\":\"failure\", \"description\":\"" + full + "\",\"size\":\"0\",\"destination\":[]}");
    } else if (path.compare(0, strlen(RAW_FILE_PREFIX), RAW_FILE_PREFIX) == 0) {
        answer(connection.response(), "", "");
    } else {
        answer(connection.response(), "text/plain", full);
    }
    return true;
}

}  // namespace Container
