#include "AnswerCrew.h"

#include <algorithm>

unsigned AnswerCrew::helpersFor(unsigned cores) { return std::min(3u, cores / 4); }

void AnswerCrew::start(unsigned helpers) {
    stop();
    std::lock_guard<std::mutex> lock(_mutex);
    _stopping = false;
    // A helper counts runs from now, not from when its thread gets going: a run called before
    // then is one it joins.
    const uint64_t from = _generation;
    for (unsigned i = 0; i < helpers; ++i) _threads.emplace_back([this, from]() { helper(from); });
}

void AnswerCrew::stop() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_threads.empty()) return;
        _stopping = true;
    }
    _work.notify_all();
    _more.notify_all();
    for (std::thread& t : _threads) t.join();
    _threads.clear();
}

void AnswerCrew::begin(const Task& task) {
    std::lock_guard<std::mutex> lock(_mutex);
    _task = &task;
    _next.store(0, std::memory_order_relaxed);
    _available.store(0, std::memory_order_relaxed);
    _finished = false;
    _woken = false;
}

void AnswerCrew::wake() {
    _woken = true;
    if (_threads.empty()) return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_generation;
    }
    _work.notify_all();
}

void AnswerCrew::offer(size_t available) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _available.store(available, std::memory_order_release);
    }
    if (!_woken && available >= MIN_SHARED) wake();
    // A helper may be in the run without having been called to it (one still waking for the run
    // before): the helpers inside are told of every change.
    _more.notify_all();
}

void AnswerCrew::finish(size_t count) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _available.store(count, std::memory_order_release);
        _finished = true;
    }
    if (!_woken && count >= MIN_SHARED) wake();
    _more.notify_all();
    drain(*_task, false);
    // Every item is taken; those still running belong to helpers inside the run. A helper that
    // wakes after the task is cleared finds no run to join.
    std::unique_lock<std::mutex> lock(_mutex);
    _done.wait(lock, [this]() { return _active == 0; });
    _task = nullptr;
}

void AnswerCrew::run(size_t count, const Task& task) {
    begin(task);
    finish(count);
}

void AnswerCrew::drain(const Task& task, bool wait) {
    for (;;) {
        size_t i = _next.load(std::memory_order_relaxed);
        if (i < _available.load(std::memory_order_acquire)) {
            if (_next.compare_exchange_weak(i, i + 1, std::memory_order_relaxed)) task(i);
            continue;
        }
        if (!wait) return;
        std::unique_lock<std::mutex> lock(_mutex);
        _more.wait(lock, [this]() {
            return _finished || _stopping ||
                   _next.load(std::memory_order_relaxed) < _available.load(std::memory_order_relaxed);
        });
        if (_next.load(std::memory_order_relaxed) >= _available.load(std::memory_order_relaxed)) return;
    }
}

void AnswerCrew::helper(uint64_t seen) {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _work.wait(lock, [&]() { return _stopping || _generation != seen; });
        if (_stopping) return;
        seen = _generation;
        if (_task == nullptr) continue;
        const Task& task = *_task;
        ++_active;
        lock.unlock();
        drain(task, true);
        lock.lock();
        if (--_active == 0) _done.notify_one();
    }
}
