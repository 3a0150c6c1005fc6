// The message relay web service under /ws/msgqueue/1.0/: the plugin entry, its descriptor and
// lifecycle, the connection handler that hands long polls to the reader, and the router.
#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include "MessageQueueingAPI.h"
#include "MessageReader.h"
#include "Plugin.h"
#include "RelayHandlers.h"
#include "Reply.h"
#include "Routes.h"

using Container::HttpRequest;
using Container::HttpResponse;
using Container::SharedPtr;

namespace {

Container::Logger* const pluginLogger = Container::Logger::logger("RelayPlugin");
MessageReader messageReader;

const char* const PREFIX = "/ws/msgqueue/1.0/";

bool contains(const std::string& path, const char* text) { return path.find(text) != std::string::npos; }

bool subscriptionPath(const std::string& path) { return contains(path, "/subscriptions/"); }
bool ackPath(const std::string& path) { return contains(path, "/acks/"); }
bool queuePath(const std::string& path) { return contains(path, "/queues"); }

// A queue path whose PUT posts a message rather than creating the queue: a '/' after "queues/"
// (with no "queues/", after the sixth character).
bool messagePath(const std::string& path) {
    if (!queuePath(path)) return false;
    const size_t q = path.find("queues/");
    const size_t i = q == std::string::npos ? 6 : q + 7;
    return i < path.size() && path.find('/', i) != std::string::npos;
}

// Every route lies under PREFIX; the first whose path matches decides, a method it does not
// serve is 404.
const CommonPlugin::Route routes[] = {
    {"/ws/msgqueue/1.0/time", true, {{"GET", &PluginHandleGetTime}}},
    {PREFIX, false,
     {{"PUT", &PluginHandleSubscribe}, {"DELETE", &PluginHandleUnSubscribe}, {"GET", &PluginHandleIsSubscribed}},
     &subscriptionPath},
    {PREFIX, false, {{"PUT", &PluginHandlePutAckMsgs}}, &ackPath},
    {PREFIX, false,
     {{"GET", &PluginHandleQueueExist}, {"DELETE", &PluginHandleDeleteQueue}, {"PUT", &PluginHandlePutMsg}},
     &messagePath},
    {PREFIX, false,
     {{"GET", &PluginHandleQueueExist}, {"DELETE", &PluginHandleDeleteQueue}, {"PUT", &PluginHandleCreateQueue}},
     &queuePath},
};

void notFound(HttpResponse& response) { CommonPlugin::writeError(response, 404, "Unable to locate URL"); }

void noRoom(HttpResponse& response) { CommonPlugin::writeError(response, 507, "No room on the phone's internal storage"); }

// The store opens at the first use that finds it can (a full data folder is a passing state):
// until then each request but the time's is answered and the next one tries again.
std::atomic<bool> storeOpen(false);
std::mutex storeOpening;

// True once the store is open (its maintenance of a start done, the reader hearing of its
// changes). Otherwise false, after answering 507 when there is no room for the database on the
// internal storage and 503 for any other fault, when there is a response to answer.
bool openStore(HttpResponse* response) {
    if (storeOpen.load()) return true;
    std::lock_guard<std::mutex> hold(storeOpening);
    if (storeOpen.load()) return true;
    try {
        SharedPtr<Container::MessageQueueingAPI> store = Container::MessageQueueingAPI::instance();
        try {
            // Transient queues of an earlier run go, and the file is compacted.
            store->longMaintenance();
        } catch (const std::exception& e) {
            pluginLogger->error("The message store's maintenance failed: %s", e.what());
        }
        messageReader.listen();
        storeOpen.store(true);
        return true;
    } catch (const Container::MessageStoreFull& e) {
        pluginLogger->error("The message store cannot be opened: %s", e.what());
        if (response) noRoom(*response);
    } catch (const std::exception& e) {
        pluginLogger->error("The message store cannot be opened: %s", e.what());
        if (response) CommonPlugin::writeError(*response, 503, "Service Unavailable");
    }
    return false;
}

void PluginInit() {
    if (Relay::tracing()) pluginLogger->trace("PluginInit");
    messageReader.start();
    openStore(nullptr);
}

void PluginStop() {
    if (Relay::tracing()) pluginLogger->trace("PluginStop");
    messageReader.stop();
}

void PluginTerminate() {
    if (Relay::tracing()) pluginLogger->trace("PluginTerminate : Start");
    // Only a started reader has a thread to join.
    if (messageReader.isStarted()) messageReader.join();
    if (storeOpen.load()) {
        SharedPtr<Container::MessageQueueingAPI> store = Container::MessageQueueingAPI::instance();
        try {
            store->longMaintenance();
        } catch (const std::exception& e) {
            pluginLogger->error("The message store's maintenance failed: %s", e.what());
        }
        store->removeJournal();
    }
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
    try {
        if (!CommonPlugin::routeRequest(routes, request, response)) notFound(response);
    } catch (const Container::MessageStoreFull&) {
        // The store wrote nothing of the request: the client may send it again once there is room.
        noRoom(response);
    }
}

void handleQueueConnection(const SharedPtr<Container::HttpConnection>& connection) {
    const std::string path = connection->request().url().path();
    // A text that is not UTF-8 is refused before any handler reads it, a poll's too.
    if (!Relay::allowTexts(connection->request(), connection->response())) {
        connection->close();
        return;
    }
    // The time needs no store.
    if (path != routes[0].path && !openStore(&connection->response())) {
        connection->close();
        return;
    }
    if (contains(path, "/messages-with-bodies/") && connection->request().method() == "GET") {
        PluginHandleGetMsgsWithBodies(connection);
        return;
    }
    handleQueueRequest(connection->request(), connection->response());
    connection->close();
}

constexpr PluginDescriptor descriptor = PluginDescriptorBuilder()
    .init(&PluginInit)
    .stop(&PluginStop)
    .terminate(&PluginTerminate)
    .handleConnection(&handleQueueConnection)
    .isBusy(&PluginIsBusy)
    .build();

}  // namespace

namespace Relay {

Container::Logger* logger() { return pluginLogger; }
bool tracing() { return pluginLogger->enabled(Container::LOG_TRACE); }
MessageReader& reader() { return messageReader; }

}  // namespace Relay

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

extern "C" __attribute__((visibility("default"))) int pluginMainEntry(PluginHost*, const PluginDescriptor** out) {
    *out = &descriptor;
    if (Relay::tracing()) pluginLogger->trace("PluginMainEntry");
    return 0;
}

// Held long polls, for the tests and the benchmark.
extern "C" __attribute__((visibility("default"))) int relayReaderPendingPolls() { return messageReader.pendingPolls(); }
