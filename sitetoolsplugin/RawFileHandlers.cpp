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

bool isStorageRoot(const std::string& folder) {
    for (const std::string& root : CommonPlugin::storageRoots()) {
        if (folder == root) return true;
    }
    return false;
}

bool insideStorage(const std::string& path) {
    for (const std::string& root : CommonPlugin::storageRoots()) {
        if (CommonPlugin::isInsideFolder(path, root)) return true;
    }
    return false;
}

// julf_impl's result for a write the storage had no room for.
const int NO_SPACE = -3;

// The body into a file beside path, renamed over it only when all Content-Length bytes came:
// a body cut short never replaces what was there. 1 when stored, NO_SPACE when the storage had
// no room for it, else 0.
int storeBody(HttpRequest& request, const std::string& path) {
    CommonPlugin::AtomicFileWriter file(path);
    if (!file.isOpen()) return CommonPlugin::isNoSpaceError(file.error()) ? NO_SPACE : 0;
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
        result = julf_impl(request, response, method, resolved);
    }
    CommonPlugin::Reply reply(response);
    // Full storage is the phone's failure, not the request's.
    if (result <= 0) reply.length(0).status(result == -2 ? 409 : result == NO_SPACE ? 507 : 400);
    reply.cache(NO_STORE).header("Expires", EXPIRES_PAST).header("Pragma", PRAGMA_NO_CACHE).done();
}

int julf_impl(HttpRequest& request, HttpResponse& response, const std::string& method, const std::string& path) {
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    const int statError = exists ? 0 : errno;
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
        errno = 0;
        if (makeDir(path) != 0) return CommonPlugin::isNoSpaceError(errno) ? NO_SPACE : -1;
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
        if (!S_ISREG(st.st_mode) || ::unlink(path.c_str()) != 0) return 0;
        CommonPlugin::Reply(response, 204).length(0);
        return 1;
    }
    return 0;
}

int makeDir(const std::string& path) {
    std::string copy;
    copy.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        // A run of slashes counts as one.
        if (path[i] == '/' && !copy.empty() && copy[copy.size() - 1] == '/') continue;
        copy += path[i];
    }
    const size_t last = copy.rfind('/');
    if (last == std::string::npos || last == 0) return -1;
    const std::string folder = copy.substr(0, last);
    if (!insideStorage(folder)) return -1;
    return makePath(folder);
}

int makePath(const std::string& folder) {
    if (isStorageRoot(folder)) {
        FileStat st;
        return statFile(st, folder) && st.isDirectory ? 0 : -1;
    }
    if (!insideStorage(folder)) return -1;
    FileStat st;
    if (statFile(st, folder)) return st.isDirectory ? 0 : -1;
    const size_t last = folder.rfind('/');
    if (last == std::string::npos || last == 0) return -1;
    if (makePath(folder.substr(0, last)) != 0) return -1;
    if (::mkdir(folder.c_str(), 0777) == 0) return 0;
    return errno == EEXIST && statFile(st, folder) && st.isDirectory ? 0 : -1;
}

}  // namespace SiteTools
