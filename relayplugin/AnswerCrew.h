// A few threads that share the answers of one reader pass with the reader itself. Each answer is
// a handful of system calls on a connection of its own, so a post to a hundred held polls is
// answered in a fraction of the time one thread takes for them one after the other; and the
// first answers go out while the store is still reading the windows of the last clients.
#ifndef RELAYPLUGIN_ANSWERCREW_H
#define RELAYPLUGIN_ANSWERCREW_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class AnswerCrew {
public:
    typedef std::function<void(size_t)> Task;
    // A run of fewer items than this is done by the caller alone: waking a helper costs more.
    static const size_t MIN_SHARED = 8;

    AnswerCrew() = default;
    ~AnswerCrew() { stop(); }
    AnswerCrew(const AnswerCrew&) = delete;
    AnswerCrew& operator=(const AnswerCrew&) = delete;

    // The helpers a machine of this many cores gets: none on a small one, where they would only
    // take turns with the reader and the web server.
    static unsigned helpersFor(unsigned cores);
    void start(unsigned helpers);
    // Joins the helpers; later runs are done on the caller's thread.
    void stop();
    unsigned helpers() const { return static_cast<unsigned>(_threads.size()); }

    // One run, from one thread: begin, then offer as items become ready, then finish. task(i) may
    // run on a helper as soon as item i is offered; it must not throw.
    void begin(const Task& task);
    // Items [0, available) are ready; `available` never goes down within a run.
    void offer(size_t available);
    // Every item, [0, count), is ready: the caller takes what is left with the helpers and
    // returns when every task has returned.
    void finish(size_t count);
    // begin, offer(count), finish(count).
    void run(size_t count, const Task& task);

private:
    void helper(uint64_t seen);
    // Takes and runs ready items until none is left; with `wait`, until the run is finished.
    void drain(const Task& task, bool wait);
    void wake();

    std::mutex _mutex;
    // Idle helpers wait for a run (_work), helpers inside one for more items or its end (_more),
    // the caller for the helpers to leave it (_done).
    std::condition_variable _work, _more, _done;
    std::vector<std::thread> _threads;
    const Task* _task = nullptr;  // the run under way, null between runs
    std::atomic<size_t> _next{0}, _available{0};
    bool _finished = false;  // every item of the run is offered
    bool _woken = false;     // the helpers were called to the run (the caller's own flag)
    unsigned _active = 0;    // helpers inside the run
    uint64_t _generation = 0;
    bool _stopping = false;
};

#endif
