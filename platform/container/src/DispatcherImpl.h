// The dispatcher behind Container::Dispatcher: a FIFO of connections, a pool of worker threads,
// and plugins loaded on first use from a table of URL path prefixes.
#ifndef CONTAINER_DISPATCHERIMPL_H
#define CONTAINER_DISPATCHERIMPL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Container.h"
#include "Dispatcher.h"
#include "Plugin.h"

namespace Container {

class WorkerThreadImpl;

class DispatcherImpl : public Dispatcher {
public:
    DispatcherImpl();
    ~DispatcherImpl() override;

    void dispatch(const SharedPtr<HttpConnection>& connection) override;
    void stop() override;
    void join() override;

    void startWorkers();

    // What one worker handles now, for the busy-worker warning. Each worker has its own, so that
    // a request takes no lock that the other workers take and costs no allocation; only the
    // watch reads it, twice a second.
    struct BusySlot {
        std::mutex lock;
        bool busy = false;
        std::string text;  // method and path
        std::chrono::steady_clock::time_point since;
        // The exchange being handled, while busy, so that a stop can cut it off; the worker
        // holds a reference to it meanwhile.
        HttpConnection* connection = nullptr;
    };

    // Worker side: blocks for the next connection; false once the dispatcher stops.
    bool take(SharedPtr<HttpConnection>* connection);
    // Routes one connection (its URL path given) to its plugin, answers errors, and closes it
    // unless the plugin took it; the worker's slot tells meanwhile what it handles.
    void handle(const SharedPtr<HttpConnection>& connection, const std::string& path, BusySlot& busy);

    // The connection's URL path: the runtime's own URL without a copy (valid until the exchange is
    // closed), any other copied to scratch.
    static const std::string& pathOf(HttpConnection& connection, std::string* scratch);

    // "prefix=file,prefix=file"; malformed entries are skipped with a warning.
    static std::vector<std::pair<std::string, std::string> > parseRoutes(const std::string& table);
    // The folder libcontainer.so was loaded from.
    static std::string libraryFolder();
    // Status, and for a non-empty text a text/plain body with its length; headers committed.
    static void answer(HttpResponse& response, int status, const std::string& text);
    static void closeQuietly(const SharedPtr<HttpConnection>& connection);

private:
    struct Plugin {
        enum State { NOT_LOADED, READY, BROKEN };
        Plugin() : descriptor(nullptr), state(NOT_LOADED) {}
        std::string file;
        std::string path;
        std::mutex lock;  // held while loading, so init runs once before any request
        SharedObject library;
        const PluginDescriptor* descriptor;
        std::atomic<State> state;
    };
    struct Route {
        std::string prefix;
        Plugin* plugin;
    };
    enum LoadResult { LOAD_READY, LOAD_UNAVAILABLE, LOAD_INVALID };

    // The requests workers are handling now (their slots), so that a pool held by slow or
    // blocked handlers is told in the log instead of going silent.
    class BusyMark;
    void watchBusyWorkers();
    void stopWatch();
    // The queue's ring (a power of two long); under _mutex.
    void push(const SharedPtr<HttpConnection>& connection);
    SharedPtr<HttpConnection> pop();
    // Watches the queue for a moment, unlocked, unless another worker does already.
    void spinForWork();

    LoadResult ensureLoaded(Plugin& plugin, const PluginDescriptor** descriptor);
    const Route* route(const std::string& path) const;

    std::mutex _mutex;  // guards the queue and the stop flag's transitions
    std::condition_variable _wake;
    // A ring rather than a deque: a request costs no allocation of queue space.
    std::vector<SharedPtr<HttpConnection> > _queue;
    size_t _queueHead;
    std::atomic<size_t> _queueLength;  // changed under _mutex; a spinning worker reads it without
    std::atomic<bool> _stopped;
    int _sleeping;                     // workers waiting on _wake; under _mutex
    std::atomic<int> _spinning;        // 1 while a worker watches the queue

    std::mutex _joinMutex;
    bool _joined;

    int _workerCount;
    std::vector<std::unique_ptr<WorkerThreadImpl> > _workers;

    std::vector<std::unique_ptr<BusySlot> > _busy;  // one per worker, made before they start
    std::mutex _busyMutex;
    std::condition_variable _busyWake;  // ends the watch
    bool _watchStopped;
    int _busySeconds;
    std::thread _watch;

    std::string _pluginFolder;
    std::map<std::string, std::unique_ptr<Plugin> > _plugins;  // by library file
    std::vector<Route> _routes;                                // longest prefix first
};

}  // namespace Container

#endif
