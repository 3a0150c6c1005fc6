// A plugin for the container's tests: answers every request with what it saw of it, one
// "name=value" line each, and the body it read.
#include <sstream>
#include <string>
#include <vector>

#include "Plugin.h"

namespace {

PluginHost* host = nullptr;

// Collects the whole answer in a string stream first, since Content-Length is taken from the
// finished text and has to be set before commitHeaders.
void handleRequest(Container::HttpRequest& request, Container::HttpResponse& response) {
    std::ostringstream out;
    out << "method=" << request.method() << "\n";
    out << "url=" << request.url().asString() << "\n";
    out << "path=" << request.url().path() << "\n";
    out << "host=" << request.url().host() << "\n";
    out << "port=" << request.serverPort() << "\n";
    out << "script=" << request.scriptName() << "\n";
    out << "pathInfo=" << request.pathInfo() << "\n";
    out << "remote=" << request.remoteIpAddress() << ":" << request.remotePort() << "\n";
    out << "remoteUser=" << request.remoteUser() << "\n";
    out << "revision=" << request.vorlaUserAgentRevision() << "\n";
    std::string value;
    out << "contentType=" << (request.header("Content-Type", &value) ? value : "(none)") << "\n";
    out << "xTest=" << (request.header("X-Test", &value) ? value : "(none)") << "\n";
    // Asks for one occurrence after another until the call returns false: ?name=a&name=b writes
    // name[0]=a and name[1]=b, and a request without the parameter gets no such line.
    for (unsigned i = 0; request.parameter("name", i, &value); ++i) out << "name[" << i << "]=" << value << "\n";
    unsigned length = request.contentLength();
    std::vector<char> body(length);
    request.inputStream().read(body.data(), length);
    // gcount tells about the latest read only, so it is taken right after it. If 10 bytes were
    // announced and the stream ends after 4, the answer says bodyRead=4/10 and echoes those 4.
    std::streamsize got = request.inputStream().gcount();
    out << "bodyRead=" << got << "/" << length << "\n";
    out << "body=" << std::string(body.data(), static_cast<size_t>(got)) << "\n";

    std::string text = out.str();
    response.setStatus(200);
    response.setHeader("Content-Type", "text/plain");
    response.setHeader("Content-Length", std::to_string(text.size()));
    response.commitHeaders();
    response.outputStream() << text;
}

// Has static storage, so the pointer that pluginMainEntry hands out stays valid after that call
// returns.
constexpr PluginDescriptor descriptor = PluginDescriptorBuilder()
    .handleRequest(&handleRequest)
    .build();

}  // namespace

extern "C" __attribute__((visibility("default"))) int pluginMainEntry(PluginHost* pluginHost,
                                                                      const PluginDescriptor** out) {
    host = pluginHost;
    *out = &descriptor;
    return 0;
}
