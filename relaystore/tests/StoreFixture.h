// A store on a real database file in a temporary data folder, made from the installed schema,
// with a stopped clock and helpers to make queues, post, read and acknowledge.
#ifndef RELAYSTORE_TESTS_STOREFIXTURE_H
#define RELAYSTORE_TESTS_STOREFIXTURE_H

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Container.h"
#include "SqlTestSupport.h"
#include "SqliteMessagingDB.h"
#include "vorla/testing/Testing.h"

namespace relaytest {

using Container::Message;
using Container::MessageList;
using Container::MessageQueueingAPI;
using Container::Queue;
using Container::SharedPtr;
using Container::SqliteMessagingDB;

const long long kClock = 1700000000;  // the stopped clock every store test starts at

// The schema as the build installs it beside the libraries.
inline std::string installedSchema() { return vorla::testing::libDir() + "/schema_msgq.sql"; }

inline Queue makeQueue(const std::string& id, const std::string& owner = "", const std::string& subscriber = "",
                       const std::string& publisher = "") {
    Queue q;
    q.id = id;
    q.creatorClientId = "creator";
    q.ownerToken = owner;
    q.subscriberToken = subscriber;
    q.publisherToken = publisher;
    q.persistent = true;
    q.defaultMessageTimeOut = 30;
    return q;
}

inline Message makeMessage(const std::string& id, const std::string& queue, const std::string& sender,
                           const std::string& text = "body", int flags = 0, uint8_t type = 0) {
    Message m;
    m.id = id;
    m.queueId = queue;
    m.senderClientId = sender;
    m.text = text;
    m.flags = flags;
    m.type = type;
    return m;
}

// Records the client ids it is told, from any thread.
class RecordingNotifier : public Container::MessageNotifier {
public:
    void notify(const std::string& clientId) override {
        std::lock_guard<std::mutex> lock(_m);
        _calls.push_back(clientId);
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(_m);
        return _calls;
    }

private:
    std::mutex _m;
    std::vector<std::string> _calls;
};

class StoreTest : public ::testing::Test {
protected:
    vorla::testing::TempDir dir;
    std::string dbPath;
    std::unique_ptr<SqliteMessagingDB> store;

    void SetUp() override {
        dir.mkdir("tmp");
        dbPath = dir.file("tmp/msgq.db");
        Container::setTimeForTesting(static_cast<time_t>(kClock));
        open();
    }
    void TearDown() override {
        store.reset();
        Container::setTimeForTesting(0);
    }

    void open() { store.reset(new SqliteMessagingDB(dbPath, installedSchema())); }
    void reopen() {
        store.reset();
        open();
    }
    void advance(long long seconds) {
        Container::setTimeForTesting(Container::currentTime() + static_cast<time_t>(seconds));
    }

    void create(const Queue& q) { ASSERT_TRUE(store->createQueue(q)) << q.id; }
    // A queue naming another one in a text field (its ack or NACK queue).
    void createLinked(const std::string& id, std::string Queue::*field, const std::string& other) {
        Queue q = makeQueue(id);
        q.*field = other;
        create(q);
    }
    void subscribe(const std::string& client, const std::string& queue, const std::string& token = "") {
        ASSERT_TRUE(store->subscribe(client, queue, token)) << client << " to " << queue;
    }
    void post(const Message& m, const std::string& token = "") {
        ASSERT_TRUE(store->postMessage(m, token)) << m.id;
    }

    std::vector<SharedPtr<Message> > unread(const std::string& client, unsigned first = 0, unsigned max = 100000,
                                            unsigned* count = nullptr) {
        SharedPtr<MessageList> list(new MessageList());
        EXPECT_TRUE(store->selectUnreadMessages(client, first, max, &list, count));
        return std::vector<SharedPtr<Message> >(list->begin(), list->end());
    }
    std::vector<std::string> unreadIds(const std::string& client, unsigned first = 0, unsigned max = 100000,
                                       unsigned* count = nullptr) {
        std::vector<std::string> ids;
        for (const SharedPtr<Message>& m : unread(client, first, max, count)) ids.push_back(m->id);
        return ids;
    }
    bool ack(const std::string& client, const std::list<std::string>& ids, bool* changed = nullptr) {
        return store->submitAckMessages(client, ids, changed);
    }

    // Read through SQLite's own API on a second connection.
    long long sqlInt(const std::string& sql) { return sqltest::queryInt(dbPath, sql); }
    std::string sqlText(const std::string& sql) { return sqltest::queryText(dbPath, sql); }

    // The unread count as the row-by-row definition gives it, to hold the kept count against.
    long long unreadByDefinition(const std::string& client) {
        return sqlInt(
            "SELECT count(*) FROM message m JOIN subscription s ON m.qid = s.qid WHERE "
            "internal_id > coalesce(last_msgid_ack,-1) AND m.cid != s.cid AND s.cid = '" + client + "'");
    }
};

}  // namespace relaytest

#endif
