// Wallpaper setting: "/ws/fcgiphp/set_as_wallpaper" asks, over HTTP on this phone's own server,
// the device state service for the screen size, the image service for the picture's size and
// for a copy scaled to the screen, and the device state service to make that copy the wallpaper.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <string>

#include "ClientFile.h"
#include "ClientPath.h"
#include "Container.h"
#include "SimpleHttpRequester.h"
#include "PathAct.h"
#include "Reply.h"
#include "SiteToolsHandlers.h"
#include "SiteToolsHelpers.h"
#include "SiteToolsReply.h"
#include "SiteToolsWork.h"
#include "TemporaryFiles.h"
#include "TransferWork.h"

namespace SiteTools {

const char* const homescreen_webservice = "/ws/system/homescreen";
const char* const imaging_webservice = "/ws/mm/img";

namespace {

const int PIECE = 1024;
const int NAME_TRIES = 100;

// Reads the body to its end; appends it to *text when text is not null, and writes it to fd when
// that is not -1 (*writeError: the errno of a failed write). False when the exchange broke off
// before the end or a write failed.
bool readBody(SimpleHttpRequester& requester, std::string* text, int fd = -1, int* writeError = nullptr) {
    if (!requester.hasResponseData()) return !requester.failed();
    char piece[PIECE];
    bool stored = true;
    int n;
    while ((n = requester.readData(piece, 0, PIECE)) >= 0) {
        if (n == 0) continue;
        if (text) text->append(piece, static_cast<size_t>(n));
        for (int done = 0; fd >= 0 && stored && done < n;) {
            const ssize_t w = ::write(fd, piece + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                stored = false;
                if (writeError) *writeError = w < 0 ? errno : ENOSPC;
            } else {
                done += static_cast<int>(w);
            }
        }
    }
    return requester.isComplete() && stored;
}

// The temporary names draw on one generator for the whole process, seeded once.
long nextRandom() {
    static std::mutex lock;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<long>(generator() & 0x7FFFFFFF);
}

// Toward zero, and never outside the range of a size (sizes that make no picture make no number
// either).
int32_t truncated(float value) {
    if (!(value == value)) return 0;
    if (value >= 2147483520.0f) return INT32_MAX;
    if (value <= -2147483520.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string loopbackBaseUrl(int port) {
    std::string url = std::string("http://") + LOOPBACK_HOST;
    if (port != 80) url += ":" + std::to_string(port);
    return url;
}

void parseDimensions(const char* text, Dimension& size) {
    if (text == nullptr) return;
    std::string copy;
    for (const char* c = text; *c; ++c) {
        if (strchr(" \t\"'{}", *c) == nullptr) copy += *c;
    }
    const size_t comma = copy.find(',');
    const std::string first = copy.substr(0, comma);
    const std::string second = comma == std::string::npos ? std::string() : copy.substr(comma + 1);
    auto valueAfter = [](const std::string& member, const char* key) { return atoi(member.c_str() + strlen(key)); };
    if (first.compare(0, 7, "height:") == 0 && second.compare(0, 6, "width:") == 0) {
        size.height = valueAfter(first, "height:");
        size.width = valueAfter(second, "width:");
    } else if (first.compare(0, 6, "width:") == 0 && second.compare(0, 7, "height:") == 0) {
        size.width = valueAfter(first, "width:");
        size.height = valueAfter(second, "height:");
    }
}

void appendDimensions(std::string& out, Dimension& image, Dimension& limit) {
    if (image.width > limit.width || image.height > limit.height) {
        if (image.height == 0 || limit.height == 0) {
            // A zero height is a ratio without end: the picture is a line at most.
            image.width = image.height == 0 ? limit.width : 0;
            image.height = 0;
        } else {
            const float r = static_cast<float>(image.width) / static_cast<float>(image.height);
            const float q = static_cast<float>(limit.width) / static_cast<float>(limit.height);
            if (r >= q) {
                image.width = limit.width;
                image.height = truncated(static_cast<float>(limit.width) / r);
            } else {
                image.height = limit.height;
                image.width = truncated(static_cast<float>(limit.height) * r);
            }
        }
    }
    char text[32];
    snprintf(text, sizeof(text), "%dx%d", image.width, image.height);
    out += text;
}

void appendTmpFile(std::string& out) {
    out += Container::RuntimeConfig::instance()->readString("SDCARD_FOLDER", "/sdcard");
    out += "/outImage-" + std::to_string(nextRandom()) + ".png";
}

bool getDimensions(std::string& url, Dimension& size) {
    SimpleHttpRequester requester;
    requester.prepareRequest(url.c_str(), "GET");
    requester.openConnection();
    requester.readResponseHeaders();
    const int code = requester.getResponseCode();
    std::string text;
    const bool whole = readBody(requester, code == 200 ? &text : nullptr);
    if (code != 200 || !whole) return false;
    parseDimensions(text.c_str(), size);
    return true;
}

bool set_as_wallpaper_impl(std::stringstream& out, std::string& baseUrl, std::string& imagePath, bool* noSpace) {
    (void)out;
    int writeError = 0;
    Dimension screen, image;
    std::string url = baseUrl + homescreen_webservice + "/dimensions";
    if (!getDimensions(url, screen)) return false;

    std::string encodedImage;
    urlEncode(encodedImage, imagePath);
    url = baseUrl + imaging_webservice + "/details/" + encodedImage;
    getDimensions(url, image);

    // A name nobody else holds, made by this request: never a file or link that was there.
    std::string temporary;
    CommonPlugin::TemporaryFiles::Entry recorded;
    int fd = -1;
    for (int i = 0; i < NAME_TRIES && fd < 0; ++i) {
        temporary.clear();
        appendTmpFile(temporary);
        recorded = CommonPlugin::TemporaryFiles::record(temporary);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            if (noSpace) *noSpace = CommonPlugin::isNoSpaceError(errno);
            return false;
        }
    }
    if (fd < 0) return false;

    std::string thumbnail = baseUrl + imaging_webservice + "/thumbnail/";
    appendDimensions(thumbnail, image, screen);
    thumbnail += "/FF000000/file/" + encodedImage + "/";
    urlEncode(thumbnail, fileNameOf(temporary));

    bool done = false;
    {
        SimpleHttpRequester requester;
        requester.prepareRequest(thumbnail.c_str(), "GET");
        requester.addRequestHeader("Connection", "Keep-Alive");
        requester.openConnection();
        requester.readResponseHeaders();
        const bool picture = requester.getResponseCode() == 200;
        bool stored = readBody(requester, nullptr, picture ? fd : -1, &writeError);
        if (::close(fd) != 0) {
            stored = false;
            if (writeError == 0) writeError = errno;
        }
        fd = -1;
        if (picture && stored) {
            // The same requester: the connection is reused while the server keeps it.
            std::string encodedTemporary;
            urlEncode(encodedTemporary, temporary);
            replaceAll(encodedTemporary, "%2F", "/");
            url = baseUrl + homescreen_webservice + "/wallpaper?path=" + encodedTemporary;
            requester.prepareRequest(url.c_str(), "PUT");
            requester.openConnection();
            requester.readResponseHeaders();
            done = requester.getResponseCode() == 200;
            readBody(requester, nullptr);
        }
    }
    ::unlink(temporary.c_str());
    if (noSpace) *noSpace = CommonPlugin::isNoSpaceError(writeError);
    recorded.forget();
    return done;
}

void set_as_wallpaper(HttpRequest& request, HttpResponse& response) {
    std::string imagePath;
    bool done = false;
    bool noSpace = false;
    std::stringstream out;
    if (request.parameter("path", 0, &imagePath)) {
        std::string resolved;
        // The picture is read on the client's behalf: only from the phone's storage.
        if (!CommonPlugin::allowClientPath(response, imagePath, CommonPlugin::PathUse::TARGET, &resolved)) return;
        // Only a regular file is a picture: a FIFO or a device would hold whoever reads it.
        if (CommonPlugin::isClientFileKind(resolved, CommonPlugin::FileKind::FILE)) {
            std::string baseUrl = loopbackBaseUrl(request.url().port());
            done = set_as_wallpaper_impl(out, baseUrl, resolved, &noSpace);
        } else if (CommonPlugin::PathAct::metLink(errno)) {
            CommonPlugin::refuseChangedPath(response, imagePath);
            return;
        }
    }
    // No room for the scaled copy is the phone's failure.
    CommonPlugin::Reply reply(response, done ? 200 : noSpace ? 507 : 400);
    reply.cache(NO_STORE).header("Expires", EXPIRES_PAST).header("Pragma", PRAGMA_NO_CACHE);
    if (done) reply.length(out.str().size()).contentType(HTML);
    reply.done();
}

}  // namespace SiteTools
