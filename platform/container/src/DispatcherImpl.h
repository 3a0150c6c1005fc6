// The dispatcher behind Container::Dispatcher: a FIFO of connections, a pool of worker threads,
// and plugins loaded on first use from a table of URL path prefixes.
#ifndef CONTAINER_DISPATCHERIMPL_H
#define CONTAINER_DISPATCHERIMPL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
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

    // Worker side: blocks for the next connection; false once the dispatcher stops.
    bool take(SharedPtr<HttpConnection>* connection);
    // Routes one connection to its plugin, answers errors, and closes it unless the plugin took it.
    void handle(const SharedPtr<HttpConnection>& connection);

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

    // The requests workers are handling now, so that a pool held by slow or blocked handlers is
    // told in the log instead of going silent.
    struct BusyRequest {
        std::string text;  // method and path
        std::chrono::steady_clock::time_point since;
    };
    class BusyMark;
    void watchBusyWorkers();
    void stopWatch();

    LoadResult ensureLoaded(Plugin& plugin, const PluginDescriptor** descriptor);
    const Route* route(const std::string& path) const;

    std::mutex _mutex;  // guards the queue and the stop flag's transitions
    std::condition_variable _wake;
    std::deque<SharedPtr<HttpConnection> > _queue;
    std::atomic<bool> _stopped;

    std::mutex _joinMutex;
    bool _joined;

    int _workerCount;
    std::vector<std::unique_ptr<WorkerThreadImpl> > _workers;

    std::mutex _busyMutex;
    std::condition_variable _busyWake;  // ends the watch
    std::list<BusyRequest> _busy;
    bool _watchStopped;
    int _busySeconds;
    std::thread _watch;

    std::string _pluginFolder;
    std::map<std::string, std::unique_ptr<Plugin> > _plugins;  // by library file
    std::vector<Route> _routes;                                // longest prefix first
};

}  // namespace Container

#endif
