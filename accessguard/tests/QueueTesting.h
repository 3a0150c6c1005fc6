// The process-wide security manager queue in tests: started once, stopped before the JVM goes.
#ifndef ACCESSGUARD_TESTS_QUEUETESTING_H
#define ACCESSGUARD_TESTS_QUEUETESTING_H

#include <future>

#include "AccessGuardTesting.h"
#include "vorla/testing/Testing.h"

namespace agtest {

inline Container::SharedPtr<Container::SecurityManagerQueue> startQueue() {
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        vorla::testing::beforeJVMDestroy([]() { Container::SecurityManagerQueue::instance()->stopAndJoin(); });
    }
    Container::SharedPtr<Container::SecurityManagerQueue> q = Container::SecurityManagerQueue::instance();
    q->start();
    return q;
}

// Runs on the queue's thread after everything queued before it.
class Barrier : public Container::ActiveObject::Runnable {
public:
    void run(Container::ActiveObject*) override { done.set_value(); }
    std::promise<void> done;
};

// Waits until the queue has run every command queued so far; false after the time.
inline bool drain(double seconds = 5.0) {
    Container::SharedPtr<Barrier> b(new Barrier());
    std::future<void> f = b->done.get_future();
    Container::SharedPtr<Container::ActiveObject::V2Runnable> c(b);
    if (!Container::SecurityManagerQueue::instance()->queue(c, false, false)) return false;
    return f.wait_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000))) == std::future_status::ready;
}

// Runs a function on the queue's thread and waits for it.
template <class F>
bool onQueue(F f, double seconds = 5.0) {
    struct Call : Container::ActiveObject::Runnable {
        explicit Call(F fn) : fn(fn) {}
        void run(Container::ActiveObject*) override {
            fn();
            done.set_value();
        }
        F fn;
        std::promise<void> done;
    };
    Container::SharedPtr<Call> call(new Call(f));
    std::future<void> fut = call->done.get_future();
    Container::SharedPtr<Container::ActiveObject::V2Runnable> c(call);
    if (!Container::SecurityManagerQueue::instance()->queue(c, false, false)) return false;
    return fut.wait_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000))) == std::future_status::ready;
}

}  // namespace agtest

#endif
