// Deliverable: relayplugin. The descriptor, the route table, the server time, the queue,
// subscription, post and acknowledgement endpoints with their statuses and texts.
#include <sys/time.h>

#include <cstdlib>
#include <string>

#include "Ascii.h"
#include "RelayHarness.h"
#include "vorla/testing/FormatChecks.h"
#include "vorla/testing/HostileLocale.h"

namespace relaytest {

namespace {
::testing::Environment* const stopAtEnd = ::testing::AddGlobalTestEnvironment(new StopAtEnd);
}

TEST_F(RelayTest, DescriptorTakesConnections) {
    const PluginDescriptor& d = plugin();
    EXPECT_EQ(1, d.version);
    // The whole list of filled slots is compared, so a slot filled in addition fails the test just
    // as a missing one does.
    ASSERT_EQ("init stop terminate handleConnection isBusy", vt::filledSlots(d));
    EXPECT_EQ(0, d.isBusy());
}

TEST_F(RelayTest, ServerTimeHasMillisecondsAndItsLength) {
    struct timeval before;
    gettimeofday(&before, nullptr);
    PluginReply e = get(BASE + "time");
    ASSERT_EQ(200, e.status());
    const std::string body = e.body();
    // Compares all header names and their order, so an added header fails here too.
    EXPECT_EQ("Content-Type Cache-Control Content-Length", e.headerNames(" "));
    EXPECT_EQ(vorla::testing::JSON_TYPE, e.header("Content-Type"));
    EXPECT_EQ("no-cache, max-age=0", e.header("Cache-Control"));
    EXPECT_EQ(std::to_string(body.size()), e.header("Content-Length"));
    ASSERT_EQ(0u, body.find("{\"creationTimestamp\":"));
    // The prefix is 21 characters long and the closing brace is one more, hence 22. For
    // {"creationTimestamp":1700000000.123} the body has 36 characters, and the 14 from position 21
    // are the number.
    const std::string number = body.substr(21, body.size() - 22);
    ASSERT_EQ('}', body.back());
    ASSERT_NE(std::string::npos, number.find('.'));
    // Counts the digits after the point: for 1700000000.123 that is 14 - 10 - 1 = 3. A number with
    // trailing zeros dropped would fail.
    EXPECT_EQ(3u, number.size() - number.find('.') - 1) << number;
    double seconds = 0;
    ASSERT_TRUE(Container::Ascii::parseNumber(number, &seconds)) << body;
    // The bounds are loose on purpose: the start time is cut to whole seconds, and the upper limit
    // leaves a slow machine a minute to answer.
    EXPECT_GE(seconds, before.tv_sec - 1.0);
    EXPECT_LE(seconds, before.tv_sec + 60.0);
    EXPECT_TRUE(e.closed());
}

// [relay time] the server time is strict JSON, its number with a point, in a locale with a decimal
// comma too
class RelayInLocale : public RelayTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RelayInLocale, ServerTimeIsStrictJson) {
    VORLA_IN_HOSTILE_LOCALE(locale, GetParam());
    PluginReply e = get(BASE + "time");
    ASSERT_EQ(200, e.status());
    const std::string body = e.body();
    EXPECT_TRUE(vorla::testing::JsonCheck(body).valid()) << body;
    const std::string prefix = "{\"creationTimestamp\":";
    ASSERT_EQ(0u, body.find(prefix)) << body;
    double seconds = 0;
    // The length leaves out the prefix and the closing brace, so only the number itself reaches
    // the parser.
    EXPECT_TRUE(Container::Ascii::parseNumber(body.substr(prefix.size(), body.size() - prefix.size() - 1), &seconds))
        << body;
    // The current time in seconds since the epoch is above 1e9, so a number cut short at a
    // separator, such as 1 or 1.7, fails here even if it parses.
    EXPECT_GT(seconds, 1e9) << body;
}

VORLA_IN_EACH_HOSTILE_LOCALE(RelayInLocale);

// The rows are near misses of real routes: a trailing slash too many or too few, a prefix that
// does not start the path, a method in lower case, and known paths under a method they do not
// take.
TEST_F(RelayTest, PathsAndMethodsNoRouteTakesAre404) {
    const struct {
        const char* method;
        std::string path;
    } cases[] = {
        {"GET", BASE + "time/"},
        {"PUT", BASE + "time"},
        {"GET", "/ws/msgqueue/1.0"},
        {"GET", "/other/ws/msgqueue/1.0/queues/q"},
        {"POST", BASE + "queues/q"},
        {"POST", BASE + "queues/q/subscriptions/c"},
        {"DELETE", BASE + "c1/acks/"},
        {"GET", BASE + "c1/acks/"},
        {"PATCH", BASE + "queues/q"},
        {"get", BASE + "queues/q"},
        {"GET", BASE + "nothing"},
        {"PUT", BASE + "c1/messages-with-bodies/0/10"},
        {"DELETE", BASE + "c1/messages-with-bodies/0/10"},
    };
    // An unrouted request must still be answered in full and closed, or its connection would stay
    // open.
    for (const auto& c : cases) {
        PluginReply e = send(c.method, c.path);
        EXPECT_EQ(404, e.status()) << c.method << " " << c.path;
        EXPECT_EQ("Unable to locate URL", e.body()) << c.method << " " << c.path;
        EXPECT_TRUE(e.closed()) << c.path;
    }
}

TEST_F(RelayTest, SubscriptionPathsNeverReachTheQueueHandlers) {
    makeQueue("rt-sub");
    // Queue exists answers 200 here; the subscription handler answers 404 "Not subscribed".
    PluginReply e = get(BASE + "queues/rt-sub/subscriptions/nobody");
    EXPECT_EQ(404, e.status());
    EXPECT_EQ("Not subscribed", e.body());
    // PUT on .../queues alone is a message post (the '/' search starts at position 6).
    PluginReply p = put("/ws/msgqueue/1.0/queues?user_id=u&text=t");
    // The text is the one a post to a missing queue gets, which shows that the post handler took
    // the request and not the queue handler.
    EXPECT_EQ(400, p.status());
    EXPECT_EQ("Could not create message", p.body());
}

// Besides the texts, the rows fix the limits: a default_timeout of 0 is refused like a negative
// one. With default_flags=3 a queue asks for both ACK and NACK, and the three rows using it each
// leave out one thing this needs: the ack queue, the nack queue or the time-out.
TEST_F(RelayTest, QueueCreationChecksItsParametersInOrder) {
    const struct {
        std::string query;
        int status;
        const char* body;
    } cases[] = {
        {"", 400, "User ID missing"},
        {"?user_id=u&default_flags=abc", 400, "default_flags ID missing"},
        {"?user_id=u&default_flags=", 400, "default_flags ID missing"},
        {"?user_id=u&default_timeout=0", 400, "default_timeout can't be parsed"},
        {"?user_id=u&default_timeout=-5", 400, "default_timeout can't be parsed"},
        {"?user_id=u&default_timeout=x", 400, "default_timeout can't be parsed"},
        {"?user_id=u&autoUnsubscribeTimeout=-1", 400, "autoUnsubscribeClient can't be parsed"},
        {"?user_id=u&autoUnsubscribeTimeout=zz", 400, "autoUnsubscribeClient can't be parsed"},
        {"?user_id=u&default_flags=3&nack_qid=n&default_timeout=5", 400,
         "queue requires ACK but does not specify ack queue  id"},
        {"?user_id=u&default_flags=3&ack_qid=a&default_timeout=5", 400,
         "queue requires NACK but does not specify nack queue id"},
        {"?user_id=u&default_flags=3&ack_qid=a&nack_qid=n", 400,
         "queue requires NACK but does not specify default timeout for nack"},
        // A parse error comes before a consistency error, whatever the order of the query.
        {"?default_flags=1&default_timeout=0&user_id=u", 400, "default_timeout can't be parsed"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case has an id of its own, from rt-bad-0 to rt-bad-11. With a shared id, a queue
        // made by mistake in one case would turn the later answers into "queue already exists".
        const std::string id = "rt-bad-" + std::to_string(n++);
        PluginReply e = put(BASE + "queues/" + id + c.query);
        EXPECT_EQ(c.status, e.status()) << c.query;
        EXPECT_EQ(c.body, e.body()) << c.query;
        // A refusal must also leave nothing behind in the store.
        EXPECT_FALSE(store()->queueExists(id)) << c.query;
    }
}

TEST_F(RelayTest, QueueCreateExistsAndDelete) {
    // Shows what creation tolerates: an empty user_id counts as given, 3abc is accepted as flags,
    // and an empty autoUnsubscribeTimeout passes although an empty default_flags is refused. The
    // ack and nack queues a and n are not created first.
    PluginReply made = put(BASE + "queues/rt-q1?user_id=&default_flags=3abc&ack_qid=a&nack_qid=n&default_timeout=9"
                                "&autoUnsubscribeTimeout=&ownerToken=own");
    ASSERT_EQ(200, made.status()) << made.body();
    EXPECT_EQ("", made.body());
    EXPECT_FALSE(made.hasHeader("Content-Type"));
    EXPECT_TRUE(store()->queueExists("rt-q1"));

    // Creation is not repeatable: a second PUT is refused, here even with fewer parameters and
    // another user.
    PluginReply again = put(BASE + "queues/rt-q1?user_id=other");
    EXPECT_EQ(400, again.status());
    EXPECT_EQ("queue already exists", again.body());

    EXPECT_EQ(200, get(BASE + "queues/rt-q1").status());
    PluginReply missing = get(BASE + "queues/rt-none");
    EXPECT_EQ(404, missing.status());
    EXPECT_EQ("Queue doesn't exist", missing.body());
    // An empty queue name still reaches the queue handler, which answers with its own text and not
    // with the one for unknown URLs.
    EXPECT_EQ("Queue doesn't exist", get(BASE + "queues/").body());

    // The owner token alone is tested here: a wrong one and a missing one both give 401, and the
    // queue must survive both attempts.
    PluginReply wrong = del(BASE + "queues/rt-q1?token=nope");
    EXPECT_EQ(401, wrong.status());
    EXPECT_EQ("", wrong.body());
    EXPECT_EQ(401, del(BASE + "queues/rt-q1").status());
    EXPECT_TRUE(store()->queueExists("rt-q1"));
    EXPECT_EQ(200, del(BASE + "queues/rt-q1?token=own").status());
    EXPECT_FALSE(store()->queueExists("rt-q1"));
    // Once the queue is gone the answer is 404, even with the token that was right before.
    PluginReply gone = del(BASE + "queues/rt-q1?token=own");
    EXPECT_EQ(404, gone.status());
    EXPECT_EQ("Could not delete queue", gone.body());
}

TEST_F(RelayTest, SubscriptionStatusesAndTexts) {
    // The subscribe token guards new subscriptions only. Further down, a lookup with a wrong token
    // and a removal with none both succeed.
    makeQueue("rt-s1", "&subscribeToken=sub");
    PluginReply wrong = put(BASE + "queues/rt-s1/subscriptions/c1");
    EXPECT_EQ(401, wrong.status());
    EXPECT_EQ("token is wrong", wrong.body());
    EXPECT_EQ(200, put(BASE + "queues/rt-s1/subscriptions/c1?token=sub").status());

    // A refused subscription: 409 with a JSON body and exactly these two headers.
    const struct {
        std::string target;
        const char* body;
    } refused[] = {
        {"queues/rt-s1/subscriptions/c1?token=sub", "{\"errorCode\":1}"},  // already subscribed
        {"queues/rt-none/subscriptions/c1", "{\"errorCode\":2}"},          // no such queue
    };
    for (const auto& r : refused) {
        PluginReply e = put(BASE + r.target);
        EXPECT_EQ(409, e.status()) << r.target;
        EXPECT_EQ(r.body, e.body()) << r.target;
        EXPECT_EQ("Content-Type Content-Length", e.headerNames(" ")) << r.target;
        EXPECT_EQ(vorla::testing::JSON_TYPE, e.header("Content-Type")) << r.target;
        // Each body is 15 bytes long: {"errorCode":1} has two braces, the quoted name of 11
        // characters, a colon and a digit.
        EXPECT_EQ("15", e.header("Content-Length")) << r.target;
    }

    EXPECT_EQ(200, get(BASE + "queues/rt-s1/subscriptions/c1?token=ignored").status());
    // isSubscribed takes the client first and then the queue, the reverse of their order in the
    // path.
    EXPECT_TRUE(store()->isSubscribed("c1", "rt-s1"));
    EXPECT_EQ(200, del(BASE + "queues/rt-s1/subscriptions/c1").status());
    // Removing a subscription that is not there gives 400, whereas looking it up gives 404.
    PluginReply again = del(BASE + "queues/rt-s1/subscriptions/c1");
    EXPECT_EQ(400, again.status());
    EXPECT_EQ("Could not unsubscribe from queue", again.body());
    EXPECT_EQ("Not subscribed", get(BASE + "queues/rt-s1/subscriptions/c1").body());
    // Only the last three '/' count: "x/rt-s1/y/c2" names queue rt-s1 and client c2.
    EXPECT_EQ(200, put(BASE + "queues/rt-s1/subscriptions/x/rt-s1/y/c2?token=sub").status());
    EXPECT_TRUE(store()->isSubscribed("c2", "rt-s1"));
}

TEST_F(RelayTest, PostsCarryTheirFlagsAndRefusalsTheirStatus) {
    makeQueue("rt-p1", "&publishToken=pub");
    subscribe("rt-p1", "reader1");
    const struct {
        std::string query;
        int status;
        const char* body;
    } refusals[] = {
        {"?user_id=w", 400, "Message text is missing"},
        {"?text=hi", 400, "User Id is missing"},
        {"?text=hi&user_id=w", 401, ""},
        {"?text=hi&user_id=w&token=bad", 401, ""},
    };
    // The rows also show the order of the checks: the first two carry no token either, yet get 400
    // for the missing parameter, so the token is looked at only after text and user_id are
    // present.
    for (const auto& r : refusals) {
        PluginReply e = put(BASE + "queues/rt-p1/m0" + r.query);
        EXPECT_EQ(r.status, e.status()) << r.query;
        EXPECT_EQ(r.body, e.body()) << r.query;
    }
    // None of the refused posts may have reached the subscriber.
    EXPECT_EQ(0u, unreadCount("reader1"));
    PluginReply noQueue = put(BASE + "queues/rt-none/m0?text=hi&user_id=w");
    EXPECT_EQ(400, noQueue.status());
    EXPECT_EQ("Could not create message", noQueue.body());

    EXPECT_EQ(200, put(BASE + "queues/rt-p1/m1?text=a&user_id=w&token=pub").status());
    // Unlike default_flags when a queue is created, unreadable flags do not refuse a post: the
    // message is stored with flags 0, as checked below.
    EXPECT_EQ(200, put(BASE + "queues/rt-p1/m2?text=b&user_id=w&token=pub&flags=abc").status());
    EXPECT_EQ(200, put(BASE + "queues/rt-p1/?text=c&user_id=w&token=pub&flags=0").status());
    SharedPtr<Container::MessageList> list(new Container::MessageList());
    unsigned count = 0;
    store()->selectUnreadMessages("reader1", 0, 10, &list, &count);
    // Must be fatal, since the lines below index the list up to its third element.
    ASSERT_EQ(3u, count);
    // Messages come back in the order they were posted, so the positions can be relied on.
    EXPECT_EQ("m1", (*list)[0]->id);
    EXPECT_EQ("m2", (*list)[1]->id);
    EXPECT_EQ(0, (*list)[1]->flags);
    EXPECT_EQ("", (*list)[2]->id);  // a trailing '/' posts an empty message id
    // The same id again is refused by the store.
    EXPECT_EQ(400, put(BASE + "queues/rt-p1/m1?text=a&user_id=w&token=pub").status());
}

// The query gives a size and then the message ids under the keys 0 to size - 1. With size=3 and
// only the keys 0 and 2, key 1 is missing and the request is refused.
TEST_F(RelayTest, AcknowledgementsReadTheirSizeAndIds) {
    makeQueue("rt-a1");
    subscribe("rt-a1", "acker");
    post("rt-a1", "a-m1", "w", "one");
    post("rt-a1", "a-m2", "w", "two");
    const struct {
        std::string target;
        int status;
        const char* body;
    } refusals[] = {
        {BASE + "acker/acks/", 400, "size not found"},
        {BASE + "acker/acks/?size=abc", 400, "size invalid"},
        {BASE + "acker/acks/?size=-1&0=a-m1", 400, "size invalid"},
        {BASE + "acker/acks/?size=3&0=a-m1&2=a-m2", 400, "Acklist Size not found"},
        {BASE + "acker/acks/?size=4294967295&0=a-m1", 400, "Acklist Size not found"},
    };
    for (const auto& r : refusals) {
        PluginReply e = put(r.target);
        EXPECT_EQ(r.status, e.status()) << r.target;
        EXPECT_EQ(r.body, e.body()) << r.target;
    }
    // A refused list acknowledges nothing, not even the ids before the gap: a-m1 was named under
    // key 0 and is still unread.
    EXPECT_EQ(2u, unreadCount("acker"));
    // An empty list is valid and changes nothing.
    EXPECT_EQ(200, put(BASE + "acker/acks/?size=0").status());
    EXPECT_EQ(2u, unreadCount("acker"));
    // "1x" reads 1: the id past the size is not read.
    EXPECT_EQ(200, put(BASE + "acker/acks/?size=1x&0=a-m1&1=a-m2").status());
    // One message is left because only a-m1 was acknowledged. The order matters: the store keeps
    // the last acknowledged message for each subscription, so acknowledging a-m2 first would have
    // covered a-m1 as well and left 0.
    EXPECT_EQ(1u, unreadCount("acker"));
    EXPECT_EQ(200, put(BASE + "acker/acks/?size=1&0=a-m2").status());
    EXPECT_EQ(0u, unreadCount("acker"));
}

}  // namespace relaytest
