/*
 * Runs the security manager on a thread of its own and defines the commands other threads send to
 * it. A caller queues a command on the shared instance; the worker loop runs it, and the command
 * reaches the manager, the store and the cache through its owner argument. That single thread
 * takes the place of locks on the data, so results go back as copies. Commands that change
 * decisions also save them.
 */
#include "SecurityManagerQueue.h"

#include <list>
#include <mutex>

#include "ContainerJNI.h"

namespace Container {

namespace {
Logger* logger = Logger::logger("SecurityManagerQueue");

// A local static is built on first use, so the lock is ready even for a call made while other
// globals are being set up.
std::mutex& instanceLock() {
    static std::mutex m;
    return m;
}

SecurityManager& managerOf(ActiveObject* owner) {
    SecurityManagerQueue* queue = dynamic_cast<SecurityManagerQueue*>(owner);
    // Refuses a command queued on another active object, whose thread must not touch the store.
    if (!queue) raiseError("A security manager command runs only on the security manager's queue");
    return queue->securityManager();
}
}  // namespace

SharedPtr<SecurityManagerQueue> SecurityManagerQueue::instance() { return instance(false); }

SharedPtr<SecurityManagerQueue> SecurityManagerQueue::instance(bool release) {
    static SharedPtr<SecurityManagerQueue> _instance;
    std::lock_guard<std::mutex> guard(instanceLock());
    if (release) {
        // Drops this reference only; the queue is destroyed, and its thread joined, when the last
        // holder lets go. A later instance() makes a new queue.
        _instance.reset();
        return SharedPtr<SecurityManagerQueue>();
    }
    if (!_instance) _instance = SharedPtr<SecurityManagerQueue>(new SecurityManagerQueue());
    return _instance;
}

void SecurityManagerQueue::destroy() { instance(true); }

// The manager receives this before the queue is fully built, which works because its constructor
// just keeps the pointer.
SecurityManagerQueue::SecurityManagerQueue()
    : ActiveObject(static_cast<unsigned>(
          RuntimeConfig::instance()->readInt("SECURITY_MANAGER_QUEUE_MAX_SIZE", 100))),
      _securityManager(this),
      _startRequested(false) {
    logger->trace("SecurityManagerQueue created");
    setConditionVariableSignalingStrategy();
}

SecurityManagerQueue::~SecurityManagerQueue() {
    // The thread must end before the members are destroyed, since its commands use
    // _securityManager.
    stopAndJoin();
    logger->trace("SecurityManagerQueue destroyed");
}

void SecurityManagerQueue::start() {
    bool expected = false;
    // Only the first caller starts the thread. The flag is not set back, so a stopped queue does
    // not start again.
    if (!_startRequested.compare_exchange_strong(expected, true)) return;
    ActiveObject::start();
}

void SecurityManagerQueue::stopAndJoin() {
    if (!isStarted()) return;
    stop();
    join();
}

int SecurityManagerQueue::main() {
    // Held for the whole loop, so that each command runs inside it.
    JVMScope scope;
    platformIndependentMain();
    return 0;
}

void SecurityManagerQueue::platformIndependentMain() {
    logger->trace("SecurityManagerQueue thread online");
    const RelativeTime wait(RuntimeConfig::instance()->readInt("QUORIENT_WORKER_SLEEP_TIMEOUT", 300));
    for (;;) {
        // The queue is processed before stopped is read, so commands already queued get a pass
        // even when the stop came first.
        if (processRunnables() && stopped.load()) break;
        waitForCommand(wait);
    }
}

bool SecurityManagerQueue::asyncCleanExpired(bool keepExpiresOnStop) {
    SharedPtr<V2Runnable> command(new CleanExpired(keepExpiresOnStop));
    // The result is that of queuing; the cleaning itself happens later on the worker thread.
    return queue(command, false, false);
}

// ---------------------------------------------------------------- commands

void SecurityManagerQueue::UpdateNetwork::run(ActiveObject* owner) {
    // Checked before the store is touched, so a wrong owner changes nothing.
    SecurityManager& manager = managerOf(owner);
    Network::put(network, nullptr);
    manager.save();
}

void SecurityManagerQueue::DeleteNetwork::run(ActiveObject* owner) {
    SecurityManager& manager = managerOf(owner);
    // Removing a network that is not stored leaves the file alone.
    if (Network::remove(network)) manager.save();
}

void SecurityManagerQueue::UpdateConnection::run(ActiveObject* owner) {
    SecurityManager& manager = managerOf(owner);
    Connection::update(connection);
    manager.save();
}

void SecurityManagerQueue::DeleteConnection::run(ActiveObject* owner) {
    SecurityManager& manager = managerOf(owner);
    Connection::_connections.erase(connection);
    manager.save();
}

void SecurityManagerQueue::Clear::run(ActiveObject* owner) { managerOf(owner).clear(); }

void SecurityManagerQueue::CleanExpired::run(ActiveObject* owner) {
    SecurityManager& manager = managerOf(owner);
    // Networks and connections are both cleaned before the one save, so the file does not show a
    // half-done cleaning.
    Network::cleanExpired(keepExpiresOnStop);
    Connection::cleanExpired(keepExpiresOnStop);
    manager.save();
}

void SecurityManagerQueue::ChallangeResponse::run(ActiveObject* owner) {
    managerOf(owner).handleChallangeResponse(connection);
}

void SecurityManagerQueue::AccessNotification::run(ActiveObject* owner) {
    managerOf(owner).handleAccessNotification(response);
}

void SecurityManagerQueue::ResetPendingChallanges::run(ActiveObject* owner) {
    // The destructor reports completion even when the reset throws, so the thread in
    // waitUntilRun() does not sit out its whole timeout.
    struct Done {
        ResetPendingChallanges& reset;
        ~Done() {
            std::lock_guard<std::mutex> guard(reset._lock);
            reset._done = true;
            reset._ran.notify_all();
        }
    } done{*this};
    managerOf(owner).resetPendingChallanges();
}

bool SecurityManagerQueue::ResetPendingChallanges::waitUntilRun(double seconds) {
    std::unique_lock<std::mutex> guard(_lock);
    // The predicate covers a command that ran before the wait began as well as spurious wake-ups.
    // False means the time ran out first.
    return _ran.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return _done; });
}

// Finds the live network, judges it, and lists the cached clients on it with their verdicts. The
// caller gets clones or new records, while the judging is done on the stored ones.
void SecurityManagerQueue::GetNetworkAccess::run(const SharedPtr<V2Runnable>& self, ActiveObject* owner) {
    (void)self;
    SecurityManager& manager = managerOf(owner);
    SharedPtr<Network> server;
    if (at == IPAddress::NULLADDRESS) {
        server = Network::findServerNetwork();
    } else {
        // A new record of the live interface, as the application's answer is one.
        std::list<SharedPtr<Network> > live;
        if (Network::list(&live, 0, &at, nullptr) && !live.empty()) server = live.front();
    }
    if (!server) {
        // Offline: nothing to announce on.
        network.reset();
        access = SecurityManager::REJECTED;
        connections.clear();
        return;
    }
    SharedPtr<Network> stored;
    if (!Network::fetch(server->getKey(), &stored)) {
        network = server;
        // The network is not stored, so the new record itself is judged, and no cached clients are
        // listed.
        access = manager.isAuthorized(server, true);
        return;
    }
    network = stored->clone();
    // Asked as for an SSL client: a white listed network then counts as accepted even without
    // httpAllowed.
    access = manager.isAuthorized(stored, true);
    // The live address replaces the stored one in the copy alone.
    network->ip = server->ip;
    const Network::key k = network->getKey();
    for (Connection::set_t::const_iterator it = Connection::_connections.begin();
         it != Connection::_connections.end(); ++it) {
        const SharedPtr<Connection>& cached = *it;
        if (!cached->network || !cached->network->hasKey(k)) continue;
        // Cloned first because isAuthentic() can change the cached record, for example its
        // lastAccess.
        SharedPtr<Connection> copy = cached->clone();
        connections.push_back(std::make_pair(copy, manager.isAuthentic(cached)));
    }
}

template <>
void SecurityManagerQueue::Fetcher<Network>::run(ActiveObject* owner) {
    (void)owner;
    // A failure halfway clears the items, so the caller sees an empty list and not a partial one.
    // done() comes after the last change to items because it releases the waiting caller.
    try {
        items.reserve(Network::_networks.size());
        for (Network::set_t::const_iterator it = Network::_networks.begin(); it != Network::_networks.end(); ++it)
            items.push_back(Network::cloneWrapper(*it));
    } catch (...) {
        items.clear();
        done();  // the caller must not wait for ever
        throw;
    }
    done();
}

template <>
void SecurityManagerQueue::Fetcher<Connection>::run(ActiveObject* owner) {
    (void)owner;
    // Same order as for networks: fill or clear first, then release the caller.
    try {
        items.reserve(Connection::_connections.size());
        for (Connection::set_t::const_iterator it = Connection::_connections.begin();
             it != Connection::_connections.end(); ++it)
            items.push_back((*it)->clone());
    } catch (...) {
        items.clear();
        done();  // the caller must not wait for ever
        throw;
    }
    done();
}

}  // namespace Container
