#include "CgiHost.h"
#include "SecurityManagerQueue.h"

// Each call the queue takes turns into one access report to the application.
__attribute__((visibility("default"))) void FastCGIActivityCallback() {
    try {
        Container::SharedPtr<Container::SecurityManagerQueue> queue = Container::SecurityManagerQueue::instance();
        queue->queue(Container::SharedPtr<Container::ActiveObject::V2Runnable>(
                         new Container::SecurityManagerQueue::AccessNotification(Container::SecurityManager::DONT_KNOW)),
                     false, false);
    } catch (const std::exception& e) {
        // Called from the web server's C code: nothing may escape.
        Container::Logger::logger("FastCGIActivityCallback")->error("Activity not reported: %s", e.what());
    }
}
