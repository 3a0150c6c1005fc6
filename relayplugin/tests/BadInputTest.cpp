// Deliverable: relayplugin. Every route with segments that are empty, over-long, encoded
// slashes, dot segments, quotes or control characters: each gets a status of its handler, the
// exchange ends, and the reader still answers polls afterwards.
#include <set>
#include <string>

#include "RelayHarness.h"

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

}  // namespace relaytest
