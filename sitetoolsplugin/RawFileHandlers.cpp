// Raw file access by path: HEAD reads a file's size and date, PUT stores the body as the file,
// DELETE removes it. The path is the rest of the URL after the handler's name.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <istream>
#include <string>

#include "ClientFile.h"
#include "ClientPath.h"
#include "PathAct.h"
#include "Reply.h"
#include "SiteToolsHandlers.h"
#include "SiteToolsHelpers.h"
#include "SiteToolsReply.h"
#include "SiteToolsWork.h"
#include "WorkBlock.h"

namespace SiteTools {

namespace {

const std::string HANDLER_PREFIX = "/fcgiphp/julf";
const std::string SERVICE_PREFIX = "/ws" + HANDLER_PREFIX;
// The body is read in pieces of this size: few reads and writes, bounded memory.
const size_t BLOCK = 64 * 1024;

// julf_impl's results for a link in the way now, and for a write the storage had no room for.
const int LINK_IN_THE_WAY = -3;
const int NO_SPACE = -4;

// The body into a file beside path, renamed over it only when all Content-Length bytes came:
// a body cut short never replaces what was there. 1 when stored, LINK_IN_THE_WAY, NO_SPACE when
// the storage had no room for it, else 0.
int storeBody(HttpRequest& request, const std::string& path) {
    CommonPlugin::AtomicFileWriter file(path);
    if (!file.isOpen()) {
        if (CommonPlugin::PathAct::metLink(file.error())) return LINK_IN_THE_WAY;
        return CommonPlugin::isNoSpaceError(file.error()) ? NO_SPACE : 0;
    }
    std::istream& in = request.inputStream();
    size_t remaining = request.contentLength();
    file.expectSize(remaining);
    WorkBlock block(BLOCK);
    bool stored = true;
    while (stored && remaining > 0 && in.good()) {
        in.read(block.data(), static_cast<std::streamsize>(remaining < BLOCK ? remaining : BLOCK));
        const size_t n = static_cast<size_t>(in.gcount());
        if (n == 0) break;
        stored = file.write(block.data(), n);
        remaining -= n;
    }
    if (stored && remaining == 0 && file.commit()) return 1;
    return CommonPlugin::isNoSpaceError(file.error()) ? NO_SPACE : 0;
}

}  // namespace

void julf(HttpRequest& request, HttpResponse& response) {
    // The web server may split the URL between script name and path information at any slash
    // after "/ws": the file path is what follows the handler's name in the two together.
    std::string path = request.scriptName() + request.pathInfo();
    if (path.compare(0, SERVICE_PREFIX.size(), SERVICE_PREFIX) == 0) {
        path.erase(0, SERVICE_PREFIX.size());
    } else {
        path = request.pathInfo();
        if (path.compare(0, HANDLER_PREFIX.size(), HANDLER_PREFIX) == 0) path.erase(0, HANDLER_PREFIX.size());
    }
    const std::string method = request.method();
    int result = 0;
    if (!path.empty() && (method == "HEAD" || method == "PUT" || method == "DELETE")) {
        // DELETE removes a link itself; HEAD and PUT work on what it names.
        const CommonPlugin::PathUse use = method == "DELETE" ? CommonPlugin::PathUse::ENTRY : CommonPlugin::PathUse::TARGET;
        std::string resolved;
        if (!CommonPlugin::allowClientPath(response, path, use, &resolved)) return;
        if (method == "PUT" && !CommonPlugin::newNamesAreUtf8(resolved)) {
            CommonPlugin::refuseNonUtf8Name(response, path);
            return;
        }
        result = julf_impl(request, response, method, resolved);
        if (result == LINK_IN_THE_WAY) {
            CommonPlugin::refuseChangedPath(response, path);
            return;
        }
    }
    CommonPlugin::Reply reply(response);
    // Full storage is the phone's failure, not the request's.
    if (result <= 0) reply.length(0).status(result == -2 ? 409 : result == NO_SPACE ? 507 : 400);
    reply.cache(NO_STORE).header("Expires", EXPIRES_PAST).header("Pragma", PRAGMA_NO_CACHE).done();
}

int julf_impl(HttpRequest& request, HttpResponse& response, const std::string& method, const std::string& path) {
    const CommonPlugin::PathAct entry(path);
    struct stat st;
    const bool exists = entry.status(&st);
    const int statError = exists ? 0 : errno;
    if (CommonPlugin::PathAct::metLink(statError)) return LINK_IN_THE_WAY;
    // To HEAD and PUT a link is new. DELETE removes the link itself, dangling or naming a folder,
    // never what it names.
    if (exists && S_ISLNK(st.st_mode) && method != "DELETE") return LINK_IN_THE_WAY;
    if (method == "HEAD") {
        // Only files and folders are read: a FIFO, socket or device is answered as missing, as
        // the download refuses it.
        if (!exists || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            CommonPlugin::Reply(response, 404).length(0);
            return 1;
        }
        char* date = toRfc822(st.st_mtime);
        CommonPlugin::Reply(response).header("Last-Modified", date ? date : "").status(200).length(static_cast<size_t>(st.st_size));
        free(date);
        return 1;
    }
    if (method == "PUT") {
        const int made = makeDir(path);
        if (made != 0) return made;
        if (exists && !S_ISREG(st.st_mode)) return -2;
        const int stored = storeBody(request, path);
        if (stored != 1) return stored;
        CommonPlugin::Reply(response, 200).length(0);
        return 1;
    }
    if (method == "DELETE") {
        if (!exists) {
            if (statError != ENOENT) return 0;
            CommonPlugin::Reply(response, 404).length(0);
            return 1;
        }
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return 0;
        if (!entry.remove()) return CommonPlugin::PathAct::metLink(errno) ? LINK_IN_THE_WAY : 0;
        CommonPlugin::Reply(response, 204).length(0);
        return 1;
    }
    return 0;
}

int makeDir(const std::string& path) {
    const size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0) return -1;
    return makePath(path.substr(0, last));
}

int makePath(const std::string& folder) {
    const int fd = CommonPlugin::makeClientFolders(folder);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    if (CommonPlugin::PathAct::metLink(errno)) return LINK_IN_THE_WAY;
    return CommonPlugin::isNoSpaceError(errno) ? NO_SPACE : -1;
}

}  // namespace SiteTools
