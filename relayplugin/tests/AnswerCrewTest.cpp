// The crew that shares a reader pass's answers: every item done once, all of them done when the
// run is finished, small runs kept on the caller's thread, large ones shared, offered items done
// before the run is finished, and runs in quick succession (the late-waking helper) never mixed
// up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "AnswerCrew.h"

namespace {

TEST(AnswerCrew, EveryItemOnceAndAllDoneWhenRunReturns) {
    const unsigned helperCounts[] = {0, 1, 3};
    const size_t counts[] = {0, 1, AnswerCrew::MIN_SHARED - 1, AnswerCrew::MIN_SHARED, 1000};
    for (unsigned helpers : helperCounts) {
        AnswerCrew crew;
        crew.start(helpers);
        EXPECT_EQ(helpers, crew.helpers());
        for (size_t count : counts) {
            std::unique_ptr<std::atomic<int>[]> done(new std::atomic<int>[count + 1]);
            for (size_t i = 0; i <= count; ++i) done[i] = 0;
            crew.run(count, [&](size_t i) {
                // Some items take a while, so that a run returning early would show.
                if (i % 7 == 0) std::this_thread::yield();
                ++done[i];
            });
            for (size_t i = 0; i < count; ++i) EXPECT_EQ(1, done[i].load()) << helpers << " helpers, item " << i << " of " << count;
            EXPECT_EQ(0, done[count].load());
        }
    }
}

TEST(AnswerCrew, SmallRunsStayOnTheCallersThreadLargeOnesAreShared) {
    AnswerCrew crew;
    crew.start(2);
    std::set<std::thread::id> small;
    crew.run(AnswerCrew::MIN_SHARED - 1, [&](size_t) { small.insert(std::this_thread::get_id()); });
    EXPECT_EQ(std::set<std::thread::id>{std::this_thread::get_id()}, small);

    // The caller's first item waits until another thread has done one: only a shared run ends.
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::thread::id> threads;
    size_t byOthers = 0;
    bool waited = false;
    const std::thread::id caller = std::this_thread::get_id();
    crew.run(64, [&](size_t) {
        std::unique_lock<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        if (std::this_thread::get_id() != caller) {
            ++byOthers;
            changed.notify_all();
        } else if (!waited) {
            waited = true;
            EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&]() { return byOthers > 0; }))
                << "no helper took part";
        }
    });
    EXPECT_GE(threads.size(), 2u);
}

// The reader offers answers while the store reads on: the helpers send them before it finishes.
TEST(AnswerCrew, OfferedItemsAreDoneBeforeTheRunIsFinished) {
    AnswerCrew crew;
    crew.start(2);
    const size_t total = 5 * AnswerCrew::MIN_SHARED;
    std::unique_ptr<std::atomic<int>[]> done(new std::atomic<int>[total]);
    for (size_t i = 0; i < total; ++i) done[i] = 0;
    std::mutex mutex;
    std::condition_variable changed;
    size_t count = 0;
    const AnswerCrew::Task task = [&](size_t i) {
        ++done[i];
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        changed.notify_all();
    };
    crew.begin(task);
    for (size_t offered = AnswerCrew::MIN_SHARED; offered < total; offered += AnswerCrew::MIN_SHARED) {
        crew.offer(offered);
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&]() { return count == offered; }))
            << count << " of " << offered << " offered items done";
    }
    crew.finish(total);
    for (size_t i = 0; i < total; ++i) EXPECT_EQ(1, done[i].load()) << "item " << i;
    EXPECT_EQ(total, count);
}

TEST(AnswerCrew, RunsInQuickSuccessionAndAStopAndRestart) {
    AnswerCrew crew;
    crew.start(3);
    std::atomic<long> total(0);
    // Shared runs and small ones in turn: a helper still waking for a shared run may find the
    // small one after it under way, which it joins, and which must end all the same.
    long expected = 0;
    for (int run = 0; run < 20000; ++run) {
        std::atomic<int> here(0);
        const size_t count = run % 2 ? static_cast<size_t>(run % 3) : AnswerCrew::MIN_SHARED + static_cast<size_t>(run % 5);
        crew.run(count, [&](size_t) {
            ++here;
            ++total;
        });
        ASSERT_EQ(static_cast<int>(count), here.load()) << "run " << run;
        expected += static_cast<long>(count);
    }
    EXPECT_EQ(expected, total.load());

    crew.stop();
    EXPECT_EQ(0u, crew.helpers());
    std::set<std::thread::id> threads;
    crew.run(32, [&](size_t) { threads.insert(std::this_thread::get_id()); });
    EXPECT_EQ(std::set<std::thread::id>{std::this_thread::get_id()}, threads);

    crew.start(1);
    std::atomic<int> again(0);
    crew.run(32, [&](size_t) { ++again; });
    EXPECT_EQ(32, again.load());
}

}  // namespace
