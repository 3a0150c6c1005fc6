// Threads and mutexes, time and sleeping.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Container.h"
#include "vorla/testing/Testing.h"

namespace {

// Runs the container's threads, mutex and clocks against real threads and the system's own clocks.
// A Worker runs the function in its body field on the new thread and records how often main ran
// and which signals were blocked there; the tests read those records after join, when the thread
// can no longer write them. The time tests compare results with the system clocks directly,
// leaving some slack for scheduling.
class Worker : public Container::Thread {
public:
    std::atomic<int> runs{0};
    int (*body)(Worker*) = nullptr;
    // Filled in by main, so it holds nothing meaningful until the thread has run and been joined.
    sigset_t seenMask;
    int main() override {
        ++runs;
        // With a null new set the call changes nothing and only copies out the current mask.
        pthread_sigmask(SIG_SETMASK, nullptr, &seenMask);
        return body ? body(this) : 0;
    }
};

TEST(ThreadTest, MainRunsOnceAndItsResultIsKept) {
    vorla::testing::LogCapture capture;
    Worker w;
    w.body = [](Worker*) { return 42; };
    EXPECT_FALSE(w.isStarted());
    w.join();  // before start: nothing happens
    w.start();
    w.start();  // a second start is a no-op
    EXPECT_TRUE(w.isStarted());
    w.join();
    w.join();
    EXPECT_TRUE(w.isFinished());
    EXPECT_EQ(42, w.result());
    EXPECT_EQ(1, w.runs.load());
    EXPECT_EQ(1, capture.count("already started")) << capture.dump();
}

TEST(ThreadTest, EscapingErrorsAreLoggedAndNeverEndTheProcess) {
    struct Case {
        int (*body)(Worker*);
        const char* logged;
    } cases[] = {
        {[](Worker*) -> int { Container::raiseError("raised in a thread"); }, "raised in a thread"},
        {[](Worker*) -> int { throw std::runtime_error("thrown in a thread"); }, "thrown in a thread"},
        {[](Worker*) -> int { throw 5; }, "uncaught exception"},
    };
    for (const auto& c : cases) {
        vorla::testing::LogCapture capture;
        Worker w;
        w.body = c.body;
        w.start();
        w.join();
        EXPECT_TRUE(w.isFinished());
        // An error that escapes main leaves -1 as the result, whichever type was thrown, even a
        // plain int.
        EXPECT_EQ(-1, w.result());
        bool found = false;
        for (const auto& l : capture.linesOf("Thread"))
            if (l.severity == Container::LOG_ERROR && l.text.find(c.logged) != std::string::npos) found = true;
        EXPECT_TRUE(found) << capture.dump();
    }
}

TEST(ThreadTest, BlockedSignalsAreBlockedFromTheStart) {
    const int asynchronous[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGCHLD, SIGALRM, SIGQUIT};
    Worker blocked;
    blocked.blockSignalsInThread(true);
    blocked.start();
    blocked.join();
    for (int s : asynchronous) EXPECT_EQ(1, sigismember(&blocked.seenMask, s)) << "signal " << s;

    // A new thread inherits its creator's mask, so the plain worker is compared with this thread's
    // mask rather than with an empty one: the test runner may itself have been started with
    // signals blocked.
    sigset_t mine;
    pthread_sigmask(SIG_SETMASK, nullptr, &mine);
    Worker plain;
    plain.start();
    plain.join();
    for (int s : asynchronous) EXPECT_EQ(sigismember(&mine, s), sigismember(&plain.seenMask, s)) << "signal " << s;
    // The caller's own mask is left as it was.
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int s : asynchronous) EXPECT_EQ(sigismember(&mine, s), sigismember(&after, s));
}

TEST(MutexTest, GuardsACounterAcrossThreads) {
    Container::Mutex m;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                Container::ScopedLock l(m);
                ++counter;
            }
        });
    }
    for (auto& th : threads) th.join();
    // An increment lost between two threads would leave the total below 160000.
    EXPECT_EQ(8 * 20000, counter);
}

TEST(TimeTest, RelativeTimeComparesInTenThousandths) {
    using Container::RelativeTime;
    // Digits past the fourth decimal are dropped, not rounded: both values count as 10000
    // ten-thousandths, while rounding would make the second 10001.
    EXPECT_TRUE(RelativeTime(1.00001) == RelativeTime(1.00009));
    EXPECT_TRUE(RelativeTime(1.0) < RelativeTime(1.0001));
    EXPECT_TRUE(RelativeTime::ZERO == RelativeTime(0.0));
    // Values this large do not fit an integer count of ten-thousandths, so they may compare as
    // equal; only a reversed order fails.
    EXPECT_TRUE(RelativeTime(1e300) > RelativeTime(1e200) || RelativeTime(1e300) == RelativeTime(1e200));
    EXPECT_FALSE(RelativeTime(-1e300) > RelativeTime::ZERO);
}

TEST(TimeTest, AbsoluteTimeIsMonotonicSecondsAndSleepWaits) {
    Container::AbsoluteTime a;
    Container::sleepSeconds(0.05);
    Container::AbsoluteTime b;
    double d = b.diff(a).seconds();
    // The lower bound sits slightly under the 0.05 seconds asked for, and the upper one leaves
    // room for a busy machine.
    EXPECT_GE(d, 0.045);
    EXPECT_LT(d, 1.0);
    EXPECT_LT(a.diff(b).seconds(), 0.0) << "diff is this minus other";
    EXPECT_TRUE(a < b);
    Container::AbsoluteTime later = a + Container::RelativeTime(1795.0);
    EXPECT_DOUBLE_EQ(a.seconds() + 1795.0, later.seconds());
    // Two seconds exceed the gap of under one second checked above, so a now lies after b.
    a += Container::RelativeTime(2.0);
    EXPECT_TRUE(b < a);
    struct timespec mono;
    clock_gettime(CLOCK_MONOTONIC, &mono);
    // tv_sec lacks the fraction, which alone can account for nearly one second of difference.
    EXPECT_NEAR(static_cast<double>(mono.tv_sec), Container::AbsoluteTime().seconds(), 2.0);

    Container::AbsoluteTime y;
    Container::sleep(0);
    Container::sleepSeconds(-5.0);
    // Not the five seconds a negative sleep would take if it were read as positive.
    EXPECT_LT(Container::AbsoluteTime().diff(y).seconds(), 1.0);
}

// Where a file system stamps a write with the fine clock (tmpfs does), a file written just now must
// never be dated after the present: listings dated by it would never be answered "not modified".
TEST(TimeTest, AFileJustWrittenIsNeverDatedAfterNow) {
    vorla::testing::TempDir dir;
    const std::string pattern = (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : dir.path()) + "/vorla-time-XXXXXX";
    // mkstemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    ASSERT_LE(0, fd) << pattern;
    // Writes until the coarse clock has passed a second, so the moment the fine clock is in the
    // next second and the coarse one not yet is among them.
    struct timespec start;
    clock_gettime(CLOCK_REALTIME, &start);
    int later = 0;
    while (time(nullptr) <= start.tv_sec) {
        // Writing at offset 0 each time renews the modification time while the file stays one byte
        // long.
        ASSERT_EQ(1, pwrite(fd, "x", 1, 0));
        struct stat st;
        ASSERT_EQ(0, fstat(fd, &st));
        // The file's time is taken before the present is read, so a later stamp cannot be
        // explained by time passing between the two.
        if (st.st_mtime > Container::currentTime()) ++later;
    }
    close(fd);
    unlink(name.data());
    EXPECT_EQ(0, later);
}

TEST(TimeTest, CurrentTimeFollowsTheTestingOffset) {
    time_t now = time(nullptr);
    // The second may turn between the two clock readings, hence the tolerance of one.
    EXPECT_LE(std::abs(static_cast<long>(Container::currentTime() - now)), 1);
    Container::setTimeOffsetForTesting(3600);
    EXPECT_LE(std::abs(static_cast<long>(Container::currentTime() - now - 3600)), 1);
    Container::setTimeOffsetForTesting(0);
    EXPECT_LE(std::abs(static_cast<long>(Container::currentTime() - now)), 1);
}

}  // namespace
