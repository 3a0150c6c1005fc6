// A small plugin for the dispatcher's tests, built in several variants (TEST_PLUGIN_NAME,
// TEST_PLUGIN_CONNECTION, TEST_PLUGIN_VERSION). It answers by the last segment of the path and
// appends its life-cycle events ("<name> init", "stop", "terminate", "unload", ...) to the file
// named by the runtime setting DISPATCHER_TEST_EVENTS.
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "Container.h"
#include "HttpConnection.h"
#include "Plugin.h"

#ifndef TEST_PLUGIN_NAME
// Written at the start of each event line, so builds with different names can share one events
// file and still be told apart.
#define TEST_PLUGIN_NAME "alpha"
#endif
#ifndef TEST_PLUGIN_VERSION
#define TEST_PLUGIN_VERSION 1
#endif

namespace {

// Counts finished runs of init(). It is atomic because the echo answer reads it without taking
// stateLock.
std::atomic<int> initCount(0);
// Guards stopping and the variant's own shared state: the pending queue or the inBarrier counter.
std::mutex stateLock;
// Waiters with different conditions can share this one variable, so changes are announced with
// notify_all; notify_one might wake only a thread whose condition is still false.
std::condition_variable stateChanged;
bool stopping = false;

// Opens, appends and closes for each event, so a line is in the file as soon as the call returns.
// With no file configured, or one that cannot be opened, the event is dropped silently.
void event(const std::string& what) {
    static std::mutex fileLock;
    std::string path = Container::RuntimeConfig::instance()->readString("DISPATCHER_TEST_EVENTS", "");
    if (path.empty()) return;
    std::lock_guard<std::mutex> g(fileLock);
    FILE* f = fopen(path.c_str(), "a");
    if (!f) return;
    fprintf(f, "%s %s\n", TEST_PLUGIN_NAME, what.c_str());
    fclose(f);
}

// The destructor of the one global object runs when the library is unloaded or the process exits,
// which is how "unload" gets logged without any host call.
struct UnloadEvent {
    ~UnloadEvent() { event("unload"); }
} unloadEvent;

// "/ws/alpha/echo" gives "echo"; a path ending in a slash gives an empty string, which
// handleRequest answers with 404.
std::string lastSegment(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Status and headers must be set before commitHeaders(), since what is written after it belongs to
// the body.
void answerText(Container::HttpResponse& response, int status, const std::string& text) {
    response.setStatus(status);
    response.setHeader("Content-Type", "text/plain");
    response.setHeader("Content-Length", std::to_string(text.size()));
    response.commitHeaders();
    response.outputStream() << text;
}

void init() {
    event("init");
    // Long enough for concurrent first requests to pile up behind the load.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Raised after the pause, so a nonzero count means that init has run through.
    ++initCount;
}

#if TEST_PLUGIN_CONNECTION

// Holding the shared pointer keeps the connection alive after handleConnection has returned.
struct Pending {
    Container::SharedPtr<Container::HttpConnection> connection;
    std::thread::id taker;
};
std::deque<Pending> pending;
std::thread answerer;

void answerLoop() {
    for (;;) {
        Pending p;
        {
            std::unique_lock<std::mutex> g(stateLock);
            stateChanged.wait(g, [] { return stopping || !pending.empty(); });
            // The wait ends on stop or on work, so an empty queue here means stop. Connections
            // still queued at stop are answered first.
            if (pending.empty()) return;
            // Taken out under the lock, but answered after it is released, so new connections can
            // queue during the pause.
            p = pending.front();
            pending.pop_front();
        }
        // Late on purpose: the dispatcher must not have closed the exchange meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::ostringstream text;
        // Prints 0 when the connection was taken on a thread other than this one.
        text << "answered-later same-thread=" << (p.taker == std::this_thread::get_id() ? 1 : 0);
        answerText(p.connection->response(), 200, text.str());
        p.connection->close();
    }
}

void connInit() {
    init();
    // connTerminate must join this thread before the library goes: destroying a joinable
    // std::thread ends the process.
    answerer = std::thread(answerLoop);
}

void connStop() {
    event("stop");
    std::lock_guard<std::mutex> g(stateLock);
    stopping = true;
    stateChanged.notify_all();
}

// Relies on connStop having run, otherwise the loop would wait on and join() would not return. The
// joinable() check covers a terminate without a started thread.
void connTerminate() {
    event("terminate");
    if (answerer.joinable()) answerer.join();
}

void handleConnection(const Container::SharedPtr<Container::HttpConnection>& connection) {
    std::string segment = lastSegment(connection->request().url().path());
    // Raised before queueing, so the answerer never sees this connection.
    if (segment == "raise") Container::raiseError("connection handler raised");
    Pending p;
    p.connection = connection;
    p.taker = std::this_thread::get_id();
    std::lock_guard<std::mutex> g(stateLock);
    pending.push_back(p);
    stateChanged.notify_all();
}

constexpr PluginDescriptor descriptor = PluginDescriptorBuilder()
    .version(TEST_PLUGIN_VERSION)
    .init(&connInit)
    .stop(&connStop)
    .terminate(&connTerminate)
    .handleConnection(&handleConnection)
    .build();

#else

int inBarrier = 0;

// Releases "hold" requests; "barrier" waiters wake too, but find their own condition unchanged and
// wait on.
void stop() {
    event("stop");
    std::lock_guard<std::mutex> g(stateLock);
    stopping = true;
    stateChanged.notify_all();
}

void terminate() { event("terminate"); }

void handleRequest(Container::HttpRequest& request, Container::HttpResponse& response) {
    std::string path = request.url().path();
    std::string segment = lastSegment(path);
    if (segment == "echo") {
        std::ostringstream text;
        text << "plugin=" << TEST_PLUGIN_NAME << " method=" << request.method() << " path=" << path << " value=";
        std::string v;
        // Asks for index 0, 1, 2 and so on until one is missing: "value=a&value=b" prints "a,b".
        for (unsigned i = 0; request.parameter("value", i, &v); ++i) text << (i ? "," : "") << v;
        text << " init=" << initCount.load();
        answerText(response, 200, text.str());
    } else if (segment == "raise") {
        Container::raiseError("test plugin raised");
    } else if (segment == "raise-std") {
        throw std::runtime_error("standard failure");
    } else if (segment == "raise-committed") {
        // The header block is already out when the error is raised, so a 200 status has been
        // written before the failure.
        answerText(response, 200, "partial");
        Container::raiseError("raised after commit");
    } else if (segment == "barrier") {
        // Answers "reached" only when n handlers are inside at the same time.
        std::string n;
        int wanted = request.parameter("n", 0, &n) ? std::stoi(n) : 2;
        std::unique_lock<std::mutex> g(stateLock);
        ++inBarrier;
        stateChanged.notify_all();
        // Waiting releases stateLock, which lets further handlers in to raise the counter. After 5
        // seconds the result is whatever the condition says then.
        bool reached = stateChanged.wait_for(g, std::chrono::seconds(5), [wanted] { return inBarrier >= wanted; });
        g.unlock();
        answerText(response, 200, reached ? "reached" : "timeout");
    } else if (segment == "hold") {
        // Held until the plugin is told to stop.
        event("hold");
        std::unique_lock<std::mutex> g(stateLock);
        // ?seconds=N holds it longer (a hang guard, not a duration the test waits for).
        std::string seconds;
        const int limit = request.parameter("seconds", 0, &seconds) ? std::stoi(seconds) : 5;
        // Returns at once if stop was already signalled.
        bool released = stateChanged.wait_for(g, std::chrono::seconds(limit), [] { return stopping; });
        g.unlock();
        answerText(response, 200, released ? "released" : "timeout");
    } else if (segment == "body") {
        // Reads the body to its end, however long its client takes to send it.
        event("body");
        std::istream& in = request.inputStream();
        char buffer[256];
        std::streamsize total = 0;
        // The last, short read sets the fail state but still reports its bytes through gcount():
        // 600 bytes are counted as 256 + 256 + 88.
        while (in) {
            in.read(buffer, sizeof buffer);
            total += in.gcount();
        }
        answerText(response, 200, "read " + std::to_string(total));
    } else if (segment == "silent") {
        // Writes nothing at all.
    } else {
        answerText(response, 404, "unknown test path");
    }
}

constexpr PluginDescriptor descriptor = PluginDescriptorBuilder()
    .version(TEST_PLUGIN_VERSION)
    .init(&init)
    .stop(&stop)
    .terminate(&terminate)
    .handleRequest(&handleRequest)
    .build();

#endif

}  // namespace

// C linkage keeps the symbol name unmangled, so it can be looked up by name. The descriptor is a
// static object of this library, so the pointer is valid only while the library stays loaded.
extern "C" int pluginMainEntry(PluginHost* host, const PluginDescriptor** out) {
    (void)host;
    *out = &descriptor;
    return 0;
}
