// Worker threads of the dispatcher and the shutdown URLs that end them, one per request, so that
// the host's stop handshake can see every worker gone.
#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Container.h"
#include "DispatcherImpl.h"
#include "HttpConnection.h"
#include "HttpImpl.h"
#include "WorkerThreadImpl.h"

namespace Container {

namespace {

Logger& workerLog() {
    static Logger* logger = Logger::logger("WorkerThread");
    return *logger;
}

// Every request is looked up here, by every worker at once: readers take the current table
// without a lock. A change publishes a new table; the ones it replaced are kept, since a worker
// may still be reading them (a process registers its few URLs once).
struct ShutdownUrls {
    std::mutex lock;  // serialises changes
    std::atomic<const std::set<std::string>*> current{nullptr};
    std::vector<std::unique_ptr<const std::set<std::string> > > tables;

    void publish(std::set<std::string> urls) {
        tables.emplace_back(new std::set<std::string>(std::move(urls)));
        current.store(tables.back().get(), std::memory_order_release);
    }
};

ShutdownUrls& shutdownUrls() {
    static ShutdownUrls* s = new ShutdownUrls();  // never destroyed: usable until the very end
    return *s;
}

struct LiveWorkers {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
    // The live workers' slots, where each tells what it handles now.
    std::vector<DispatcherImpl::BusySlot*> slots;
};

LiveWorkers& liveWorkers() {
    static LiveWorkers* w = new LiveWorkers();
    return *w;
}

// Ends the worker's count however main() is left.
struct EndedGuard {
    std::function<void()> onEnd;
    ~EndedGuard() { onEnd(); }
};

}  // namespace

// ---------------------------------------------------------------- WorkerThread namespace

namespace WorkerThread {

void setShutdownUrl(const std::string& url) {
    if (url.empty()) {
        workerLog().warning("Empty shutdown URL ignored");
        return;
    }
    ShutdownUrls& s = shutdownUrls();
    std::lock_guard<std::mutex> g(s.lock);
    const std::set<std::string>* current = s.current.load(std::memory_order_relaxed);
    if (current != nullptr && current->count(url) != 0) return;
    std::set<std::string> urls = current != nullptr ? *current : std::set<std::string>();
    urls.insert(url);
    s.publish(std::move(urls));
}

bool isShutdownUrl(const std::string& path) {
    const std::set<std::string>* urls = shutdownUrls().current.load(std::memory_order_acquire);
    return urls != nullptr && urls->count(path) != 0;
}

void clearShutdownUrls() {
    ShutdownUrls& s = shutdownUrls();
    std::lock_guard<std::mutex> g(s.lock);
    const std::set<std::string>* current = s.current.load(std::memory_order_relaxed);
    if (current != nullptr && !current->empty()) s.publish(std::set<std::string>());
}

int currentActiveThreads() { return WorkerThreadImpl::liveCount(); }

int endActiveRequests() {
    LiveWorkers& w = liveWorkers();
    std::lock_guard<std::mutex> g(w.lock);
    int cut = 0;
    for (DispatcherImpl::BusySlot* slot : w.slots) {
        // Under the slot's lock the worker cannot leave the handler and let the exchange go.
        std::lock_guard<std::mutex> sg(slot->lock);
        if (!slot->busy || slot->connection == nullptr) continue;
        HttpConnectionImpl* impl = dynamic_cast<HttpConnectionImpl*>(slot->connection);
        if (impl == nullptr) continue;
        workerLog().warning("Cutting off %s", slot->text.c_str());
        impl->abortTransport();
        ++cut;
    }
    return cut;
}

bool waitForThreads(int graceSeconds) {
    LiveWorkers& w = liveWorkers();
    std::unique_lock<std::mutex> g(w.lock);
    if (graceSeconds < 0) graceSeconds = 0;
    return w.changed.wait_for(g, std::chrono::seconds(graceSeconds), [&w] { return w.count == 0; });
}

}  // namespace WorkerThread

// ---------------------------------------------------------------- WorkerThreadImpl

WorkerThreadImpl::WorkerThreadImpl(DispatcherImpl& dispatcher, DispatcherImpl::BusySlot& busy)
    : _dispatcher(dispatcher), _busy(busy) {}

WorkerThreadImpl::~WorkerThreadImpl() {}

int WorkerThreadImpl::liveCount() {
    LiveWorkers& w = liveWorkers();
    std::lock_guard<std::mutex> g(w.lock);
    return w.count;
}

void WorkerThreadImpl::threadStarting(DispatcherImpl::BusySlot& slot) {
    LiveWorkers& w = liveWorkers();
    std::lock_guard<std::mutex> g(w.lock);
    ++w.count;
    w.slots.push_back(&slot);
}

void WorkerThreadImpl::threadEnded(DispatcherImpl::BusySlot& slot) {
    LiveWorkers& w = liveWorkers();
    std::lock_guard<std::mutex> g(w.lock);
    --w.count;
    w.slots.erase(std::find(w.slots.begin(), w.slots.end(), &slot));
    w.changed.notify_all();
}

void WorkerThreadImpl::start() {
    threadStarting(_busy);
    try {
        Thread::start();
    } catch (...) {
        threadEnded(_busy);
        throw;
    }
    // A thread that could not be made never runs main(): its count and slot go back here.
    if (!isStarted()) threadEnded(_busy);
}

int WorkerThreadImpl::main() {
    EndedGuard guard{[this] { threadEnded(_busy); }};
    SharedPtr<HttpConnection> connection;
    std::string scratch;
    while (_dispatcher.take(&connection)) {
        bool shutdown = false;
        try {
            const std::string& path = DispatcherImpl::pathOf(*connection, &scratch);
            if (WorkerThread::isShutdownUrl(path)) {
                // This worker ends even when the answer fails. It is answered so that the web
                // server keeps the wake-up connection open for the next one.
                shutdown = true;
                workerLog().debug("Shutdown URL received, worker ending");
                HttpResponse& response = connection->response();
                response.setStatus(200);
                response.setHeader("Content-Length", "0");
                response.commitHeaders();
                DispatcherImpl::closeQuietly(connection);
            } else {
                _dispatcher.handle(connection, path, _busy);
            }
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (std::exception& e) {
            workerLog().error("Request failed: %s", e.what());
            DispatcherImpl::closeQuietly(connection);
        } catch (...) {
            workerLog().error("Request failed with an unknown exception");
            DispatcherImpl::closeQuietly(connection);
        }
        // A connection the plugin did not keep may be used again by the container.
        releaseConnection(connection);
        if (shutdown) break;
    }
    return 0;
}

}  // namespace Container
