// A plugin for the end-to-end tests and the chain benchmark: answers with what the server host
// told it about the request, or names a file for lighttpd to send.
#include <sstream>

#include "Plugin.h"

namespace {

void handleRequest(Container::HttpRequest& request, Container::HttpResponse& response) {
    std::ostringstream body;
    std::string file;
    // /ws/e2e/sendfile?file=PATH: the file is named to lighttpd, which sends it (or refuses).
    if (request.url().path() == "/ws/e2e/sendfile" && request.parameter("file", 0, &file)) {
        response.setStatus(200);
        response.setHeader("Content-Type", "text/plain");
        response.setHeader("x-sendfile", file);
        response.commitHeaders();
        return;
    }
    body << "user=" << request.remoteUser() << "\n"
         << "path=" << request.url().path() << "\n"
         << "client=" << request.remoteIpAddress() << "\n";
    std::string value;
    if (request.parameter("q", 0, &value)) body << "q=" << value << "\n";
    response.setStatus(200);
    response.setHeader("Content-Type", "text/plain");
    response.setHeader("Content-Length", std::to_string(body.str().size()));
    response.commitHeaders();
    response.outputStream() << body.str();
}

constexpr PluginDescriptor descriptor = PluginDescriptorBuilder()
    .handleRequest(&handleRequest)
    .build();

}  // namespace

extern "C" __attribute__((visibility("default"))) int pluginMainEntry(PluginHost*, const PluginDescriptor** out) {
    *out = &descriptor;
    return 0;
}
