// The runtime's request dispatcher: maps URL prefixes to plugins and runs them on worker threads.
#ifndef CONTAINER_DISPATCHER_H
#define CONTAINER_DISPATCHER_H

#include "Container.h"
#include "HttpConnection.h"

namespace Container {

class Dispatcher {
public:
    virtual ~Dispatcher() {}
    // Called on the listener's thread; keeps its own copy of the connection while it is open.
    virtual void dispatch(const SharedPtr<HttpConnection>& connection) = 0;
    // No new work; loaded plugins are told to stop.
    virtual void stop() = 0;
    // Waits until dispatching has ended; plugins are terminated and unloaded.
    virtual void join() = 0;

    static SharedPtr<Dispatcher> instance();
    static void destroy();
};

}  // namespace Container

#endif
