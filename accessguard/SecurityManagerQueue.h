// The security manager's own thread: an active object that runs, one at a time and in order,
// the commands other threads queue on it. Only its commands touch the network store, the
// connection cache, the pending requests and security.xml.
#ifndef ACCESSGUARD_SECURITYMANAGERQUEUE_H
#define ACCESSGUARD_SECURITYMANAGERQUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "Connection.h"
#include "Container.h"
#include "Network.h"
#include "SecurityManager.h"

namespace Container {

class SecurityManagerQueue : public ActiveObject {
public:
    // The process-wide queue, made (and security.xml loaded) on first use from any thread.
    static SharedPtr<SecurityManagerQueue> instance();
    // true: drops the process-wide reference and returns an empty pointer.
    static SharedPtr<SecurityManagerQueue> instance(bool release);
    static void destroy();

    ~SecurityManagerQueue() override;

    // Starts the thread once; later calls do nothing.
    void start() override;
    // Stops the thread after the command it is running and waits for it (unload, tests).
    void stopAndJoin();
    int main() override;
    void platformIndependentMain();
    // Queues a CleanExpired (flags false, false); the result of queue.
    bool asyncCleanExpired(bool keepExpiresOnStop);

    SecurityManager& securityManager() { return _securityManager; }

    // --- commands

    class UpdateNetwork : public Runnable {
    public:
        explicit UpdateNetwork(const SharedPtr<Network>& n) : network(n) {}
        void run(ActiveObject* owner) override;
        SharedPtr<Network> network;
    };

    class DeleteNetwork : public Runnable {
    public:
        explicit DeleteNetwork(const SharedPtr<Network>& n) : network(n) {}
        void run(ActiveObject* owner) override;
        SharedPtr<Network> network;
    };

    class UpdateConnection : public Runnable {
    public:
        explicit UpdateConnection(const SharedPtr<Connection>& c) : connection(c) {}
        void run(ActiveObject* owner) override;
        SharedPtr<Connection> connection;
    };

    class DeleteConnection : public Runnable {
    public:
        explicit DeleteConnection(const SharedPtr<Connection>& c) : connection(c) {}
        void run(ActiveObject* owner) override;
        SharedPtr<Connection> connection;
    };

    class Clear : public Runnable {
    public:
        void run(ActiveObject* owner) override;
    };

    class CleanExpired : public Runnable {
    public:
        explicit CleanExpired(bool keep) : keepExpiresOnStop(keep) {}
        void run(ActiveObject* owner) override;
        bool keepExpiresOnStop;
    };

    // The user's answer: a copy of the connection that was shown, as the user left it.
    class ChallangeResponse : public Runnable {
    public:
        explicit ChallangeResponse(const SharedPtr<Connection>& c) : connection(c) {}
        void run(ActiveObject* owner) override;
        SharedPtr<Connection> connection;
    };

    // Reports a decision or activity (2) to the application; queue with (false, false).
    class AccessNotification : public Runnable {
    public:
        explicit AccessNotification(SecurityManager::SecutrityResponse r) : response(r) {}
        void run(ActiveObject* owner) override;
        SecurityManager::SecutrityResponse response;
    };

    // Drops every request waiting for the user without answering it (their requesters answer
    // them as they go); queue with (true, false).
    class ResetPendingChallanges : public Runnable {
    public:
        void run(ActiveObject* owner) override;
        // True once run has returned, within the time.
        bool waitUntilRun(double seconds);

    private:
        std::mutex _lock;
        std::condition_variable _ran;
        bool _done = false;
    };

    // The server network, the decision on it (SSL taken as true) and the known clients on it with
    // the decision on each. With no server network: network empty, access REJECTED. With an
    // address set, the network is the phone's interface holding it instead of the application's
    // server network.
    class GetNetworkAccess : public V2Runnable {
    public:
        GetNetworkAccess() : access(SecurityManager::REJECTED), at(IPAddress::NULLADDRESS) {}
        void run(const SharedPtr<V2Runnable>& self, ActiveObject* owner) override;
        SharedPtr<Network> network;
        SecurityManager::SecutrityResponse access;
        std::vector<std::pair<SharedPtr<Connection>, SecurityManager::SecutrityResponse> > connections;
        IPAddress at;
    };

    // Copies of every stored network or cached connection; done() is called at the end of run.
    template <class T>
    class Fetcher : public Runnable {
    public:
        void run(ActiveObject* owner) override;
        virtual void done() = 0;
        std::vector<SharedPtr<T> > items;
    };

private:
    SecurityManagerQueue();
    SecurityManager _securityManager;
    std::atomic<bool> _startRequested;
};

template <>
void SecurityManagerQueue::Fetcher<Network>::run(ActiveObject* owner);
template <>
void SecurityManagerQueue::Fetcher<Connection>::run(ActiveObject* owner);

}  // namespace Container

#endif
