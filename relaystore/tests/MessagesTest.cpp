// Deliverable: relaystore. Posting, the unread window, acknowledgements as a high-water mark and
// the receipts they make, and the texts a client may send.
#include <climits>
#include <random>
#include <thread>

#include "StoreFixture.h"

using namespace relaytest;

namespace {

// One question of a batch of windows: whose, from which position up to which.
struct Ask {
    std::string client;
    unsigned first, end;
};

class MessagesTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        create(makeQueue("q"));
        subscribe("c", "q");
    }

    // Reads the asks in one batch and holds every answer against the client's read alone, field
    // by field; returns the batch for the figures a test wants to see besides. `listened`: with
    // a listener, which must be told every window once, in order, each run already read when it
    // is told, the runs (but the last, the rest) growing from a first one smaller than a large
    // batch.
    std::vector<Container::UnreadWindow> expectBatchReadsAsAlone(const std::vector<Ask>& asks, bool listened = false) {
        std::vector<Container::UnreadWindow> windows;
        for (const Ask& a : asks) {
            Container::UnreadWindow w;
            w.clientId = a.client;
            w.firstResult = a.first;
            w.maxResults = a.end;
            w.count = 99;  // every answer is written afresh
            w.read = false;
            windows.push_back(w);
        }
        {
            // A batch statement that failed would be made good client by client, and say so.
            vorla::testing::LogCapture log;
            std::vector<std::pair<size_t, size_t> > runs;
            if (listened) {
                store->selectUnreadWindows(windows, [&](size_t begin, size_t end) {
                    runs.push_back(std::make_pair(begin, end));
                    for (size_t i = begin; i < end && i < windows.size(); ++i)
                        EXPECT_TRUE(windows[i].read && windows[i].list) << "window " << i << " told before it was read";
                });
                size_t next = 0;
                for (size_t r = 0; r < runs.size(); ++r) {
                    EXPECT_EQ(next, runs[r].first) << "run " << r;
                    EXPECT_LT(runs[r].first, runs[r].second) << "run " << r;
                    if (r > 0 && r + 1 < runs.size()) {
                        EXPECT_GE(runs[r].second - runs[r].first, runs[r - 1].second - runs[r - 1].first) << "run " << r;
                    }
                    next = runs[r].second;
                }
                EXPECT_EQ(windows.size(), next);
                if (windows.size() >= 64) {
                    EXPECT_LT(runs.empty() ? windows.size() : runs[0].second, windows.size() / 2);
                }
            } else {
                store->selectUnreadWindows(windows);
            }
            EXPECT_FALSE(log.contains("failed")) << log.dump();
        }
        EXPECT_EQ(asks.size(), windows.size());
        for (size_t i = 0; i < windows.size() && i < asks.size(); ++i) {
            const Ask& a = asks[i];
            SCOPED_TRACE(std::to_string(i) + ": " + a.client + " " + std::to_string(a.first) + ".." + std::to_string(a.end));
            unsigned count = 0;
            const std::vector<SharedPtr<Message> > alone = unread(a.client, a.first, a.end, &count);
            EXPECT_TRUE(windows[i].read);
            EXPECT_EQ(count, windows[i].count);
            if (!windows[i].list) {
                ADD_FAILURE() << "no list";
                continue;
            }
            if (alone.size() != windows[i].list->size()) {
                ADD_FAILURE() << alone.size() << " alone, " << windows[i].list->size() << " in the batch";
                continue;
            }
            for (size_t k = 0; k < alone.size(); ++k) {
                const Message& m = *(*windows[i].list)[k];
                EXPECT_EQ(alone[k]->id, m.id);
                EXPECT_EQ(alone[k]->type, m.type);
                EXPECT_EQ(alone[k]->acknowledgedMsgId, m.acknowledgedMsgId);
                EXPECT_EQ(alone[k]->senderClientId, m.senderClientId);
                EXPECT_EQ(alone[k]->queueId, m.queueId);
                EXPECT_EQ(alone[k]->text, m.text);
                EXPECT_EQ(alone[k]->flags, m.flags);
            }
        }
        return windows;
    }
};

TEST_F(MessagesTest, FlagsKeepTwoBitsAndOnlyOrdinaryMessagesExpire) {
    struct Case {
        const char* id;
        int flags;
        uint8_t type;
        const char* storedFlags;
        const char* storedExpiry;
    } cases[] = {
        {"none", -1, 0, "NULL", "+30"},  {"seven", 7, 0, "3", "+30"},    {"two", 2, 0, "2", "+30"},
        {"zero", 0, 0, "0", "+30"},       {"negative", -2, 0, "2", "+30"}, {"ack", 1, 1, "1", "NULL"},
        {"nack", 2, 2, "2", "NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        post(makeMessage(c.id, "q", "p", "t", c.flags, c.type));
        const std::string where = std::string(" FROM message WHERE id='") + c.id + "'";
        EXPECT_EQ(c.storedFlags, sqlText("SELECT coalesce(_flags,'NULL')" + where));
        EXPECT_EQ(std::string(c.storedExpiry) == "NULL" ? "NULL" : std::to_string(kClock + 30),
                  sqlText("SELECT coalesce(exp_ts,'NULL')" + where));
        EXPECT_EQ(kClock, sqlInt("SELECT ts" + where));
        EXPECT_EQ(c.type, sqlInt("SELECT _type" + where));
    }
    // A message without flags reads as 0.
    EXPECT_EQ(0, unread("c")[0]->flags);
    EXPECT_EQ(3, unread("c")[1]->flags);
}

TEST_F(MessagesTest, TheWindowIsFirstUpToEndAndTheCountIsAllUnread) {
    for (int i = 0; i < 7; ++i) post(makeMessage("m" + std::to_string(i), "q", "p"));
    struct Case {
        unsigned first, end;
        std::vector<std::string> ids;
    } cases[] = {
        {0, 100, {"m0", "m1", "m2", "m3", "m4", "m5", "m6"}},
        {2, 5, {"m2", "m3", "m4"}},
        {5, 5, {}},
        {6, 2, {}},
        {0, 0, {}},
        {6, 7, {"m6"}},
        {7, 100, {}},
        {0, UINT_MAX, {"m0", "m1", "m2", "m3", "m4", "m5", "m6"}},
        {5, UINT_MAX, {"m5", "m6"}},
        {UINT_MAX, UINT_MAX, {}},
        {UINT_MAX, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.end));
        unsigned count = 0;
        EXPECT_EQ(c.ids, unreadIds("c", c.first, c.end, &count));
        EXPECT_EQ(7u, count);
    }
    // Without a list only the count; without either nothing is written.
    unsigned count = 0;
    EXPECT_TRUE(store->selectUnreadMessages("c", 0, 10, nullptr, &count));
    EXPECT_EQ(7u, count);
    EXPECT_TRUE(store->selectUnreadMessages("c", 0, 10, nullptr, nullptr));
    EXPECT_TRUE(store->selectUnreadMessages("nobody", 0, 10, nullptr, &count));
    EXPECT_EQ(0u, count);
}

TEST_F(MessagesTest, AllQueuesOfTheClientInPostingOrderWithoutItsOwnPosts) {
    create(makeQueue("b"));
    subscribe("c", "b");
    post(makeMessage("a1", "q", "p"));
    post(makeMessage("b1", "b", "p"));
    post(makeMessage("own", "q", "c"));
    post(makeMessage("a2", "q", "other"));
    post(makeMessage("b2", "b", "p"));
    create(makeQueue("elsewhere"));
    post(makeMessage("x1", "elsewhere", "p"));
    unsigned count = 0;
    EXPECT_EQ((std::vector<std::string>{"a1", "b1", "a2", "b2"}), unreadIds("c", 0, 100, &count));
    EXPECT_EQ(4u, count);
    EXPECT_EQ((std::vector<std::string>{"b1", "a2"}), unreadIds("c", 1, 3, &count));
    // The message's fields as stored.
    std::vector<SharedPtr<Message> > list = unread("c", 2, 3);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("other", list[0]->senderClientId);
    EXPECT_EQ("q", list[0]->queueId);
    EXPECT_EQ("body", list[0]->text);
    EXPECT_EQ(0, list[0]->expirationTimestamp);
    EXPECT_EQ(0, list[0]->creationTimestamp);
}

TEST_F(MessagesTest, AcknowledgementsCarryTheAcknowledgedIdWithoutTheirSuffix) {
    struct Case {
        const char* id;
        uint8_t type;
        const char* acknowledged;
    } cases[] = {
        {"abc_n", 2, "abc"}, {"x", 1, "x"}, {"ab", 1, ""}, {"abc_n2", 0, ""}, {"m_a", 1, "m"}, {"both_b", 3, "both"},
    };
    for (const Case& c : cases) post(makeMessage(c.id, "q", "p", "", 0, c.type));
    std::vector<SharedPtr<Message> > list = unread("c");
    ASSERT_EQ(sizeof cases / sizeof cases[0], list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(cases[i].id);
        EXPECT_EQ(cases[i].type, list[i]->type);
        EXPECT_EQ(cases[i].acknowledged, list[i]->acknowledgedMsgId);
    }
}

TEST_F(MessagesTest, AnAcknowledgementIsAHighWaterMarkPerQueue) {
    create(makeQueue("b"));
    subscribe("c", "b");
    for (int i = 1; i <= 5; ++i) post(makeMessage("m" + std::to_string(i), "q", "p"));
    post(makeMessage("b1", "b", "p"));
    create(makeQueue("foreign"));
    post(makeMessage("f1", "foreign", "p"));
    struct Case {
        std::list<std::string> ids;
        std::vector<std::string> unread;
        const char* warning;  // "" for none
    } cases[] = {
        {{"m3", "m1"}, {"m4", "m5", "b1"}, ""},
        {{"m1"}, {"m4", "m5", "b1"}, "or submitted ack was re-submitted"},
        {{}, {"m4", "m5", "b1"}, ""},
        {{"m5", "missing"}, {"b1"}, "Acknowledging missing by client_id c failed"},
        {{"f1"}, {"b1"}, "subscription by user c to queue foreign not in database"},
        {{std::string("b1\0", 3)}, {"b1"}, "failed"},
        {{"b1", "b1"}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids.empty() ? "<none>" : c.ids.front());
        vorla::testing::LogCapture log;
        bool changed = true;
        EXPECT_TRUE(ack("c", c.ids, &changed));
        EXPECT_FALSE(changed);
        unsigned count = 0;
        EXPECT_EQ(c.unread, unreadIds("c", 0, 100, &count));
        EXPECT_EQ(c.unread.size(), count);
        if (*c.warning) {
            EXPECT_TRUE(log.contains(c.warning)) << log.dump();
        }
    }
    EXPECT_EQ(7, store->messageCount());
}

TEST_F(MessagesTest, TheLastAwaitedAcknowledgementMakesOneReceipt) {
    create(makeQueue("aq"));
    createLinked("t", &Queue::acknoledgmentQueueId, "aq");
    createLinked("d", &Queue::acknoledgmentQueueId, "gone");
    for (const char* client : {"c1", "c2"}) {
        subscribe(client, "t");
        subscribe(client, "d");
    }
    subscribe("p", "aq");
    post(makeMessage("wanted", "t", "p", "x", Message::FLAG_ACK));
    post(makeMessage("plain", "t", "p", "x", 0));
    post(makeMessage("lost", "d", "p", "x", Message::FLAG_ACK));
    post(makeMessage("wanted_a", "aq", "c1"));  // a client took the receipt's id
    post(makeMessage("late", "t", "p", "x", Message::FLAG_ACK));
    subscribe("c3", "t");  // after the posts: not awaited

    bool changed = true;
    EXPECT_TRUE(ack("c1", {"wanted", "lost", "late"}, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(std::vector<std::string>{"wanted_a"}, unreadIds("p"));
    // c2 was the last one "late" waited for; "wanted"'s receipt id is taken, "plain" asked for
    // none, "lost" has no acknowledgement queue.
    EXPECT_TRUE(ack("c2", {"late", "lost"}, &changed));
    EXPECT_TRUE(changed);
    std::vector<SharedPtr<Message> > receipts = unread("p");
    ASSERT_EQ(2u, receipts.size());
    EXPECT_EQ("late_a", receipts[1]->id);
    EXPECT_EQ(Message::TYPE_ACK, receipts[1]->type);
    EXPECT_EQ("late", receipts[1]->acknowledgedMsgId);
    EXPECT_EQ("t", receipts[1]->senderClientId);
    EXPECT_EQ("aq", receipts[1]->queueId);
    EXPECT_EQ("", receipts[1]->text);
    // The acknowledgement itself was not lost to the taken id.
    EXPECT_TRUE(unreadIds("c2").empty());
    // A late subscriber's acknowledgement makes no second receipt.
    EXPECT_TRUE(ack("c3", {"late"}, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(2u, unread("p").size());
}

TEST_F(MessagesTest, ATakenIdIsRefusedWithoutACodeOrANotification) {
    SharedPtr<Container::MessageNotifier> notifier(new RecordingNotifier());
    store->registerNotifier(notifier);
    post(makeMessage("m1", "q", "p", "first"));
    MessageQueueingAPI::ErrorCode code = static_cast<MessageQueueingAPI::ErrorCode>(0);
    EXPECT_FALSE(store->postMessage(makeMessage("m1", "q", "p2", "second"), "", &code));
    EXPECT_EQ(0, static_cast<int>(code));
    // Ids are unique across queues too.
    create(makeQueue("other"));
    EXPECT_FALSE(store->postMessage(makeMessage("m1", "other", "p"), ""));
    EXPECT_EQ(std::vector<std::string>{"p"}, static_cast<RecordingNotifier*>(notifier.get())->calls());
    std::vector<SharedPtr<Message> > list = unread("c");
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("first", list[0]->text);
    store->unregisterNotifier(notifier);
}

TEST_F(MessagesTest, AnyTextComesBackByteForByteAndANulIsRefused) {
    const std::string megabyte(1024 * 1024, 'x');
    const std::string texts[] = {
        "with \"quotes\" and 'apostrophes'; DROP TABLE message; --",
        "control \x01\x02\x1f\x7f\n\r\t",
        "invalid utf-8 \xff\xfe\xc3\x28 \xed\xa0\x80",
        "emoji \xf0\x9f\x98\x80",
        "12",
        "1.5",
        "",
        megabyte,
    };
    int n = 0;
    for (const std::string& t : texts) {
        const std::string id = t.size() > 100 ? megabyte : t + "#" + std::to_string(n);
        post(makeMessage(id, "q", t.size() > 100 ? megabyte : t, t));
        ++n;
    }
    std::vector<SharedPtr<Message> > list = unread("c");
    ASSERT_EQ(sizeof texts / sizeof texts[0], list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(texts[i], list[i]->text);
        EXPECT_EQ(texts[i].size() > 100 ? megabyte : texts[i], list[i]->senderClientId);
    }
    EXPECT_EQ(1, sqlInt("SELECT count(*) FROM sqlite_master WHERE name='message'"));
    EXPECT_EQ("text", sqlText("SELECT typeof(_text) FROM message WHERE id = '1.5#5'"));
    EXPECT_TRUE(ack("c", {megabyte}));
    EXPECT_TRUE(unreadIds("c").empty());

    // A NUL byte would cut the text short in the database: refused, nothing stored.
    const std::string nul("a\0b", 3);
    EXPECT_FALSE(store->postMessage(makeMessage("n1", "q", "p", nul), ""));
    EXPECT_FALSE(store->postMessage(makeMessage(nul, "q", "p"), ""));
    EXPECT_FALSE(store->postMessage(makeMessage("n2", "q", nul), ""));
    EXPECT_EQ(0, sqlInt("SELECT count(*) FROM message WHERE id IN ('n1', 'a', 'n2')"));
}

// The unread count is kept by the schema, row by row: after any mix of operations it equals
// what the rows say, and the window lists exactly those rows.
TEST_F(MessagesTest, TheKeptCountAlwaysMatchesTheRows) {
    std::mt19937 random(20240607);
    const char* queues[] = {"q", "r", "s"};
    const char* clients[] = {"c", "d", "e", "p"};
    create(makeQueue("r"));
    create(makeQueue("s"));
    int posted = 0;
    for (int step = 0; step < 400; ++step) {
        const std::string queue = queues[random() % 3];
        const std::string client = clients[random() % 4];
        switch (random() % 10) {
        case 0:
            store->subscribe(client, queue, "");
            break;
        case 1:
            store->unSubscribe(client, queue);
            break;
        case 2:
        case 3:
        case 4:
        case 5:
            store->postMessage(makeMessage("m" + std::to_string(posted++), queue, client, "t", random() % 4), "");
            break;
        case 6:
        case 7:
            if (posted > 0) ack(client, {"m" + std::to_string(random() % posted)});
            break;
        case 8:
            if (random() % 8 == 0) {
                store->deleteQueue(queue, "");
                store->createQueue(makeQueue(queue));
            } else {
                store->shortMaintenance();
            }
            break;
        default:
            store->updateLastPoll(client, 0);
        }
        for (const char* c : clients) {
            unsigned count = 0;
            std::vector<std::string> ids = unreadIds(c, 0, 100000, &count);
            ASSERT_EQ(unreadByDefinition(c), static_cast<long long>(count)) << "client " << c << " step " << step;
            ASSERT_EQ(count, ids.size()) << "client " << c << " step " << step;
        }
        // Windows read in one batch are those read alone, whatever the mix of queues and marks.
        if (step % 20 == 0) {
            SCOPED_TRACE("step " + std::to_string(step));
            std::vector<Ask> asks;
            for (const char* c : clients)
                for (unsigned first : {0u, 1u, 3u}) asks.push_back({c, first, first + 1 + static_cast<unsigned>(random() % 6)});
            expectBatchReadsAsAlone(asks);
        }
    }
    for (const char* q : queues)
        EXPECT_EQ(sqlInt(std::string("SELECT count(*) FROM subscription WHERE qid='") + q + "'"), store->countSubscribers(q));
}

// c reads q; d reads q and b (and posted one of q's messages); e posts to b and reads b and r,
// where its acknowledgements, receipts and NACKs come in; p reads three queues it posts to.
TEST_F(MessagesTest, ABatchOfWindowsReadsWhatEachClientReadsAlone) {
    create(makeQueue("b"));
    create(makeQueue("r"));
    subscribe("d", "q");
    subscribe("d", "b");
    subscribe("e", "b");
    subscribe("e", "r");
    for (const char* q : {"q", "b", "r"}) subscribe("p", q);
    for (int i = 0; i < 5; ++i) {
        post(makeMessage("q" + std::to_string(i), "q", i == 2 ? "d" : "p", "text " + std::to_string(i), i % 4));
        post(makeMessage("b" + std::to_string(i), "b", "e", i == 3 ? "" : "b"));
        post(makeMessage("r" + std::to_string(i) + (i % 2 ? "_a" : "_n"), "r", "q", "", 0, i % 2 ? 1 : 2));
    }
    post(makeMessage("flagless", "q", "e", "f", -1));
    ASSERT_TRUE(ack("c", {"q1"}));
    ASSERT_TRUE(ack("p", {"b4"}));
    const std::vector<Ask> asks = {
        {"c", 0, 100}, {"d", 1, 4}, {"e", 0, 10}, {"c", 3, 3}, {"nobody", 0, 10},
        {std::string("c\0", 2), 0, 10}, {"d", 7, 100}, {"d", 0, UINT_MAX}, {"p", 0, 100}, {"p", 2, 9},
        {"p", 6, 7}, {"p", 7, 100}, {"e", 4, 3}, {"e", UINT_MAX, UINT_MAX}, {"c", 0, 0}, {"c", 0, 1},
        {"", 0, 10}, {"c", 0, 100},
    };
    expectBatchReadsAsAlone(asks, true);
    const std::vector<Container::UnreadWindow> windows = expectBatchReadsAsAlone(asks);
    ASSERT_EQ(asks.size(), windows.size());
    // The figures the single reads give, so the comparison above is not empty against empty.
    EXPECT_EQ(4u, windows[0].list->size());  // q2, q3, q4, flagless: q1 and before are acknowledged
    EXPECT_EQ(3u, windows[1].list->size());
    EXPECT_EQ(5u, windows[2].list->size());  // r0.. r4: its own posts to b are not its to read
    EXPECT_EQ(4u, windows[0].count);
    EXPECT_EQ(10u, windows[7].count);
    EXPECT_EQ(5u, windows[9].list->size());  // of q2, r0.. r4, flagless: its own and b's acknowledged are not
    ASSERT_EQ(1u, windows[10].list->size());
    EXPECT_EQ("flagless", (*windows[10].list)[0]->id);
    EXPECT_EQ(0u, windows[11].list->size());
    EXPECT_EQ(7u, windows[11].count);

    std::vector<Container::UnreadWindow> none;
    store->selectUnreadWindows(none);
    EXPECT_TRUE(none.empty());
}

// More windows than one statement reads, in sizes on both sides of the store's steps, and the
// same client asked several times in one batch; read at once and run by run.
TEST_F(MessagesTest, LargeBatchesReadAsEachClientAlone) {
    for (int i = 0; i < 40; ++i) subscribe("s" + std::to_string(i), "q");
    for (int i = 0; i < 12; ++i) post(makeMessage("m" + std::to_string(i), "q", "s" + std::to_string(i)));
    for (int i = 0; i < 40; i += 3) ASSERT_TRUE(ack("s" + std::to_string(i), {"m" + std::to_string(i % 12)}));
    for (size_t size : {1u, 2u, 3u, 63u, 64u, 65u, 4097u}) for (bool listened : {false, true}) {
        SCOPED_TRACE(std::to_string(size) + (listened ? " windows, listened" : " windows"));
        std::vector<Ask> asks;
        for (size_t i = 0; i < size; ++i)
            asks.push_back({"s" + std::to_string(i % 41), static_cast<unsigned>(i % 5), static_cast<unsigned>(i % 13)});
        const std::vector<Container::UnreadWindow> windows = expectBatchReadsAsAlone(asks, listened);
        ASSERT_EQ(size, windows.size());
        // Not empty against empty.
        size_t listed = 0;
        for (const Container::UnreadWindow& w : windows) listed += w.list->size();
        if (size > 3) {
            EXPECT_GT(listed, size / 4);
        }
    }
}

TEST_F(MessagesTest, ABatchOfLastPollsMovesEveryListedClientAndSkipsTheUnknown) {
    create(makeQueue("b"));
    subscribe("c", "b");
    subscribe("d", "q");
    subscribe("untouched", "q");
    vorla::testing::LogCapture log;
    store->updateLastPolls({{"c", 40}, {"nobody", 5}, {std::string("d\0", 2), 7}, {"d", INT_MIN}});
    EXPECT_EQ(2, sqlInt("SELECT count(*) FROM subscription WHERE cid='c' AND last_poll=" + std::to_string(kClock + 40)));
    EXPECT_EQ(kClock + INT_MIN, sqlInt("SELECT last_poll FROM subscription WHERE cid='d'"));
    EXPECT_EQ(kClock, sqlInt("SELECT last_poll FROM subscription WHERE cid='untouched'"));
    EXPECT_TRUE(log.contains("updateLastPoll failed client nobody may not be subscribed")) << log.dump();
    store->updateLastPolls({});
}

// Acknowledgements that come while the store is taken wait and are written together; each is
// applied, refused and reported as it would be alone: one refused in the store takes back its own
// changes only, and the receipt one of them makes is that one's.
TEST_F(MessagesTest, AcknowledgementsWrittenTogetherAreEachAppliedOrRefusedAsAlone) {
    const int kClients = 8;
    const int kRefused = 3, kLast = 7;
    auto client = [](int i) { return "c" + std::to_string(i); };
    create(makeQueue("b"));
    create(makeQueue("aq"));
    createLinked("t", &Queue::acknoledgmentQueueId, "aq");
    subscribe("p", "aq");
    subscribe(client(kLast), "t");
    post(makeMessage("w", "t", "p", "x", Message::FLAG_ACK));  // awaits the last client alone
    for (int i = 0; i < kClients; ++i) {
        subscribe(client(i), "q");
        subscribe(client(i), "b");
    }
    post(makeMessage("m1", "q", "p"));
    post(makeMessage("b1", "b", "p"));
    // The store refuses one client's mark in q, after its mark in b ("b" comes first) is made.
    sqltest::rawExec(dbPath,
                     "CREATE TRIGGER refuse BEFORE UPDATE OF last_msgid_ack ON subscription "
                     "WHEN new.cid = '" + client(kRefused) + "' AND new.qid = 'q' BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    struct Outcome {
        bool returned = false, raised = false, changed = false;
    };
    std::vector<Outcome> outcomes(kClients);
    std::vector<std::thread> threads;
    // The first writer waits for the held file until every other has come, however slow the
    // machine: a busy budget (these tests' is 15 ms) that cannot run out meanwhile.
    const int budget = g_maxBusyRetries;
    g_maxBusyRetries = 30;
    {
        // The first writer waits for the file; the others come meanwhile.
        sqltest::LockHolder holder(dbPath);
        holder.exclusive();
        for (int i = 0; i < kClients; ++i) {
            threads.emplace_back([&, i]() {
                std::list<std::string> ids = {"m1", "b1"};
                if (i == kLast) ids.push_back("w");
                Outcome& o = outcomes[static_cast<size_t>(i)];
                try {
                    o.returned = ack(client(i), ids, &o.changed);
                } catch (const std::exception&) {
                    o.raised = true;
                }
            });
        }
        while (store->waitingAcks() < static_cast<size_t>(kClients)) std::this_thread::yield();
    }
    for (std::thread& t : threads) t.join();
    g_maxBusyRetries = budget;

    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(client(i));
        const Outcome& o = outcomes[static_cast<size_t>(i)];
        unsigned count = 99;
        const std::vector<std::string> left = unreadIds(client(i), 0, 100, &count);
        if (i == kRefused) {
            EXPECT_TRUE(o.raised);
            EXPECT_FALSE(o.returned);
            EXPECT_EQ((std::vector<std::string>{"m1", "b1"}), left);
            EXPECT_EQ(2u, count);
        } else {
            EXPECT_FALSE(o.raised);
            EXPECT_TRUE(o.returned);
            EXPECT_EQ(i == kLast, o.changed);
            EXPECT_TRUE(left.empty());
            EXPECT_EQ(0u, count);
        }
    }
    EXPECT_EQ(std::vector<std::string>{"w_a"}, unreadIds("p"));
    EXPECT_EQ(0u, store->waitingAcks());
    // The store goes on: the refused client's acknowledgement is applied once the store takes it.
    sqltest::rawExec(dbPath, "DROP TRIGGER refuse;");
    bool changed = true;
    EXPECT_TRUE(ack(client(kRefused), {"m1", "b1"}, &changed));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(unreadIds(client(kRefused)).empty());
}

}  // namespace
