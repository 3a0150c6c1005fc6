// Deliverable: relayplugin. Every route with segments that are empty, over-long, encoded
// slashes, dot segments, quotes or control characters: each gets a status of its handler, the
// exchange ends, and the reader still answers polls afterwards. Ids that are not UTF-8, kept in a
// store from before: named by the form the replies give them.
#include <set>
#include <string>

#include "RelayHarness.h"
#include "vorla/testing/NotUtf8.h"

namespace relaytest {

TEST_F(RelayTest, HostileSegmentsOnEveryRouteGetAClearStatus) {
    makeQueue("bad-q");
    subscribe("bad-q", "bad-c");
    const std::string longSegment(100000, 'x');
    const std::string segments[] = {"", longSegment, "a%2Fb", "..", "%2E%2E", "\"q\"", "a\"b", "c\x01\x1f", "\n",
                                    "%00", "%", "a b", "\xff\xfe"};
    const struct {
        const char* method;
        std::string before, after;
    } routes[] = {
        {"PUT", BASE + "queues/", "?user_id=u"},
        {"GET", BASE + "queues/", ""},
        {"DELETE", BASE + "queues/", "?token=t"},
        {"PUT", BASE + "queues/", "/subscriptions/bad-c"},
        {"PUT", BASE + "queues/bad-q/subscriptions/", ""},
        {"GET", BASE + "queues/bad-q/subscriptions/", ""},
        {"DELETE", BASE + "queues/bad-q/subscriptions/", ""},
        {"PUT", BASE + "queues/bad-q/", "?user_id=bad-w&text=x"},
        {"PUT", BASE + "queues/", "/m?user_id=u&text=x"},
        {"PUT", BASE, "/acks/?size=1&0=m"},
        {"PUT", BASE + "bad-c/acks/?size=1&0=", ""},
        {"GET", BASE, "/messages-with-bodies/0/10"},
        {"GET", BASE + "bad-c/messages-with-bodies/", "/10"},
        {"GET", BASE + "bad-c/messages-with-bodies/0/", ""},
        {"GET", BASE + "bad-c/messages-with-bodies/0/10?timeout=", ""},
        {"GET", BASE + "bad-c/messages-with-bodies/0/10?timeout=1&creationTimestamp=", ""},
    };
    const std::set<int> allowed = {200, 400, 401, 404, 409};
    for (const auto& r : routes) {
        for (const std::string& s : segments) {
            PluginReply e = send(r.method, r.before + s + r.after);
            const std::string shown = std::string(r.method) + " " + (r.before + s + r.after).substr(0, 120);
            EXPECT_TRUE(e.closed()) << shown;
            EXPECT_EQ(1u, allowed.count(e.status())) << shown << " -> " << e.status();
        }
    }
    // Nothing is held and the reader still works.
    EXPECT_EQ(0, pendingPolls());
    makeQueue("bad-q2");
    subscribe("bad-q2", "bad-d");
    PluginReply p = get(pollPath("bad-d") + "?timeout=60");
    post("bad-q2", "after", "bad-w", "still");
    ASSERT_TRUE(p.waitForClose());
    EXPECT_NE(std::string::npos, p.body().find("\"id\":\"after\"")) << p.body();
}

// A store written before texts were checked may hold ids that are not UTF-8. A reply gives each
// stray byte as U+DC00 plus the byte; that form, sent back as given (here in UTF-8, as a client
// writes it in a URL), names the very record. The raw bytes are refused like every text that is
// not UTF-8, and no new record takes the escape form.
TEST_F(RelayTest, IdsKeptFromBeforeAreNamedAsTheRepliesGiveThem) {
    Container::Queue queue;
    queue.id = "old-q\xC3";
    queue.creatorClientId = "creator";
    ASSERT_TRUE(store()->createQueue(queue));
    ASSERT_TRUE(store()->subscribe("old-c\xFF", queue.id, ""));
    Container::Message message;
    message.id = "m\xC3";
    message.queueId = queue.id;
    message.senderClientId = "s\xE9";
    message.text = "t\xC0";
    message.flags = -1;
    ASSERT_TRUE(store()->postMessage(message, ""));
    const std::string q = "old-q\xED\xB3\x83", client = "old-c\xED\xB3\xBF";

    PluginReply listed = get(pollPath(client));
    EXPECT_EQ(200, listed.status());
    EXPECT_TRUE(vt::isStrictUtf8(listed.raw()));
    for (const char* member : {"\"id\":\"m\\udcc3\"", "\"sender_id\":\"s\\udce9\"", "\"queue_id\":\"old-q\\udcc3\"",
                               "\"text\":\"t\\udcc0\""})
        EXPECT_NE(std::string::npos, listed.body().find(member)) << member << " in " << listed.body();

    // The raw bytes: refused, nothing acknowledged.
    for (const std::string& target : {BASE + "old-c\xFF/acks/?size=1&0=m%C3", BASE + client + "/acks/?size=1&0=m%C3",
                                      BASE + "queues/old-q\xC3", BASE + "old-c\xFF/messages-with-bodies/0/10"}) {
        PluginReply refused = send(target.find("/acks/") != std::string::npos ? "PUT" : "GET", target);
        EXPECT_EQ(400, refused.status()) << target;
        EXPECT_EQ("The text is not valid UTF-8", refused.body()) << target;
    }
    EXPECT_EQ(1u, unreadCount("old-c\xFF"));

    // The reply's form names the queue, the subscription and the message.
    EXPECT_EQ(200, get(BASE + "queues/" + q).status());
    EXPECT_EQ(200, get(BASE + "queues/" + q + "/subscriptions/" + client).status());
    EXPECT_EQ(200, put(BASE + client + "/acks/?size=1&0=m%ED%B3%83").status());
    EXPECT_EQ(0u, unreadCount("old-c\xFF"));

    // New records on the old queue, in valid UTF-8 only.
    const std::string refusedNew[] = {BASE + "queues/" + q + "/subscriptions/new\xED\xB3\x83",
                                      BASE + "queues/" + q + "/m2\xED\xB3\x83?user_id=u&text=x",
                                      BASE + "queues/" + q + "/m2?user_id=u%ED%B3%83&text=x",
                                      BASE + "queues/" + q + "/m2?user_id=u&text=x%ED%B3%83",
                                      BASE + "queues/new-q\xED\xB3\x83?user_id=u",
                                      BASE + "queues/new-q?user_id=u%ED%B3%83"};
    for (const std::string& target : refusedNew) {
        PluginReply refused = put(target);
        EXPECT_EQ(400, refused.status()) << target;
        EXPECT_EQ("The text is not valid UTF-8", refused.body()) << target;
    }
    EXPECT_FALSE(store()->isSubscribed("new\xC3", queue.id));
    EXPECT_FALSE(store()->queueExists("new-q\xC3"));
    EXPECT_FALSE(store()->queueExists("new-q"));
    EXPECT_EQ(0u, unreadCount("old-c\xFF"));
    subscribe(q, "new-c");
    EXPECT_TRUE(store()->isSubscribed("new-c", queue.id));
    post(q, "m2", "u", "x");
    EXPECT_EQ(1u, unreadCount("old-c\xFF"));
    EXPECT_EQ(200, del(BASE + "queues/" + q).status());
    EXPECT_FALSE(store()->queueExists(queue.id));
}

}  // namespace relaytest
