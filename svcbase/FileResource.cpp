#include "FileResource.h"

#include <errno.h>

#include "ClientFile.h"
#include "ClientPath.h"
#include "Constants.h"
#include "Reply.h"

namespace CommonPlugin {

namespace {
Container::Logger* logger = Container::Logger::logger("FileResource");

// A quoted-string of the header grammar: the quote and the backslash are escaped.
std::string quoted(const std::string& text) {
    std::string r("\"");
    for (char c : text) {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    r += '"';
    return r;
}
}  // namespace

bool FileResource::send(Container::HttpRequest& request, Container::HttpResponse& response) {
    std::string tagRevision = revision;
    if (tagRevision.empty() && !Container::Filesystem::getUniqueRevision(path, &tagRevision)) {
        writeError(response, 500, "file does not exist");
        return false;
    }
    const std::string tag = "W\"" + tagRevision + "\"";

    std::string ifNoneMatch;
    if (request.header("If-None-Match", &ifNoneMatch) && ifNoneMatch == tag) {
        response.setStatus(304);
        response.commitHeaders();
        return true;
    }

    // The web server opens what it is named: never a FIFO or a device. Its path is the media
    // store's, read as the web server will read it: links followed.
    std::string resolved;
    if (resolveClientPath(path, PathUse::TARGET, &resolved) && !isClientFileKind(resolved, FileKind::FILE) && errno == EINVAL) {
        writeError(response, 404, "file does not exist");
        return false;
    }

    // A path with a line break cannot be named in "x-sendfile": the reply would have no body.
    if (!Container::isSafeHeaderText(path)) {
        logger->warning("Refusing to send a file whose path holds a line break");
        writeError(response, 500, "file can not be sent");
        return false;
    }

    response.setStatus(200);
    response.setHeader("Content-Type", mimeType);
    response.setHeader("Content-Disposition",
                       "attachment; filename=" + quoted(Container::Filesystem::getfileNameFromPath(path)));
    response.setHeader("Etag", tag);
    response.setHeader("Cache-Control", "private, must-revalidate, max-age=0");
    response.setHeader("x-sendfile", path);
    response.commitHeaders();
    return true;
}

bool FileResource::read(Container::HttpRequest& request, Container::HttpResponse& response) {
    std::string value;
    if (!request.parameter(Constants::path, 0, &value) || value.empty()) {
        writeError(response, 400, "missing path to ringtone file");
        return false;
    }
    if (!Container::Filesystem::fileExists(value)) {
        writeError(response, 400, "path does not exist");
        return false;
    }
    path = value;
    return true;
}

}  // namespace CommonPlugin
