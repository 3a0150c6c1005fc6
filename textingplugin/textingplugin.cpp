// The texting web service under /ws/messaging/: the plugin entry, its descriptor, its lifecycle
// calls and the router.
#include <stdarg.h>

#include <atomic>
#include <string>

#include "Container.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "MessageJson.h"
#include "Plugin.h"
#include "Reply.h"
#include "RequestQueue.h"
#include "Routes.h"
#include "TextingHandlers.h"

using Container::HttpRequest;
using Container::HttpResponse;

namespace {
Container::Logger* const logger = Container::Logger::logger("TextingPlugin");
}

const int synopsisMaxSize = Container::getenv_int("QUORIENT_MSGING_PLUGIN_SYNOPSIS", 200);

namespace {

const char* const shortName = "textingplugin";
std::atomic<int> stopCalls(0);
RequestQueue requestQueue;
PluginHost* pluginHost = nullptr;

const char* const NOT_FOUND = "Unable to locate URL";

void partRetrievalUnsupported(HttpRequest& /*request*/, HttpResponse& response) {
    CommonPlugin::writeError(response, 404, "Message part retrieval is currently unsupported");
}

enum PathTest {
    STARTS_WITH,
    EQUALS,
    ONE_MESSAGE,         // "messages/" and no "/" after it: /ws/messaging/{type}/messages/{id}
    BELOW_ONE_MESSAGE,   // "messages/" and a "/" after it
    MESSAGE_COLLECTION,  // "messages" but no "messages/": /ws/messaging/{type}/messages
};

bool holds(PathTest test, const char* text, const std::string& path) {
    const size_t item = path.find("messages/");
    switch (test) {
        case STARTS_WITH: return Container::StringUtility::startsWith(path, text);
        case EQUALS: return path == text;
        case ONE_MESSAGE: return item != std::string::npos && path.find('/', item + 9) == std::string::npos;
        case BELOW_ONE_MESSAGE: return item != std::string::npos && path.find('/', item + 9) != std::string::npos;
        case MESSAGE_COLLECTION: return item == std::string::npos && path.find("messages") != std::string::npos;
    }
    return false;
}

struct Step {
    PathTest test;
    const char* text;
    CommonPlugin::Route route;  // its path matches every path: the step's own test chose it
};

// The first step whose path test holds decides; a method it does not serve is 404.
const Step steps[] = {
    {STARTS_WITH, "/ws/messaging/capabilities", {"", false, {{"GET", &getMessagingCapabilities}}}},
    {STARTS_WITH, "/ws/messaging/folders", {"", false, {{"GET", &getMessageFolders}}}},
    {EQUALS, "/ws/messaging/messages", {"", false, {{"GET", &listMessages}}}},
    {ONE_MESSAGE, nullptr, {"", false, {{"GET", &getMessage}, {"DELETE", &deleteMessage}, {"PUT", &updateMessage}}}},
    {BELOW_ONE_MESSAGE, nullptr, {"", false, {{"GET", &partRetrievalUnsupported}}}},
    {MESSAGE_COLLECTION, nullptr, {"", false, {{"POST", &createMessage}}}},
};

void PluginInit() {
    if (logger->level <= Container::LOG_TRACE) logger->trace("PluginInit");
}

void messagingStop() { ++stopCalls; }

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
    if (logger->level <= Container::LOG_TRACE) {
        logger->trace("Method - %s", request.method().c_str());
        logger->trace("File - %s", path.c_str());
    }
    for (const Step& step : steps) {
        if (!holds(step.test, step.text, path)) continue;
        if (!CommonPlugin::routeRequest(&step.route, 1, request, response)) CommonPlugin::writeError(response, 404, NOT_FOUND);
        return;
    }
    CommonPlugin::writeError(response, 404, NOT_FOUND);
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
const PluginDescriptor descriptor = {1, &PluginInit, &messagingStop, &messagingTerminate, &handleMessagingRequest,
                                     nullptr, nullptr, nullptr};
}

extern "C" __attribute__((visibility("default"))) int pluginMainEntry(PluginHost* host, const PluginDescriptor** out) {
    pluginHost = host;
    *out = &descriptor;
    return 0;
}
