// The texting web service under /ws/messaging/: the plugin entry, its descriptor, its lifecycle
// calls and the router.
#include <stdarg.h>

#include <string>

#include "Container.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "MessageJson.h"
#include "Plugin.h"
#include "Reply.h"
#include "RequestQueue.h"
#include "Routes.h"
#include "TextInput.h"
#include "TextingHandlers.h"

using Container::HttpRequest;
using Container::HttpResponse;

namespace {
Container::Logger* const logger = Container::Logger::logger("TextingPlugin");
}

const int synopsisMaxSize = Container::getenv_int("QUORIENT_MSGING_PLUGIN_SYNOPSIS", 200);

namespace {

const char* const shortName = "textingplugin";
RequestQueue requestQueue;
PluginHost* pluginHost = nullptr;

const char* const NOT_FOUND = "Unable to locate URL";

void getMessagePart(HttpRequest& /*request*/, HttpResponse& response) {
    CommonPlugin::writeError(response, 404, "Message part retrieval is currently unsupported");
}

// The item of a message path: /ws/messaging/{type}/messages/{id}[/...].
size_t messageItem(const std::string& path) { return path.find("messages/"); }

// /ws/messaging/{type}/messages/{id}: "messages/" and no "/" after it.
bool oneMessage(const std::string& path) {
    const size_t item = messageItem(path);
    return item != std::string::npos && path.find('/', item + 9) == std::string::npos;
}

// "messages/" and a "/" after it.
bool belowOneMessage(const std::string& path) {
    const size_t item = messageItem(path);
    return item != std::string::npos && path.find('/', item + 9) != std::string::npos;
}

// /ws/messaging/{type}/messages: "messages" but no "messages/".
bool messageCollection(const std::string& path) {
    return messageItem(path) == std::string::npos && path.find("messages") != std::string::npos;
}

// The first route whose path matches decides; a method it does not serve is 404.
const CommonPlugin::Route routes[] = {
    {"/ws/messaging/capabilities", false, {{"GET", &getMessagingCapabilities}}},
    {"/ws/messaging/folders", false, {{"GET", &getMessageFolders}}},
    {"/ws/messaging/messages", true, {{"GET", &listMessages}}},
    {"", false, {{"GET", &getMessage}, {"DELETE", &deleteMessage}, {"PUT", &updateMessage}}, &oneMessage},
    {"", false, {{"GET", &getMessagePart}}, &belowOneMessage},
    {"", false, {{"POST", &createMessage}}, &messageCollection},
};

void PluginInit() {
    if (logger->enabled(Container::LOG_TRACE)) logger->trace("PluginInit");
}

// Nothing to stop: every request is answered inside its handler.
void messagingStop() {}

// Answers whatever still waits for an answer; the connections end with their last reference.
void messagingTerminate() {
    while (!requestQueue.empty()) {
        RequestQueue::Connection connection = requestQueue.front();
        if (connection) {
            CommonPlugin::Reply(connection->response(), 503).send("The texting plugin is shutting down.");
        }
        if (requestQueue.pop_front_and_is_empty()) break;
    }
}

}  // namespace

void handleMessagingRequest(HttpRequest& request, HttpResponse& response) {
    const std::string path = request.url().path();
    if (logger->enabled(Container::LOG_TRACE)) {
        logger->trace("Method - %s", request.method().c_str());
        logger->trace("File - %s", path.c_str());
    }
    if (!CommonPlugin::allowTexts(request, response)) return;
    if (!CommonPlugin::routeRequest(routes, request, response)) CommonPlugin::writeError(response, 404, NOT_FOUND);
}

// C++ linkage: this must never stand in for the C library's log(double).
__attribute__((visibility("default"))) void log(log_level level, const char* format, ...) {
    if (!pluginHost || !pluginHost->logMessage) return;
    va_list args;
    va_start(args, format);
    pluginHost->logMessage(level, shortName, format, args);
    va_end(args);
}

namespace {
constexpr PluginDescriptor descriptor = PluginDescriptorBuilder()
    .init(&PluginInit)
    .stop(&messagingStop)
    .terminate(&messagingTerminate)
    .handleRequest(&handleMessagingRequest)
    .build();
}

extern "C" __attribute__((visibility("default"))) int pluginMainEntry(PluginHost* host, const PluginDescriptor** out) {
    pluginHost = host;
    *out = &descriptor;
    return 0;
}
