#include <atomic>

#include "CgiHost.h"
#include "SecurityManagerQueue.h"

namespace {

// At most one activity report waits in the security manager's queue at a time. lighttpd calls
// once per request, and the queue it shares with the authorizer holds only so many commands: a
// busy server would otherwise fill it with reports and turn its clients' requests into 401s. The
// application hears of activity at most once per grace period anyway.
std::atomic<bool> reportWaiting{false};

class ActivityNotification : public Container::SecurityManagerQueue::AccessNotification {
public:
    ActivityNotification() : AccessNotification(Container::SecurityManager::DONT_KNOW) {}
    // Run, refused or dropped at shutdown: the next activity may be reported again.
    ~ActivityNotification() override { reportWaiting.store(false); }
};

}  // namespace

__attribute__((visibility("default"))) void FastCGIActivityCallback() {
    bool expected = false;
    if (!reportWaiting.compare_exchange_strong(expected, true)) return;
    try {
        Container::SharedPtr<Container::SecurityManagerQueue> queue = Container::SecurityManagerQueue::instance();
        queue->queue(Container::SharedPtr<Container::ActiveObject::V2Runnable>(new ActivityNotification()), false,
                     false);
    } catch (const std::exception& e) {
        reportWaiting.store(false);
        // Called from the web server's C code: nothing may escape.
        Container::Logger::logger("FastCGIActivityCallback")->error("Activity not reported: %s", e.what());
    } catch (...) {
        reportWaiting.store(false);
        Container::Logger::logger("FastCGIActivityCallback")->error("Activity not reported: unknown exception");
    }
}
