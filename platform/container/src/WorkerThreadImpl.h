// One worker of the dispatcher's pool, and the count of live workers behind
// Container::WorkerThread::currentActiveThreads and waitForThreads.
#ifndef CONTAINER_WORKERTHREADIMPL_H
#define CONTAINER_WORKERTHREADIMPL_H

#include "Container.h"
#include "DispatcherImpl.h"

namespace Container {

class WorkerThreadImpl : public Thread {
public:
    // The slot is where this worker tells what it handles now.
    WorkerThreadImpl(DispatcherImpl& dispatcher, DispatcherImpl::BusySlot& busy);
    ~WorkerThreadImpl() override;

    // Counts the worker as live before its thread runs, so the count never lags behind start().
    void start() override;
    // Takes connections from the dispatcher until it stops or a shutdown URL arrives.
    int main() override;

    static int liveCount();

private:
    static void threadStarting();
    static void threadEnded();

    DispatcherImpl& _dispatcher;
    DispatcherImpl::BusySlot& _busy;
};

}  // namespace Container

#endif
