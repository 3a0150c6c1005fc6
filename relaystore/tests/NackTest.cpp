// Deliverable: relaystore. Negative acknowledgements on a stopped clock: when they fall due,
// who they name, the delay until the next, one run a second and never twice for a message.
#include <climits>

#include "StoreFixture.h"

using namespace relaytest;

namespace {

// Runs genNackMessages against a clock that moves only through advance, and checks the NACKs, the
// delay and the generated flag it gives. SetUp links the watched queue q1 to the queue nq, where
// the subscriber named publisher sees the NACKs as unread messages. A test then subscribes
// clients, posts with FLAG_NACK, lets some of them acknowledge, advances the clock and runs. The
// clock has to move between two runs, because a second run within the same second does no work.
class NackTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // No maintenance inside the runs unless a test asks for it.
        store->setRandomSource([] { return 99L; });
        // nq is made before q1 names it: a queue whose NACK queue is missing gets no NACKs, as the
        // dangling case below shows.
        create(makeQueue("nq"));
        Queue watched = makeQueue("q1");
        watched.nacknoledgmentQueueId = "nq";
        // A message posted to q1 at second T falls due at T + 40; the delays expected below are
        // counted from this.
        watched.defaultMessageTimeOut = 40;
        create(watched);
        subscribe("publisher", "nq");
    }
    // One full run a second later than the last.
    void run(int* delay, bool* generated) {
        // Without this second the call could count as a repeat and only hand back the stored
        // delay. Callers must reckon with it: a message with 40 seconds left has 39 after it.
        advance(1);
        store->genNackMessages(delay, generated);
    }
    std::vector<SharedPtr<Message> > nacks() { return unread("publisher"); }
    // Runs now, expects NACKs to be made, and gives the publisher's.
    std::vector<SharedPtr<Message> > generatedNacks() {
        // The clock is not advanced here, so the caller must have moved it since the last run, or
        // generated stays false and the expectation fails.
        bool generated = false;
        store->genNackMessages(nullptr, &generated);
        EXPECT_TRUE(generated);
        return nacks();
    }
};

TEST_F(NackTest, ADueMessageNamesTheSubscribersThatHadNotAcknowledged) {
    subscribe("c1", "q1");
    subscribe("c2", "q1");
    subscribe("c3", "q1");
    post(makeMessage("m7", "q1", "p9", "x", Message::FLAG_NACK));
    // c3 acknowledges before the expiry, so only c1 and c2 may be named in the NACK.
    ASSERT_TRUE(ack("c3", {"m7"}));
    // Both holders start with values the run must not leave behind, so a holder that is not
    // written fails the checks.
    int delay = -1;
    bool generated = true;
    run(&delay, &generated);
    EXPECT_FALSE(generated);
    EXPECT_EQ(39, delay);
    advance(39);  // exactly the expiry second: due
    store->genNackMessages(&delay, &generated);
    EXPECT_TRUE(generated);
    EXPECT_EQ(0, delay);
    std::vector<SharedPtr<Message> > list = nacks();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("m7_n", list[0]->id);
    EXPECT_EQ(Message::TYPE_NACK, list[0]->type);
    // The NACK lies in nq, but its acknowledged id and its sender lead back to the watched message
    // and queue without parsing the body.
    EXPECT_EQ("m7", list[0]->acknowledgedMsgId);
    EXPECT_EQ("q1", list[0]->senderClientId);
    EXPECT_EQ("nq", list[0]->queueId);
    EXPECT_EQ(0, list[0]->flags);
    // The order of the lagging subscribers is the database's.
    const std::string body = list[0]->text;
    EXPECT_TRUE(body == "{\"clientIds\":[\"c1\",\"c2\"],\"messageId\":\"m7\",\"queueId\":\"q1\",\"publisherId\":\"p9\"}" ||
                body == "{\"clientIds\":[\"c2\",\"c1\"],\"messageId\":\"m7\",\"queueId\":\"q1\",\"publisherId\":\"p9\"}")
        << body;
    // Without an expiry the NACK can never fall due itself.
    EXPECT_EQ("NULL", sqlText("SELECT coalesce(exp_ts,'NULL') FROM message WHERE id='m7_n'"));
    // Never a second time, also after the NACK itself has gone.
    run(&delay, &generated);
    EXPECT_FALSE(generated);
    ASSERT_TRUE(ack("publisher", {"m7_n"}));
    store->shortMaintenance();
    EXPECT_EQ(0, sqlInt("SELECT count(*) FROM message WHERE id='m7_n'"));
    // c1 and c2 still owe their acknowledgement, so m7 stays, overdue and with its NACK row gone.
    // The run below must still make nothing, so the store cannot go by the presence of m7_n alone.
    ASSERT_EQ(1, sqlInt("SELECT count(*) FROM message WHERE id='m7'"));
    run(&delay, &generated);
    EXPECT_FALSE(generated);
    EXPECT_TRUE(nacks().empty());
}

TEST_F(NackTest, WhatIsWatchedAndWhatIsNot) {
    create(makeQueue("plain"));
    // The queue "gone" is never created, which leaves this link without a target.
    createLinked("dangling", &Queue::nacknoledgmentQueueId, "gone");
    createLinked("q2", &Queue::nacknoledgmentQueueId, "nq");
    for (const char* q : {"q1", "q2", "plain", "dangling"}) subscribe("c1", q);
    subscribe("c2", "q1");
    subscribe("c2", "q2");
    struct Case {
        const char* id;
        const char* queue;
        int flags;
        uint8_t type;
        // Whether a message with this id plus "_n" must exist after the run.
        bool nacked;
    } cases[] = {
        {"watched", "q1", Message::FLAG_NACK, 0, true},
        {"both flags", "q1", Message::FLAG_NACK | Message::FLAG_ACK, 0, true},
        {"no flag", "q1", Message::FLAG_ACK, 0, false},
        {"no flags given", "q1", -1, 0, false},
        {"no nack queue", "plain", Message::FLAG_NACK, 0, false},
        {"nack queue missing", "dangling", Message::FLAG_NACK, 0, false},
        {"a receipt never expires", "q1", Message::FLAG_NACK, 1, false},
        {"acknowledged by all", "q2", Message::FLAG_NACK, 0, false},
    };
    for (const Case& c : cases) post(makeMessage(c.id, c.queue, "p", "x", c.flags, c.type));
    // q2 has two subscribers and both must acknowledge; one left over would make the message due
    // for a NACK.
    ASSERT_TRUE(ack("c1", {"acknowledged by all"}));
    ASSERT_TRUE(ack("c2", {"acknowledged by all"}));
    advance(40);  // every queue's messages are due
    bool generated = false;
    int delay = -1;
    store->genNackMessages(&delay, &generated);
    EXPECT_TRUE(generated);
    EXPECT_EQ(0, delay);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Counts in the whole table, not in the publisher's unread list, so a NACK put in a wrong
        // queue would be found too.
        EXPECT_EQ(c.nacked ? 1 : 0, sqlInt(std::string("SELECT count(*) FROM message WHERE id='") + c.id + "_n'"));
    }
}

TEST_F(NackTest, TheDelayIsUntilTheEarliestWatchedMessage) {
    subscribe("c1", "q1");
    int delay = -1;
    bool generated = true;
    // Nothing watched: 0, nothing posted.
    run(&delay, &generated);
    EXPECT_EQ(0, delay);
    EXPECT_FALSE(generated);
    // Counted from this post, "due" expires at 40, "later" is posted at 40 and expires at 80,
    // "latest" is posted at 55 and expires at 95. The run at 55 handles only "due" and gives 80 -
    // 55 = 25.
    post(makeMessage("due", "q1", "p", "x", Message::FLAG_NACK));
    advance(40);
    post(makeMessage("later", "q1", "p", "x", Message::FLAG_NACK));  // expires 40 s from now
    advance(15);
    post(makeMessage("latest", "q1", "p", "x", Message::FLAG_NACK));
    store->genNackMessages(&delay, &generated);
    EXPECT_TRUE(generated);
    EXPECT_EQ(25, delay);
    EXPECT_EQ(1, sqlInt("SELECT count(*) FROM message WHERE _type = 2"));
    // Again within the same second: the stored delay as it was, nothing generated, no work.
    vorla::testing::LogCapture log;
    // Starting at -1 shows that the holder is written even when the call does no work.
    int again = -1;
    store->genNackMessages(&again, &generated);
    EXPECT_EQ(25, again);
    EXPECT_FALSE(generated);
    EXPECT_FALSE(log.contains("genNackMessages processing"));
    // Null holders are allowed.
    advance(1);
    // The second added before makes this a full run, so the null holders go through more than the
    // early return.
    store->genNackMessages(nullptr, nullptr);
}

TEST_F(NackTest, QueueTimeoutsAtTheEdgesNeitherWrapNorStall) {
    Queue forever = makeQueue("forever");
    forever.nacknoledgmentQueueId = "nq";
    forever.defaultMessageTimeOut = INT_MAX;
    create(forever);
    Queue past = makeQueue("past");
    past.nacknoledgmentQueueId = "nq";
    // A negative timeout puts the expiry before the post, at kClock - 100, so this message is due
    // at once.
    past.defaultMessageTimeOut = -100;
    create(past);
    subscribe("c1", "forever");
    subscribe("c1", "past");
    post(makeMessage("late", "forever", "p", "x", Message::FLAG_NACK));
    post(makeMessage("early", "past", "p", "x", Message::FLAG_NACK));
    // The clock still stands at kClock. A sum wrapped to 32 bits would differ from this and could
    // make the message look long expired.
    EXPECT_EQ(kClock + INT_MAX, sqlInt("SELECT exp_ts FROM message WHERE id='late'"));
    int delay = -1;
    bool generated = false;
    store->genNackMessages(&delay, &generated);
    EXPECT_TRUE(generated);
    // kClock + INT_MAX - kClock is just the largest value the int holder can take, and the overdue
    // "early" must not pull it down.
    EXPECT_EQ(INT_MAX, delay);
    EXPECT_EQ(std::vector<std::string>{"early_n"}, unreadIds("publisher"));
}

TEST_F(NackTest, AMessageWhoseSubscribersLeftStillGetsAnEmptyNack) {
    subscribe("c1", "q1");
    post(makeMessage("m1", "q1", "p", "x", Message::FLAG_NACK));
    ASSERT_TRUE(store->unSubscribe("c1", "q1"));
    subscribe("c2", "q1");  // joined later: not waited for
    ASSERT_TRUE(ack("c2", {"m1"}));
    advance(40);
    std::vector<SharedPtr<Message> > list = generatedNacks();
    ASSERT_EQ(1u, list.size());
    // c1 was waited for but left, and c2 never was, so nobody is named; the NACK is made all the
    // same.
    EXPECT_EQ("{\"clientIds\":[],\"messageId\":\"m1\",\"queueId\":\"q1\",\"publisherId\":\"p\"}", list[0]->text);
}

TEST_F(NackTest, TheBodyEscapesWhatClientsChose) {
    createLinked("q\"\\2", &Queue::nacknoledgmentQueueId, "nq");
    subscribe("c\"1\n", "q\"\\2");
    post(makeMessage("m\"\x01", "q\"\\2", "p\"9\t", "x", Message::FLAG_NACK));
    // This queue is not q1, so the 40 seconds set there do not apply; 30 are enough here.
    advance(30);
    std::vector<SharedPtr<Message> > list = generatedNacks();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(
        "{\"clientIds\":[\"c\\\"1\\n\"],\"messageId\":\"m\\\"\\u0001\",\"queueId\":\"q\\\"\\\\2\","
        "\"publisherId\":\"p\\\"9\\t\"}",
        list[0]->text);
    // Only the JSON body is escaped; the field keeps the id byte for byte, so it can be compared
    // with the original.
    EXPECT_EQ("m\"\x01", list[0]->acknowledgedMsgId);
}

TEST_F(NackTest, EveryFullRunGivesMaintenanceAQuarterChance) {
    // A queue nobody uses, past its grace period: gone when maintenance runs.
    Queue transient = makeQueue("transient");
    transient.persistent = false;
    create(transient);
    // The grace period is over before both runs, so the random value alone decides whether the
    // queue goes.
    advance(SqliteMessagingDB::kUnusedQueueGraceSeconds);
    // 25 is the first value that misses, as 0 to 24 start maintenance. The 124 further down is
    // taken modulo 100, giving 24, and hits.
    store->setRandomSource([] { return 25L; });
    run(nullptr, nullptr);
    EXPECT_TRUE(store->queueExists("transient"));
    store->setRandomSource([] { return 124L; });  // 24 after the modulo
    run(nullptr, nullptr);
    EXPECT_FALSE(store->queueExists("transient"));
}

}  // namespace
