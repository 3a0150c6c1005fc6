// The security manager's thread: undecided clients wait, the user is asked about one client at a
// time, and the answer decides the waiting requests again.
#include <gtest/gtest.h>

#include "JavaControl.h"
#include "QueueTesting.h"

using namespace Container;
using namespace agtest;

namespace {

// Runs requests through the security manager's thread and checks who is answered, who waits and
// when the user is asked. A test queues scripted requests, drains the queue so that the decisions
// have been made, then takes the question from the Java side and answers or dismisses it. That
// reply is itself work for the queue, so another drain must come before the counters are read.
// Questions taken by a test are global references that TearDown closes and deletes.
class Pending : public SecurityFileTest {
protected:
    void SetUp() override {
        java::reset();
        home = network("HomeNet", "wlan0", "00:11:22:33:44:55");
    }
    void TearDown() override {
        for (jobject q : questions) {
            java::run(q, "close");
            vorla::testing::jniEnv()->DeleteGlobalRef(q);
        }
        java::reset();  // closes the questions nobody took
    }

    SharedPtr<ScriptedRequest> ask(const std::string& address, const SharedPtr<Network>& net,
                                   const std::string& hw = "02:00:00:00:00:01", bool mayAsk = true) {
        SharedPtr<ScriptedRequest> r = request(connection(address, net, hw), mayAsk);
        // True means that the command was taken into the queue, not that the client was accepted;
        // the decision is known after a drain.
        EXPECT_TRUE(queueRequest(r));
        return r;
    }

    jobject question() {
        // Waits up to five seconds and may return null, so tests assert on the result. Null is not
        // recorded, as TearDown would try to close it.
        jobject q = java::nextQuestion(5.0);
        if (q) questions.push_back(q);
        return q;
    }

    SharedPtr<Network> home;
    std::vector<jobject> questions;
};

TEST_F(Pending, OneQuestionAtATimeAndTheAnswerDecidesTheNetwork) {
    startQueue();
    LogCapture log;
    SharedPtr<ScriptedRequest> a = ask("10.0.0.1", home, "02:00:00:00:00:01");
    ASSERT_TRUE(drain());
    jobject qa = question();
    ASSERT_TRUE(qa) << "the first undecided client is put before the user at once";
    EXPECT_EQ("10.0.0.1", java::text(qa, "getIpAddress"));
    EXPECT_EQ(0, a->answers());

    SharedPtr<ScriptedRequest> b = ask("10.0.0.2", network("HomeNet"), "02:00:00:00:00:02");
    // This request repeats A's address, hardware address and network name in a separate network
    // record, so it is recognised by its values and not by its pointers.
    SharedPtr<ScriptedRequest> again = ask("10.0.0.1", network("HomeNet"), "02:00:00:00:00:01");
    SharedPtr<ScriptedRequest> quiet = ask("10.0.0.3", home, "02:00:00:00:00:03", false);
    SharedPtr<ScriptedRequest> other = ask("10.0.0.4", network("Elsewhere"), "02:00:00:00:00:04");
    ASSERT_TRUE(drain());
    EXPECT_EQ(1, java::questionCalls()) << "while requests wait, no new question";
    EXPECT_EQ(0, b->answers());
    EXPECT_EQ(1, again->rejected.load()) << "a second request of a waiting client is refused";
    EXPECT_TRUE(log.contains("********** REJECTED: Connection already pending for decision"));
    EXPECT_EQ(1, quiet->undecided.load()) << "asking disabled: dontKnow";
    EXPECT_EQ(0, other->answers());

    // Profile 0: A accepted, its network private to A: B is refused, the other network waits.
    java::answer(qa, 0);
    ASSERT_TRUE(drain());
    EXPECT_EQ(1, a->accepted.load());
    EXPECT_EQ(1, b->rejected.load()) << log.dump();
    EXPECT_EQ(0, other->answers());
    jobject qo = question();
    ASSERT_TRUE(qo) << "the oldest request still waiting is asked about next";
    EXPECT_EQ("10.0.0.4", java::text(qo, "getIpAddress"));
    EXPECT_TRUE(dir.exists("security.xml")) << "the answer is saved";

    // Dismissed: that client is refused, nothing is left to ask about.
    java::dismiss(qo);
    ASSERT_TRUE(drain());
    EXPECT_EQ(1, other->rejected.load());
    EXPECT_TRUE(log.contains("Rejected & removed ignored connection from challenges list"));
    // One question for A and one for the client on Elsewhere. B was settled by A's answer and
    // never reached the user.
    EXPECT_EQ(2, java::questionCalls());
    // A request must get exactly one answer over its life, whichever path decided it. Two would
    // mean that it was decided again after leaving the pending list.
    for (auto& r : {a, b, again, quiet, other}) EXPECT_EQ(1, r->answers());
    EXPECT_EQ(0u, SecurityManagerQueue::instance()->securityManager().pendingCount());
}

TEST_F(Pending, ASessionAnswerLeavesOtherClientsOfTheNetworkWaiting) {
    startQueue();
    SharedPtr<ScriptedRequest> a = ask("10.0.0.1", home, "02:00:00:00:00:01");
    SharedPtr<ScriptedRequest> b = ask("10.0.0.2", network("HomeNet"), "02:00:00:00:00:02");
    ASSERT_TRUE(drain());
    jobject qa = question();
    ASSERT_TRUE(qa);
    java::answer(qa, 1);
    ASSERT_TRUE(drain());
    EXPECT_EQ(1, a->accepted.load());
    EXPECT_EQ(0, b->answers()) << "profile 1 lists nothing for the network";
    jobject qb = question();
    ASSERT_TRUE(qb);
    EXPECT_EQ("10.0.0.2", java::text(qb, "getIpAddress"));
    // A's later requests are accepted from the cache without a question.
    SharedPtr<ScriptedRequest> a2 = ask("10.0.0.1", network("HomeNet"), "02:00:00:00:00:01");
    ASSERT_TRUE(drain());
    EXPECT_EQ(1, a2->accepted.load());
    EXPECT_EQ(2, java::questionCalls());
}

TEST_F(Pending, ADismissalRejectsOnlyThatClient) {
    startQueue();
    SharedPtr<ScriptedRequest> a = ask("10.0.0.1", home, "02:00:00:00:00:01");
    SharedPtr<ScriptedRequest> b = ask("10.0.0.2", network("HomeNet"), "02:00:00:00:00:02");
    ASSERT_TRUE(drain());
    jobject qa = question();
    ASSERT_TRUE(qa);
    java::dismiss(qa);
    ASSERT_TRUE(drain());
    EXPECT_EQ(1, a->rejected.load());
    // A dismissal stores no listing for the network, so B has nothing to be decided by and becomes
    // the next question.
    EXPECT_EQ(0, b->answers());
    jobject qb = question();
    ASSERT_TRUE(qb);
    EXPECT_EQ("10.0.0.2", java::text(qb, "getIpAddress"));
    EXPECT_TRUE(dir.exists("security.xml")) << "saved although nothing was decided";
}

TEST_F(Pending, TwoAuthorisedDevicesAreTheLimit) {
    startQueue();
    // The connection cache belongs to the queue's thread once that has started, so the entries are
    // added there.
    ASSERT_TRUE(onQueue([]() {
        for (const char* address : {"10.0.1.1", "10.0.1.2"}) {
            // These devices sit on another network than the new client, which shows that the limit
            // is counted across networks.
            SharedPtr<Connection> c = connection(address, network("Elsewhere"));
            c->setWhiteListed(true);
            c->expiration = 1;  // expired, still counted
            Connection::update(c);
        }
    }));
    LogCapture log;
    SharedPtr<ScriptedRequest> a = ask("10.0.0.1", home);
    ASSERT_TRUE(drain());
    EXPECT_EQ(1, a->rejected.load());
    // The limit is checked before asking, so the user is not bothered with a client that could not
    // be admitted.
    EXPECT_EQ(0, java::questionCalls());
    EXPECT_TRUE(log.contains("REJECTED: Authorised device count >= specified maximum (2)"));
}

TEST_F(Pending, TheAskQueueHoldsFiftyRequests) {
    startQueue();
    std::vector<SharedPtr<ScriptedRequest> > waiting;
    for (int i = 0; i < 50; ++i) waiting.push_back(ask("10.0.2." + std::to_string(i + 1), home));
    LogCapture log;
    SharedPtr<ScriptedRequest> extra = ask("10.0.3.1", home);
    ASSERT_TRUE(drain());
    EXPECT_EQ(1, extra->rejected.load());
    EXPECT_TRUE(log.contains("REJECTED: ask queue is full.. Max Queue size id [50]")) << log.dump();
    for (auto& r : waiting) EXPECT_EQ(0, r->answers());
    EXPECT_EQ(1, java::questionCalls());
}

TEST_F(Pending, RequestsWaitForTheThreadToStart) {
    SharedPtr<SecurityManagerQueue> q = SecurityManagerQueue::instance();
    SharedPtr<Network> open = network("Open");
    // A listed network without a near expiration lets the request be accepted without a question,
    // so its answer depends on nothing but the thread running.
    open->flags |= Network::whiteListed;
    open->expiration = INT32_MAX;
    Network::put(open, nullptr);  // before the thread runs, this thread may touch the store
    SharedPtr<ScriptedRequest> a = ask("10.0.0.1", open);  // as the lookups give it: the stored record
    usleep(200 * 1000);
    EXPECT_EQ(0, a->answers()) << "nothing is decided before start";
    startQueue();
    startQueue();  // a second start does nothing
    ASSERT_TRUE(drain());
    EXPECT_EQ(1, a->accepted.load());
    EXPECT_EQ(1, a.useCount()) << "the queue released the request after answering it";
}

TEST_F(Pending, ResetDropsWaitingRequestsWithoutAnAnswer) {
    startQueue();
    SharedPtr<ScriptedRequest> a = ask("10.0.0.1", home);
    ASSERT_TRUE(drain());
    jobject qa = question();
    ASSERT_TRUE(qa);
    // The other count is the test's own. It falls back to 1 after the reset, which is how the test
    // sees that the list let go.
    EXPECT_EQ(2, a.useCount()) << "the pending list holds it";
    SharedPtr<ActiveObject::V2Runnable> reset(new SecurityManagerQueue::ResetPendingChallanges());
    ASSERT_TRUE(SecurityManagerQueue::instance()->queue(reset, true, false));
    ASSERT_TRUE(drain());
    EXPECT_EQ(1, a.useCount());
    // Profile 4 is a lasting acceptance. The question outlives the request it was raised for, so
    // answering it still has to work with an empty pending list.
    java::answer(qa, 4);
    ASSERT_TRUE(drain());
    EXPECT_EQ(0, a->answers()) << "a dropped request learns nothing";
    bool cached = false;
    // The lambda writes to a local variable by reference, so the assert makes sure it has run
    // before the value is read.
    ASSERT_TRUE(onQueue([&]() { cached = Connection::_connections.size() == 1; }));
    EXPECT_TRUE(cached) << "the answer itself is still stored";
}

TEST_F(Pending, AnApplicationThatCannotBeAskedRefusesTheRequest) {
    startQueue();
    java::setThrowOnQuestion(true);
    LogCapture log;
    SharedPtr<ScriptedRequest> a = ask("10.0.0.1", home);
    ASSERT_TRUE(drain());
    EXPECT_EQ(1, a->rejected.load());
    EXPECT_TRUE(log.contains("error calling askUser"));
    java::setThrowOnQuestion(false);
    SharedPtr<ScriptedRequest> b = ask("10.0.0.2", home, "02:00:00:00:00:02");
    ASSERT_TRUE(drain());
    // The call that threw is counted too, so 2 means that B was put before the user. Had A stayed
    // pending, B would have waited behind it and the count would be 1.
    EXPECT_EQ(2, java::questionCalls()) << "nothing was left waiting for a question never put";
    EXPECT_EQ(0, b->answers());
}

TEST_F(Pending, AccessNotificationsReachTheApplication) {
    startQueue();
    SharedPtr<ActiveObject::V2Runnable> n(new SecurityManagerQueue::AccessNotification(SecurityManager::DONT_KNOW));
    ASSERT_TRUE(SecurityManagerQueue::instance()->queue(n, false, false));
    ASSERT_TRUE(drain());
    // A vector with the single element 2, the number under which DONT_KNOW reaches Java.
    EXPECT_EQ(std::vector<int>{2}, java::accessEvents());
}

}  // namespace
