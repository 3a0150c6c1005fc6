// Deliverable: relaystore. Notifiers (called after the commit, with the store free again), the
// process-wide instance and the store under several threads.
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>

#include "StoreFixture.h"

using namespace relaytest;

namespace {

// Registers notifiers with the store, changes the store and compares which client ids they were
// told, in which order. Recording notifiers only collect the ids, while ReadingNotifier calls back
// into the store from within notify, which works only if the store holds no lock at that point.
// The typedef reuses the common fixture under a suite name of its own. The InstanceTest cases do
// without the fixture: they set the paths first and then go through
// MessageQueueingAPI::instance(), whose store is shared by the whole process.
typedef StoreTest NotifierTest;

// The cast is unchecked, so pass only a pointer made from a RecordingNotifier. The result owns
// nothing and is valid only while a SharedPtr keeps the object.
RecordingNotifier* recorder(const SharedPtr<Container::MessageNotifier>& n) { return static_cast<RecordingNotifier*>(n.get()); }

TEST_F(NotifierTest, OneObjectIsRegisteredOnce) {
    SharedPtr<Container::MessageNotifier> notifier(new RecordingNotifier());
    // A second handle to the same object: the store has to compare the objects, not the handles.
    // The two handles are also the count of 2 expected at the end.
    SharedPtr<Container::MessageNotifier> sameObject = notifier;
    vorla::testing::LogCapture log;
    EXPECT_TRUE(store->registerNotifier(notifier));
    // Registering again succeeds but adds no entry, which is why the post below gives one call and
    // a single unregister is enough.
    EXPECT_TRUE(store->registerNotifier(sameObject));
    EXPECT_TRUE(log.contains("registerNotifier: specified notifier already registered"));
    create(makeQueue("q"));
    post(makeMessage("m1", "q", "p"));
    EXPECT_EQ(std::vector<std::string>{"p"}, recorder(notifier)->calls());
    EXPECT_TRUE(store->unregisterNotifier(sameObject));
    EXPECT_FALSE(store->unregisterNotifier(notifier));
    EXPECT_TRUE(log.contains("unregisterNotifier: specified notifier not present in list"));
    post(makeMessage("m2", "q", "p"));
    EXPECT_EQ(1u, recorder(notifier)->calls().size());
    // The store's reference went with the registration.
    EXPECT_EQ(2, notifier.useCount());
}

TEST_F(NotifierTest, WhatIsNotifiedAndWithWhichClient) {
    SharedPtr<Container::MessageNotifier> notifier(new RecordingNotifier());
    store->registerNotifier(notifier);
    // 99 keeps maintenance out of the NACK run, so the calls recorded come from the steps of the
    // test alone.
    store->setRandomSource([] { return 99L; });
    create(makeQueue("nq"));
    Queue q = makeQueue("q");
    q.nacknoledgmentQueueId = "nq";
    create(q);                                                    // nobody
    subscribe("reader", "q");                                     // reader
    post(makeMessage("m1", "q", "writer", "x", Message::FLAG_NACK));  // writer
    // A repeated id and, below, a wrong password are refused. Nothing is committed, so neither
    // call may show in the list at the end.
    EXPECT_FALSE(store->postMessage(makeMessage("m1", "q", "again"), ""));
    EXPECT_FALSE(store->subscribe("reader", "q", "wrong"));
    advance(60);
    bool generated = false;
    store->genNackMessages(nullptr, &generated);  // nobody
    ASSERT_TRUE(generated);
    ASSERT_TRUE(ack("reader", {"m1"}));  // nobody
    ASSERT_TRUE(store->unSubscribe("reader", "q"));  // reader
    // The subscribe, the post and the unsubscribe, in this order; the queue creations, the NACK
    // run and the acknowledgement add nothing.
    EXPECT_EQ((std::vector<std::string>{"reader", "writer", "reader"}), recorder(notifier)->calls());
    store->unregisterNotifier(notifier);
}

// Calls the store back from notify, as the Java application may: the store's lock must be free.
class ReadingNotifier : public Container::MessageNotifier {
public:
    explicit ReadingNotifier(SqliteMessagingDB& store) : _store(store) {}
    // Reads the unread messages of "reader" whichever client is named, and records "client:count".
    // A count that includes the new message proves that the change was committed before the call.
    void notify(const std::string& clientId) override {
        SharedPtr<MessageList> list(new MessageList());
        unsigned count = 0;
        _store.selectUnreadMessages("reader", 0, 10, &list, &count);
        seen.push_back(clientId + ":" + std::to_string(count));
        if (!late.isNull()) {
            SharedPtr<Container::MessageNotifier> add = late;
            // Cleared before registering, so the next notify does not register the same object
            // again.
            late.reset();
            _store.registerNotifier(add);
        }
        // Thrown last, so the call is already recorded in seen when it fails.
        if (failing) throw Container::Error("notifier failed");
    }
    std::vector<std::string> seen;
    // Registered from within the next notify if set, to change the store's list of notifiers while
    // a notification is under way.
    SharedPtr<Container::MessageNotifier> late;
    bool failing = false;

private:
    // A plain reference: the store must outlive every call of notify.
    SqliteMessagingDB& _store;
};

TEST_F(NotifierTest, ANotifierMayUseTheStoreAndSeesTheCommittedChange) {
    // The raw pointer gives access to seen and late; the SharedPtr made from it next is the owner,
    // so it must not be deleted here.
    ReadingNotifier* reading = new ReadingNotifier(*store);
    SharedPtr<Container::MessageNotifier> notifier(reading);
    SharedPtr<Container::MessageNotifier> late(new RecordingNotifier());
    reading->late = late;
    store->registerNotifier(notifier);
    create(makeQueue("q"));
    subscribe("reader", "q");
    post(makeMessage("m1", "q", "writer"));
    // The notifier registered during the subscribe hears of the post, not of the subscribe.
    EXPECT_EQ((std::vector<std::string>{"reader:0", "writer:1"}), reading->seen);
    EXPECT_EQ(std::vector<std::string>{"writer"}, recorder(late)->calls());
    store->unregisterNotifier(notifier);
    store->unregisterNotifier(late);
}

TEST_F(NotifierTest, AFailingNotifierDoesNotUndoThePostNorSilenceTheOthers) {
    ReadingNotifier* reading = new ReadingNotifier(*store);
    reading->failing = true;
    SharedPtr<Container::MessageNotifier> failing(reading);
    SharedPtr<Container::MessageNotifier> other(new RecordingNotifier());
    // The failing notifier is registered ahead of the other, so an exception that ended the round
    // could leave the other without its calls.
    store->registerNotifier(failing);
    store->registerNotifier(other);
    create(makeQueue("q"));
    subscribe("reader", "q");
    // Starts at 0 and must still be 0 after the post: a notifier's exception may not surface as an
    // error of postMessage.
    MessageQueueingAPI::ErrorCode code = static_cast<MessageQueueingAPI::ErrorCode>(0);
    EXPECT_TRUE(store->postMessage(makeMessage("m1", "q", "writer"), "", &code));
    EXPECT_EQ(0, static_cast<int>(code));
    // One call for the subscribe and one for the post, both of which the failing notifier answered
    // with an exception.
    EXPECT_EQ(2u, recorder(other)->calls().size());
    EXPECT_EQ(1u, unread("reader").size());
    store->unregisterNotifier(failing);
    store->unregisterNotifier(other);
}

TEST_F(NotifierTest, PostsFromManyThreadsAreStoredOnceEach) {
    create(makeQueue("q"));
    // The keeper never acknowledges, so every message stays unread for it and can be counted at
    // the end, whatever the acker does meanwhile.
    subscribe("keeper", "q");
    subscribe("acker", "q");
    SharedPtr<Container::MessageNotifier> notifier(new RecordingNotifier());
    // Registered after the two subscribes, so the calls counted at the end come from the posts
    // alone.
    store->registerNotifier(notifier);
    const int threads = 4, each = 150;
    std::atomic<int> failures(0);
    std::atomic<bool> posting(true);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the threads run; the ids "t0-0"
        // to "t3-149" depend on it being fixed.
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i)
                if (!store->postMessage(makeMessage("t" + std::to_string(t) + "-" + std::to_string(i), "q", "w"), ""))
                    ++failures;
        });
    }
    std::thread acker([&] {
        // Reads, acknowledges and runs NACK generation alongside the posts, so that different
        // kinds of store calls compete.
        while (posting) {
            SharedPtr<MessageList> list(new MessageList());
            store->selectUnreadMessages("acker", 0, 20, &list, nullptr);
            if (list->size() > 0) store->submitAckMessages("acker", {(*list)[list->size() - 1]->id});
            store->genNackMessages(nullptr, nullptr);
        }
    });
    for (std::thread& w : workers) w.join();
    // Cleared only after the posting threads have ended, and before the join: the acker loops
    // until it sees false, so joining first would never return.
    posting = false;
    acker.join();
    EXPECT_EQ(0, failures.load());
    unsigned count = 0;
    std::vector<std::string> ids = unreadIds("keeper", 0, 100000, &count);
    EXPECT_EQ(static_cast<unsigned>(threads * each), count);
    // 4 * 150 = 600. The set drops repeated ids, so a message listed twice in place of a lost one
    // would show here though the count is right.
    EXPECT_EQ(static_cast<size_t>(threads * each), std::set<std::string>(ids.begin(), ids.end()).size());
    EXPECT_EQ(static_cast<size_t>(threads * each), recorder(notifier)->calls().size());
    store->unregisterNotifier(notifier);
}

TEST(InstanceTest, TwoThreadsGetTheOneStore) {
    vorla::testing::TempDir dir;
    dir.mkdir("tmp");
    // The environment is set before the threads start, since setenv must not run while another
    // thread reads it.
    setenv("QUORIENT_MSGQDB_PATH", dir.file("tmp/shared.db").c_str(), 1);
    setenv("QUORIENT_MSQG_SQLITE_SCHEMA", installedSchema().c_str(), 1);
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    MessageQueueingAPI* seen[2] = {nullptr, nullptr};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(m);
                // Holds both threads until go is set, so that their first calls of instance() fall
                // close together. The predicate also covers a thread that arrives after the
                // notify.
                cv.wait(lock, [&] { return go; });
            }
            SharedPtr<MessageQueueingAPI> store = MessageQueueingAPI::instance();
            // Each thread writes only its own slot and the main thread reads after the joins, so
            // no lock is needed.
            seen[i] = store.get();
            store->createQueue(makeQueue("q" + std::to_string(i)));
        });
    }
    {
        std::lock_guard<std::mutex> lock(m);
        go = true;
    }
    cv.notify_all();
    for (std::thread& t : threads) t.join();
    ASSERT_NE(nullptr, seen[0]);
    EXPECT_EQ(seen[0], seen[1]);
    SharedPtr<MessageQueueingAPI> again = MessageQueueingAPI::instance();
    EXPECT_EQ(seen[0], again.get());
    // Each thread created one queue; finding both through one pointer shows that the two wrote to
    // the same store.
    EXPECT_TRUE(again->queueExists("q0"));
    EXPECT_TRUE(again->queueExists("q1"));
    EXPECT_EQ(dir.file("tmp/shared.db"), SqliteMessagingDB::databasePath());
}

TEST(InstanceTest, AFailedFirstCallIsTriedAgain) {
    vorla::testing::TempDir dir;
    dir.mkdir("tmp");
    // Without the two variables the paths come from the data folder, here the temporary directory.
    unsetenv("QUORIENT_MSGQDB_PATH");
    unsetenv("QUORIENT_MSQG_SQLITE_SCHEMA");
    vorla::testing::ScopedConfig config("APP_DATA_FOLDER", dir.path());
    // The default paths follow the data folder.
    EXPECT_EQ(dir.file("tmp/msgq.db"), SqliteMessagingDB::databasePath());
    EXPECT_EQ(dir.file("schema_msgq.sql"), SqliteMessagingDB::schemaPath());
    // The directory holds no schema yet, and the missing file is reported as an empty one. This
    // needs a process in which instance() has not succeeded before, since a store once made is
    // handed out again.
    EXPECT_EQ("schema SQL file is empty", sqltest::raisedText([] { MessageQueueingAPI::instance(); }));
    std::ifstream in(installedSchema());
    dir.writeFile("schema_msgq.sql", std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    // With the schema in place the same call succeeds, so the failure before it was not kept.
    SharedPtr<MessageQueueingAPI> store = MessageQueueingAPI::instance();
    ASSERT_FALSE(store.isNull());
    EXPECT_TRUE(store->createQueue(makeQueue("q")));
    EXPECT_TRUE(dir.exists("tmp/msgq.db"));
}

}  // namespace
