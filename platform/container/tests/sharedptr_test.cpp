// SharedPtr: block sharing, counts, deletion exactly once, conversions, threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Container.h"

using Container::SharedPtr;

namespace {

// Counts constructions and destructions in static counters, so a test can tell a leak (alive stays
// above 0) from a double delete (deleted too high). The counters are atomic because the thread
// test destroys objects on worker threads.
struct Tracked {
    static std::atomic<int> alive;
    static std::atomic<int> deleted;
    int value;
    explicit Tracked(int v = 0) : value(v) { ++alive; }
    virtual ~Tracked() {
        --alive;
        ++deleted;
    }
};
std::atomic<int> Tracked::alive(0);
std::atomic<int> Tracked::deleted(0);

// The extra member can be reached only through a Derived pointer, so reading 7 after a downcast
// shows that the typed pointer is usable.
struct Derived : Tracked {
    explicit Derived(int v) : Tracked(v) {}
    int extra = 7;
};

class SharedPtrTest : public ::testing::Test {
protected:
    // The counters are static and would otherwise carry over from one test to the next.
    void SetUp() override {
        Tracked::alive = 0;
        Tracked::deleted = 0;
    }
};

// An empty pointer has no block and reports a count of 0; taking a raw pointer creates the block
// with a count of 1.
TEST_F(SharedPtrTest, DefaultIsEmptyAndPointerMakesCountOne) {
    SharedPtr<Tracked> empty;
    EXPECT_TRUE(empty.isNull());
    EXPECT_FALSE(static_cast<bool>(empty));
    EXPECT_EQ(0, empty.useCount());
    EXPECT_EQ(nullptr, empty.get());

    SharedPtr<Tracked> p(new Tracked(3));
    EXPECT_FALSE(p.isNull());
    EXPECT_EQ(1, p.useCount());
    EXPECT_EQ(3, p->value);
    EXPECT_EQ(3, (*p).value);
}

// The count goes 3, then 2 after b.reset(), then 1 after a.release(), and the object dies when c
// leaves the scope. Here release() gives up this holder's share, unlike the method of that name on
// std::unique_ptr, which hands the raw pointer out.
TEST_F(SharedPtrTest, CopiesShareOneBlockAndLastReleaseDeletesOnce) {
    {
        SharedPtr<Tracked> a(new Tracked(1));
        SharedPtr<Tracked> b(a);
        SharedPtr<Tracked> c;
        c = b;
        EXPECT_EQ(a.block(), b.block());
        EXPECT_EQ(a.block(), c.block());
        EXPECT_EQ(3, a.useCount());
        b.reset();
        EXPECT_TRUE(b.isNull());
        EXPECT_EQ(2, a.useCount());
        a.release();
        EXPECT_TRUE(a.isNull());
        EXPECT_EQ(1, c.useCount());
        EXPECT_EQ(0, Tracked::deleted.load());
    }
    EXPECT_EQ(1, Tracked::deleted.load());
    EXPECT_EQ(0, Tracked::alive.load());
}

// An assignment that dropped its old share before taking the new one could destroy the object it
// is about to keep. The count must stay at 2, both for the same pointer and for another pointer to
// the same block.
TEST_F(SharedPtrTest, SelfAndSameBlockAssignmentChangeNothing) {
    SharedPtr<Tracked> a(new Tracked(1));
    SharedPtr<Tracked> b(a);
    SharedPtr<Tracked>& alias = a;
    a = alias;
    EXPECT_EQ(2, a.useCount());
    a = b;
    EXPECT_EQ(2, a.useCount());
    EXPECT_EQ(0, Tracked::deleted.load());

    SharedPtr<Tracked> e1, e2;
    e1 = e2;  // both empty
    EXPECT_TRUE(e1.isNull());
}

TEST_F(SharedPtrTest, AssigningEmptyReleasesAndDeletesAtOnceWhenLast) {
    SharedPtr<Tracked> a(new Tracked(1));
    SharedPtr<Tracked> empty;
    // The count falls from 1 to 0 inside the assignment, so the object is deleted here and not at
    // the end of the scope.
    a = empty;
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(1, Tracked::deleted.load());
}

TEST_F(SharedPtrTest, AssigningAnotherObjectDropsTheOldOne) {
    SharedPtr<Tracked> a(new Tracked(1));
    SharedPtr<Tracked> b(new Tracked(2));
    a = b;
    EXPECT_EQ(1, Tracked::deleted.load());
    EXPECT_EQ(2, a->value);
    EXPECT_EQ(2, b.useCount());
}

TEST_F(SharedPtrTest, ResetOnEmptyDoesNothing) {
    SharedPtr<Tracked> a;
    a.reset();
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(0, Tracked::deleted.load());
}

// Giving reset() the pointer already held must not create a second block. Two blocks would each
// count their own holders and delete the same object twice.
TEST_F(SharedPtrTest, ResetWithSamePointerKeepsObjectAndCount) {
    Tracked* raw = new Tracked(5);
    SharedPtr<Tracked> a(raw);
    SharedPtr<Tracked> b(a);
    a.reset(raw);
    EXPECT_EQ(raw, a.get());
    EXPECT_EQ(2, a.useCount());
    EXPECT_EQ(a.block(), b.block());
    EXPECT_EQ(0, Tracked::deleted.load());
}

TEST_F(SharedPtrTest, ResetWithOtherPointerDeletesPreviousOnlyWhenLast) {
    SharedPtr<Tracked> a(new Tracked(1));
    a.reset(new Tracked(2));
    EXPECT_EQ(1, Tracked::deleted.load());
    EXPECT_EQ(2, a->value);
    EXPECT_EQ(1, a.useCount());

    // With this copy the object has two holders, so the next reset of a only lowers its count to
    // 1.
    SharedPtr<Tracked> keep(a);
    a.reset(new Tracked(3));
    EXPECT_EQ(1, Tracked::deleted.load());  // keep still holds the 2
    EXPECT_EQ(2, keep->value);
    EXPECT_EQ(1, keep.useCount());
    EXPECT_EQ(3, a->value);
}

// isNull() asks whether there is a block, while the bool conversion asks whether there is an
// object. A block around a null pointer therefore answers false to both, and its holders are still
// counted.
TEST_F(SharedPtrTest, NullObjectBlockIsFreedWithoutDeleting) {
    {
        SharedPtr<Tracked> a(static_cast<Tracked*>(nullptr));
        EXPECT_FALSE(a.isNull());  // a block exists
        EXPECT_FALSE(static_cast<bool>(a));
        EXPECT_EQ(1, a.useCount());
        SharedPtr<Tracked> b(a);
        EXPECT_EQ(2, b.useCount());
    }
    EXPECT_EQ(0, Tracked::deleted.load());
}

// Conversions between base and derived take a share of the existing block. The count reaches 4
// with d, base, assigned and back.
TEST_F(SharedPtrTest, UpcastAndDowncastShareTheBlock) {
    SharedPtr<Derived> d(new Derived(4));
    SharedPtr<Tracked> base(d);
    EXPECT_EQ(d.block(), base.block());
    EXPECT_EQ(2, d.useCount());

    SharedPtr<Tracked> assigned;
    assigned = d;
    EXPECT_EQ(3, d.useCount());

    SharedPtr<Derived> back = SharedPtr<Derived>::downcast(base);
    EXPECT_EQ(d.block(), back.block());
    EXPECT_EQ(7, back->extra);
    EXPECT_EQ(4, d.useCount());

    d.reset();
    back.reset();
    assigned.reset();
    EXPECT_EQ(0, Tracked::deleted.load());
    base.reset();  // the last holder is a base pointer: the virtual destructor runs
    EXPECT_EQ(1, Tracked::deleted.load());
    EXPECT_EQ(0, Tracked::alive.load());
}

TEST_F(SharedPtrTest, IdentityOrderAndEquality) {
    SharedPtr<Tracked> a(new Tracked(1));
    SharedPtr<Tracked> b(new Tracked(2));
    SharedPtr<Tracked> a2(a);
    EXPECT_TRUE(a == a2);
    EXPECT_TRUE(a != b);
    // Exactly one of the two comparisons must be true; which one is left open. Holders of the same
    // block are never less than each other.
    EXPECT_NE(a < b, b < a);
    EXPECT_FALSE(a < a2);
}

// Eight threads drop the shares of one object at nearly the same moment, for 200 rounds, to
// provoke a race in the count.
TEST_F(SharedPtrTest, CopiesReleasedOnManyThreadsDeleteExactlyOnce) {
    const int kRounds = 200;
    const int kThreads = 8;
    for (int round = 0; round < kRounds; ++round) {
        SharedPtr<Tracked> origin(new Tracked(round));
        std::vector<SharedPtr<Tracked> > copies(kThreads, origin);
        // Leaves the eight copies as the only holders, so the last release happens on a worker
        // thread.
        origin.reset();
        // Holds the threads back until all have been started, so that their releases overlap.
        std::atomic<bool> go(false);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The index is captured by value because the loop goes on changing it while the thread
            // runs.
            threads.emplace_back([&copies, &go, t] {
                while (!go.load()) {
                }
                // Each thread touches only its own vector element, so the count in the block is
                // the only thing they contend for.
                SharedPtr<Tracked> local(copies[t]);  // copy and drop on this thread too
                copies[t].reset();
                local.release();
            });
        }
        go = true;
        for (auto& th : threads) th.join();
        // The counter is cleared once per test, not per round, so after round 0 it must be 1 and
        // after round 199 it must be 200.
        ASSERT_EQ(round + 1, Tracked::deleted.load()) << "round " << round;
    }
    EXPECT_EQ(0, Tracked::alive.load());
}

TEST_F(SharedPtrTest, CheckedDeleteOfNullDoesNothing) {
    Container::checked_delete(static_cast<Tracked*>(nullptr));
    Container::checked_delete(new Tracked(1));
    EXPECT_EQ(1, Tracked::deleted.load());
}

}  // namespace
