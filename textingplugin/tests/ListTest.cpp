// Deliverable: textingplugin. The message list and search: the list form of each message,
// paging, sorting, the entity tag and 304, and bad parameters.
#include "TextingHarness.h"

using namespace textingtest;

namespace {

// Checks what the message list and its search form answer: the JSON of an item, paging, sorting,
// entity tags, refusals and Java failures. Tests store messages directly with put() or fill(),
// request the list through the plugin, and pull the ids out of the reply with idsIn(). The log of
// Java calls, read with callsOf(), shows whether a request got as far as Java's search. That log
// and the stored messages are shared state, so tests that compare calls reset the fakes first.
class MessageListTest : public TextingTest {
protected:
    // n inbox messages "m0".."m(n-1)" with rising times; returns their ids.
    std::vector<std::string> fill(int n) {
        std::vector<std::string> ids;
        // Times rise with i, so the ids come back in the same order whether sorted by time or as
        // stored; only the descending sort reverses them. Message 2 has source tel:+15550002, body
        // m2 and time 1002.
        for (int i = 0; i < n; ++i)
            ids.push_back(put({"folderId", "1", "source", "tel:+1555000" + std::to_string(i), "body", "m" + std::to_string(i),
                               "timestamp", std::to_string(1000 + i)}));
        return ids;
    }
    static std::vector<std::string> idsIn(const std::string& body) {
        std::vector<std::string> ids;
        size_t at = 0;
        // A message's id is followed by its type; a part's by its MIME type.
        while ((at = body.find("{\"id\":\"", at)) != std::string::npos) {
            // Steps over the seven characters of the search text, so that at points to the first
            // character of the id.
            at += 7;
            const size_t end = body.find('"', at);
            // The eight characters from the closing quote on tell a message from a part. This
            // relies on type being written directly after id, and on ids that contain no quote.
            if (body.compare(end, 8, "\",\"type\"") == 0) ids.push_back(body.substr(at, end - at));
        }
        return ids;
    }
};

TEST_F(MessageListTest, ListFormOfEachMessage) {
    // The name holds quotes and the body a line break and a four-byte character, so the expected
    // text below shows which are escaped and which pass through as raw UTF-8.
    const std::string id = put({"threadId", "t9", "folderId", "1", "source", "tel:+4930123", "sourceName", "Ann \"A\"",
                                "sourceContactId", "5", "network", "gsm", "timestamp", "1717430400", "read", "true",
                                "body", "Hello\nthere \xf0\x9f\x98\x8a"});
    // Fixes the revision so that the entity tag can be compared literally: 41 becomes W"_41".
    setRevision("41");
    PluginReply r = get("/ws/messaging/messages");
    ASSERT_EQ(200, r.status()) << r.body();
    EXPECT_EQ("{\"items\":[{\"id\":\"" + id +
                  "\",\"type\":\"sms\",\"source\":\"tel:+4930123\",\"sourceName\":\"Ann \\\"A\\\"\",\"sourceContactId\":\"5\","
                  "\"destination\":\"\",\"destinationName\":\"\",\"destinationContactId\":\"\",\"threadId\":\"t9\","
                  "\"network\":\"gsm\",\"flags\":[\"read\"],\"timestamp\":1717430400,\"folderId\":\"1\","
                  "\"parts\":[{\"id\":\"0\",\"mimeType\":\"text/plain\"}],\"synopsis\":\"Hello\\nthere \xf0\x9f\x98\x8a\","
                  "\"moreFlag\":0}],\"size\":1}",
              r.body());
    // The names are compared as a list, so an added header or a changed order fails as well.
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "ETag", "Cache-Control"}), r.headerNames());
    EXPECT_EQ("W\"_41\"", r.header("ETag"));
    EXPECT_EQ("private, must-revalidate, max-age=0", r.header("Cache-Control"));
}

TEST_F(MessageListTest, LongTextsAreCutToTheSynopsis) {
    std::string e300;
    for (int i = 0; i < 300; ++i) e300 += "\xc3\xa9";
    put({"folderId", "1", "body", e300});
    put({"folderId", "1", "body", std::string(150, 'x')});
    PluginReply r = get("/ws/messaging/messages");
    // The character repeated above takes two bytes, so the first 200 characters are 400 bytes. A
    // cut at 200 bytes would keep only 100 characters.
    const std::string e200 = e300.substr(0, 400);
    EXPECT_NE(std::string::npos, r.body().find("\"synopsis\":\"" + e200 + "\",\"moreFlag\":1}"));
    EXPECT_NE(std::string::npos, r.body().find("\"synopsis\":\"" + std::string(150, 'x') + "\",\"moreFlag\":0}"));
}

TEST_F(MessageListTest, PagesSortsAndTotals) {
    const std::vector<std::string> ids = fill(5);
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    // With ids 0 to 4 stored, startIndex=1&maxItems=2 gives 1 and 2, and a start of 5 gives an
    // empty list, not an error. The two largest 32-bit values must not wrap when added: 4294967295
    // twice is 4294967294 in 32 bits. M3 finds the body m3, so text search ignores case.
    const Case cases[] = {
        {"", ids},
        {"?startIndex=1&maxItems=2", {ids[1], ids[2]}},
        {"?startIndex=4", {ids[4]}},
        {"?startIndex=5", {}},
        {"?maxItems=0", {}},
        {"?sort=timestamp_descending&maxItems=2", {ids[4], ids[3]}},
        {"?sort=natural&startIndex=+3", {ids[3], ids[4]}},
        {"?startIndex=4294967295&maxItems=4294967295", {}},
        {"?searchQuery=", ids},  // an empty query lists
        {"?searchQuery=M3", {ids[3]}},
        {"?searchQuery=folderId%3A1&maxItems=1", {ids[0]}},
        {"?searchQuery=folderId%3A2", {}},
        {"?searchQuery=source%3A%2B15550002", {ids[2]}},
    };
    for (const Case& c : cases) {
        PluginReply r = get(std::string("/ws/messaging/messages") + c.query);
        ASSERT_EQ(200, r.status()) << c.query << " " << r.body();
        EXPECT_EQ(c.expected, idsIn(r.body())) << c.query;
    }
    // "size" counts every match before paging.
    EXPECT_NE(std::string::npos, get("/ws/messaging/messages?startIndex=1&maxItems=1").body().find("],\"size\":5}"));
    // One item is returned, yet all five messages are in folder 1 and are counted.
    EXPECT_NE(std::string::npos, get("/ws/messaging/messages?searchQuery=folderId%3A1&maxItems=1").body().find("],\"size\":5}"));
    // The sort reaches Java as its number; list and search both go to Java's search.
    vt::resetJavaFakes();
    get("/ws/messaging/messages?sort=timestamp_descending&startIndex=2&maxItems=3");
    get("/ws/messaging/messages?searchQuery=hello");
    // A logged call shows the query in brackets, then start, maximum and sort number. The second
    // request sets none of the paging parameters, so it also shows the defaults: start 0, at most
    // 10000 items, sort 1.
    EXPECT_EQ((std::vector<std::string>{"search [] 2 3 2", "search [hello] 0 10000 1"}), callsOf("search"));
}

TEST_F(MessageListTest, BadParametersAreRefusedInOrder) {
    struct Case {
        const char* query;
        const char* text;
    };
    // The check order is startIndex, maxItems, sort, whatever order the query uses:
    // maxItems=x&startIndex=y complains about startIndex. 99999999999 does not fit 32 bits. An
    // empty number or sort is refused, unlike an empty searchQuery, and sort names must match
    // whole, so timestamp alone fails.
    const Case cases[] = {
        {"?startIndex=-1", "startIndex not valid"},
        {"?startIndex=abc", "startIndex not valid"},
        {"?startIndex=99999999999", "startIndex not valid"},
        {"?startIndex=", "startIndex not valid"},
        {"?maxItems=-5", "maxItems not valid"},
        {"?maxItems=x&startIndex=y", "startIndex not valid"},
        {"?sort=x&maxItems=y", "maxItems not valid"},
        {"?sort=SMS", "sort not valid"},
        {"?sort=timestamp", "sort not valid"},
        {"?sort=", "sort not valid"},
        {"?searchQuery=favourite%3A1%20favourite%3A2", "search not valid"},
    };
    for (const Case& c : cases) {
        PluginReply r = get(std::string("/ws/messaging/messages") + c.query);
        EXPECT_EQ(400, r.status()) << c.query;
        EXPECT_EQ(c.text, r.body()) << c.query;
    }
    // All refusals happen before Java is asked to search.
    EXPECT_TRUE(callsOf("search").empty());
}

TEST_F(MessageListTest, UnchangedListsAreNotModified) {
    fill(2);
    PluginReply first = get("/ws/messaging/messages");
    const std::string tag = first.header("ETag");
    ASSERT_EQ("W\"_3\"", tag);  // two messages stored after revision 1
    vt::resetJavaFakes();
    // The reset above clears the stored messages and the call log, so the revision is set by hand
    // to the one the tag carries.
    setRevision("3");
    // The tag is compared before any parameter is looked at.
    PluginReply cached = get("/ws/messaging/messages?sort=nonsense", {{"If-None-Match", tag}});
    EXPECT_EQ(304, cached.status());
    EXPECT_EQ("", cached.body());
    EXPECT_TRUE(callsOf("search").empty());
    // The tag is compared as a whole: the same revision without the leading W does not match and
    // the list is sent in full.
    EXPECT_EQ(200, get("/ws/messaging/messages", {{"If-None-Match", "\"_3\""}}).status());
    EXPECT_EQ(200, get("/ws/messaging/messages", {{"If-None-Match", "W\"_4\""}}).status());
    // A change makes a new tag.
    put({"folderId", "1", "body", "new"});
    setRevision("4");
    EXPECT_EQ(200, get("/ws/messaging/messages", {{"If-None-Match", tag}}).status());
}

TEST_F(MessageListTest, JavaFailuresAnswer500) {
    struct Case {
        const char* fail;
        bool asNull;
        const char* query;
        const char* text;
    };
    // A thrown exception and a null result get the same answer. The revision is read before the
    // search, so its failure hides the rest. List and search share one Java method but have their
    // own wording, chosen by whether searchQuery has text.
    const Case cases[] = {
        {"revision", false, "", "Cant execute revision - please report this to developer"},
        {"revision", true, "", "Cant execute revision - please report this to developer"},
        {"search", false, "", "list request failed please contact developer"},
        {"search", true, "", "list request failed please contact developer"},
        {"search", false, "?searchQuery=x", "search request failed please contact developer"},
        {"search", true, "?searchQuery=x", "search request failed please contact developer"},
    };
    for (const Case& c : cases) {
        if (c.asNull)
            nullNext(c.fail);
        else
            failNext(c.fail);
        PluginReply r = get(std::string("/ws/messaging/messages") + c.query);
        EXPECT_EQ(500, r.status()) << c.fail << c.query;
        EXPECT_EQ(c.text, r.body()) << c.fail << c.query;
    }
    // An armed failure is used up by one call, so the plugin has to work normally again here, with
    // nothing left over from the failures.
    EXPECT_EQ(200, get("/ws/messaging/messages").status());
}

TEST_F(MessageListTest, TheJavaObjectsOfAPageAreReleased) {
    fill(30);
    // Counted after filling, so whatever storing the messages left alive is part of the baseline.
    const int before = livePeers();
    // Of items 0 to 29 this page takes 10 to 24, fifteen messages. If their Java objects were
    // kept, the count would rise by far more than the one allowed.
    PluginReply r = get("/ws/messaging/messages?startIndex=10&maxItems=15");
    ASSERT_EQ(200, r.status());
    EXPECT_EQ(15u, idsIn(r.body()).size());
    // Java closed its message objects after adding them; only the list it returned may remain.
    EXPECT_LE(livePeers(), before + 1);
}

}  // namespace
