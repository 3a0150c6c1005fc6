// Deliverable: relaystore. Housekeeping on a stopped clock with a chosen draw: dropped
// subscribers, removed messages and queues, compaction.
#include <sys/stat.h>

#include "StoreFixture.h"

using namespace relaytest;

namespace {

// Runs the store's short and long maintenance at exact moments and checks through its API, its log
// and plain SQL what was removed and what stayed. The clock moves only when a test advances it, so
// limits can be tried to the second. The short run drops subscribers that stopped polling, unused
// queues and messages that no subscription still needs; the long one also drops non-persistent
// queues and compacts the file. The steps within a test build on each other, since each run works
// on what the one before left.
typedef StoreTest MaintenanceTest;

// Gives -1 when the file can't be examined, which keeps that apart from an empty file's 0.
long long fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

TEST_F(MaintenanceTest, TheDrawDecidesWhetherTheQuarterChanceRuns) {
    struct Case {
        long draw;
        // The maintenance runs for draws whose remainder by 100 is from 0 to 24: 124 counts as 24
        // and runs, while 25 just misses. A negative draw does not run it.
        bool runs;
    } cases[] = {{24, true}, {25, false}, {99, false}, {0, true}, {124, true}, {-1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.draw);
        // The lambda refers to this pass's case, so every pass has to install its own source
        // before the store draws.
        store->setRandomSource([&] { return c.draw; });
        vorla::testing::LogCapture log;
        advance(1);
        store->genNackMessages(nullptr, nullptr);
        // The line logged for a skipped run contains the same word, so finding the word alone does
        // not prove that the maintenance ran.
        EXPECT_EQ(c.runs, log.contains("shortMaintenace") && !log.contains("Skipped"));
        if (c.draw == 25) {
            EXPECT_TRUE(log.contains("Skipped shortMaintenace required probability: 25 actual : 25"));
        }
    }
}

TEST_F(MaintenanceTest, ASubscriberIsDroppedOneSecondAfterItsTimeout) {
    SharedPtr<Container::MessageNotifier> notifier(new RecordingNotifier());
    Queue q = makeQueue("q");
    q.autoUnsubscribeTimeout = 10;
    create(q);
    create(makeQueue("forever"));  // timeout 0: never
    subscribe("c", "q");
    subscribe("c", "forever");
    store->registerNotifier(notifier);
    // Exactly 10 seconds have passed, which is not yet more than the timeout, so the subscription
    // stays.
    advance(10);
    store->shortMaintenance();
    EXPECT_TRUE(store->isSubscribed("c", "q"));
    // A poll moves the start of the timeout to the poll's end.
    ASSERT_TRUE(store->updateLastPoll("c", 20));
    // The poll was reported at second 10 with 20 more to go, so the timeout counts from second 30.
    // This moves to second 40, again exactly 10 later; the next single second makes it 11 and
    // drops the client.
    advance(30);
    store->shortMaintenance();
    EXPECT_TRUE(store->isSubscribed("c", "q"));
    advance(1);
    vorla::testing::LogCapture log;
    store->shortMaintenance();
    EXPECT_FALSE(store->isSubscribed("c", "q"));
    EXPECT_TRUE(log.contains("Auto-unsubscribe Client:c Queue:q"));
    EXPECT_EQ(0, store->countSubscribers("q"));
    advance(100000);
    store->shortMaintenance();
    EXPECT_TRUE(store->isSubscribed("c", "forever"));
    // Dropping a subscriber is no message, so the notifier must not have been called.
    EXPECT_TRUE(static_cast<RecordingNotifier*>(notifier.get())->calls().empty());
    store->unregisterNotifier(notifier);
}

TEST_F(MaintenanceTest, WhichQueuesSurvive) {
    Queue transient = makeQueue("transient");
    transient.persistent = false;
    Queue used = makeQueue("used");
    used.persistent = false;
    create(makeQueue("persistent"));
    create(transient);
    create(used);
    subscribe("c", "used");
    // A fresh queue nobody has subscribed to yet is kept for a while.
    advance(SqliteMessagingDB::kUnusedQueueGraceSeconds - 1);
    store->shortMaintenance();
    EXPECT_TRUE(store->queueExists("transient"));
    // The age now equals the grace period, and that is enough for removal; one second less was
    // not. The used queue is just as old and survives through its subscription.
    advance(1);
    store->shortMaintenance();
    EXPECT_FALSE(store->queueExists("transient"));
    EXPECT_TRUE(store->queueExists("used"));
    EXPECT_TRUE(store->queueExists("persistent"));
    // The long maintenance drops every non-persistent queue, used or not.
    store->longMaintenance();
    EXPECT_FALSE(store->queueExists("used"));
    EXPECT_FALSE(store->isSubscribed("c", "used"));
    EXPECT_TRUE(store->queueExists("persistent"));
}

TEST_F(MaintenanceTest, MessagesStayWhileASubscriptionStillHasToReadThem) {
    create(makeQueue("q"));
    create(makeQueue("lonely"));
    create(makeQueue("own"));
    subscribe("c", "q");
    subscribe("d", "q");
    subscribe("poster", "own");
    for (int i = 1; i <= 3; ++i) post(makeMessage("m" + std::to_string(i), "q", "p"));
    post(makeMessage("l1", "lonely", "p"));
    post(makeMessage("o1", "own", "poster"));  // only its sender's subscription keeps it
    // The marks differ: c has read up to m3, d only to m2. So m1 and m2 are done with for both,
    // while m3 must wait for d. Nobody subscribes to "lonely", so l1 has no reader to wait for.
    ASSERT_TRUE(ack("c", {"m3"}));
    ASSERT_TRUE(ack("d", {"m2"}));
    store->shortMaintenance();
    EXPECT_EQ(1, sqlInt("SELECT count(*) FROM message WHERE id = 'm3'"));
    EXPECT_EQ(0, sqlInt("SELECT count(*) FROM message WHERE id IN ('m1', 'm2', 'l1')"));
    EXPECT_EQ(1, sqlInt("SELECT count(*) FROM message WHERE id = 'o1'"));
    EXPECT_EQ(std::vector<std::string>{"m3"}, unreadIds("d"));
    ASSERT_TRUE(ack("d", {"m3"}));
    store->shortMaintenance();
    // Only o1 is left, as d's acknowledgement released m3.
    EXPECT_EQ(1, store->messageCount());
    // The removal kept every count: a new message is the one unread.
    post(makeMessage("m4", "q", "p"));
    unsigned count = 0;
    EXPECT_EQ(std::vector<std::string>{"m4"}, unreadIds("c", 0, 10, &count));
    EXPECT_EQ(1u, count);
}

TEST_F(MaintenanceTest, TheLongMaintenanceCompactsTheFile) {
    vorla::testing::LogCapture log;
    store->longMaintenance();  // empty: every step finds nothing
    EXPECT_TRUE(log.contains("Removed [0] unused queue(s)"));
    EXPECT_TRUE(log.contains("Removed [0] expired message(s)"));
    EXPECT_TRUE(log.contains("VACUUM"));
    EXPECT_EQ(0, store->messageCount());

    create(makeQueue("q"));
    subscribe("c", "q");
    const std::string big(100 * 1024, 'z');
    for (int i = 0; i < 40; ++i) post(makeMessage("m" + std::to_string(i), "q", "p", big));
    const long long full = fileSize(dbPath);
    // 40 texts of 102400 bytes make 4096000, so the file must be larger than this before its
    // shrinking can prove anything.
    ASSERT_GT(full, 4000000);
    // m39 is the newest, so this one mark covers all 40 messages and leaves none that c still has
    // to read.
    ASSERT_TRUE(ack("c", {"m39"}));
    store->longMaintenance();
    EXPECT_EQ(0, store->messageCount());
    // In SQLite deleted rows normally leave free pages inside the file. Only the VACUUM after the
    // removal gives the space back, so the order of the two steps matters.
    EXPECT_LT(fileSize(dbPath), full / 10);
    EXPECT_TRUE(store->queueExists("q"));
    EXPECT_TRUE(store->isSubscribed("c", "q"));
}

}  // namespace
