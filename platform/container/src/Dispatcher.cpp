// The request dispatcher: queues connections for the worker pool, routes them by the longest
// matching path prefix, and loads each plugin once, on its first request.
#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <exception>
#include <string>

#include "Container.h"
#include "DispatcherImpl.h"
#include "HttpConnection.h"
#include "HttpImpl.h"
#include "WorkerThreadImpl.h"

namespace Container {

namespace {

// Connections enter through dispatch, which queues them in a ring under _mutex; workers block in
// take, then run handle, which picks the route, has ensureLoaded bring the plugin up and calls its
// handler. One shared instance is made on demand and has its workers started before it is handed
// out. Shutdown keeps a fixed order: stop refuses new work, answers the queue with 503 and tells
// the plugins, then join waits for the workers and only afterwards terminates and unloads plugins.
// A watch thread reads the workers' slots and warns when long requests hold the whole pool.
const char* const DEFAULT_ROUTES =
    "/ws/content/=libmediaplugin.so,/ws/pim/=libcontactsplugin.so,/ws/messaging/=libtextingplugin.so,"
    "/ws/msgqueue/1.0/=librelayplugin.so,/ws/telephony/=libcallsplugin.so,/ws/system/=libdevicestateplugin.so,"
    "/ws/browser/bookmarks=libbookmarksplugin.so,/ws/fcgiphp/=libsitetoolsplugin.so";
const int DEFAULT_WORKER_COUNT = 8;
const int MAX_WORKER_COUNT = 256;
// Every worker busy for this long is warned about; at most once per such stretch.
const int DEFAULT_BUSY_WARNING_SECONDS = 5;
// Caps the length of the busy warning: with 20 held workers, 16 requests are named and the rest
// become ", ...".
const size_t MAX_NAMED_REQUESTS = 16;
// Must be a power of two: push and pop wrap indexes with size - 1 as a bit mask, and doubling
// keeps that true.
const size_t FIRST_QUEUE_LENGTH = 64;
// How long a worker that has just finished watches the queue before it sleeps: under load the
// next request comes within this, and neither the accept loop nor the worker pays for a wake-up.
const int SPIN_MICROSECONDS = 50;

// Tells the processor that this is a spin loop, which saves power and leaves room for a sibling
// hardware thread. On other architectures the body is empty and the loop in spinForWork simply
// runs without the hint.
inline void relaxCpu() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

Logger& dispatcherLog() {
    static Logger* logger = Logger::logger("Dispatcher");
    return *logger;
}

// Plugins receive its address in pluginMainEntry, so it has static storage and outlives the call.
PluginHost pluginHost = {nullptr, &Logging::logMessage};

// Forwards to the connection's response and remembers whether the header block was ended, so
// the worker knows whether it may still write a status.
class TrackingResponse : public HttpResponse {
public:
    explicit TrackingResponse(HttpResponse& inner) : _inner(inner), _committed(false) {}
    void setHeader(const std::string& name, const std::string& value) override { _inner.setHeader(name, value); }
    void setStatus(int status) override { _inner.setStatus(status); }
    std::ostream& outputStream() override { return _inner.outputStream(); }
    std::string lendFile(int fd) override { return _inner.lendFile(fd); }
    // The flag is set before forwarding, so even when the inner call throws the headers count as
    // sent and handle does not commit them a second time.
    void commitHeaders() override {
        _committed = true;
        _inner.commitHeaders();
    }
    bool committed() const { return _committed; }

private:
    HttpResponse& _inner;
    bool _committed;
};

// Strips blanks at both ends: for "  /a " b is 2 and e is 3, so substr(2, 2) gives "/a". Text of
// blanks alone becomes empty, which parseRoutes relies on to skip or reject an entry.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Runs a plugin entry; false (after an error line) when it raised.
template <class F>
bool callPlugin(const char* what, const std::string& file, F&& body) {
    try {
        body();
        return true;
    } catch (abi::__forced_unwind&) {
        // The C library unwinds a cancelled or exiting thread with this exception, and swallowing
        // it aborts the process. The clause has to stand before catch (...), which would otherwise
        // take it.
        throw;
    } catch (std::exception& e) {
        dispatcherLog().error("Plugin %s raised in %s: %s", file.c_str(), what, e.what());
    } catch (...) {
        dispatcherLog().error("Plugin %s raised an unknown exception in %s", file.c_str(), what);
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- singleton

namespace {
// Allocated once and never freed, so the lock stays usable for calls made while static objects are
// being destroyed at exit.
std::mutex& singletonLock() {
    static std::mutex* m = new std::mutex();
    return *m;
}
// Never destroyed at exit: a dispatcher left over then is not torn down behind the host's back.
SharedPtr<Dispatcher>& singleton() {
    static SharedPtr<Dispatcher>* s = new SharedPtr<Dispatcher>();
    return *s;
}
}  // namespace

// The lock is held through construction and thread start, so concurrent first callers get the same
// instance. Nothing run from here may call instance() or destroy() on this thread, as the mutex is
// not recursive.
SharedPtr<Dispatcher> Dispatcher::instance() {
    std::lock_guard<std::mutex> g(singletonLock());
    SharedPtr<Dispatcher>& s = singleton();
    if (s.isNull()) {
        DispatcherImpl* impl = new DispatcherImpl();
        // Owned before the workers start: if startWorkers throws, the half-started dispatcher is
        // deleted, and its destructor stops and joins the threads already running. The singleton
        // stays null, so the next call tries again.
        SharedPtr<Dispatcher> made(impl);
        impl->startWorkers();
        s = made;
    }
    return s;
}

// Only drops the singleton's reference. While other holders remain the dispatcher keeps running,
// and an instance() call after this builds a new one.
void Dispatcher::destroy() {
    SharedPtr<Dispatcher> old;
    {
        std::lock_guard<std::mutex> g(singletonLock());
        old = singleton();
        singleton().reset();
    }
    // The last reference, when it is ours, stops and joins outside the lock.
    old.reset();
}

// ---------------------------------------------------------------- DispatcherImpl

DispatcherImpl::DispatcherImpl()
    : _queueHead(0), _queueLength(0), _stopped(false), _sleeping(0), _spinning(0), _joined(false),
      _workerCount(DEFAULT_WORKER_COUNT), _watchStopped(false), _busySeconds(DEFAULT_BUSY_WARNING_SECONDS) {
    SharedPtr<RuntimeConfig> config = RuntimeConfig::instance();
    _workerCount = config->readInt("WORKER_THREAD_COUNT", DEFAULT_WORKER_COUNT);
    _busySeconds = config->readInt("WORKER_BUSY_WARNING_SECONDS", DEFAULT_BUSY_WARNING_SECONDS);
    if (_busySeconds < 1) _busySeconds = DEFAULT_BUSY_WARNING_SECONDS;
    if (_workerCount < 1 || _workerCount > MAX_WORKER_COUNT) {
        // Clamps to the nearer bound: 0 or -3 becomes 1, and 1000 becomes 256.
        int fixed = _workerCount < 1 ? 1 : MAX_WORKER_COUNT;
        dispatcherLog().warning("WORKER_THREAD_COUNT %d out of range, using %d", _workerCount, fixed);
        _workerCount = fixed;
    }
    _pluginFolder = config->readString("PLUGIN_FOLDER", std::string());
    if (_pluginFolder.empty()) _pluginFolder = libraryFolder();

    std::vector<std::pair<std::string, std::string> > table =
        parseRoutes(config->readString("DISPATCHER_ROUTES", DEFAULT_ROUTES));
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string& file = table[i].second;
        // Plugins are keyed by file, so two prefixes naming the same library share one Plugin, and
        // with it one lock, one state and one init. operator[] makes an empty pointer for a new
        // file, which the next test fills.
        std::unique_ptr<Plugin>& plugin = _plugins[file];
        if (!plugin) {
            plugin.reset(new Plugin());
            plugin->file = file;
            // An absolute file name is used as it is, and so is a bare one when no folder is
            // known; otherwise "/opt/p" and "liba.so" give "/opt/p/liba.so".
            plugin->path = (!file.empty() && file[0] == '/') || _pluginFolder.empty() ? file : _pluginFolder + "/" + file;
        }
        Route r;
        r.prefix = table[i].first;
        // The raw pointer stays valid for the dispatcher's life: the map owns the Plugin on the
        // heap and no entry is ever erased.
        r.plugin = plugin.get();
        _routes.push_back(r);
        dispatcherLog().debug("Route %s -> %s", r.prefix.c_str(), plugin->path.c_str());
    }
    // route takes the first match, so longer prefixes must come first. The sort is stable: for a
    // prefix listed twice, the earlier table entry wins.
    std::stable_sort(_routes.begin(), _routes.end(),
                     [](const Route& a, const Route& b) { return a.prefix.size() > b.prefix.size(); });
}

DispatcherImpl::~DispatcherImpl() {
    stop();
    join();
}

// Kept apart from the constructor because the threads use this object and must not see it half
// built. instance() calls it once.
void DispatcherImpl::startWorkers() {
    dispatcherLog().debug("Starting %d worker threads", _workerCount);
    // Every slot exists before the watch and the workers run: the watch reads the list unlocked.
    for (int i = 0; i < _workerCount; ++i) _busy.emplace_back(new BusySlot());
    for (int i = 0; i < _workerCount; ++i) {
        std::unique_ptr<WorkerThreadImpl> worker(new WorkerThreadImpl(*this, *_busy[static_cast<size_t>(i)]));
        worker->start();
        _workers.push_back(std::move(worker));
    }
    std::lock_guard<std::mutex> g(_busyMutex);
    // Checked under _busyMutex together with the stop flag, so no watch is started once stopWatch
    // has run.
    if (!_watch.joinable() && !_watchStopped) _watch = std::thread([this] { watchBusyWorkers(); });
}

// Held by a worker while it handles one request; the text reuses the slot's room.
class DispatcherImpl::BusyMark {
public:
    BusyMark(BusySlot& slot, HttpConnection& connection, const std::string& method, const std::string& path)
        : _slot(slot) {
        // The slot's lock is shared only with the watch, which copies the text under it. Method
        // and path are copied here, so the watch never touches the request itself.
        std::lock_guard<std::mutex> g(_slot.lock);
        _slot.text.assign(method).append(" ").append(path);
        _slot.since = std::chrono::steady_clock::now();
        _slot.busy = true;
        _slot.connection = &connection;
    }
    ~BusyMark() {
        std::lock_guard<std::mutex> g(_slot.lock);
        _slot.busy = false;
        // Cleared under the lock before the worker lets go of the connection, so the slot does not
        // keep a dangling pointer.
        _slot.connection = nullptr;
    }

private:
    BusySlot& _slot;
};

// Wakes twice a second and warns when every slot has held its request for the limit or longer. The
// warned flag gives one line per stretch: it is cleared as soon as one slot is idle or has a fresh
// request, so a later stretch is reported again.
void DispatcherImpl::watchBusyWorkers() {
    const std::chrono::seconds limit(_busySeconds);
    bool warned = false;
    std::unique_lock<std::mutex> g(_busyMutex);
    while (!_watchStopped) {
        // Releases _busyMutex while waiting. An early or spurious wake-up does no harm, because
        // the slots are simply examined again.
        _busyWake.wait_for(g, std::chrono::milliseconds(500));
        if (_watchStopped) break;
        const auto now = std::chrono::steady_clock::now();
        // Each slot as it is now; the oldest request first, as they were told before.
        std::vector<std::pair<std::chrono::steady_clock::time_point, std::string> > busy;
        bool allHeld = true;
        for (const std::unique_ptr<BusySlot>& slot : _busy) {
            std::lock_guard<std::mutex> sg(slot->lock);
            // One slot that is idle or below the limit settles the answer, so the scan ends there.
            // A request that began after now was read gives a negative age and also counts as
            // below the limit.
            if (!slot->busy || now - slot->since < limit) {
                allHeld = false;
                break;
            }
            busy.emplace_back(slot->since, slot->text);
        }
        if (!allHeld || static_cast<int>(busy.size()) < _workerCount) {
            warned = false;
            continue;
        }
        if (warned) continue;
        warned = true;
        std::stable_sort(busy.begin(), busy.end(),
                         [](const std::pair<std::chrono::steady_clock::time_point, std::string>& a,
                            const std::pair<std::chrono::steady_clock::time_point, std::string>& b) {
                             return a.first < b.first;
                         });
        std::string held;
        size_t named = 0;
        for (const auto& b : busy) {
            if (named++ == MAX_NAMED_REQUESTS) {
                held += ", ...";
                break;
            }
            // Whole seconds, rounded down: a request held for 7.9 s is shown as "7 s".
            const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now - b.first).count();
            held += (held.empty() ? "" : ", ") + b.second + " (" + std::to_string(seconds) + " s)";
        }
        dispatcherLog().warning("All %d workers have been busy for more than %d seconds; new requests wait: %s",
                                _workerCount, _busySeconds, held.c_str());
    }
}

void DispatcherImpl::stopWatch() {
    {
        std::lock_guard<std::mutex> g(_busyMutex);
        _watchStopped = true;
        _busyWake.notify_all();
    }
    // A thread cannot join itself, so when the call comes from the watch thread the join is left
    // out.
    if (_watch.joinable() && _watch.get_id() != std::this_thread::get_id()) _watch.join();
}

std::vector<std::pair<std::string, std::string> > DispatcherImpl::parseRoutes(const std::string& table) {
    std::vector<std::pair<std::string, std::string> > routes;
    size_t start = 0;
    // With <=, a table ending in a comma or an empty table yields one last empty entry, which is
    // skipped. Setting start to end + 1 moves past the size after the final entry and ends the
    // loop.
    while (start <= table.size()) {
        size_t end = table.find(',', start);
        if (end == std::string::npos) end = table.size();
        std::string entry = trim(table.substr(start, end - start));
        start = end + 1;
        if (entry.empty()) continue;
        // Splits at the first '=', so a file name may contain further ones but a prefix cannot.
        size_t eq = entry.find('=');
        std::string prefix = eq == std::string::npos ? std::string() : trim(entry.substr(0, eq));
        std::string file = eq == std::string::npos ? std::string() : trim(entry.substr(eq + 1));
        if (prefix.empty() || file.empty()) {
            dispatcherLog().warning("Malformed route \"%s\" ignored", entry.c_str());
            continue;
        }
        routes.push_back(std::make_pair(prefix, file));
    }
    return routes;
}

std::string DispatcherImpl::libraryFolder() {
    Dl_info info;
    // Asks the dynamic linker which object holds this function's own address, and so finds the
    // folder without any configuration. An empty result makes the constructor use bare file names.
    if (dladdr(reinterpret_cast<void*>(&DispatcherImpl::libraryFolder), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void DispatcherImpl::answer(HttpResponse& response, int status, const std::string& text) {
    response.setStatus(status);
    if (!text.empty()) {
        response.setHeader("Content-Type", "text/plain");
        response.setHeader("Content-Length", std::to_string(text.size()));
    }
    // Status and headers have to be set before this, and the body may only follow it. With an
    // empty text only the status and headers go out.
    response.commitHeaders();
    if (!text.empty()) response.outputStream() << text;
}

void DispatcherImpl::closeQuietly(const SharedPtr<HttpConnection>& connection) {
    try {
        connection->close();
    } catch (std::exception& e) {
        dispatcherLog().error("Closing a connection failed: %s", e.what());
    } catch (...) {
        dispatcherLog().error("Closing a connection failed");
    }
}

// Call with _mutex held. The free place is head plus length, wrapped by the mask: in a ring of 64
// with head 60 and length 10 it is 70 & 63 = 6.
void DispatcherImpl::push(const SharedPtr<HttpConnection>& connection) {
    if (_queueLength == _queue.size()) {
        // Full: the ring doubles, its entries in order from the start.
        std::vector<SharedPtr<HttpConnection> > larger(_queue.empty() ? FIRST_QUEUE_LENGTH : _queue.size() * 2);
        // Copying in queue order unwraps the ring: with head 60 of 64, old places 60 to 63 go to 0
        // to 3 and old place 0 goes to 4. Copying place by place would break the order once the
        // mask grows.
        for (size_t i = 0; i < _queueLength; ++i) larger[i] = _queue[(_queueHead + i) & (_queue.size() - 1)];
        _queue.swap(larger);
        _queueHead = 0;
    }
    _queue[(_queueHead + _queueLength) & (_queue.size() - 1)] = connection;
    _queueLength.store(_queueLength.load() + 1);
}

// Call with _mutex held and the queue not empty; the length is not checked here and would wrap
// below zero.
SharedPtr<HttpConnection> DispatcherImpl::pop() {
    SharedPtr<HttpConnection>& slot = _queue[_queueHead];
    SharedPtr<HttpConnection> connection = slot;
    // Without this the ring would keep a reference, and the connection would stay alive until its
    // place was used again.
    slot.reset();
    _queueHead = (_queueHead + 1) & (_queue.size() - 1);
    _queueLength.store(_queueLength.load() - 1);
    return connection;
}

void DispatcherImpl::dispatch(const SharedPtr<HttpConnection>& connection) {
    if (!connection) {
        dispatcherLog().warning("Empty connection not dispatched");
        return;
    }
    bool queued = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(_mutex);
        // stop sets the flag and empties the queue under this same mutex. A connection is
        // therefore either queued in time to be drained or answered here, and none is left behind.
        if (!_stopped) {
            push(connection);
            queued = true;
            // A worker that watches the queue takes it (or, giving up, finds it before it sleeps).
            wake = _sleeping > 0 && _spinning.load() == 0;
        }
    }
    // Woken after the lock is let go, so that the worker does not wake only to wait for it.
    if (queued) {
        if (wake) _wake.notify_one();
        return;
    }
    dispatcherLog().debug("Dispatcher stopped: answering 503");
    try {
        answer(connection->response(), 503, "Service Unavailable");
    } catch (std::exception& e) {
        dispatcherLog().error("Answering a connection failed: %s", e.what());
    }
    closeQuietly(connection);
}

// The exchange from 0 to 1 lets one worker spin at a time; the others go straight on to sleep, so
// an idle pool burns at most one processor for a moment.
void DispatcherImpl::spinForWork() {
    int idle = 0;
    if (!_spinning.compare_exchange_strong(idle, 1)) return;
    const std::chrono::steady_clock::time_point until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(SPIN_MICROSECONDS);
    // Reading the clock costs more than a pause, so it is read once per 32 pauses. The queue
    // length is atomic and may be read here without _mutex.
    while (_queueLength.load() == 0 && !_stopped && std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 32; ++i) relaxCpu();
    }
    // Must be reset before take locks _mutex. A dispatch that still saw 1 sent no wake-up, but its
    // entry is already queued or will be by the time this worker gets the lock and looks again.
    _spinning.store(0);
}

bool DispatcherImpl::take(SharedPtr<HttpConnection>* connection) {
    if (_queueLength.load() == 0 && !_stopped) spinForWork();
    std::unique_lock<std::mutex> g(_mutex);
    // Whatever the spin saw is only a hint: another worker may have taken the entry meanwhile, so
    // the length is tested again under the lock.
    if (!_stopped && _queueLength.load() == 0) {
        ++_sleeping;
        // The predicate covers spurious wake-ups and the case where a worker that never slept took
        // the entry first. _sleeping changes under _mutex only, which lets dispatch trust it.
        _wake.wait(g, [this] { return _stopped || _queueLength.load() != 0; });
        --_sleeping;
    }
    // Stopping comes before remaining work, because stop drains the queue itself and answers those
    // connections.
    if (_stopped) return false;
    *connection = pop();
    // More are waiting and no worker is on its way to them: one more is woken.
    const bool more = _queueLength.load() != 0 && _sleeping > 0 && _spinning.load() == 0;
    // Unlocked before the notify, so the woken worker does not run straight into a held mutex.
    g.unlock();
    if (more) _wake.notify_one();
    return true;
}

void DispatcherImpl::stop() {
    std::vector<SharedPtr<HttpConnection> > left;
    {
        std::lock_guard<std::mutex> g(_mutex);
        // Only the first caller goes on; a later call returns at once, possibly while the first is
        // still answering connections.
        if (_stopped) return;
        _stopped = true;
        while (_queueLength != 0) left.push_back(pop());
        // Sleeping workers see _stopped in their predicate, and take returns false to each of
        // them.
        _wake.notify_all();
    }
    // From here on _mutex is free: answering may block on a slow peer, and dispatch and take must
    // be able to see the flag meanwhile.
    dispatcherLog().debug("Stopping: %u queued connections answered 503", static_cast<unsigned>(left.size()));
    for (size_t i = 0; i < left.size(); ++i) {
        try {
            answer(left[i]->response(), 503, "Service Unavailable");
        } catch (std::exception& e) {
            dispatcherLog().error("Answering a connection failed: %s", e.what());
        }
        closeQuietly(left[i]);
    }
    left.clear();
    for (std::map<std::string, std::unique_ptr<Plugin> >::iterator it = _plugins.begin(); it != _plugins.end(); ++it) {
        Plugin& p = *it->second;
        const PluginDescriptor* d = nullptr;
        {
            // Waits for a load in progress; once stopped no plugin gets loaded any more.
            std::lock_guard<std::mutex> g(p.lock);
            // The descriptor is copied out and the lock released before the plugin is called, so
            // requests already taken can still pass ensureLoaded while stop runs.
            if (p.state == Plugin::READY) d = p.descriptor;
        }
        if (d && d->isBusy) {
            int busy = 0;
            // The answer is only logged; stop is called either way.
            callPlugin("isBusy", p.file, [d, &busy] { busy = d->isBusy(); });
            if (busy) dispatcherLog().debug("Plugin %s still holds unanswered connections", p.file.c_str());
        }
        if (d && d->stop) {
            dispatcherLog().debug("Stopping plugin %s", p.file.c_str());
            callPlugin("stop", p.file, [d] { d->stop(); });
        }
    }
}

void DispatcherImpl::join() {
    // The workers leave take only once _stopped is set, so joining without this would wait
    // forever. It does nothing when stop has already run.
    stop();
    stopWatch();
    // A second caller waits here until the first has finished, so when join returns the plugins
    // are unloaded for both.
    std::lock_guard<std::mutex> g(_joinMutex);
    if (_joined) return;
    _joined = true;
    // Has to come before the plugin loop: a worker may still be running plugin code, which must
    // not be unmapped under it.
    for (size_t i = 0; i < _workers.size(); ++i) _workers[i]->join();
    _workers.clear();
    for (std::map<std::string, std::unique_ptr<Plugin> >::iterator it = _plugins.begin(); it != _plugins.end(); ++it) {
        Plugin& p = *it->second;
        std::lock_guard<std::mutex> pg(p.lock);
        // Leaves out plugins that were never loaded and those marked BROKEN, whose library stays
        // mapped.
        if (p.state != Plugin::READY) continue;
        const PluginDescriptor* d = p.descriptor;
        if (d->terminate) {
            dispatcherLog().debug("Terminating plugin %s", p.file.c_str());
            callPlugin("terminate", p.file, [d] { d->terminate(); });
        }
        // Cleared before the library is closed, since the descriptor comes from the plugin and may
        // vanish with it.
        p.descriptor = nullptr;
        p.state = Plugin::NOT_LOADED;
        p.library.close();
        dispatcherLog().debug("Plugin %s unloaded", p.file.c_str());
    }
}

// Compares the start of the path byte by byte. With the default table "/ws/pim/x" matches
// "/ws/pim/", while "/ws/pim" is shorter than the prefix, matches nothing and gets 404.
const DispatcherImpl::Route* DispatcherImpl::route(const std::string& path) const {
    for (size_t i = 0; i < _routes.size(); ++i) {
        const std::string& prefix = _routes[i].prefix;
        if (path.compare(0, prefix.size(), prefix) == 0) return &_routes[i];
    }
    return nullptr;
}

// A library that cannot be loaded is tried again on its next request (it may be installed
// later). A plugin whose init raised is never used, stopped or unloaded: it may have started
// work of its own that is not safe to cut off.
DispatcherImpl::LoadResult DispatcherImpl::ensureLoaded(Plugin& p, const PluginDescriptor** descriptor) {
    std::lock_guard<std::mutex> g(p.lock);
    if (p.state == Plugin::READY) {
        *descriptor = p.descriptor;
        return LOAD_READY;
    }
    // stop sets _stopped before it takes this lock. A load is thus either finished and seen by
    // stop, or refused here.
    if (p.state == Plugin::BROKEN || _stopped) return LOAD_UNAVAILABLE;

    p.library.setPath(p.path);
    if (!p.library.load()) {
        dispatcherLog().error("Unable to load plugin %s: %s", p.path.c_str(), p.library.lastError().c_str());
        return LOAD_UNAVAILABLE;
    }
    PluginMainEntryFunction entry = reinterpret_cast<PluginMainEntryFunction>(p.library.findSymbol("pluginMainEntry"));
    if (!entry) {
        dispatcherLog().error("Plugin %s has no pluginMainEntry", p.path.c_str());
        p.library.close();
        return LOAD_UNAVAILABLE;
    }
    const PluginDescriptor* d = nullptr;
    int rc = -1;
    // rc stays -1 when the entry raised. Success needs all three: no exception, a return of 0 and
    // a descriptor filled in.
    if (!callPlugin("pluginMainEntry", p.file, [&] { rc = entry(&pluginHost, &d); }) || rc != 0 || d == nullptr) {
        dispatcherLog().error("Plugin %s refused to start (pluginMainEntry returned %d)", p.path.c_str(), rc);
        p.library.close();
        return LOAD_UNAVAILABLE;
    }
    if (d->version != 1) {
        dispatcherLog().error("Plugin %s has descriptor version %d, expected 1", p.path.c_str(), d->version);
        p.library.close();
        // handle turns this into 500 rather than 503. The state remains NOT_LOADED, so the next
        // request loads the library and checks it again.
        return LOAD_INVALID;
    }
    if (!d->handleRequest && !d->handleConnection) {
        dispatcherLog().error("Plugin %s handles neither requests nor connections", p.path.c_str());
        p.library.close();
        return LOAD_INVALID;
    }
    if (d->init) {
        dispatcherLog().debug("Initialising plugin %s", p.file.c_str());
        if (!callPlugin("init", p.file, [d] { d->init(); })) {
            p.state = Plugin::BROKEN;
            return LOAD_UNAVAILABLE;
        }
    }
    p.descriptor = d;
    // Set only after init has returned, so no request reaches a plugin that is still initialising.
    p.state = Plugin::READY;
    dispatcherLog().info("Plugin %s loaded", p.path.c_str());
    *descriptor = d;
    return LOAD_READY;
}

// The cast finds the runtime's own URL class and returns its member directly. Otherwise the result
// refers to scratch, which must live as long as the result is used.
const std::string& DispatcherImpl::pathOf(HttpConnection& connection, std::string* scratch) {
    const Url& url = connection.request().url();
    if (const UrlImpl* own = dynamic_cast<const UrlImpl*>(&url)) return own->_path;
    *scratch = url.path();
    return *scratch;
}

void DispatcherImpl::handle(const SharedPtr<HttpConnection>& connection, const std::string& path, BusySlot& slot) {
    // Lives to the end of the function, so loading the plugin and closing the connection count as
    // busy time too.
    BusyMark busy(slot, *connection, connection->request().method(), path);
    const Route* r = route(path);
    if (!r) {
        dispatcherLog().debug("No route for %s: 404", path.c_str());
        answer(connection->response(), 404, "Unable to locate URL");
        closeQuietly(connection);
        return;
    }
    dispatcherLog().trace("Routing %s by %s to %s", path.c_str(), r->prefix.c_str(), r->plugin->file.c_str());

    const PluginDescriptor* d = nullptr;
    LoadResult loaded = ensureLoaded(*r->plugin, &d);
    if (loaded != LOAD_READY) {
        if (loaded == LOAD_INVALID) {
            answer(connection->response(), 500, std::string());
        } else {
            answer(connection->response(), 503, "Service Unavailable");
        }
        closeQuietly(connection);
        return;
    }

    const std::string& file = r->plugin->file;
    if (d->handleRequest) {
        TrackingResponse response(connection->response());
        bool ok = callPlugin("handleRequest", file, [&] { d->handleRequest(connection->request(), response); });
        // A handler that raised before ending its headers gets status 500; one that returned
        // without ending them has them ended here. After a commit the status can no longer change,
        // so the connection is just closed.
        if (!response.committed()) {
            if (!ok) response.setStatus(500);
            response.commitHeaders();
        }
        closeQuietly(connection);
    } else {
        // The plugin may keep the connection and answer it from another thread.
        if (!callPlugin("handleConnection", file, [&] { d->handleConnection(connection); })) {
            // Closed only when the plugin raised. After a normal return the plugin decides when to
            // close, and the worker is free for the next connection.
            closeQuietly(connection);
        }
    }
}

}  // namespace Container
