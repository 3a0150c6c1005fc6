// Deliverable: textingplugin. A browser's requests through Debian's lighttpd, the container and
// the dispatcher to the texting service, inside this process's JVM with the fake message store.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TextingHarness.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/PhoneHost.h"

using namespace textingtest;

namespace {

// Drives the texting service over real loopback HTTP, with a PhoneHost started for the test. SetUp
// starts the host with the plugin mapped to its URL prefix, send() makes plain requests, and
// vt::httpGet is used where a query or an extra header matters. put(), field() and storedCount()
// bypass HTTP and touch the store directly, which works because the JVM is in this process. The
// one long test is a single sequence: ids, revisions and counts build on the steps before them.
class TextingEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        host.reset(new vt::PhoneHost(dir, config, "/ws/messaging/=libtextingplugin.so", 2));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no request goes to a
        // host that did not start.
        ASSERT_TRUE(host->start(false)) << host->failure();
    }
    void TearDown() override { host.reset(); }

    std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(host->port()) + target; }

    // One request as a browser's script sends it (POST and PUT with an empty body).
    vt::HttpReply send(const std::string& method, const std::string& target) {
        return vt::httpRequest(host->port(), method, target);
    }

    vt::TempDir dir;
    vt::ScopedConfig config;
    // Declared after dir and config, which it is built from, so that even without TearDown it
    // would be destroyed before them.
    std::unique_ptr<vt::PhoneHost> host;
};

TEST_F(TextingEndToEnd, ABrowsersDayWithItsTexts) {
    vt::HttpReply caps = send("GET", "/ws/messaging/capabilities");
    ASSERT_EQ(200, caps.status) << caps.head;
    EXPECT_EQ(
        "{\"smsMaxSize\":459,\"synopsisMaxSize\":200,\"smsSearchMaxItemsMin\":0,\"smsSearchMaxItemsMax\":60,"
        "\"smsSearchLengthMin\":1,\"smsSearchLengthMax\":1000,\"smsDraftsSupported\":1,\"smsMultiPartSupported\":1,"
        "\"unknownPhoneNumber\":\"-1\",\"privatePhoneNumber\":\"-2\",\"payphonePhoneNumber\":\"-3\",\"flags\":[\"sms\",\"threads\"]}",
        caps.body);
    vt::HttpReply folders = send("GET", "/ws/messaging/folders");
    EXPECT_EQ(200, folders.status);
    EXPECT_NE(std::string::npos, folders.body.find("{\"id\":\"4\",\"name\":\"Outbox\",\"role\":\"outbox\",\"types\":[\"sms\"]}],\"size\":4}"));

    // Stored directly as ids 1, 2 and 3 with times 100, 101 and 102.
    for (int i = 0; i < 3; ++i)
        put({"folderId", "1", "source", "tel:+4930" + std::to_string(i), "body", "hello " + std::to_string(i), "timestamp",
             std::to_string(100 + i)});
    // Newest first the order is hello 2, hello 1, hello 0. Skipping one and taking one leaves
    // hello 1, while size still reports all three.
    vt::HttpReply page = vt::httpGet(host->port(), "/ws/messaging/messages?startIndex=1&maxItems=1&sort=timestamp_descending");
    ASSERT_EQ(200, page.status) << page.head;
    EXPECT_NE(std::string::npos, page.body.find("\"synopsis\":\"hello 1\""));
    EXPECT_NE(std::string::npos, page.body.find("],\"size\":3}"));
    const std::string tag = page.header("ETag");
    // The store starts at revision 1 and three messages were added, which gives 4.
    ASSERT_EQ("W\"_4\"", tag);
    // The tag came from a sorted, paged request and is accepted here for the plain list: it stands
    // for the store's revision, not for one particular page.
    vt::HttpReply cached = vt::httpGet(host->port(), "/ws/messaging/messages", "127.0.0.1", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(304, cached.status) << cached.head;
    EXPECT_EQ("", cached.body);

    // Sending from the outbox: 201 with where the message now is.
    vt::HttpReply sent = send("POST", "/ws/messaging/sms/messages?folderId=4&destination=tel%3A%2B15550100&body=" +
                                     encode("On my way \xf0\x9f\x9a\xb2 \"now\""));
    ASSERT_EQ(201, sent.status) << sent.head << sent.body;
    EXPECT_EQ("{\"id\":\"4\"}", sent.body);
    EXPECT_EQ(url("/ws/messaging/sms/messages/4"), sent.header("Location"));
    // The send raised the revision from 4 to 5. This tag is the bare revision, without the W and
    // quotes of the list's tag.
    EXPECT_EQ("_5", sent.header("ETag"));
    vt::HttpReply fetched = send("GET", "/ws/messaging/sms/messages/4");
    ASSERT_EQ(200, fetched.status);
    // The request named folder 4, the outbox; a message that was sent ends up in folder 2 and is
    // marked read and sent.
    EXPECT_NE(std::string::npos, fetched.body.find("\"folderId\":\"2\""));
    EXPECT_NE(std::string::npos, fetched.body.find("\"flags\":[\"read\",\"sent\"]"));
    EXPECT_NE(std::string::npos, fetched.body.find("\"smsBody\":\"On my way \xf0\x9f\x9a\xb2 \\\"now\\\"\"}"));
    // The list changed, so the old tag no longer matches.
    EXPECT_EQ(200, vt::httpGet(host->port(), "/ws/messaging/messages", "127.0.0.1", "If-None-Match: " + tag + "\r\n").status);

    // No destination is given, which is allowed for a message in folder 1.
    vt::HttpReply edited = send("PUT", "/ws/messaging/sms/messages/1?folderId=1&body=hello%200&flags=queued");
    EXPECT_EQ(200, edited.status) << edited.body;
    EXPECT_EQ("{\"id\":\"1\"}", edited.body);
    EXPECT_EQ("true", field("1", "queued"));
    vt::HttpReply refused = send("PUT", "/ws/messaging/sms/messages/1?folderId=1&flags=unread");
    EXPECT_EQ(400, refused.status);
    EXPECT_EQ("flags invalid", refused.body);

    EXPECT_EQ(200, send("DELETE", "/ws/messaging/sms/messages/2").status);
    vt::HttpReply gone = send("GET", "/ws/messaging/sms/messages/2");
    EXPECT_EQ(404, gone.status);
    EXPECT_EQ("Message ID not present", gone.body);
    // Four messages existed, three put directly and one sent, and one was deleted.
    EXPECT_EQ(3, storedCount());
    // One byte over the smsMaxSize of 459 reported by the capabilities. The refusal comes before
    // anything is stored, so the count stays at 3.
    EXPECT_EQ(400, send("POST", "/ws/messaging/sms/messages?folderId=4&destination=tel%3A1&body=" + std::string(460, 'x')).status);
    EXPECT_EQ(3, storedCount());
}

}  // namespace
