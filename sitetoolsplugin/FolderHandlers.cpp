// The web UI's file dialogs: its image folder, folder listings, and storing a resource that
// another web service of this server produces.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "ClientFile.h"
#include "ClientPath.h"
#include "JsonMembers.h"
#include "Parameters.h"
#include "PathAct.h"
#include "SimpleHttpRequester.h"
#include "SiteToolsHandlers.h"
#include "SiteToolsHelpers.h"
#include "SiteToolsReply.h"
#include "SiteToolsWork.h"

namespace SiteTools {

// The resource is fetched from this server itself: ws_write_file builds its URL on this host, so
// text standing before "/ws/" in the client's "in", such as another host name, is dropped.
const char* const LOOPBACK_HOST = "127.0.0.1";

namespace {

const int COPY_BLOCK = 1024;

// Success and failure both go out as 200, so a caller must read the "status" member. The JSON is
// labelled HTML, which is why client text in it passes through outputJsonForHtml.
void sendWriteResult(HttpResponse& response, const std::string& body) {
    sendReply(response, 200, {cacheControl(NO_STORE), EXPIRES, PRAGMA, contentType(HTML), BODY_LENGTH}, body);
}

// Full storage is the phone's failure, whatever step of the write met it.
void writeNoSpace(std::ostream& out) {
    out << "{\"status\":\"failure\", \"description\":\"" << CommonPlugin::describeFileError(ENOSPC) << "\"}";
}

void writeCannotOpen(std::ostream& out, const std::string& destination) {
    out << "{\"status\":\"failure\", \"description\":\"can't open file ";
    outputJsonForHtml(out, destination);
    out << "\"}";
}

}  // namespace

void ws_get_cwd(HttpRequest& request, HttpResponse& response) {
    const std::string body = request.documentRoot() + UI_FOLDER + "/images";
    sendReply(response, 200, {contentType(PLAIN_UTF8), BODY_LENGTH}, body);
}

void ws_get_dir(HttpRequest& request, HttpResponse& response) {
    std::string base;
    if (!CommonPlugin::nonEmptyParameter(request, "base", &base)) {
        CommonPlugin::sendStatus(response, 404);
        return;
    }
    std::string folder;
    if (!CommonPlugin::allowClientPath(response, base, CommonPlugin::PathUse::TARGET, &folder)) return;
    // The empty test comes first because size() - 1 would wrap round on an empty string.
    if (folder.empty() || folder[folder.size() - 1] != '/') folder += '/';
    std::ostringstream body;
    // The list is gathered in memory: a failure writes nothing into it, so an error status can
    // still be sent. errno must be read before another call changes it.
    if (!getDirectoryList(body, folder)) {
        if (CommonPlugin::PathAct::metLink(errno)) {
            CommonPlugin::refuseChangedPath(response, base);
            return;
        }
        CommonPlugin::sendStatus(response, 404);
        return;
    }
    sendReply(response, 200, {contentType(JAVASCRIPT_UTF8), cacheControl(REVALIDATE), BODY_LENGTH}, body.str());
}

bool getDirectoryList(std::ostream& out, const std::string& base) {
    const int fd = CommonPlugin::PathAct(base).open(O_RDONLY | O_DIRECTORY);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        // fdopendir takes the descriptor over only when it succeeds, and closedir then closes it;
        // after a failure it must be closed here.
        if (fd >= 0) ::close(fd);
        return false;
    }
    out << "{\"items\":[";
    int count = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // Folders only, by the entry itself: a link, even to a folder, is none.
        struct stat st;
        // The name is looked up relative to the open folder, so renaming that folder meanwhile
        // does no harm; an entry deleted since readdir is skipped.
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (count > 0) out << ',';
        CommonPlugin::quotedText(out, entry->d_name);
        ++count;
    }
    // The count follows the list because it is known only at the end: two folders and one plain
    // file give a size of 2.
    out << "],\"size\":" << count << '}';
    closedir(dir);
    return true;
}

void ws_write_file(HttpRequest& request, HttpResponse& response) {
    std::string in, out;
    if (!request.parameter("in", 0, &in)) {
        sendWriteResult(response, "{\"status\":\"failure\", \"description\":\"in file is not set\"}");
        return;
    }
    if (!request.parameter("out", 0, &out)) {
        sendWriteResult(response, "{\"status\":\"failure\", \"description\":\"Out file is not set\"}");
        return;
    }
    const std::string name = CommonPlugin::lastPathSegment(out);

    // With in "/ws/thumb/file/sdcard/a.jpg/96?q=1" and out "new.jpg", w is 0 and f is 9: the URL's
    // path begins "/ws/thumb/file/", and the file is stored as "/sdcard/new.jpg", beside a.jpg.
    const size_t w = in.find("/ws/");
    const size_t f = in.find("/file/");
    if (w == std::string::npos || f == std::string::npos || f < w) {
        sendWriteResult(response, "{\"status\":\"failure\", \"description\":\"in file is not valid\"}");
        return;
    }

    std::string url = std::string("http://") + LOOPBACK_HOST;
    if (request.url().port() != 80) url += ":" + std::to_string(request.url().port());
    url.append(in, w, f + 6 - w);

    std::string destination = in.substr(f + 5);
    // The text starts at the slash that ends "/file/", so rfind has one to find. Without its last
    // segment it is the source file's path, whose folder is kept; from "/a" nothing remains, and
    // the destination is the bare name.
    destination.erase(destination.rfind('/'));
    const size_t parent = destination.rfind('/');
    destination = parent == std::string::npos ? std::string() : destination.substr(0, parent + 1);
    destination += name;

    size_t query = in.rfind('?');
    // A '?' before the path was already copied with the prefix and starts no query here.
    if (query != std::string::npos && query < f + 5) query = std::string::npos;
    // The path is encoded, so an earlier '?' in it stays part of a name; what follows from the
    // last '?' is appended as it came.
    urlEncode(url, in.substr(f + 5, query == std::string::npos ? std::string::npos : query - (f + 5)));
    if (query != std::string::npos) url.append(in, query, std::string::npos);

    std::string resolved;
    // The client's spelling, destination, serves the messages, while resolved is what gets opened.
    // Both checks come before the request, so a refused path fetches nothing.
    if (!CommonPlugin::allowClientPath(response, destination, CommonPlugin::PathUse::TARGET, &resolved)) return;
    if (!CommonPlugin::newNamesAreUtf8(resolved)) {
        CommonPlugin::refuseNonUtf8Name(response, destination);
        return;
    }
    std::ostringstream body;
    if (name.empty() || name == "." || name == "..") {
        writeCannotOpen(body, destination);
    } else {
        bool metLink = false;
        ws_write_file_impl(body, url, destination, resolved, &metLink);
        // Nothing was written to body in this case, so the refusal is the only reply.
        if (metLink) {
            CommonPlugin::refuseChangedPath(response, destination);
            return;
        }
    }
    sendWriteResult(response, body.str());
}

bool ws_write_file_impl(std::ostream& out, const std::string& url, const std::string& destination) {
    return ws_write_file_impl(out, url, destination, destination);
}

bool ws_write_file_impl(std::ostream& out, const std::string& url, const std::string& destination,
                        const std::string& target, bool* metLink) {
    // The old file stays until the whole answer is in.
    CommonPlugin::AtomicFileWriter file(target);
    // A link is reported through metLink alone, with out left untouched for the caller's own
    // reply; when metLink is null, it ends in an ordinary failure answer.
    if (metLink) *metLink = !file.isOpen() && CommonPlugin::PathAct::metLink(file.error());
    if (metLink && *metLink) return false;
    if (!file.isOpen()) {
        if (CommonPlugin::isNoSpaceError(file.error()))
            writeNoSpace(out);
        else
            writeCannotOpen(out, destination);
        return false;
    }
    bool success = false;
    // Kept apart from success: after a failed write the rest of the answer is still read, but no
    // longer stored.
    bool stored = true;
    {
        SimpleHttpRequester requester;
        if (requester.prepareRequest(url.c_str(), "GET") && requester.openConnection()) {
            requester.readResponseHeaders();
            success = requester.getResponseCode() == 200;
            if (requester.hasResponseData()) {
                char buffer[COPY_BLOCK];
                int n;
                // Zero bytes do not end the loop, only a negative count does. The body of an
                // answer other than 200 is read through as well, without being stored.
                while ((n = requester.readData(buffer, 0, COPY_BLOCK)) >= 0) {
                    if (n > 0 && success && stored) stored = file.write(buffer, static_cast<size_t>(n));
                }
                success = success && requester.isComplete();
            } else {
                success = success && !requester.failed();
            }
        }
    }
    // The order matters: commit runs only after a complete 200 answer whose writes all succeeded,
    // and its own failure also counts as one.
    success = success && stored && file.commit();
    if (success) {
        out << "{\"status\":\"success\", \"destination\":\"";
        outputJsonForHtml(out, destination);
        out << "\"}";
    } else if (CommonPlugin::isNoSpaceError(file.error())) {
        writeNoSpace(out);
    } else {
        file.discard();
        out << "{\"status\":\"failure\", \"description\":\"Could not thumbnail\"}";
    }
    return success;
}

}  // namespace SiteTools
