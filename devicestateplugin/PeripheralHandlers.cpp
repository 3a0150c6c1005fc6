// The endpoints that change things: the speaker (read and switch), the home screen's size and
// wallpaper, and the media folders, which are made before they are reported. Each tests its
// method; each takes the system state interface at its start.
#include <errno.h>

#include <sstream>
#include <string>

#include "ClientFile.h"
#include "ClientPath.h"
#include "HandedFile.h"
#include "PathAct.h"
#include "Constants.h"
#include "Container.h"
#include "DeviceStateHandlers.h"
#include "DeviceStateJson.h"
#include "JsonMembers.h"
#include "MimeType.h"
#include "Parameters.h"
#include "Reply.h"
#include "SystemStateAPI.h"

using Container::HttpRequest;
using Container::HttpResponse;
using Container::SharedPtr;
using CommonPlugin::flagMember;
using CommonPlugin::numberMember;
using CommonPlugin::textMember;
using CommonPlugin::writeError;
using DeviceStateJson::Body;

namespace {

const char* const PERIPHERALS = "/ws/system/state/peripherals";
const char* const SPEAKER = "/ws/system/state/peripherals/speaker";

void debug(const char* format, const std::string& value) {
    Container::Logger* logger = deviceStateLogger();
    if (logger->enabled(Container::LOG_DEBUG)) logger->debug(format, value.c_str());
}

void debug(const char* text) {
    Container::Logger* logger = deviceStateLogger();
    if (logger->enabled(Container::LOG_DEBUG)) logger->debug("%s", text);
}

void setSpeaker(SystemStateAPI& api, HttpRequest& request, HttpResponse& response) {
    std::string text;
    if (!CommonPlugin::nonEmptyParameter(request, CommonPlugin::Constants::speaker, &text)) {
        writeError(response, 400, "missing parameter");
        return;
    }
    debug("handleSystemPeripheralsRequest param = %s", text);
    // One boolean in numeric form: 0 or 1, blanks before it skipped, text after it ignored.
    std::istringstream in(text);
    bool on = false;
    in >> on;
    if (in.fail() || in.bad()) {
        writeError(response, 400, "invalid speaker value");
        return;
    }
    if (!api.setSpeaker(on)) {
        writeError(response, 500, "call developer - setSpeaker failed");
        return;
    }
    CommonPlugin::sendStatus(response);
}

}  // namespace

void handleSystemPeripheralsRequest(HttpRequest& request, HttpResponse& response) {
    SharedPtr<SystemStateAPI> api = SystemStateAPI::instance();
    const std::string path = request.url().path();
    debug("handleSystemPeripheralsRequest url = %s", path);
    const std::string method = request.method();
    const bool get = method == "GET";
    if (!get && method != "PUT") {
        // Nothing else is served here; answered like the other wrong methods of the service.
        writeError(response, 404, "File not found");
        return;
    }
    debug(get ? "handleSystemPeripheralsRequest GET" : "handleSystemPeripheralsRequest PUT");
    if (path != PERIPHERALS && path != SPEAKER) {
        writeError(response, 404, "File not found");
        return;
    }
    if (!get) {
        setSpeaker(*api, request, response);
        return;
    }
    const bool on = api->getSpeaker();
    Body body;
    body << '{';
    flagMember(body, CommonPlugin::Constants::speaker, on, true);
    body << '}';
    DeviceStateJson::send(response, body);
}

void handleSystemDimensionsRequest(HttpRequest& request, HttpResponse& response) {
    SharedPtr<SystemStateAPI> api = SystemStateAPI::instance();
    debug("handleSystemDimensionsRequest url = %s", request.url().path());
    if (request.method() != "GET") {
        writeError(response, 404, "File not found");
        return;
    }
    int height = 0, width = 0;
    if (!api->getScreenHeight(&height)) {
        writeError(response, 500, "call developer - getScreenHeight failed");
        return;
    }
    if (!api->getScreenWidth(&width)) {
        writeError(response, 500, "call developer - getScreenWidth failed");
        return;
    }
    Body body;
    body << '{';
    numberMember(body, "height", height);
    numberMember(body, "width", width, true);
    body << '}';
    DeviceStateJson::send(response, body);
}

// The picture must be an image file inside the storage roots (never in the application's own
// data folder); the phone is handed the file opened at that path.
void handleSystemWallpaperRequest(HttpRequest& request, HttpResponse& response) {
    SharedPtr<SystemStateAPI> api = SystemStateAPI::instance();
    debug("handleSystemWallpaperRequest url = %s", request.url().path());
    if (request.method() != "PUT") {
        writeError(response, 404, "File not found");
        return;
    }
    debug("handleSystemWallpaperRequest PUT");
    std::string path;
    if (!CommonPlugin::nonEmptyParameter(request, CommonPlugin::Constants::path, &path)) {
        writeError(response, 400, "missing wallpaper path");
        return;
    }
    std::string resolved;
    if (!CommonPlugin::allowClientPath(response, path, CommonPlugin::PathUse::TARGET, &resolved)) return;
    // The phone reads the picture by the name it is handed: the file opened here, so that a link
    // swapped in after the check leads it nowhere else. A FIFO or a device would hold it.
    const CommonPlugin::HandedFile picture(resolved);
    if (!picture.isFile()) {
        if (!picture.isOpen() && CommonPlugin::PathAct::metLink(picture.error())) {
            CommonPlugin::refuseChangedPath(response, path);
        } else {
            writeError(response, 400, picture.isOpen() ? "path is not a file" : "path does not exist");
        }
        return;
    }
    if (!CommonPlugin::MimeType::parseMimeTypeFromFileName(resolved).isImage()) {
        writeError(response, 400, "filetype not supported");
        return;
    }
    debug("Calling setWallpaper");
    if (!api->setWallpaper(picture.path())) {
        writeError(response, 500, "call developer - setWallpaper failed");
        return;
    }
    CommonPlugin::sendStatus(response);
}

void handleSystemFileSystemRequest(HttpRequest& request, HttpResponse& response) {
    SharedPtr<SystemStateAPI> api = SystemStateAPI::instance();
    debug("handleSystemFileSystemRequest url = %s", request.url().path());
    if (request.method() != "GET") {
        writeError(response, 404, "Unsupported method requested");
        return;
    }
    debug("handleSystemFileSystemRequest GET");
    SharedPtr<Container::RuntimeConfig> config = Container::RuntimeConfig::instance();
    const std::string explorerRoot = config->readString("SYS_EXPLORER_ROOT_FOLDER", "");
    const std::string root = config->readString("SYS_ROOT_FOLDER", "");
    const std::string dcim = config->readString("SYS_DCIM_FOLDER", "/sdcard/DCIM");
    const std::string image = config->readString("SYS_MEDIA_IMAGE_FOLDER", "/sdcard/DCIM/Camera");
    const std::string video = config->readString("SYS_MEDIA_VIDEO_FOLDER", "/sdcard/DCIM/Camera");
    const std::string music = config->readString("SYS_MEDIA_MUSIC_FOLDER", "/sdcard/media");
    const struct {
        const std::string& folder;
        const char* failure;
    } folders[] = {
        {dcim, "call developer - DCIM Folder Cannot be created"},
        {image, "call developer - Image Folder Cannot be created"},
        {video, "call developer - Video Folder Cannot be created"},
        {music, "call developer - Music Folder Cannot be created"},
    };
    // In this order; the first that cannot be made stops the rest (those made before stay).
    for (const auto& f : folders) {
        if (!Container::Filesystem::createFolder(f.folder)) {
            writeError(response, 500, f.failure);
            return;
        }
    }
    Body body;
    body << '{';
    textMember(body, "imageFolder", image);
    textMember(body, "videoFolder", video);
    textMember(body, "musicFolder", music);
    textMember(body, "explorerRootFolder", explorerRoot);
    textMember(body, CommonPlugin::Constants::rootFolder, root, true);
    body << '}';
    DeviceStateJson::send(response, body);
}
