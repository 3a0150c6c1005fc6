// Active objects: a command queue run by the object's own thread, and how that thread waits.
#include <cxxabi.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <exception>

#include "Container.h"

namespace Container {

namespace {

// Created on first use, so it does not depend on the order in which static objects of different
// sources are initialised.
Logger* aoLogger() {
    static Logger* lg = Logger::logger("ActiveObject");
    return lg;
}

// Absolute CLOCK_MONOTONIC deadline for a wait of the given seconds (clamped to a day at a time).
struct timespec deadlineAfter(double seconds) {
    // The clamp also keeps huge or infinite values out of the cast to time_t. A clamped wait ends
    // early, so the caller has to loop until its real end time.
    if (seconds > 86400.0) seconds = 86400.0;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    time_t whole = static_cast<time_t>(seconds);
    // The fraction may push the nanoseconds past one second, which timedwait rejects, so the
    // excess is carried. At 10.9 s plus 1.25 s, nsec is 1150000000, giving 10 + 1 + 1 = 12 s and
    // 150000000 ns.
    long nsec = now.tv_nsec + static_cast<long>((seconds - static_cast<double>(whole)) * 1e9);
    now.tv_sec += whole + nsec / 1000000000L;
    now.tv_nsec = nsec % 1000000000L;
    return now;
}

double monotonicNow() { return AbsoluteTime().seconds(); }

}  // namespace

// ---------------------------------------------------------------- condition variable

ConditionVariableSignalingStrategy::ConditionVariableSignalingStrategy() : _pending(false) {
    pthread_mutex_init(&_m, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must be the clock deadlineAfter reads. The default is the realtime clock, against which a
    // monotonic deadline would be meaningless.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&_c, &attr);
    pthread_condattr_destroy(&attr);
}

ConditionVariableSignalingStrategy::~ConditionVariableSignalingStrategy() {
    pthread_cond_destroy(&_c);
    pthread_mutex_destroy(&_m);
}

// The flag is set under the mutex, so a signal sent before wait() begins is remembered. Several
// signals before one wait collapse into a single wake-up.
void ConditionVariableSignalingStrategy::signal() {
    pthread_mutex_lock(&_m);
    _pending = true;
    pthread_cond_signal(&_c);
    pthread_mutex_unlock(&_m);
}

bool ConditionVariableSignalingStrategy::wait(const RelativeTime& timeout) {
    double seconds = timeout.seconds();
    pthread_mutex_lock(&_m);
    if (!(seconds > 0.0)) {  // negative, zero or NaN: no waiting
        bool woken = _pending;
        _pending = false;
        pthread_mutex_unlock(&_m);
        return woken;
    }
    double end = monotonicNow() + seconds;
    // Loops because a condition variable can wake without a signal and because deadlineAfter
    // covers at most a day. The time left is worked out anew from the fixed end each round.
    while (!_pending) {
        double left = end - monotonicNow();
        if (left <= 0.0) break;
        struct timespec when = deadlineAfter(left);
        int rc = pthread_cond_timedwait(&_c, &_m, &when);
        // Any other error would come back at once on every round, so it ends the wait instead of
        // spinning.
        if (rc != 0 && rc != ETIMEDOUT && rc != EINTR) break;
    }
    // Read after the loop, still under the mutex, so a signal that arrives just as the time runs
    // out counts as a wake-up. Clearing the flag consumes it.
    bool woken = _pending;
    _pending = false;
    pthread_mutex_unlock(&_m);
    return woken;
}

// ---------------------------------------------------------------- file descriptors

FileDescriptorSignalingStrategy::FileDescriptorSignalingStrategy(uint16_t port)
    : _port(port), _wakeFd(-1), _watched(-1), _watchedReadable(false) {
    // Non-blocking, so that reading an empty counter returns instead of hanging. If creation
    // fails, signal() does nothing and wait() can only watch the other descriptor or time out.
    _wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (_wakeFd < 0) aoLogger()->error("eventfd failed: %s", strerror(errno));
}

FileDescriptorSignalingStrategy::~FileDescriptorSignalingStrategy() {
    if (_wakeFd >= 0) ::close(_wakeFd);
}

void FileDescriptorSignalingStrategy::signal() {
    if (_wakeFd < 0) return;
    uint64_t one = 1;
    // Only an interrupted write is repeated. A full counter also fails the write, but then the
    // descriptor is already readable and the waiter wakes anyway.
    while (::write(_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool FileDescriptorSignalingStrategy::wait(const RelativeTime& timeout) {
    _watchedReadable = false;
    double seconds = timeout.seconds();
    double end = monotonicNow() + (seconds > 0.0 ? seconds : 0.0);
    for (;;) {
        struct pollfd fds[2];
        int n = 0;
        int wakeIndex = -1, watchIndex = -1;
        if (_wakeFd >= 0) {
            fds[n].fd = _wakeFd;
            fds[n].events = POLLIN;
            fds[n].revents = 0;
            wakeIndex = n++;
        }
        // Loaded again on every round, so a changed descriptor is picked up at the next poll. A
        // poll already running keeps the old one.
        int watched = _watched.load();
        if (watched >= 0) {
            fds[n].fd = watched;
            fds[n].events = POLLIN;
            fds[n].revents = 0;
            watchIndex = n++;
        }
        double left = end - monotonicNow();
        int ms = 0;
        if (left > 0.0) {
            // Rounded up: with 0.4 ms left, truncation would give 0, and the zero check at the end
            // of the loop would report a timeout too soon. Waits beyond INT_MAX milliseconds are
            // polled in slices.
            double m = ceil(left * 1000.0);
            ms = m > static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(m);
        }
        int rc = ::poll(fds, static_cast<nfds_t>(n), ms);
        if (rc < 0) {
            // Polling again is enough, since the time left is computed from the fixed end and
            // interruptions cannot stretch the wait.
            if (errno == EINTR) continue;
            aoLogger()->error("poll failed: %s", strerror(errno));
            return false;
        }
        bool woken = false;
        if (wakeIndex >= 0 && (fds[wakeIndex].revents & POLLIN)) {
            uint64_t count;
            // One read resets the eventfd counter to zero, so any number of earlier signals makes
            // one wake-up. Left unread, the counter would end every later wait at once.
            while (::read(_wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
            }
            woken = true;
        }
        // poll reports errors and hang-ups even when not asked for. They count as readable,
        // because ignoring them would make poll return immediately again and again until the end
        // time.
        if (watchIndex >= 0 && (fds[watchIndex].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) {
            _watchedReadable = true;
            woken = true;
        }
        if (woken) return true;
        if (rc == 0 && monotonicNow() >= end) return false;
        if (rc == 0 && ms == 0) return false;
    }
}

// ---------------------------------------------------------------- active object

ActiveObject::ActiveObject(unsigned maxQueueLength)
    : stopped(false), _maxQueueLength(maxQueueLength), _strategy(new ConditionVariableSignalingStrategy()) {}

// Members go in reverse order of declaration: the strategy, then the mutex, then the queued
// commands (released without running), then the Thread base. Nothing stops or joins the thread.
ActiveObject::~ActiveObject() {}

// Appends the command and wakes the waiting thread. Returns false, with the command not queued,
// when it is null, the object is stopped or the queue is full.
bool ActiveObject::queue(const SharedPtr<V2Runnable>& command, bool urgent, bool unused) {
    // Both flags are accepted for the callers' sake; commands always run in the order queued.
    (void)urgent;
    (void)unused;
    if (command.isNull() || command.get() == nullptr) {
        aoLogger()->warning("null command refused");
        return false;
    }
    SharedPtr<SignalingStrategy> strategy;
    {
        ScopedLock l(_mutex);
        // stop() sets the flag under this same mutex, so no command gets into the queue once
        // stop() has set it.
        if (stopped.load()) return false;
        if (_commands.size() >= _maxQueueLength) {
            aoLogger()->warning("queue full (%u commands), command refused", _maxQueueLength);
            return false;
        }
        _commands.push_back(command);
        // The copied pointer keeps the strategy alive for the signal after the lock is released,
        // even if setSignalingStrategy replaces it meanwhile.
        strategy = _strategy;
    }
    if (strategy) strategy->signal();
    return true;
}

bool ActiveObject::processRunnables() {
    size_t batch;
    {
        ScopedLock l(_mutex);
        batch = _commands.size();
    }
    // Only the commands present now: a command that queues again runs on the next round, so
    // the caller gets to look at the stop flag in between.
    bool ran = false;
    for (size_t i = 0; i < batch; ++i) {
        // Taken off the queue under the lock but run without it, so a command may itself call
        // queue(), stop() or pendingCommands() without deadlocking.
        SharedPtr<V2Runnable> command;
        {
            ScopedLock l(_mutex);
            if (_commands.empty()) break;
            command = _commands.front();
            _commands.pop_front();
        }
        ran = true;
        try {
            command->run(command, this);
        } catch (abi::__forced_unwind&) {
            // Thread cancellation and pthread_exit unwind with this exception under glibc, which
            // aborts the process if it is swallowed. It must be caught ahead of the catch-all
            // below.
            throw;
        } catch (const std::exception& e) {
            // A failing command is logged and dropped, and the rest of the batch still runs.
            aoLogger()->error("command failed: %s", e.what());
        } catch (...) {
            aoLogger()->error("command failed with an unknown exception");
        }
    }
    return ran || stopped.load();
}

// Returns true at once for queued work or a stop. A command queued between this check and the wait
// is not lost, because the strategies shown here remember a signal. True can also come from a
// signal whose command has already run, so the queue may be empty.
bool ActiveObject::waitForCommand(const RelativeTime& timeout) {
    SharedPtr<SignalingStrategy> strategy;
    {
        ScopedLock l(_mutex);
        if (stopped.load() || !_commands.empty()) return true;
        strategy = _strategy;
    }
    // A negative timeout only looks at the queue and the stop flag. Zero goes on to the strategy,
    // which then also consumes a remembered signal.
    if (timeout.seconds() < 0.0) return false;
    if (!strategy) {
        // Without a strategy nothing can wake the thread early, so the whole timeout passes even
        // if a command arrives.
        sleepSeconds(timeout.seconds());
        return false;
    }
    return strategy->wait(timeout);
}

// Sets the flag and wakes the thread, but does not wait for it. Commands already queued stay, and
// processRunnables still runs them if it is called.
void ActiveObject::stop() {
    SharedPtr<SignalingStrategy> strategy;
    {
        ScopedLock l(_mutex);
        stopped.store(true);
        strategy = _strategy;
    }
    if (strategy) strategy->signal();
}

size_t ActiveObject::pendingCommands() {
    ScopedLock l(_mutex);
    return _commands.size();
}

void ActiveObject::setConditionVariableSignalingStrategy() {
    setSignalingStrategy(SharedPtr<SignalingStrategy>(new ConditionVariableSignalingStrategy()));
}

void ActiveObject::setSignalingStrategy(const SharedPtr<SignalingStrategy>& strategy) {
    // Declared outside the locked block so that the last reference to the old strategy, and with
    // it its destructor, is released after the mutex.
    SharedPtr<SignalingStrategy> old;
    bool wake;
    {
        ScopedLock l(_mutex);
        old = _strategy;
        _strategy = strategy;
        wake = stopped.load() || !_commands.empty();
    }
    // Work queued before the change may have signalled the old strategy only.
    if (wake && strategy) strategy->signal();
}

}  // namespace Container
