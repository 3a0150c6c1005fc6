// File download: "/ws/fcgiphp/ws_send_file" sends one file of the phone's storage, named by its
// path, with its dates, a 304 for a current copy and a download name suited to the browser.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "ClientFile.h"
#include "ClientPath.h"
#include "Container.h"
#include "Parameters.h"
#include "PathAct.h"
#include "Reply.h"
#include "SiteToolsHandlers.h"
#include "SiteToolsHelpers.h"
#include "SiteToolsReply.h"
#include "SiteToolsWork.h"
#include "TransferWork.h"

namespace SiteTools {

namespace {

Container::Logger* const logger = Container::Logger::logger("sitetoolsplugin");

const char* const OCTET_STREAM = "application/octet-stream";
const int CACHE_SECONDS = 60;
// Read and written in pieces this large: with small ones the system calls cost more than the copy.
const size_t PIECE = 64 * 1024;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// tchar of the header grammar.
bool isTokenChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

size_t token(const std::string& text, size_t at) {
    while (at < text.size() && isTokenChar(static_cast<unsigned char>(text[at]))) ++at;
    return at;
}

size_t blanks(const std::string& text, size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
}

// A header whose text holds the date; released as soon as it is set.
void setDateHeader(CommonPlugin::Reply& reply, const char* name, time_t t) {
    char* text = toRfc822(t);
    reply.header(name, text ? text : "");
    free(text);
}

}  // namespace

bool isWellFormedMimeType(const std::string& text) {
    size_t at = token(text, 0);
    if (at == 0 || at >= text.size() || text[at] != '/') return false;
    const size_t subtype = at + 1;
    at = token(text, subtype);
    if (at == subtype) return false;
    for (;;) {
        at = blanks(text, at);
        if (at == text.size()) return true;
        if (text[at] != ';') return false;
        at = blanks(text, at + 1);
        const size_t nameEnd = token(text, at);
        if (nameEnd == at || nameEnd >= text.size() || text[nameEnd] != '=') return false;
        at = nameEnd + 1;
        if (at < text.size() && text[at] == '"') {
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                const unsigned char c = static_cast<unsigned char>(text[at]);
                if (c < 0x20 || c == 0x7F) return false;
                if (c == '\\' && ++at == text.size()) return false;
            }
            if (at == text.size()) return false;
            ++at;
        } else {
            const size_t valueEnd = token(text, at);
            if (valueEnd == at) return false;
            at = valueEnd;
        }
    }
}

std::string dispositionFileName(const std::string& userAgent, const std::string& fileName) {
    bool encoded;
    if (contains(userAgent, "AppleWebKit")) {
        encoded = contains(userAgent, "Android") && !contains(userAgent, "FROYO");
    } else {
        encoded = contains(userAgent, "MSIE") || contains(userAgent, "AndroidDownloadManager");
    }
    std::string name;
    if (encoded) {
        urlEncode(name, fileName);
        return name;
    }
    // Inside the quotes: the quote and the backslash escaped, and no control byte, which would
    // cut the header.
    static const char HEX[] = "0123456789ABCDEF";
    for (unsigned char c : fileName) {
        if (c < 0x20 || c == 0x7F) {
            name += '%';
            name += HEX[c >> 4];
            name += HEX[c & 15];
            continue;
        }
        if (c == '"' || c == '\\') name += '\\';
        name += static_cast<char>(c);
    }
    return name;
}

void writeFailurePage(HttpResponse& response) {
    sendReply(response, 200, {BODY_LENGTH}, std::string(BLANK_PAGE) + "{\"status\":\"failure\"}");
}

void ws_send_file(HttpRequest& request, HttpResponse& response) {
    std::string file;
    if (!CommonPlugin::nonEmptyParameter(request, "file", &file)) {
        writeFailurePage(response);
        return;
    }
    std::string path;
    if (!CommonPlugin::allowClientPath(response, file, CommonPlugin::PathUse::TARGET, &path)) return;
    struct stat status;
    // A folder passes the status but is no file to send; a link is new since the check.
    const CommonPlugin::PathAct entry(path);
    const bool exists = entry.status(&status);
    if ((!exists && CommonPlugin::PathAct::metLink(errno)) || (exists && S_ISLNK(status.st_mode))) {
        CommonPlugin::refuseChangedPath(response, file);
        return;
    }
    if (!exists || S_ISDIR(status.st_mode)) {
        writeFailurePage(response);
        return;
    }
    const int64_t mtime = static_cast<int64_t>(status.st_mtime);

    std::string since;
    if (request.header("If-Modified-Since", &since)) {
        const time_t t = decodeRFC822Date(since.c_str());
        if (t != -1 && static_cast<int64_t>(t) == mtime) {
            CommonPlugin::Reply reply(response, 304);
            setDateHeader(reply, "__Last-Modified", static_cast<time_t>(mtime));
            reply.contentType(HTML).done();
            return;
        }
    }

    std::string mimeType;
    if (!request.parameter("mtype", 0, &mimeType) || !isWellFormedMimeType(mimeType)) mimeType = OCTET_STREAM;

    // A FIFO, socket or device is refused, never opened in a way that could hold the worker.
    struct stat opened;
    const int fd = CommonPlugin::openClientFile(entry, &opened);
    if (fd < 0) {
        if (CommonPlugin::PathAct::metLink(errno)) {
            CommonPlugin::refuseChangedPath(response, file);
            return;
        }
        writeFailurePage(response);
        return;
    }
    // The length of the file as it is opened: exactly that many bytes follow.
    const int64_t size = static_cast<int64_t>(opened.st_size);

    std::string disposition;
    if (!request.parameter("contentDisposition", 0, &disposition) || (disposition != "attachment" && disposition != "inline")) {
        disposition = "attachment";
    }
    std::string userAgent;
    request.header("User-agent", &userAgent);

    // The web server sends the file itself, from the descriptor opened here, at the client's
    // pace and ranges and all: nothing of it waits in the web server's buffers, and no worker
    // waits on the client. Where it cannot be lent, the file is written through the answer.
    const std::string lent = response.lendFile(fd);

    CommonPlugin::Reply reply(response, 200);
    reply.header("Content-Type", mimeType);
    setDateHeader(reply, "Last-Modified", static_cast<time_t>(mtime));
    setDateHeader(reply, "Expires", time(nullptr) + CACHE_SECONDS);
    if (lent.empty()) reply.length(static_cast<size_t>(size));
    reply.header("Cache-Control", "public, max-age=" + std::to_string(CACHE_SECONDS))
        .header("Content-Disposition",
                disposition + "; filename=\"" + dispositionFileName(userAgent, CommonPlugin::lastPathSegment(file)) + "\"");
    if (!lent.empty()) {
        reply.header("x-sendfile", lent).done();
        return;
    }
    markStoredFile(response);
    std::ostream& out = reply.stream();
    char piece[PIECE];
    int64_t sent = 0;
    while (sent < size && out) {
        const size_t want = static_cast<size_t>(size - sent < static_cast<int64_t>(PIECE) ? size - sent : static_cast<int64_t>(PIECE));
        const ssize_t n = ::read(fd, piece, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.write(piece, n);
        sent += n;
    }
    ::close(fd);
    out.flush();
    // A file that shrank while it was sent: the reply ends short of its Content-Length, which
    // the client sees; nothing more can be said once the headers are out.
    if (sent < size && logger->enabled(Container::LOG_WARNING)) {
        logger->warning("ws_send_file: %lld of %lld bytes of %s sent", static_cast<long long>(sent),
                        static_cast<long long>(size), path.c_str());
    }
}

}  // namespace SiteTools
