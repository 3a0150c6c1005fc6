// Mutexes and threads.
#include <cxxabi.h>
#include <signal.h>
#include <string.h>

#include <exception>

#include "Container.h"

namespace Container {

namespace {
// Wraps pthread mutexes and threads. start creates a thread that runs main through the static
// entry, which stores the result and then sets the finished flag; join waits for its end.
// Exceptions from main are logged and become the result -1, except the unwinding of a cancelled
// thread, which is passed on. The object must outlive its thread, as entry writes to it.
Logger* threadLogger() {
    static Logger* lg = Logger::logger("Thread");
    return lg;
}
}  // namespace

Mutex::Mutex() { pthread_mutex_init(&_m, nullptr); }
Mutex::~Mutex() { pthread_mutex_destroy(&_m); }
void Mutex::lock() { pthread_mutex_lock(&_m); }
void Mutex::unlock() { pthread_mutex_unlock(&_m); }

Thread::Thread() : _thread(), _started(false), _joined(false), _blockSignals(false), _finished(false), _result(0) {}

Thread::~Thread() {
    if (_started && !_joined) {
        // The flag is set last in entry, so this join waits briefly at most and frees the thread's
        // resources.
        if (_finished.load()) {
            pthread_join(_thread, nullptr);
        } else {
            // The object goes while its thread still runs: the owner's fault, but never a hang here.
            threadLogger()->error("thread object destroyed while its thread runs; detaching it");
            pthread_detach(_thread);
        }
    }
}

void Thread::start() {
    // A join does not reset _started, so an object runs one thread; after a failed creation start
    // may be tried again.
    if (_started) {
        threadLogger()->warning("thread already started; second start ignored");
        return;
    }
    sigset_t previous;
    bool masked = false;
    if (_blockSignals) {
        // Blocked before the thread exists, so no signal can reach it before main runs.
        sigset_t set;
        sigemptyset(&set);
        const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGCHLD, SIGALRM, SIGQUIT};
        for (int s : signals) sigaddset(&set, s);
        masked = pthread_sigmask(SIG_BLOCK, &set, &previous) == 0;
    }
    _finished.store(false);
    _result = 0;
    int rc = pthread_create(&_thread, nullptr, &Thread::entry, this);
    // The new thread has inherited the blocked set; the caller gets its own mask back, also when
    // creation failed.
    if (masked) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (rc != 0) {
        threadLogger()->error("cannot start thread: %s", strerror(rc));
        // Looks like a thread that ended with -1. _started stays false, so join returns at once.
        _finished.store(true);
        _result = -1;
        return;
    }
    _started = true;
    _joined = false;
}

void Thread::join() {
    if (!_started || _joined) return;
    // Waiting for itself would not end.
    if (pthread_equal(_thread, pthread_self())) {
        threadLogger()->error("a thread cannot join itself");
        return;
    }
    int rc = pthread_join(_thread, nullptr);
    if (rc != 0) threadLogger()->error("join failed: %s", strerror(rc));
    // Set even after an error, so pthread_join is not called twice on the same thread.
    _joined = true;
}

void* Thread::entry(void* self) {
    Thread* t = static_cast<Thread*>(self);
    int result = -1;
    try {
        result = t->main();
    } catch (abi::__forced_unwind&) {
        // Stored here as well, because the rethrow skips the lines after the try block.
        t->_result = -1;
        t->_finished.store(true);
        throw;  // thread cancellation must unwind
    } catch (const std::exception& e) {
        threadLogger()->error("thread ended by an uncaught error: %s", e.what());
        result = -1;
    } catch (...) {
        threadLogger()->error("thread ended by an uncaught exception");
        result = -1;
    }
    t->_result = result;
    // Set after the result, so whoever sees the flag also sees the final result.
    t->_finished.store(true);
    return nullptr;
}

}  // namespace Container
