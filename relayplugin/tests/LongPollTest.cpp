// Deliverable: relayplugin. The long poll: peeks, held polls answered by a post, by their
// deadline or by a newer poll, the reply JSON, bad paths and time-outs, and what idle pollers cost.
#include <time.h>
#include <string>
#include <vector>

#include "Ascii.h"
#include "RelayHarness.h"

namespace relaytest {

TEST_F(RelayTest, PeekAnswersTheWindowAtOnce) {
    makeQueue("lp-peek");
    subscribe("lp-peek", "peeker");
    PluginReply empty = get(pollPath("peeker"));
    ASSERT_TRUE(empty.closed());
    EXPECT_EQ(200, empty.status());
    EXPECT_EQ(EMPTY_LIST, empty.body());
    EXPECT_EQ("Content-Type Cache-Control Content-Length", empty.headerNames(" "));
    EXPECT_EQ("21", empty.header("Content-Length"));
    EXPECT_EQ("no-cache, max-age=0", empty.header("Cache-Control"));

    post("lp-peek", "pk1", "w\"1", "say%20%22hi%22%0Anow%01");
    post("lp-peek", "pk\"2", "w", "second");
    PluginReply e = get(pollPath("peeker", 0, 1) + "?timeout=2");
    ASSERT_TRUE(e.closed());
    EXPECT_EQ(200, e.status());
    // Every text is escaped, ids included; a message posted without flags reads flags 0.
    EXPECT_EQ("{\"items\":[{\"type\":\"m\",\"id\":\"pk1\",\"sender_id\":\"w\\\"1\",\"queue_id\":\"lp-peek\",\"flags\":\"0\","
              "\"text\":\"say \\\"hi\\\"\\nnow\\u0001\"}],\"size\":2}",
              e.body());
    EXPECT_EQ(std::to_string(e.body().size()), e.header("Content-Length"));
    // A window beyond the unread messages: no items, the real count.
    PluginReply beyond = get(pollPath("peeker", 5, 9));
    EXPECT_EQ(200, beyond.status());
    EXPECT_EQ("{\"items\":[],\"size\":2}", beyond.body());
    EXPECT_EQ(0, pendingPolls());
}

TEST_F(RelayTest, BadPathsAndTimeoutsGetTheirReplies) {
    const struct {
        std::string target;
        int status;
        const char* body;
    } cases[] = {
        {BASE + "c/messages-with-bodies/0/x", 400, "maxResults not valid"},
        {BASE + "c/messages-with-bodies/0/", 400, "maxResults not valid"},
        {BASE + "c/messages-with-bodies/0/-1", 400, "maxResults not valid"},
        {BASE + "c/messages-with-bodies/y/10", 400, "firstResult not valid"},
        {BASE + "c/messages-with-bodies//10", 400, "firstResult not valid"},
        {BASE + "/messages-with-bodies/0/10", 404, "clientId invalid"},
        {"/messages-with-bodies/0/10", 404, "clientId invalid"},
        {pollPath("c") + "?timeout=abc", 400, "Invalid timeout Value"},
        {pollPath("c") + "?timeout=nan", 400, "Invalid timeout Value"},
        {pollPath("c") + "?timeout=1e999", 400, "Invalid timeout Value"},
        {pollPath("c") + "?timeout=30&creationTimestamp=later", 400, "Invalid creationTimestamp Value"},
    };
    for (const auto& c : cases) {
        PluginReply e = get(c.target);
        EXPECT_EQ(c.status, e.status()) << c.target;
        EXPECT_EQ(c.body, e.body()) << c.target;
    }
    // Peeks: no time-out, an empty one, a small or negative one, a creation time without a time-out.
    for (const std::string query : {"", "?timeout=", "?timeout=2", "?timeout=-7", "?creationTimestamp=zz",
                                    "?timeout=30&creationTimestamp=-1e300", "?timeout=2x"}) {
        PluginReply e = get(pollPath("c-peek") + query);
        EXPECT_TRUE(e.closed()) << query;
        EXPECT_EQ(200, e.status()) << query;
        EXPECT_EQ(EMPTY_LIST, e.body()) << query;
    }
    EXPECT_EQ(0, pendingPolls());
}

TEST_F(RelayTest, HeldPollIsAnsweredByAnotherClientsPost) {
    makeQueue("lp-held");
    subscribe("lp-held", "alice");
    subscribe("lp-held", "bob");
    PluginReply bobPoll = get(pollPath("bob") + "?timeout=60");
    PluginReply alicePoll = get(pollPath("alice") + "?timeout=60");
    EXPECT_FALSE(bobPoll.closed());
    ASSERT_TRUE(vt::waitUntil([] { return pendingPolls() == 2; }, 20));
    EXPECT_EQ(1, plugin().isBusy());

    post("lp-held", "h1", "alice", "hello");
    ASSERT_TRUE(bobPoll.waitForClose());
    EXPECT_EQ(200, bobPoll.status());
    EXPECT_EQ("{\"items\":[{\"type\":\"m\",\"id\":\"h1\",\"sender_id\":\"alice\",\"queue_id\":\"lp-held\",\"flags\":\"0\","
              "\"text\":\"hello\"}],\"size\":1}",
              bobPoll.body());
    // The sender's own poll is left waiting.
    EXPECT_FALSE(alicePoll.closed());
    EXPECT_EQ(200, put(BASE + "bob/acks/?size=1&0=h1").status());
    PluginReply next = get(pollPath("bob") + "?timeout=60");
    ASSERT_TRUE(vt::waitUntil([] { return pendingPolls() == 2; }, 20));
    EXPECT_FALSE(next.closed());

    // A newer poll of the same client answers the older one with the empty list.
    PluginReply newer = get(pollPath("bob") + "?timeout=60");
    ASSERT_TRUE(next.waitForClose());
    EXPECT_EQ(200, next.status());
    EXPECT_EQ(EMPTY_LIST, next.body());
    EXPECT_FALSE(newer.closed());
    EXPECT_EQ(2, pendingPolls());

    post("lp-held", "h2", "bob", "back");
    ASSERT_TRUE(alicePoll.waitForClose());
    EXPECT_NE(std::string::npos, alicePoll.body().find("\"id\":\"h2\"")) << alicePoll.body();
    post("lp-held", "h3", "alice", "again");
    ASSERT_TRUE(newer.waitForClose());
    EXPECT_NE(std::string::npos, newer.body().find("\"id\":\"h3\"")) << newer.body();
    ASSERT_TRUE(vt::waitUntil([] { return pendingPolls() == 0; }, 20));
    EXPECT_EQ(0, plugin().isBusy());
}

TEST_F(RelayTest, SubscribingWakesTheNewSubscribersPoll) {
    makeQueue("lp-backlog");
    subscribe("lp-backlog", "keeper");
    post("lp-backlog", "b1", "w", "old");
    PluginReply e = get(pollPath("late") + "?timeout=60");
    ASSERT_TRUE(vt::waitUntil([] { return pendingPolls() == 1; }, 20));
    EXPECT_FALSE(e.closed());
    subscribe("lp-backlog", "late");
    ASSERT_EQ(1u, unreadCount("late"));
    ASSERT_TRUE(e.waitForClose());
    EXPECT_NE(std::string::npos, e.body().find("\"id\":\"b1\"")) << e.body();
}

TEST_F(RelayTest, PollEndsEmptyAtItsDeadlineWithTheRealCount) {
    makeQueue("lp-deadline");
    subscribe("lp-deadline", "waiter");
    post("lp-deadline", "d1", "w", "x");
    // Window beyond the one unread message: it waits like an empty one.
    PluginReply e = get(pollPath("waiter", 3, 10) + "?timeout=2.5");
    EXPECT_FALSE(e.closed());
    ASSERT_TRUE(e.waitForClose());
    EXPECT_EQ(200, e.status());
    EXPECT_EQ("{\"items\":[],\"size\":1}", e.body());
    ASSERT_TRUE(vt::waitUntil([] { return pendingPolls() == 0; }, 20));
}

TEST_F(RelayTest, LateCreationTimestampShortensThePoll) {
    makeQueue("lp-late");
    subscribe("lp-late", "slow");
    PluginReply time = get(BASE + "time");
    const std::string number = time.body().substr(21, time.body().size() - 22);
    double server = 0;
    ASSERT_TRUE(Container::Ascii::parseNumber(number, &server)) << time.body();
    // Created 29 s ago with a time-out of 30: one second left, so a peek.
    PluginReply e = get(pollPath("slow") + "?timeout=30&creationTimestamp=" + Container::Ascii::fixed(server - 29, 3));
    EXPECT_TRUE(e.closed());
    EXPECT_EQ(EMPTY_LIST, e.body());
    // Created in the future: nothing changes, the poll is held.
    PluginReply held = get(pollPath("slow") + "?timeout=30&creationTimestamp=" + std::to_string(server + 100));
    ASSERT_TRUE(vt::waitUntil([] { return pendingPolls() == 1; }, 20));
    EXPECT_FALSE(held.closed());
    // A huge time-out is clamped, not refused; it replaces the held one.
    PluginReply huge = get(pollPath("slow") + "?timeout=1e300");
    ASSERT_TRUE(held.waitForClose());
    EXPECT_FALSE(huge.closed());
    post("lp-late", "l1", "w", "x");
    ASSERT_TRUE(huge.waitForClose());
    EXPECT_NE(std::string::npos, huge.body().find("\"id\":\"l1\""));
}

TEST_F(RelayTest, ManyPollsOfOneClientEachGetAnAnswer) {
    makeQueue("lp-storm");
    subscribe("lp-storm", "storm");
    std::vector<PluginReply> polls;
    for (int i = 0; i < 1000; ++i) polls.push_back(get(pollPath("storm") + "?timeout=60"));
    post("lp-storm", "s1", "w", "x");
    int delivered = 0, replaced = 0, refused = 0;
    for (size_t i = 0; i < polls.size(); ++i) {
        ASSERT_TRUE(polls[i].waitForClose()) << i;
        const int status = polls[i].status();
        if (status == 503) {
            ++refused;
        } else {
            ASSERT_EQ(200, status) << i;
            if (polls[i].body().find("\"id\":\"s1\"") != std::string::npos) ++delivered; else ++replaced;
        }
    }
    // The message goes to the poll held when it came and to any registered after it (it stays
    // unread until acknowledged); every other poll was replaced or refused, none left hanging.
    EXPECT_GE(delivered, 1);
    EXPECT_EQ(1000, delivered + replaced + refused);
    ASSERT_TRUE(vt::waitUntil([] { return pendingPolls() == 0; }, 20));
    // The reader still works.
    EXPECT_EQ(200, put(BASE + "storm/acks/?size=1&0=s1").status());
    PluginReply after = get(pollPath("storm") + "?timeout=60");
    post("lp-storm", "s2", "w", "y");
    ASSERT_TRUE(after.waitForClose());
    EXPECT_NE(std::string::npos, after.body().find("\"id\":\"s2\""));
}

TEST_F(RelayTest, IdlePollersAreNotQueriedAtAnotherClientsDeadline) {
    makeQueue("lp-idle");
    const int idle = 70;
    std::vector<PluginReply> polls;
    // Subscribing wakes every other poll: all subscriptions first.
    for (int i = 0; i < idle; ++i) subscribe("lp-idle", "idle" + std::to_string(i));
    for (int i = 0; i < idle; ++i) {
        polls.push_back(get(pollPath("idle" + std::to_string(i)) + "?timeout=120"));
        // One at a time, so the reader's queue never refuses one.
        ASSERT_TRUE(vt::waitUntil([i] { return pendingPolls() == i + 1; }, 20));
    }
    const unsigned long long before = loaded().storeQueries();
    PluginReply shortPoll = get(pollPath("brief") + "?timeout=2.5");
    ASSERT_TRUE(shortPoll.waitForClose());
    const unsigned long long spent = loaded().storeQueries() - before;
    // Its registration, a NACK check or two, its own query at the deadline: never the idle ones.
    EXPECT_LT(spent, 10u) << spent;
    for (const PluginReply& p : polls) EXPECT_FALSE(p.closed());
    post("lp-idle", "i1", "w", "wake");
    for (const PluginReply& p : polls) {
        ASSERT_TRUE(p.waitForClose());
        EXPECT_NE(std::string::npos, p.body().find("\"id\":\"i1\"")) << p.body();
    }
}

}  // namespace relaytest

namespace relaytest {

// A sentinel client with a message waiting: its poll, with the latest deadline of all, is
// answered last in the pass that reads it, so once it is answered every poll registered before
// it has been read and counted.
void settleReader() {
    static bool made = false;
    if (!made) {
        makeQueue("lp-sentinel");
        subscribe("lp-sentinel", "sentinel");
        post("lp-sentinel", "waiting", "other", "x");
        made = true;
    }
    PluginReply poll = get(pollPath("sentinel") + "?timeout=3000");
    ASSERT_TRUE(poll.waitForClose());
    ASSERT_NE(std::string::npos, poll.body().find("\"id\":\"waiting\"")) << poll.body();
}

TEST_F(RelayTest, HundredHeldPollsEachGetTheOnePostExactly) {
    settleReader();
    makeQueue("lp-hundred");
    const int held = 100;
    for (int i = 0; i < held; ++i) subscribe("lp-hundred", "h" + std::to_string(i));
    std::vector<PluginReply> polls;
    for (int i = 0; i < held; ++i) polls.push_back(get(pollPath("h" + std::to_string(i)) + "?timeout=120"));
    ASSERT_TRUE(vt::waitUntil([&] { return pendingPolls() == held; }, 20));
    settleReader();
    const unsigned long long before = loaded().storeQueries(), readBefore = loaded().windowReads();
    const time_t t0 = time(nullptr);
    post("lp-hundred", "all1", "pub", "to everyone");
    const std::string expected =
        "{\"items\":[{\"type\":\"m\",\"id\":\"all1\",\"sender_id\":\"pub\",\"queue_id\":\"lp-hundred\",\"flags\":\"0\","
        "\"text\":\"to everyone\"}],\"size\":1}";
    for (int i = 0; i < held; ++i) {
        ASSERT_TRUE(polls[i].waitForClose()) << i;
        EXPECT_EQ(200, polls[i].status()) << i;
        EXPECT_EQ(expected, polls[i].body()) << i;
    }
    ASSERT_TRUE(vt::waitUntil([] { return pendingPolls() == 0; }, 20));
    // One window per client, no client read twice; the windows a pass reads come from one store
    // call, so the store calls are that one (a pass that began before the last marking may make a
    // second), and a NACK check and a write of last-poll times in each second the round touched.
    const unsigned long long seconds = static_cast<unsigned long long>(time(nullptr) - t0) + 1;
    const unsigned long long reads = loaded().windowReads() - readBefore;
    EXPECT_GE(reads, static_cast<unsigned long long>(held));
    EXPECT_LE(reads, static_cast<unsigned long long>(held) + 4) << reads;
    const unsigned long long spent = loaded().storeQueries() - before;
    EXPECT_LE(spent, 2 + 2 * seconds) << spent << " store calls in " << seconds << " s";
}

// What one client's polls cost the reader is the same whether 0 or 100 others wait beside it:
// counted in held polls looked at and in store calls, never in time.
TEST_F(RelayTest, APollCostsTheSameBesideManyIdlePolls) {
    settleReader();
    makeQueue("lp-beside");
    subscribe("lp-beside", "busy");
    const int idle = 100;
    for (int i = 0; i < idle; ++i) subscribe("lp-beside", "calm" + std::to_string(i));
    const int repolls = 20;
    struct Cost {
        unsigned long long visits, queries;
        long long seconds;  // whole seconds the round touched
    };
    // Each newer poll of "busy" answers the one before it: a registration, a replaced answer.
    auto repoll = [&](const std::string& last) -> Cost {
        settleReader();
        const time_t t0 = time(nullptr);
        const unsigned long long v0 = loaded().visits(), q0 = loaded().storeQueries();
        PluginReply previous = get(pollPath("busy") + "?timeout=120");
        for (int i = 0; i < repolls; ++i) {
            PluginReply next = get(pollPath("busy") + "?timeout=120");
            EXPECT_TRUE(previous.waitForClose()) << i;
            EXPECT_EQ(EMPTY_LIST, previous.body()) << i;
            previous = next;
        }
        post("lp-beside", last, "calm-sender", "x");
        EXPECT_TRUE(previous.waitForClose());
        return Cost{loaded().visits() - v0, loaded().storeQueries() - q0, static_cast<long long>(time(nullptr) - t0) + 1};
    };
    const Cost alone = repoll("end1");
    // The post above went to the calm ones' queue too, and they have not polled yet: acknowledge
    // it for them, so that their polls wait.
    std::vector<PluginReply> calm;
    for (int i = 0; i < idle; ++i) {
        const std::string id = "calm" + std::to_string(i);
        EXPECT_EQ(200, put(BASE + id + "/acks/?size=1&0=end1").status());
        calm.push_back(get(pollPath(id) + "?timeout=120"));
    }
    ASSERT_TRUE(vt::waitUntil([&] { return pendingPolls() == idle; }, 20));
    EXPECT_EQ(200, put(BASE + "busy/acks/?size=1&0=end1").status());
    const Cost beside = repoll("end2");
    for (const PluginReply& c : calm) {
        ASSERT_TRUE(c.waitForClose());
        EXPECT_NE(std::string::npos, c.body().find("\"id\":\"end2\"")) << c.body();
    }
    // The post at the end of the second round marks the 100 calm polls and its pass reads them,
    // once each; nothing else of theirs is looked at. How many re-polls share a turn, and whether
    // a turn of the first round also held other work, varies with the machine's load, so only
    // the bound is held: a pass that visited every held poll would add 100 for each re-poll.
    // Store calls: the NACK check and the write of last-poll times come at most once a second
    // each, so a round that spans more seconds (a busy machine) may make two more for each of
    // them; the idle polls add none.
    EXPECT_LE(beside.visits, alone.visits + idle * 2 + repolls) << alone.visits << " " << beside.visits;
    EXPECT_LE(beside.queries, alone.queries + idle + 3 + 2 * beside.seconds)
        << alone.queries << " " << beside.queries << " in " << beside.seconds << " s";
}

}  // namespace relaytest

namespace relaytest {

// A poll that ends at its deadline is answered from its last query when the store changed
// nothing since: the same reply, no read of its window. A change in between (here its own
// acknowledgement, which wakes nobody) is read.
TEST_F(RelayTest, APollEndingAtItsDeadlineIsReadAgainOnlyAfterAChange) {
    settleReader();
    makeQueue("lp-deadline");
    post("lp-deadline", "seen", "pub", "x");
    struct Case {
        const char* client;
        bool ackMeanwhile;
        const char* body;
        unsigned long long reads;
    };
    const Case cases[] = {
        {"still", false, "{\"items\":[],\"size\":1}", 0},
        {"acked", true, "{\"items\":[],\"size\":0}", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        subscribe("lp-deadline", c.client);
        // The window lies beyond its one unread message: the poll waits for its deadline.
        PluginReply poll = get(pollPath(c.client, 5, 10) + "?timeout=2.5");
        ASSERT_TRUE(vt::waitUntil([] { return pendingPolls() == 1; }, 20));
        settleReader();
        const unsigned long long before = loaded().windowReads();
        if (c.ackMeanwhile) {
            EXPECT_EQ(200, put(BASE + c.client + "/acks/?size=1&0=seen").status());
        }
        ASSERT_TRUE(poll.waitForClose());
        EXPECT_EQ(200, poll.status());
        EXPECT_EQ(c.body, poll.body());
        EXPECT_EQ(c.reads, loaded().windowReads() - before);
    }
}

}  // namespace relaytest
