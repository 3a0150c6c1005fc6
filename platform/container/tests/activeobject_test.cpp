// Active objects: order, refusal, queueing from a command, stop, failing commands, destruction,
// and the two ways of waiting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Container.h"
#include "vorla/testing/Testing.h"

using Container::ActiveObject;
using Container::SharedPtr;

namespace {

// An active object whose thread runs the usual loop: wait, run, leave when stopped.
class Loop : public ActiveObject {
public:
    // The limit goes to the base class, which refuses commands beyond it: Loop(3) takes three and
    // turns the fourth away.
    explicit Loop(unsigned max) : ActiveObject(max) {}
    // Joins while this object is still whole, since the thread runs main() of this class. Tests
    // that end with stop() rely on it to wait for the thread, and for a loop that was not started
    // it has to return at once.
    ~Loop() override { join(); }
    int main() override {
        for (;;) {
            // The result is not needed: after a signal or a timeout alike, the next line looks at
            // both the queue and the stop flag. Five seconds is the longest a missed wake-up could
            // go unnoticed, which is what the time limits in the tests detect.
            waitForCommand(Container::RelativeTime(5.0));
            // processRunnables() is also true when commands merely ran, so the flag is tested as
            // well. The 7 lets a test tell from result() that the thread left through this line.
            if (processRunnables() && stopped) return 7;
        }
    }
};

// Numbers in the order the commands ran. The object's thread adds while the test thread reads, so
// both go through the lock.
struct Journal {
    std::mutex lock;
    std::vector<int> order;
    void add(int n) {
        std::lock_guard<std::mutex> l(lock);
        order.push_back(n);
    }
    // Returns a copy made under the lock, so a test can poll it while commands are still adding.
    std::vector<int> get() {
        std::lock_guard<std::mutex> l(lock);
        return order;
    }
};

// Borrows the journal, which must therefore live until the command has run; a command that is
// refused or dropped does not touch it.
class Record : public ActiveObject::Runnable {
public:
    Record(Journal* j, int n) : _j(j), _n(n) {}
    void run(ActiveObject*) override { _j->add(_n); }

private:
    Journal* _j;
    int _n;
};

// Fails in one of two ways, through raiseError or with a plain std::runtime_error, so that the
// loop is shown to survive both kinds.
class Raise : public ActiveObject::Runnable {
public:
    explicit Raise(bool container) : _container(container) {}
    void run(ActiveObject*) override {
        if (_container) Container::raiseError("command failed on purpose");
        throw std::runtime_error("std failure on purpose");
    }

private:
    bool _container;
};

// Counts its destructions and runs.
struct Counted : ActiveObject::Runnable {
    // Static because the queue owns and deletes the objects, so the counts must outlive them. They
    // carry over between tests, and a test sets them to zero before use.
    static std::atomic<int> destroyed;
    static std::atomic<int> ran;
    ~Counted() override { ++destroyed; }
    void run(ActiveObject*) override { ++ran; }
};
std::atomic<int> Counted::destroyed(0);
std::atomic<int> Counted::ran(0);

SharedPtr<ActiveObject::V2Runnable> record(Journal* j, int n) {
    return SharedPtr<ActiveObject::V2Runnable>(new Record(j, n));
}

// The thread is not started, so the commands run inside processRunnables() on the test's own
// thread and need no waiting. The two flags vary with the index: 0 and 15 set both, 3 the first, 5
// the second, 1 neither. The order must come out the same for all of them.
TEST(ActiveObjectTest, CommandsRunInQueueOrderOnTheCallingThread) {
    Loop ao(100);
    Journal j;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(ao.queue(record(&j, i), i % 3 == 0, i % 5 == 0));
    EXPECT_EQ(50u, ao.pendingCommands());
    EXPECT_TRUE(ao.processRunnables());
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(i);
    EXPECT_EQ(expected, j.get());
    EXPECT_EQ(0u, ao.pendingCommands());
    EXPECT_FALSE(ao.processRunnables()) << "nothing ran and not stopped";
}

TEST(ActiveObjectTest, FullQueueRefusesAndRefusedCommandNeverRuns) {
    Loop ao(3);
    Journal j;
    EXPECT_TRUE(ao.queue(record(&j, 1)));
    EXPECT_TRUE(ao.queue(record(&j, 2)));
    EXPECT_TRUE(ao.queue(record(&j, 3)));
    EXPECT_FALSE(ao.queue(record(&j, 4)));
    // Setting both flags does not get a command past the limit either.
    EXPECT_FALSE(ao.queue(record(&j, 5), true, true));
    EXPECT_FALSE(ao.queue(SharedPtr<ActiveObject::V2Runnable>()));
    ao.processRunnables();
    // 4 and 5 were refused, so they must leave no trace when the queue runs.
    EXPECT_EQ((std::vector<int>{1, 2, 3}), j.get());
    EXPECT_TRUE(ao.queue(record(&j, 6))) << "room again after the queue ran";
}

TEST(ActiveObjectTest, ThreadRunsQueuedCommandsAndStopEndsIt) {
    Loop ao(100);
    Journal j;
    ao.start();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(ao.queue(record(&j, i)));
    // Waiting for all twenty first means stop() finds the queue empty and the thread on its way
    // back into its five-second wait.
    ASSERT_TRUE(vorla::testing::waitUntil([&] { return j.get().size() == 20; }, 5.0));
    Container::AbsoluteTime before;
    ao.stop();
    ao.join();
    // Without a wake-up the join could take up to the five seconds of the wait in main(), so two
    // seconds tells the cases apart.
    EXPECT_LT(Container::AbsoluteTime().diff(before).seconds(), 2.0) << "stop must wake the waiting thread";
    EXPECT_TRUE(ao.isFinished());
    EXPECT_EQ(7, ao.result());
    EXPECT_FALSE(ao.queue(record(&j, 99))) << "a stopped object refuses";
    // The queue is empty and the thread is gone, so this true can come from the stop flag alone.
    EXPECT_TRUE(ao.processRunnables()) << "true once stopped";
}

TEST(ActiveObjectTest, QueuedCommandWakesTheThreadAtOnce) {
    Loop ao(10);
    Journal j;
    ao.start();
    usleep(50 * 1000);  // let the thread enter its five-second wait
    Container::AbsoluteTime before;
    ASSERT_TRUE(ao.queue(record(&j, 1)));
    // The four-second limit lies below the five-second wait, so a command picked up merely because
    // the wait ran out does not pass.
    ASSERT_TRUE(vorla::testing::waitUntil([&] { return !j.get().empty(); }, 4.0));
    EXPECT_LT(Container::AbsoluteTime().diff(before).seconds(), 2.5);
    ao.stop();
}

// Queues a follow-up on its own object while it runs.
class Requeue : public ActiveObject::V2Runnable {
public:
    // left is the number of follow-ups still to come; it is also what the journal records, so a
    // chain counts down to 0.
    Requeue(Journal* j, int left) : _j(j), _left(left) {}
    void run(const SharedPtr<V2Runnable>& self, ActiveObject* owner) override {
        // The pointer handed in must share ownership of this very command, not of a copy.
        EXPECT_EQ(this, self.get());
        _j->add(_left);
        if (_left > 0) {
            // Called from inside run(), this would hang if commands ran under a non-recursive lock
            // that queue() needs.
            EXPECT_TRUE(owner->queue(SharedPtr<V2Runnable>(new Requeue(_j, _left - 1))));
        }
    }

private:
    Journal* _j;
    int _left;
};

TEST(ActiveObjectTest, CommandMayQueueOnItsOwnObject) {
    Loop ao(10);
    Journal j;
    ASSERT_TRUE(ao.queue(SharedPtr<ActiveObject::V2Runnable>(new Requeue(&j, 3))));
    // Each round runs what was queued before it, so a command that queues again cannot keep
    // the caller from looking at the stop flag.
    EXPECT_TRUE(ao.processRunnables());
    // The command with 3 ran and queued the one with 2, which has to wait for the next round.
    EXPECT_EQ((std::vector<int>{3}), j.get());
    EXPECT_EQ(1u, ao.pendingCommands());
    // Started only now, so that the first round ran on the test thread and the count of one
    // pending command could not change underneath it. The thread then runs 2, 1 and 0, and 0
    // queues nothing more.
    ao.start();
    ASSERT_TRUE(vorla::testing::waitUntil([&] { return j.get().size() == 4; }, 5.0));
    EXPECT_EQ((std::vector<int>{3, 2, 1, 0}), j.get());
    ao.stop();
}

TEST(ActiveObjectTest, ManyProducersEachKeepTheirOrderAndNothingIsLost) {
    const int kProducers = 6, kEach = 2000;
    // Room for all 12000 commands, so that no producer is refused even if the thread runs none of
    // them meanwhile.
    Loop ao(kProducers * kEach);
    Journal j;
    ao.start();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&ao, &j, p] {
            // The number holds both producer and position: 4003 is 2 * 2000 + 3, the item 3 of
            // producer 2. The loop below takes it apart again.
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(ao.queue(record(&j, p * kEach + i)));
        });
    }
    for (auto& t : producers) t.join();
    ASSERT_TRUE(vorla::testing::waitUntil([&] { return j.get().size() == size_t(kProducers * kEach); }, 10.0));
    // Starts at -1 so that the first number expected from a producer is 0. Requiring last + 1
    // catches a lost, doubled or swapped command, while producers may interleave freely.
    std::vector<int> last(kProducers, -1);
    for (int n : j.get()) {
        int p = n / kEach, i = n % kEach;
        EXPECT_EQ(last[p] + 1, i) << "producer " << p;
        last[p] = i;
    }
    ao.stop();
}

TEST(ActiveObjectTest, FailingCommandIsLoggedAndTheNextOneRuns) {
    // Declared before the loop and so destroyed after it, when the thread that logs has been
    // joined.
    vorla::testing::LogCapture capture;
    Loop ao(10);
    Journal j;
    ao.queue(record(&j, 1));
    ao.queue(SharedPtr<ActiveObject::V2Runnable>(new Raise(true)));
    ao.queue(record(&j, 2));
    ao.queue(SharedPtr<ActiveObject::V2Runnable>(new Raise(false)));
    ao.queue(record(&j, 3));
    ao.start();
    // Three and not five: the two failing commands leave nothing in the journal.
    ASSERT_TRUE(vorla::testing::waitUntil([&] { return j.get().size() == 3; }, 5.0));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), j.get());
    ao.stop();
    ao.join();
    EXPECT_EQ(7, ao.result()) << "the loop went on after the failures";
    EXPECT_TRUE(capture.contains("command failed on purpose")) << capture.dump();
    EXPECT_TRUE(capture.contains("std failure on purpose")) << capture.dump();
}

TEST(ActiveObjectTest, DestroyedWithQueuedCommandsFreesThemWithoutRunning) {
    Counted::destroyed = 0;
    Counted::ran = 0;
    {
        Loop ao(10);
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(ao.queue(SharedPtr<ActiveObject::V2Runnable>(new Counted())));
        // The temporaries are gone by now, so the queue alone keeps the commands alive.
        EXPECT_EQ(0, Counted::destroyed.load());
    }
    // The block has ended, and destroying the object must have released its queue.
    EXPECT_EQ(4, Counted::destroyed.load());
    EXPECT_EQ(0, Counted::ran.load());
}

TEST(ActiveObjectTest, CommandIsReleasedAfterItRan) {
    Counted::destroyed = 0;
    Counted::ran = 0;
    Loop ao(10);
    ao.queue(SharedPtr<ActiveObject::V2Runnable>(new Counted()));
    ao.processRunnables();
    EXPECT_EQ(1, Counted::ran.load());
    // Checked while the object still exists: the command must be let go after its run, not kept
    // until destruction.
    EXPECT_EQ(1, Counted::destroyed.load());
}

// "At once" is told from a wait of 5 s or more with a limit of half that, so that a busy machine
// that takes the thread away for a moment does not fail it.
TEST(ActiveObjectTest, WaitForCommandReturnsAtOnceOrTimesOut) {
    Loop ao(10);
    Journal j;
    struct Case {
        double timeout;
        double atMost;
    } cases[] = {{-1.0, 2.5}, {0.0, 2.5}, {0.1, 2.5}};
    // Nothing is queued, so each wait must report false. Negative and zero timeouts must not
    // block, and 0.1 must really wait.
    for (const auto& c : cases) {
        Container::AbsoluteTime before;
        EXPECT_FALSE(ao.waitForCommand(Container::RelativeTime(c.timeout))) << c.timeout;
        double took = Container::AbsoluteTime().diff(before).seconds();
        EXPECT_LT(took, c.atMost) << c.timeout;
        if (c.timeout > 0) {
            // The tenth taken off allows for small differences between the timer and the clock
            // measured here, so 0.1 s may come out as 0.09 s.
            EXPECT_GE(took, c.timeout * 0.9);
        }
    }
    ao.queue(record(&j, 1));
    Container::AbsoluteTime before;
    EXPECT_TRUE(ao.waitForCommand(Container::RelativeTime(5.0))) << "pending: at once";
    EXPECT_LT(Container::AbsoluteTime().diff(before).seconds(), 2.5);
    // Empties the queue, so that the next true can only be due to stop().
    ao.processRunnables();
    ao.stop();
    EXPECT_TRUE(ao.waitForCommand(Container::RelativeTime(5.0))) << "stopped: at once";
    EXPECT_LT(Container::AbsoluteTime().diff(before).seconds(), 2.5);
}

TEST(ActiveObjectTest, StrategiesCanBeReplaced) {
    Loop ao(10);
    SharedPtr<Container::SignalingStrategy> first = ao.getSignallingStratergy();
    ASSERT_FALSE(first.isNull()) << "a condition variable by default";
    ao.setConditionVariableSignalingStrategy();
    // The first strategy is still held here, so the new one cannot have been given the same
    // address.
    EXPECT_NE(first.get(), ao.getSignallingStratergy().get());
    SharedPtr<Container::SignalingStrategy> fd(new Container::FileDescriptorSignalingStrategy(1900));
    ao.setSignalingStrategy(fd);
    EXPECT_EQ(fd.get(), ao.getSignallingStratergy().get());
    Journal j;
    // Started after the last replacement, so the thread waits on the descriptor strategy from its
    // first round.
    ao.start();
    ao.queue(record(&j, 5));
    ASSERT_TRUE(vorla::testing::waitUntil([&] { return j.get().size() == 1; }, 5.0));
    ao.stop();
}

// ---------------------------------------------------------------- strategies on their own

TEST(SignalingStrategyTest, SignalBeforeWaitIsKept) {
    Container::ConditionVariableSignalingStrategy cv;
    Container::FileDescriptorSignalingStrategy fd(0);
    Container::SignalingStrategy* both[] = {&cv, &fd};
    for (Container::SignalingStrategy* s : both) {
        s->signal();
        // The second signal finds the first still unread and must not add another wake-up.
        s->signal();
        Container::AbsoluteTime before;
        EXPECT_TRUE(s->wait(Container::RelativeTime(5.0)));
        EXPECT_LT(Container::AbsoluteTime().diff(before).seconds(), 2.5);
        EXPECT_FALSE(s->wait(Container::RelativeTime(0.05))) << "two signals before a wait are one wake-up";
        EXPECT_FALSE(s->wait(Container::RelativeTime(-3.0)));
    }
}

TEST(SignalingStrategyTest, SignalFromAnotherThreadWakesTheWaiter) {
    Container::ConditionVariableSignalingStrategy cv;
    Container::FileDescriptorSignalingStrategy fd(0);
    Container::SignalingStrategy* both[] = {&cv, &fd};
    for (Container::SignalingStrategy* s : both) {
        std::thread t([s] {
            // Gives the waiter time to block first. If it is slower than that, the signal is kept
            // and the test still holds.
            usleep(50 * 1000);
            s->signal();
        });
        Container::AbsoluteTime before;
        EXPECT_TRUE(s->wait(Container::RelativeTime(5.0)));
        EXPECT_LT(Container::AbsoluteTime().diff(before).seconds(), 2.0);
        t.join();
    }
}

TEST(FileDescriptorSignalingStrategyTest, ReadableWatchedDescriptorWakesTheWait) {
    int p[2];
    ASSERT_EQ(0, pipe(p));
    Container::FileDescriptorSignalingStrategy fd(1900);
    EXPECT_EQ(1900, fd.port());
    // -1 stands for no watched descriptor.
    EXPECT_EQ(-1, fd.fileDescriptor());
    fd.setFileDescriptor(p[0]);
    EXPECT_EQ(p[0], fd.fileDescriptor());
    EXPECT_FALSE(fd.wait(Container::RelativeTime(0.05)));
    EXPECT_FALSE(fd.watchedReadable());

    std::thread writer([&p] {
        usleep(50 * 1000);
        ASSERT_EQ(1, write(p[1], "x", 1));
    });
    Container::AbsoluteTime before;
    EXPECT_TRUE(fd.wait(Container::RelativeTime(5.0)));
    EXPECT_LT(Container::AbsoluteTime().diff(before).seconds(), 2.0);
    // Tells a wake-up by the descriptor from one by signal(), which wait() reports with the same
    // true.
    EXPECT_TRUE(fd.watchedReadable());
    writer.join();

    fd.signal();
    char c;
    // The byte is still there because wait() looks at the descriptor without reading from it.
    ASSERT_EQ(1, read(p[0], &c, 1));  // drained: only the wake-up remains
    EXPECT_TRUE(fd.wait(Container::RelativeTime(1.0)));
    EXPECT_FALSE(fd.watchedReadable());
    close(p[0]);
    close(p[1]);
}

TEST(FileDescriptorSignalingStrategyTest, ActiveObjectWakesOnTheWatchedDescriptor) {
    int p[2];
    ASSERT_EQ(0, pipe(p));
    Loop ao(10);
    // Kept in its own pointer so that the test can ask watchedReadable() after handing the
    // strategy over.
    SharedPtr<Container::FileDescriptorSignalingStrategy> fd(new Container::FileDescriptorSignalingStrategy(0));
    fd->setFileDescriptor(p[0]);
    ao.setSignalingStrategy(fd);
    std::thread writer([&p] {
        usleep(50 * 1000);
        ASSERT_EQ(1, write(p[1], "x", 1));
    });
    Container::AbsoluteTime before;
    // True although no command is queued: here it means that something woke the wait.
    EXPECT_TRUE(ao.waitForCommand(Container::RelativeTime(5.0)));
    EXPECT_LT(Container::AbsoluteTime().diff(before).seconds(), 2.0);
    EXPECT_TRUE(fd->watchedReadable());
    writer.join();
    close(p[0]);
    close(p[1]);
}

}  // namespace
