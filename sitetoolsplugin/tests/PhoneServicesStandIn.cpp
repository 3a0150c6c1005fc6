// A plugin of the tests' own that plays the image service under /ws/mm/img, which no deliverable
// of this system serves, and the device state service's home screen endpoints where that service
// is not loaded:
//   /ws/mm/img/details/<path>            {"height":1536,"width":2048} for a file, else 404
//   /ws/mm/img/thumbnail/WxH/FF000000/file/<path>/<name>
//                                        "thumb WxH of " and the file's bytes, without a length, so
//                                        that lighttpd sends it in chunks; 404 for no file
//   /ws/system/homescreen/dimensions     {"height":800,"width":480}
//   PUT /ws/system/homescreen/wallpaper?path=P
//                                        copies P to STANDIN_RECORD_FOLDER/wallpaper and writes P
//                                        to STANDIN_RECORD_FOLDER/wallpaper.path
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Container.h"
#include "Plugin.h"

namespace {

std::string decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The file path of a path segment, however the server passed its slashes on.
std::string filePath(const std::string& segment) {
    std::string path = decoded(segment);
    if (path.empty() || path[0] != '/') path = "/" + path;
    return path;
}

bool readAll(const std::string& path, std::string* bytes) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    *bytes = all.str();
    return true;
}

void reply(Container::HttpResponse& response, int status, const std::string& body, bool withLength = true) {
    response.setStatus(status);
    response.setHeader("Content-Type", "application/x-javascript; charset=utf-8");
    if (withLength) response.setHeader("Content-Length", std::to_string(body.size()));
    response.commitHeaders();
    response.outputStream() << body;
}

bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

void handleRequest(Container::HttpRequest& request, Container::HttpResponse& response) {
    const std::string path = request.url().path();
    const std::string method = request.method();
    std::string bytes;
    if (startsWith(path, "/ws/mm/img/details/")) {
        if (!readAll(filePath(path.substr(19)), &bytes)) return reply(response, 404, "no picture");
        return reply(response, 200, "{\"height\":1536,\"width\":2048}");
    }
    if (startsWith(path, "/ws/mm/img/thumbnail/")) {
        const std::string rest = path.substr(21);
        const size_t size = rest.find('/');
        const size_t file = rest.find("/file/");
        const size_t name = rest.rfind('/');
        if (size == std::string::npos || file == std::string::npos || name <= file + 5) return reply(response, 404, "bad");
        if (!readAll(filePath(rest.substr(file + 6, name - file - 6)), &bytes)) return reply(response, 404, "no picture");
        return reply(response, 200, "thumb " + rest.substr(0, size) + " of " + bytes, false);
    }
    if (startsWith(path, "/ws/system/homescreen/dimensions") && method == "GET") {
        return reply(response, 200, "{\"height\":800,\"width\":480}");
    }
    if (startsWith(path, "/ws/system/homescreen/wallpaper") && method == "PUT") {
        std::string picture;
        if (!request.parameter("path", 0, &picture) || !readAll(picture, &bytes)) return reply(response, 400, "path does not exist");
        const std::string folder = Container::RuntimeConfig::instance()->readString("STANDIN_RECORD_FOLDER", "");
        std::ofstream(folder + "/wallpaper", std::ios::binary) << bytes;
        std::ofstream(folder + "/wallpaper.path", std::ios::binary) << picture;
        response.setStatus(200);
        response.commitHeaders();
        return;
    }
    reply(response, 404, "File not found");
}

constexpr PluginDescriptor descriptor = PluginDescriptorBuilder()
    .handleRequest(&handleRequest)
    .build();

}  // namespace

extern "C" __attribute__((visibility("default"))) int pluginMainEntry(PluginHost*, const PluginDescriptor** out) {
    *out = &descriptor;
    return 0;
}
