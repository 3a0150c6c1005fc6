// Deliverable: textingplugin. One message: reading it whole, creating it (sent from the outbox,
// stored otherwise), changing and deleting it, and the bad input of each.
#include <atomic>
#include <set>
#include <thread>

#include "TextingHarness.h"

using namespace textingtest;

namespace {

// Exercises the address of a single message: full read, creation, change and deletion, with the
// refusals and Java failures of each. Requests go through the plugin by post(), put(), get() and
// request(), and the outcome is then checked twice, in the reply and in the store through field()
// and storedCount(). Failures are armed by Java method name before the request that should meet
// them. A first message in an emptied store has id 1, which many checks rely on.
const std::string MESSAGES = "/ws/messaging/sms/messages";

// The member put() sends a PUT request and hides the namespace's put(), which stores a message
// directly. Inside these tests the direct one therefore has to be written textingtest::put.
class OneMessageTest : public TextingTest {
protected:
    PluginReply post(const std::string& query) { return request("POST", MESSAGES + "?" + query); }
    PluginReply put(const std::string& id, const std::string& query) { return request("PUT", MESSAGES + "/" + id + "?" + query); }
};

TEST_F(OneMessageTest, GetAnswersTheFullForm) {
    // Longer than the 200 characters of a synopsis, with a line break and quotes, so a cut or a
    // missing escape would show in the exact comparison below.
    const std::string body = "Line one\nline \"two\" " + std::string(300, 'z');
    const std::string id = textingtest::put({"threadId", "7", "folderId", "2", "destination", "mailto:ann@example.org",
                                             "destinationName", "Ann", "timestamp", "-1", "sent", "true", "body", body});
    PluginReply r = get(MESSAGES + "/" + id);
    ASSERT_EQ(200, r.status()) << r.body();
    EXPECT_EQ("{\"id\":\"" + id +
                  "\",\"type\":\"sms\",\"source\":\"\",\"sourceName\":\"\",\"sourceContactId\":\"\","
                  "\"destination\":\"mailto:ann@example.org\",\"destinationName\":\"Ann\",\"destinationContactId\":\"\","
                  "\"threadId\":\"7\",\"network\":\"\",\"flags\":[\"sent\"],\"timestamp\":-1,\"folderId\":\"2\","
                  "\"parts\":[{\"id\":\"0\",\"mimeType\":\"text/plain\"}],\"smsBody\":\"Line one\\nline \\\"two\\\" " +
                  std::string(300, 'z') + "\"}",
              r.body());
    // Unlike the list, a single message carries no entity tag and is marked no-cache.
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "Cache-Control"}), r.headerNames());
    EXPECT_EQ("no-cache", r.header("Cache-Control"));
    // One request makes a single Java call for the message.
    EXPECT_EQ((std::vector<std::string>{"get " + id}), callsOf("get"));
}

TEST_F(OneMessageTest, GetFailuresAreNotFound) {
    const std::string id = textingtest::put({"folderId", "1", "body", "x"});
    // An exception from Java and, further down, a null result both end as 404, the same as an id
    // that does not exist.
    failNext("get");
    EXPECT_EQ("Message ID not present", get(MESSAGES + "/" + id).body());
    nullNext("get");
    EXPECT_EQ(404, get(MESSAGES + "/" + id).status());
    // A stored type Java cannot hand over (3) fails in Java, never in the JSON writer.
    const std::string odd = textingtest::put({"folderId", "1", "type", "3", "body", "x"});
    PluginReply r = get(MESSAGES + "/" + odd);
    EXPECT_EQ(404, r.status());
    // The earlier failures must leave nothing pending: the next read of a good message works.
    EXPECT_EQ(200, get(MESSAGES + "/" + id).status());
}

TEST_F(OneMessageTest, PostToTheOutboxSends) {
    // Pins the revision so that the tag in the reply can be compared literally.
    setRevision("88");
    // The destination decodes to tel:+15550100. The plus has to be written as %2B, because a bare
    // plus may be read as a space.
    PluginReply r = post("folderId=4&destination=tel%3A%2B15550100&body=On%20my%20way&destinationName=Bo&threadId=9&network=gsm");
    ASSERT_EQ(201, r.status()) << r.body();
    EXPECT_EQ("{\"id\":\"1\"}", r.body());
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "ETag", "Cache-Control", "Location"}), r.headerNames());
    EXPECT_EQ("_88", r.header("ETag"));  // the revision itself, not the list's weak tag
    EXPECT_EQ("private, must-revalidate, max-age=0", r.header("Cache-Control"));
    EXPECT_EQ("http://127.0.0.1:6789/ws/messaging/sms/messages/1", r.header("Location"));
    EXPECT_EQ(1u, callsOf("send").size());
    // Sending stores the message by itself. A second call to add would leave two copies.
    EXPECT_TRUE(callsOf("add").empty());
    // It landed in the sent folder, as sent.
    EXPECT_EQ("2", field("1", "folderId"));
    EXPECT_EQ("true", field("1", "sent"));
    EXPECT_EQ("On my way", field("1", "body"));
    EXPECT_EQ("tel:+15550100", field("1", "destination"));
    EXPECT_EQ("Bo", field("1", "destinationName"));
    EXPECT_EQ("9", field("1", "threadId"));
    EXPECT_EQ("gsm", field("1", "network"));
    // The Location answers.
    EXPECT_EQ(200, get(MESSAGES + "/1").status());
}

TEST_F(OneMessageTest, PostElsewhereStoresWithoutSending) {
    // Only folder 4 triggers a send. 77 is not one of the usual folders and is still stored as
    // given.
    for (const char* folder : {"3", "1", "77"}) {
        // Empties the store and the call log, so the new message has id 1 again and the counts
        // concern this folder only.
        vt::resetJavaFakes();
        PluginReply r = post(std::string("folderId=") + folder + "&destination=tel%3A123&body=draft");
        ASSERT_EQ(201, r.status()) << folder << " " << r.body();
        EXPECT_EQ(1u, callsOf("add").size()) << folder;
        EXPECT_TRUE(callsOf("send").empty()) << folder;
        EXPECT_EQ(folder, field("1", "folderId"));
        EXPECT_EQ("false", field("1", "sent"));
    }
}

TEST_F(OneMessageTest, TheLocationKeepsTheTypeAsWritten) {
    // The type in the path is smsx, not sms. The request is still served, and the Location repeats
    // the path as the client wrote it.
    PluginReply r = request("POST", "/ws/messaging/smsx/messages?folderId=3&destination=tel%3A1");
    ASSERT_EQ(201, r.status());
    EXPECT_EQ("http://127.0.0.1:6789/ws/messaging/smsx/messages/1", r.header("Location"));
}

TEST_F(OneMessageTest, BodySizeCountsBytes) {
    struct Case {
        std::string body;
        int status;
    };
    // Texts of 400, 460 and 460 bytes, made of two-byte and four-byte characters.
    std::string twoByte200, twoByte230, emoji115;
    for (int i = 0; i < 200; ++i) twoByte200 += "\xc3\xa9";
    for (int i = 0; i < 230; ++i) twoByte230 += "\xc3\xa9";
    for (int i = 0; i < 115; ++i) emoji115 += "\xf0\x9f\x98\x8a";
    // The limit is 459 bytes. Counting characters would let through the 230 two-byte characters,
    // which are 460 bytes. Taking one four-byte character off the 115 leaves 114 × 4 = 456, which
    // fits. An empty body is allowed.
    const Case cases[] = {
        {std::string(459, 'a'), 201},
        {std::string(460, 'a'), 400},
        {twoByte200, 201},           // 400 bytes
        {twoByte230, 400},           // 460 bytes, 230 characters
        {emoji115, 400},             // 460 bytes
        {emoji115.substr(4), 201},   // 456 bytes
        {"", 201},
    };
    for (const Case& c : cases) {
        vt::resetJavaFakes();
        // The body travels percent-encoded, and the limit applies to the decoded bytes, not to the
        // longer text in the address.
        PluginReply r = post("folderId=3&destination=tel%3A1&body=" + encode(c.body));
        EXPECT_EQ(c.status, r.status()) << c.body.size();
        if (c.status == 400) {
            EXPECT_EQ("Message has exceeded max_sms_size", r.body());
            EXPECT_EQ(0, storedCount());
        } else {
            EXPECT_EQ(c.body, field("1", "body"));
        }
    }
    // The same limit for a change.
    const std::string id = textingtest::put({"folderId", "3", "body", "x"});
    // The refusal must come before the update, so the old text is still there afterwards.
    EXPECT_EQ(400, put(id, "folderId=3&destination=tel%3A1&body=" + std::string(460, 'b')).status());
    EXPECT_EQ("x", field(id, "body"));
}

// Never stored with U+FFFD in place of the bytes sent: refused, and nothing reaches the phone.
TEST_F(OneMessageTest, TextThatIsNotUtf8IsRefusedAndNothingStored) {
    // FF and FE never occur in UTF-8, C3 at the end lacks its second byte, and ED A0 80 encodes a
    // surrogate. The three queries put the bad bytes in body, destinationName and destination, so
    // the check is not limited to the body.
    for (const char* query : {"folderId=3&destination=tel%3A1&body=a%FF%FEb%C3", "folderId=3&destination=tel%3A1&body=x&destinationName=%C3",
                              "folderId=3&destination=tel%3A1%ED%A0%80&body=x"}) {
        PluginReply r = post(query);
        EXPECT_EQ(400, r.status()) << query;
        EXPECT_EQ("The text is not valid UTF-8", r.body()) << query;
        // A message stored in spite of the refusal would have id 1.
        EXPECT_EQ(404, get(MESSAGES + "/1").status()) << query;
    }
    const std::string id = textingtest::put({"folderId", "3", "body", "x"});
    // C0 AF is an overlong encoding of the slash, which UTF-8 forbids.
    EXPECT_EQ(400, put(id, "folderId=3&destination=tel%3A1&body=%C0%AF").status());
    EXPECT_EQ("x", field(id, "body"));
}

TEST_F(OneMessageTest, PostRefusals) {
    struct Case {
        const char* query;
        int status;
        const char* text;
    };
    // folderId is checked on its own, whatever the destination. A destination needs a known scheme
    // and something after it: a bare number, tel: with nothing behind it and the scheme fax all
    // fail with the same text.
    const Case cases[] = {
        {"destination=tel%3A1&body=x", 400, "folderId is not set"},
        {"folderId=4&body=x", 400, "cant parse destination"},
        {"folderId=4&destination=15550100", 400, "cant parse destination"},
        {"folderId=4&destination=tel%3A", 400, "cant parse destination"},
        {"folderId=4&destination=fax%3A1", 400, "cant parse destination"},
    };
    for (const Case& c : cases) {
        PluginReply r = post(c.query);
        EXPECT_EQ(c.status, r.status()) << c.query;
        EXPECT_EQ(c.text, r.body()) << c.query;
    }
    // A refusal must not leave a stored message or reach either Java method.
    EXPECT_EQ(0, storedCount());
    EXPECT_TRUE(callsOf("send").empty());
    EXPECT_TRUE(callsOf("add").empty());
}

TEST_F(OneMessageTest, FailedSendsAreNeverReportedAsSent) {
    struct Case {
        const char* folder;
        const char* method;
        bool asFalse;
        const char* text;
    };
    // For send, a result of false counts as a failure just as an exception does. The wording
    // depends on whether the message was to be sent or only stored.
    const Case cases[] = {
        {"4", "send", false, "send message failed due to internal error please report this to developer"},
        {"4", "send", true, "send message failed due to internal error please report this to developer"},
        {"3", "add", false, "add message failed due to internal error please report this to developer"},
    };
    for (const Case& c : cases) {
        if (c.asFalse)
            nullNext(c.method);
        else
            failNext(c.method);
        PluginReply r = post(std::string("folderId=") + c.folder + "&destination=tel%3A1&body=x");
        EXPECT_EQ(500, r.status()) << c.method;
        EXPECT_EQ(c.text, r.body()) << c.method;
        // After a failure nothing may remain that a client could take for a sent or saved message.
        EXPECT_EQ(0, storedCount()) << c.method;
    }
}

TEST_F(OneMessageTest, ASentMessageIsNeverReportedAsFailed) {
    // The revision fails after the send: still 201, only without the tag.
    failNext("revision");
    PluginReply r = post("folderId=4&destination=tel%3A1&body=x");
    EXPECT_EQ(201, r.status()) << r.body();
    EXPECT_FALSE(r.hasHeader("ETag"));
    EXPECT_EQ("http://127.0.0.1:6789/ws/messaging/sms/messages/1", r.header("Location"));
    EXPECT_EQ("{\"id\":\"1\"}", r.body());
    EXPECT_EQ("true", field("1", "sent"));
    // A null revision is treated like one that threw.
    nullNext("revision");
    EXPECT_EQ(201, post("folderId=4&destination=tel%3A1&body=y").status());
    EXPECT_EQ(2, storedCount());
}

TEST_F(OneMessageTest, PutReplacesTheMessage) {
    // Gives the message a read flag, a time and a recipient name, so the checks below can tell
    // what a change replaces from what it keeps.
    const std::string id = textingtest::put({"folderId", "3", "destination", "tel:+1", "body", "old", "read", "true",
                                             "timestamp", "55", "destinationName", "Kim"});
    // The query has neither a timestamp nor a destinationName.
    PluginReply r = put(id, "folderId=3&destination=tel%3A%2B2&body=new&flags=queued&threadId=th&source=tel%3A%2B9&network=umts");
    ASSERT_EQ(200, r.status()) << r.body();
    EXPECT_EQ("{\"id\":\"" + id + "\"}", r.body());
    EXPECT_EQ((std::vector<std::string>{"Content-Type"}), r.headerNames());
    EXPECT_EQ("new", field(id, "body"));
    EXPECT_EQ("tel:+2", field(id, "destination"));
    EXPECT_EQ("true", field(id, "queued"));
    EXPECT_EQ("false", field(id, "read"));  // the flags are the one word given
    EXPECT_EQ("th", field(id, "threadId"));
    EXPECT_EQ("tel:+9", field(id, "source"));
    EXPECT_EQ("umts", field(id, "network"));
    // What the request does not mention, here the time and the recipient's name, stays as stored.
    EXPECT_EQ("55", field(id, "timestamp"));
    EXPECT_EQ("Kim", field(id, "destinationName"));
}

TEST_F(OneMessageTest, PutCases) {
    struct Case {
        const char* folder;
        const char* query;
        int status;
        const char* text;  // the reply, or null for {"id":...}
    };
    // Outside folder 1 a destination is required even though the stored message already has one. A
    // flags word is matched by its beginning and by case: readsent counts as read, while unread
    // and READ are refused. An empty flags value is accepted.
    const Case cases[] = {
        {"1", "folderId=1&body=edited", 200, nullptr},  // an inbox message keeps its recipient
        {"3", "folderId=3&body=x", 400, "cant parse destination"},
        {"3", "folderId=4&destination=bad", 400, "cant parse destination"},
        {"3", "body=x&destination=tel%3A1", 400, "folderId is not set"},
        {"3", "folderId=3&destination=tel%3A1&flags=unread", 400, "flags invalid"},
        {"3", "folderId=3&destination=tel%3A1&flags=READ", 400, "flags invalid"},
        {"3", "folderId=3&destination=tel%3A1&flags=", 200, nullptr},
        {"3", "folderId=3&destination=tel%3A1&flags=readsent", 200, nullptr},  // one word: read
        {"3", "folderId=3&destination=tel%3A1&source=junk", 200, nullptr},   // ignored
    };
    for (const Case& c : cases) {
        vt::resetJavaFakes();
        // Stored afresh for each case after a reset, so no case sees the changes of the one
        // before.
        const std::string id = textingtest::put({"folderId", c.folder, "source", "tel:+7", "destination", "tel:+8", "body", "b"});
        PluginReply r = put(id, c.query);
        EXPECT_EQ(c.status, r.status()) << c.query;
        // A null text stands for the success reply. It is tested first because a std::string must
        // not be built from a null pointer.
        EXPECT_EQ(c.text ? std::string(c.text) : "{\"id\":\"" + id + "\"}", r.body()) << c.query;
        if (c.status != 200) {
            // A refused change must leave the message as it was.
            EXPECT_EQ("b", field(id, "body")) << c.query;
        }
    }
    vt::resetJavaFakes();
    const std::string id = textingtest::put({"folderId", "3", "destination", "tel:+8", "body", "b"});
    // These three changes build on each other: this one sets read, so the next can show that an
    // empty flags value clears it.
    put(id, "folderId=3&destination=tel%3A1&flags=readsent");
    EXPECT_EQ("true", field(id, "read"));
    EXPECT_EQ("false", field(id, "sent"));
    put(id, "folderId=3&destination=tel%3A1&flags=");
    EXPECT_EQ("false", field(id, "read"));
    put(id, "folderId=3&destination=tel%3A1&source=junk");
    // A source that cannot be parsed does not fail the request and is not stored as text; the
    // field stays empty.
    EXPECT_EQ("", field(id, "source"));
}

TEST_F(OneMessageTest, PutOfWhatJavaDoesNotChange) {
    // No message has id 42. An update that finds nothing to change is reported with an error text,
    // not as a success.
    EXPECT_EQ("failed to update please contact developer", put("42", "folderId=3&destination=tel%3A1").body());
    const std::string id = textingtest::put({"folderId", "3", "body", "b"});
    // Java fails during the update: the reply is 500 and the old body must survive.
    failNext("update");
    PluginReply r = put(id, "folderId=3&destination=tel%3A1&body=c");
    EXPECT_EQ(500, r.status());
    EXPECT_EQ("b", field(id, "body"));
}

TEST_F(OneMessageTest, DeleteRemoves) {
    const std::string id = textingtest::put({"folderId", "1", "body", "x"});
    PluginReply r = request("DELETE", MESSAGES + "/" + id);
    EXPECT_EQ(200, r.status());
    // A successful delete sends neither headers nor a body.
    EXPECT_TRUE(r.headerNames().empty());
    EXPECT_EQ("", r.body());
    EXPECT_EQ(0, storedCount());
    // Deleting the same id again is an error, so a client can tell that nothing was removed the
    // second time.
    EXPECT_EQ(404, request("DELETE", MESSAGES + "/" + id).status());
    const std::string other = textingtest::put({"folderId", "1", "body", "y"});
    // A failure inside Java gets the wording of a missing message, although the message is still
    // there, as the count below shows.
    failNext("remove");
    EXPECT_EQ("Message does not exist, unable to delete contact", request("DELETE", MESSAGES + "/" + other).body());
    EXPECT_EQ(1, storedCount());
}

TEST_F(OneMessageTest, ConcurrentSendsGetTheirOwnIds) {
    // Four threads with 15 sends each make 60 messages.
    const int threads = 4, each = 15;
    std::atomic<int> created(0);
    std::vector<std::thread> workers;
    // Each thread writes only to its own set, so the sets need no lock. The vector has its full
    // size before the first thread starts and is never resized.
    std::vector<std::set<std::string> > seen(threads);
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which holds because the threads are joined before those variables
        // go out of scope.
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                PluginReply r = post("folderId=4&destination=tel%3A" + std::to_string(t) + "&body=n" + std::to_string(i));
                // A failed send is just not counted here; it shows up afterwards as a total below
                // 60.
                if (r.status() == 201) {
                    ++created;
                    seen[t].insert(r.body());
                }
                get("/ws/messaging/messages?maxItems=5");
            }
        });
    }
    // The sets may be read only after all threads have finished.
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(threads * each, created.load());
    std::set<std::string> all;
    for (const auto& s : seen) all.insert(s.begin(), s.end());
    // An id handed out twice, within a thread or across two, would collapse in a set and leave
    // fewer than 60.
    EXPECT_EQ(static_cast<size_t>(threads * each), all.size());
    EXPECT_EQ(threads * each, storedCount());
}

}  // namespace
