// One worker of the dispatcher's pool, and the live workers behind
// Container::WorkerThread::currentActiveThreads, waitForThreads and endActiveRequests.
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
    // The count, and the slot among those a stop looks at.
    static void threadStarting(DispatcherImpl::BusySlot& slot);
    static void threadEnded(DispatcherImpl::BusySlot& slot);

    DispatcherImpl& _dispatcher;
    DispatcherImpl::BusySlot& _busy;
};

}  // namespace Container

#endif
