// Deliverable: relaystore. Queues and subscriptions: the three tokens, the queue row, the
// subscriber count, the last-poll time and what a deleted queue takes with it.
#include <algorithm>
#include <climits>

#include "StoreFixture.h"

using namespace relaytest;

namespace {

// Each test starts with a store on its own new database file, calls it as a client would, and
// checks the returned flag and code, then what is left behind, through the store's queries or SQL
// on a second connection. The token tests share attempt(), which runs one of three token-guarded
// actions, and happened(), which looks for that action's trace, so a refusal must both report its
// code and change nothing. The other tests cover ids holding NUL bytes, the stored row,
// subscriptions with their notifications, poll times and deletion.
typedef MessageQueueingAPI::ErrorCode ErrorCode;
const int NONE = 0;  // no code written

class QueuesTest : public StoreTest {
protected:
    // The values 0, 1 and 2 index the token table in the first test, so this order must match
    // owner, subscriber, publisher.
    enum Action { DELETE, SUBSCRIBE, POST };

    // The action with the token on the queue; the code written (NONE when none).
    bool attempt(Action action, const std::string& queue, const std::string& token, int* code) {
        // Preset to NONE, so a code seen after the call was put there by the store.
        ErrorCode error = static_cast<ErrorCode>(NONE);
        bool ok = false;
        switch (action) {
        case DELETE:
            ok = store->deleteQueue(queue, token, &error);
            break;
        case SUBSCRIBE:
            ok = store->subscribe("client", queue, token, &error);
            break;
        case POST:
            // The message id derives from the queue id, which lets happened() find the post
            // without being told the id.
            ok = store->postMessage(makeMessage(messageId(queue), queue, "client"), token, &error);
            break;
        }
        *code = static_cast<int>(error);
        return ok;
    }
    static std::string messageId(std::string queue) {
        // Works on a by-value copy. A NUL becomes the digit '0', so "q\0x" gives "m-q0x" and the
        // odd byte is only in the queue id under test.
        std::replace(queue.begin(), queue.end(), '\0', '0');
        return "m-" + queue;
    }
    // Whether the action left its mark.
    bool happened(Action action, const std::string& queue) {
        switch (action) {
        case DELETE:
            // Deletion is seen as absence, so this is also true for a queue that was never
            // created.
            return !store->queueExists(queue);
        case SUBSCRIBE:
            return store->isSubscribed("client", queue);
        case POST:
            return sqlInt("SELECT count(*) FROM message WHERE id = '" + messageId(queue) + "'") == 1;
        }
        return false;
    }
};

TEST_F(QueuesTest, EachActionNeedsItsOwnTokenByteForByte) {
    const std::string tokens[] = {"Owner-Tk", "Sub-Tk", "Pub-Tk"};  // by Action
    struct Case {
        const char* name;
        bool tokened;       // the queue has the three tokens, else none
        std::string given;  // "*" stands for the action's own token
        bool granted;
    } cases[] = {
        {"its own token", true, "*", true},
        {"empty token", true, "", false},
        {"one byte off", true, "*~", false},
        {"only the case differs", true, "*^", false},
        {"a prefix", true, "*<", false},
        {"one byte longer", true, "*+", false},
        {"a NUL byte more", true, "*0", false},
        {"another action's token", true, "*>", false},
        {"no token on the queue, empty given", false, "", true},
        {"no token on the queue, one given", false, "x", false},
        {"no token on the queue, a NUL given", false, std::string(1, '\0'), false},
    };
    // Numbers a new queue for every pairing, 3 actions by 11 cases giving q0 to q32, so no earlier
    // delete, subscription or message affects a later case.
    int n = 0;
    for (Action action : {DELETE, SUBSCRIBE, POST}) {
        const std::string& own = tokens[action];
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " for action " + std::to_string(action));
            const std::string queue = "q" + std::to_string(n++);
            create(c.tokened ? makeQueue(queue, tokens[0], tokens[1], tokens[2]) : makeQueue(queue));
            std::string given = c.given;
            // At most one marker applies: each replacement no longer begins with '*', so the later
            // tests don't match it. For "Owner-Tk" the variants include "Owner-Tj", "owner-tk" and
            // "Owner-T".
            if (given == "*") given = own;
            if (given == "*~") given = own.substr(0, own.size() - 1) + 'j';
            if (given == "*^") given = Container::StringUtility::toLower(own);
            if (given == "*<") given = own.substr(0, own.size() - 1);
            if (given == "*+") given = own + " ";
            if (given == "*0") given = own + std::string(1, '\0');
            // Wraps round: deleting is tried with "Sub-Tk", posting with "Owner-Tk".
            if (given == "*>") given = tokens[(action + 1) % 3];
            int code = -1;
            EXPECT_EQ(c.granted, attempt(action, queue, given, &code));
            // A granted action must leave the error holder at NONE; a refused one must name the
            // token as the reason.
            EXPECT_EQ(c.granted ? NONE : MessageQueueingAPI::TOKEN_MISMATCH, code);
            EXPECT_EQ(c.granted, happened(action, queue));
        }
    }
}

TEST_F(QueuesTest, AnUnknownQueueIsNotFoundBeforeAnyToken) {
    for (Action action : {DELETE, SUBSCRIBE, POST}) {
        // The explicit length 3 keeps the NUL and the 'x'; built from the literal alone, the
        // string would end at "q".
        for (const std::string& queue : {std::string("nowhere"), std::string(""), std::string("q\0x", 3)}) {
            int code = -1;
            EXPECT_FALSE(attempt(action, queue, "any", &code));
            EXPECT_EQ(MessageQueueingAPI::QUEUE_NOT_FOUND, code);
        }
    }
    // Without a holder nothing is written, and the answer is the same.
    EXPECT_FALSE(store->deleteQueue("nowhere", "", nullptr));
    EXPECT_FALSE(store->subscribe("c", "nowhere", "", nullptr));
    EXPECT_FALSE(store->postMessage(makeMessage("m", "nowhere", "c"), "", nullptr));
    // Counts whole tables, so a row left by any of the refused calls above would show.
    EXPECT_EQ(0, sqlInt("SELECT count(*) FROM subscription"));
    EXPECT_EQ(0, sqlInt("SELECT count(*) FROM message"));
}

TEST_F(QueuesTest, AQueueIdIsNotCutAtANulByte) {
    create(makeQueue("q"));
    Queue withNul = makeQueue(std::string("q\0y", 3));
    EXPECT_FALSE(store->createQueue(withNul));
    int code = -1;
    // "q" exists and has no token, so an id cut at the NUL would find it and the empty token would
    // delete it.
    EXPECT_FALSE(attempt(DELETE, std::string("q\0y", 3), "", &code));
    EXPECT_EQ(MessageQueueingAPI::QUEUE_NOT_FOUND, code);
    EXPECT_TRUE(store->queueExists("q"));
    EXPECT_FALSE(store->queueExists(std::string("q\0y", 3)));
    // A client id with a NUL is refused as well, and the count below shows that no shortened "c"
    // was subscribed.
    EXPECT_FALSE(store->subscribe(std::string("c\0d", 3), "q", ""));
    EXPECT_EQ(0, store->countSubscribers("q"));
}

TEST_F(QueuesTest, ASecondQueueWithTheSameIdIsRefusedAndTheFirstKept) {
    create(makeQueue("q", "first"));
    EXPECT_FALSE(store->createQueue(makeQueue("q", "second")));
    int code = -1;
    // The differing owner tokens tell which row survived. The wrong one is tried first, because
    // the right one removes the queue.
    EXPECT_FALSE(attempt(DELETE, "q", "second", &code));
    EXPECT_EQ(MessageQueueingAPI::TOKEN_MISMATCH, code);
    EXPECT_TRUE(attempt(DELETE, "q", "first", &code));
}

TEST_F(QueuesTest, TheQueueRowHoldsNullForEveryEmptyOptionalText) {
    Queue full = makeQueue("full", "o", "s", "p");
    full.acknoledgmentQueueId = "aq";
    full.nacknoledgmentQueueId = "nq";
    full.subscriptionQueueId = "sq";
    full.unsubscribeMessageBody = "bye";
    full.autoUnsubscribeTimeout = 45;
    full.defaultMessageFlags = 3;
    full.defaultMessageTimeOut = 99;
    full.persistent = false;
    create(full);
    Queue bare;
    bare.id = "";
    // A negative time-out is stored as NULL, shown as '-' in the expected row below.
    bare.autoUnsubscribeTimeout = -5;
    create(bare);
    // coalesce prints NULL as '-', which keeps it distinct from an empty string; it also matters
    // because joining a NULL with || would make the whole result NULL.
    const char* columns =
        "SELECT coalesce(cid,'-')||'|'||msgFlag||'|'||msgTimeOut||'|'||coalesce(ack_qid,'-')||'|'||"
        "coalesce(nack_qid,'-')||'|'||coalesce(subs_qid,'-')||'|'||coalesce(auto_unsubscribe_timeout,'-')||'|'||"
        "coalesce(owner_tk,'-')||'|'||coalesce(publisher_tk,'-')||'|'||coalesce(subscriber_tk,'-')||'|'||"
        "persistent||'|'||coalesce(unsubscribeMsg,'-')||'|'||clients_subscribed FROM queue WHERE id = ";
    // The columns list owner, publisher, subscriber, hence o|p|s, although makeQueue takes the
    // subscriber token before the publisher's.
    EXPECT_EQ("creator|3|99|aq|nq|sq|45|o|p|s|0|bye|0", sqlText(std::string(columns) + "'full'"));
    // The leading '|' shows that an empty creator id is stored as an empty string, not as NULL.
    EXPECT_EQ("|0|0|-|-|-|-|-|-|-|0|-|0", sqlText(std::string(columns) + "''"));
    EXPECT_TRUE(store->queueExists(""));
}

TEST_F(QueuesTest, SubscribingTwiceIsRefusedAndNotifiedOnce) {
    SharedPtr<Container::MessageNotifier> notifier(new RecordingNotifier());
    store->registerNotifier(notifier);
    create(makeQueue("q"));
    subscribe("c", "q");
    ErrorCode code = static_cast<ErrorCode>(NONE);
    EXPECT_FALSE(store->subscribe("c", "q", "", &code));
    EXPECT_EQ(MessageQueueingAPI::ALREADY_SUBSCRIBED, code);
    // Only the first subscription notified; the refused repeat added no second "c".
    EXPECT_EQ(std::vector<std::string>{"c"}, static_cast<RecordingNotifier*>(notifier.get())->calls());
    EXPECT_EQ(1, store->countSubscribers("q"));
    EXPECT_TRUE(store->isSubscribed("c", "q"));
    EXPECT_FALSE(store->isSubscribed("c", "other"));
    EXPECT_FALSE(store->isSubscribed("d", "q"));
    store->unregisterNotifier(notifier);
}

TEST_F(QueuesTest, UnsubscribingNeedsASubscriptionAndNotifiesTheClient) {
    SharedPtr<Container::MessageNotifier> notifier(new RecordingNotifier());
    store->registerNotifier(notifier);
    create(makeQueue("q", "", "secret"));
    EXPECT_FALSE(store->unSubscribe("c", "q"));
    EXPECT_TRUE(static_cast<RecordingNotifier*>(notifier.get())->calls().empty());
    subscribe("c", "q", "secret");
    subscribe("d", "q", "secret");
    EXPECT_EQ(2, store->countSubscribers("q"));
    EXPECT_TRUE(store->unSubscribe("c", "q"));  // no token needed
    EXPECT_EQ(1, store->countSubscribers("q"));
    EXPECT_FALSE(store->isSubscribed("c", "q"));
    // Two subscriptions, then one removal; the refused unSubscribe at the start left no entry. The
    // extra parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ((std::vector<std::string>{"c", "d", "c"}), static_cast<RecordingNotifier*>(notifier.get())->calls());
    EXPECT_EQ(0, store->countSubscribers("unknown"));
    store->unregisterNotifier(notifier);
}

TEST_F(QueuesTest, TheLastPollMovesEverySubscriptionOfTheClientWithoutWrapping) {
    create(makeQueue("a"));
    create(makeQueue("b"));
    subscribe("c", "a");
    subscribe("c", "b");
    subscribe("other", "a");
    EXPECT_EQ(kClock, sqlInt("SELECT last_poll FROM subscription WHERE cid='c' AND qid='a'"));
    struct Case {
        int seconds;
        long long stored;
    } cases[] = {{0, kClock}, {25, kClock + 25}, {INT_MAX, kClock + INT_MAX}, {INT_MIN, kClock + INT_MIN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_TRUE(store->updateLastPoll("c", c.seconds));
        // Both of the client's rows must hold the clock plus this offset, so successive calls
        // replace the time and don't add up.
        EXPECT_EQ(2, sqlInt("SELECT count(*) FROM subscription WHERE cid='c' AND last_poll=" + std::to_string(c.stored)));
        EXPECT_EQ(kClock, sqlInt("SELECT last_poll FROM subscription WHERE cid='other'"));
    }
    EXPECT_FALSE(store->updateLastPoll("nobody", 5));
    // The length 2 keeps the trailing NUL, so this client must not be taken for "c", which does
    // have subscriptions.
    EXPECT_FALSE(store->updateLastPoll(std::string("c\0", 2), 5));
}

TEST_F(QueuesTest, ADeletedQueueTakesItsSubscriptionsAndMessagesWithIt) {
    create(makeQueue("q", "owner"));
    create(makeQueue("kept"));
    subscribe("c", "q");
    subscribe("c", "kept");
    // The sender differs from the reader "c", since a client's own messages don't count as unread
    // for it.
    post(makeMessage("m1", "q", "p"));
    post(makeMessage("k1", "kept", "p"));
    ASSERT_TRUE(store->deleteQueue("q", "owner"));
    EXPECT_FALSE(store->queueExists("q"));
    EXPECT_FALSE(store->isSubscribed("c", "q"));
    unsigned count = 0;
    EXPECT_EQ(std::vector<std::string>{"k1"}, unreadIds("c", 0, 10, &count));
    // The reported count must drop with the deleted messages too, not just the returned list.
    EXPECT_EQ(1u, count);
    // Made again under the same id, it starts empty.
    create(makeQueue("q"));
    EXPECT_EQ(0, store->countSubscribers("q"));
    EXPECT_EQ(0, sqlInt("SELECT count(*) FROM message WHERE qid='q'"));
    // A new subscriber would be shown "m1" here if the deleted queue's message had survived under
    // the reused id.
    subscribe("d", "q");
    EXPECT_TRUE(unreadIds("d").empty());
}

}  // namespace
