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

namespace SiteTools {

namespace {

const std::string HANDLER_PREFIX = "/fcgiphp/julf";
const std::string SERVICE_PREFIX = "/ws" + HANDLER_PREFIX;
const size_t BLOCK = 1024;

// The body into a file beside path, renamed over it only when all Content-Length bytes came:
// a body cut short never replaces what was there.
int storeBody(HttpRequest& request, const std::string& path) {
    CommonPlugin::AtomicFileWriter file(path);
    if (!file.isOpen()) return CommonPlugin::PathAct::metLink(file.error()) ? -3 : 0;
    std::istream& in = request.inputStream();
    size_t remaining = request.contentLength();
    char block[BLOCK];
    bool stored = true;
    while (stored && remaining > 0 && in.good()) {
        in.read(block, static_cast<std::streamsize>(remaining < BLOCK ? remaining : BLOCK));
        const size_t n = static_cast<size_t>(in.gcount());
        if (n == 0) break;
        stored = file.write(block, n);
        remaining -= n;
    }
    return stored && remaining == 0 && file.commit() ? 1 : 0;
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
        result = julf_impl(request, response, method, resolved);
        if (result == -3) {
            CommonPlugin::refuseChangedPath(response, path);
            return;
        }
    }
    CommonPlugin::Reply reply(response);
    if (result <= 0) reply.length(0).status(result == -2 ? 409 : 400);
    reply.cache(NO_STORE).header("Expires", EXPIRES_PAST).header("Pragma", PRAGMA_NO_CACHE).done();
}

int julf_impl(HttpRequest& request, HttpResponse& response, const std::string& method, const std::string& path) {
    const CommonPlugin::PathAct entry(path);
    struct stat st;
    bool exists = entry.status(&st);
    int statError = exists ? 0 : errno;
    if (CommonPlugin::PathAct::metLink(statError)) return -3;
    if (exists && S_ISLNK(st.st_mode)) {
        // DELETE removes a link itself, by what it names; to HEAD and PUT a link is new.
        if (method != "DELETE") return -3;
        exists = fstatat(entry.folder(), entry.name().c_str(), &st, 0) == 0;
        statError = exists ? 0 : errno;
    }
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
        if (stored <= 0) return stored;
        CommonPlugin::Reply(response, 200).length(0);
        return 1;
    }
    if (method == "DELETE") {
        if (!exists) {
            if (statError != ENOENT) return 0;
            CommonPlugin::Reply(response, 404).length(0);
            return 1;
        }
        if (!S_ISREG(st.st_mode)) return 0;
        if (!entry.remove()) return CommonPlugin::PathAct::metLink(errno) ? -3 : 0;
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
    return CommonPlugin::PathAct::metLink(errno) ? -3 : -1;
}

}  // namespace SiteTools
