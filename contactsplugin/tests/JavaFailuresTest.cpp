// Deliverable: contactsplugin. A Java side that throws, answers null or answers something
// malformed: every request still gets its failure reply, and nothing crashes.
#include "ContactsHarness.h"

using namespace contactstest;

namespace {

// Arms the Java fake to misbehave once, sends the request that reaches the armed method, and
// compares the whole reply. The table test repeats this for many pairs of method and request
// against one shared contact, so a failed edit or delete must leave that contact readable for the
// next row. The last two tests cover the picture stream, where the status may already be out when
// Java fails, or where the stream must not be reached.
enum Trouble { THROWS, NULL_ANSWER, MALFORMED };

// One row of the table: the trouble to arm, the request that runs into it, and the exact status
// and body expected.
struct Case {
    Trouble trouble;
    const char* method;  // the Java method that misbehaves once
    const char* verb;
    const char* target;
    int status;
    const char* body;
};

class JavaFailures : public ContactsTest {
protected:
    // The base SetUp comes first because it loads the plugin and resets the fakes; a contact added
    // before it would be lost. After the reset Ann gets id 1, which setPicture and the requests
    // below rely on.
    void SetUp() override {
        ContactsTest::SetUp();
        addContact({"firstName", "Ann", "accountType", "Phone"});
        setPicture(1, "picture", "image/png");
    }
};

TEST_F(JavaFailures, EachOperationAnswersItsFailure) {
    const char* const LIST_REVISION = "Revision information not found. - Contact Developer";
    const char* const NO_CONTACT = "Unable to retrieve contact. ID may be invalid";
    const char* const NO_CAPABILITIES = "capabilities could not be obtained - Contact Developer";
    const char* const NO_LIST = "Unable to list phonebook log. Call developer";
    const char* const NO_SEARCH = "Unable to search phonebook log. Call developer";
    // The same Java method can fail with different answers, depending on the request: a throwing
    // "revision" gives one text for the list and another for a single contact. Bodies are compared
    // whole, so a change of wording in the service has to be made here too.
    const Case cases[] = {
        {THROWS, "revision", "GET", "/ws/pim/contacts", 500, LIST_REVISION},
        {NULL_ANSWER, "revision", "GET", "/ws/pim/contacts", 500, LIST_REVISION},
        {THROWS, "revision", "GET", "/ws/pim/contacts/1", 500, "Unable to retrieve revision. Call developer"},
        {NULL_ANSWER, "revision", "GET", "/ws/pim/capabilities", 500, "failed to execute capabilities please contact developer"},
        {THROWS, "list", "GET", "/ws/pim/contacts", 500, NO_LIST},
        {NULL_ANSWER, "list", "GET", "/ws/pim/contacts", 500, NO_LIST},
        {MALFORMED, "list", "GET", "/ws/pim/contacts", 500, NO_LIST},
        {THROWS, "search", "GET", "/ws/pim/contacts?searchQuery=ann", 500, NO_SEARCH},
        {NULL_ANSWER, "search", "GET", "/ws/pim/contacts?searchQuery=ann", 500, NO_SEARCH},
        {MALFORMED, "search", "GET", "/ws/pim/contacts?searchQuery=ann", 500, NO_SEARCH},
        {THROWS, "get", "GET", "/ws/pim/contacts/1", 404, NO_CONTACT},
        {NULL_ANSWER, "get", "GET", "/ws/pim/contacts/1", 404, NO_CONTACT},
        {MALFORMED, "get", "GET", "/ws/pim/contacts/1", 404, NO_CONTACT},
        {THROWS, "add", "POST", "/ws/pim/contacts", 500, "Unable to add new contact. Possible run out of space. Contact Developer"},
        {THROWS, "edit", "PUT", "/ws/pim/contacts/1", 404, "Cannot edit contact. ID possibly invalid"},
        {THROWS, "delete", "DELETE", "/ws/pim/contacts/1", 404, "Could not find contact."},
        {THROWS, "getLogo", "GET", "/ws/pim/contacts/1/logo", 404, NO_CONTACT},
        {NULL_ANSWER, "getLogo", "GET", "/ws/pim/contacts/1/logo", 404, NO_CONTACT},
        {MALFORMED, "getLogo", "GET", "/ws/pim/contacts/1/logo", 404, NO_CONTACT},
        {THROWS, "getContactCapabilities", "GET", "/ws/pim/capabilities", 500, NO_CAPABILITIES},
        {NULL_ANSWER, "getContactCapabilities", "GET", "/ws/pim/capabilities", 500, NO_CAPABILITIES},
        {THROWS, "getLogoMimeType", "GET", "/ws/pim/capabilities", 500, NO_CAPABILITIES},
        {NULL_ANSWER, "getSimFields", "GET", "/ws/pim/capabilities", 500, NO_CAPABILITIES},
        {MALFORMED, "getSimFields", "GET", "/ws/pim/capabilities", 500, NO_CAPABILITIES},
        {THROWS, "accountList", "GET", "/ws/pim/accounts", 500, "accoutn list could not be obtained - Contact Developer"},
        {NULL_ANSWER, "accountList", "GET", "/ws/pim/accounts", 500, "accoutn list could not be obtained - Contact Developer"},
        {MALFORMED, "accountList", "GET", "/ws/pim/accounts", 500, "accoutn list could not be obtained - Contact Developer"},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.method) + " misbehaving for " + c.verb + " " + c.target;
        // The trouble lasts for one call, so it has to be armed anew for each row, just before the
        // request.
        if (c.trouble == THROWS) failNext(c.method);
        if (c.trouble == NULL_ANSWER) nullNext(c.method);
        if (c.trouble == MALFORMED) malformedNext(c.method);
        const PluginReply e = send(c.verb, c.target);
        EXPECT_EQ(c.status, e.status()) << what;
        EXPECT_EQ(c.body, e.body()) << what;
        // The list of statuses must hold exactly one entry. A handler that reported a failure and
        // then went on to answer again would pass the two checks above but not this one.
        EXPECT_EQ(std::vector<int>{c.status}, e.response().statuses()) << what;
        // The next request is served again.
        EXPECT_EQ(200, get("/ws/pim/contacts/1").status()) << what;
    }
}

// Once the 200 of a picture is out, a failing Java stream ends the answer: no second status lands
// in the picture's bytes.
TEST_F(JavaFailures, PictureStreamFailingAfterTheHeaders) {
    failNext("streamLogo");
    // The capture has to exist before the request, since the log is the only place where this
    // failure shows.
    vt::LogCapture log(vt::LogCapture::kKeepLevels);
    const PluginReply e = get("/ws/pim/contacts/1/logo");
    EXPECT_EQ(std::vector<int>{200}, e.response().statuses());
    EXPECT_EQ("", e.body());
    EXPECT_TRUE(log.contains("internal error : cant send logo resource")) << log.dump();
    // The trouble is used up by now, so the same picture arrives whole.
    EXPECT_EQ("picture", get("/ws/pim/contacts/1/logo").body());
}

// A contact without a picture: nothing is asked of the stream.
TEST_F(JavaFailures, NoPictureIsNeverStreamed) {
    // Ann holds id 1 from SetUp, so Bob gets 2, the id in the path below.
    addContact({"firstName", "Bob"});
    const PluginReply e = get("/ws/pim/contacts/2/logo");
    EXPECT_EQ(404, e.status());
    EXPECT_TRUE(calls("streamLogo").empty());
}

}  // namespace
