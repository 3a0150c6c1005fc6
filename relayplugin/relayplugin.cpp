// The message relay web service under /ws/msgqueue/1.0/: the plugin entry, its descriptor and
// lifecycle, the connection handler that hands long polls to the reader, the router, and the
// server time.
#include <stdint.h>
#include <sys/time.h>

#include <cstdio>
#include <string>

#include "CommonPlugin.h"
#include "Constants.h"
#include "LexicalCast.h"
#include "MessageQueueingAPI.h"
#include "MessageReader.h"
#include "Plugin.h"
#include "RelayHandlers.h"
#include "ServiceReply.h"

using Container::HttpRequest;
using Container::HttpResponse;
using Container::SharedPtr;

namespace {

Container::Logger* const pluginLogger = Container::Logger::logger("RelayPlugin");
MessageReader messageReader;
PluginHost* pluginHost = nullptr;

const char* const PREFIX = "/ws/msgqueue/1.0/";

bool contains(const std::string& path, const char* text) { return path.find(text) != std::string::npos; }

void notFound(HttpResponse& response) { CommonPlugin::writeError(response, 404, "Unable to locate URL"); }

void PluginInit() {
    if (Relay::tracing()) pluginLogger->trace("PluginInit");
    Container::MessageQueueingAPI::instance()->longMaintenance();
    messageReader.start();
}

void PluginStop() {
    if (Relay::tracing()) pluginLogger->trace("PluginStop");
    messageReader.stop();
}

void PluginTerminate() {
    if (Relay::tracing()) pluginLogger->trace("PluginTerminate : Start");
    // Only a started reader has a thread to join.
    if (messageReader.isStarted()) messageReader.join();
    Container::MessageQueueingAPI::instance()->longMaintenance();
    if (Relay::tracing()) pluginLogger->trace("PluginTerminate : Done");
}

int PluginIsBusy() {
    int busy = messageReader.pendingPolls() != 0 ? 1 : 0;
    if (Relay::tracing()) pluginLogger->trace("PluginIsBusy returns %d", busy);
    return busy;
}

void handleQueueRequest(HttpRequest& request, HttpResponse& response) {
    const std::string method = request.method();
    const std::string path = request.url().path();
    if (Relay::tracing()) {
        pluginLogger->trace("Method - %s", method.c_str());
        pluginLogger->trace("File - %s", path.c_str());
    }
    if (path.find(PREFIX) != 0) return notFound(response);
    if (path == "/ws/msgqueue/1.0/time" && method == "GET") return PluginHandleGetTime(request, response);
    if (contains(path, "/subscriptions/")) {
        if (method == "PUT") return PluginHandleSubscribe(request, response);
        if (method == "DELETE") return PluginHandleUnSubscribe(request, response);
        if (method == "GET") return PluginHandleIsSubscribed(request, response);
        return notFound(response);
    }
    if (contains(path, "/acks/")) {
        if (method == "PUT") return PluginHandlePutAckMsgs(request, response);
        return notFound(response);
    }
    if (contains(path, "/queues")) {
        if (method == "GET") return PluginHandleQueueExist(request, response);
        if (method == "DELETE") return PluginHandleDeleteQueue(request, response);
        if (method == "PUT") {
            size_t q = path.find("queues/");
            size_t i = q == std::string::npos ? 6 : q + 7;
            if (i < path.size() && path.find('/', i) != std::string::npos) return PluginHandlePutMsg(request, response);
            return PluginHandleCreateQueue(request, response);
        }
    }
    notFound(response);
}

void handleQueueConnection(const SharedPtr<Container::HttpConnection>& connection) {
    const std::string path = connection->request().url().path();
    if (contains(path, "/messages-with-bodies/") && connection->request().method() == "GET") {
        PluginHandleGetMsgsWithBodies(connection);
        return;
    }
    handleQueueRequest(connection->request(), connection->response());
    connection->close();
}

const PluginDescriptor descriptor = {1,       &PluginInit, &PluginStop, &PluginTerminate, nullptr, &handleQueueConnection,
                                     nullptr, &PluginIsBusy};

}  // namespace

namespace Relay {

Container::Logger* logger() { return pluginLogger; }
bool tracing() { return pluginLogger->enabled(Container::LOG_TRACE); }
MessageReader& reader() { return messageReader; }

void sendJson(HttpResponse& response, int status, const std::string& body) {
    response.setStatus(status);
    response.setHeader("Content-Type", CommonPlugin::JSON_CONTENT_TYPE);
    response.setHeader("Cache-Control", "no-cache, max-age=0");
    response.setHeader("Content-Length", Container::lexical_cast<std::string>(body.size()));
    response.commitHeaders();
    response.outputStream() << body;
}

void plainSuccess(HttpResponse& response) {
    response.setStatus(200);
    response.commitHeaders();
}

bool parameter(HttpRequest& request, const char* name, std::string* value) { return request.parameter(name, 0, value); }

std::string parameterOr(HttpRequest& request, const char* name) {
    std::string value;
    if (!request.parameter(name, 0, &value)) return std::string();
    return value;
}

bool readInt(const std::string& text, int* value) {
    std::istringstream in(text);
    int v = 0;
    in >> v;
    if (in.fail() || in.bad()) return false;
    *value = v;
    return true;
}

size_t slashBefore(const std::string& path, size_t before) {
    if (before == 0 || before == std::string::npos) return std::string::npos;
    return path.rfind('/', before - 1);
}

bool serverClock(double* seconds) {
    struct timeval now;
    if (gettimeofday(&now, nullptr) != 0) return false;
    *seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1000000.0;
    return true;
}

}  // namespace Relay

void PluginHandleGetTime(HttpRequest& request, HttpResponse& response) {
    (void)request;
    double now = 0;
    if (!Relay::serverClock(&now)) {
        pluginLogger->warning("gettimeofday failure");
        CommonPlugin::writeError(response, 500, "gettimeofday failure");
        return;
    }
    char number[64];
    snprintf(number, sizeof(number), "%.3f", now);
    Relay::sendJson(response, 200, std::string("{\"") + CommonPlugin::Constants::creationTimestamp + "\":" + number + "}");
}

// Store calls of the reader thread, for the tests of what idle pollers cost.
extern "C" __attribute__((visibility("default"))) unsigned long long relayReaderStoreQueries() {
    return static_cast<unsigned long long>(messageReader.storeQueries());
}

// Held polls the reader looked at while marking and passing, for the tests of what one poll
// costs beside many.
extern "C" __attribute__((visibility("default"))) unsigned long long relayReaderVisits() {
    return static_cast<unsigned long long>(messageReader.visits());
}

// Unread windows the reader read, one client each.
extern "C" __attribute__((visibility("default"))) unsigned long long relayReaderWindowReads() {
    return static_cast<unsigned long long>(messageReader.windowReads());
}

extern "C" __attribute__((visibility("default"))) int pluginMainEntry(PluginHost* host, const PluginDescriptor** out) {
    pluginHost = host;
    *out = &descriptor;
    if (Relay::tracing()) pluginLogger->trace("PluginMainEntry");
    return 0;
}

// Held long polls, for the tests and the benchmark.
extern "C" __attribute__((visibility("default"))) int relayReaderPendingPolls() { return messageReader.pendingPolls(); }
