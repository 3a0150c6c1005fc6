// Deliverable: callsplugin. The router and every handler against a scripted call control: what
// each request asks of the phone and what it is answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CallsHandlers.h"
#include "ScriptedCallControl.h"
#include "vorla/testing/PluginClient.h"
#include "vorla/testing/PluginLoader.h"

namespace vt = vorla::testing;
using vt::PluginReply;

namespace {

// Sends requests to the plugin's handler in process, with the scripted call control in the place
// of the phone. A test sets the result fields in scripted(), sends a request through ask and
// compares the reply as well as the recorded calls, which shows both what was answered and whether
// the phone was asked at all. The descriptor is entered once and shared by the tests. The scripted
// state is shared too, so SetUp resets it, and loops over cases reset it again before each
// request.
const PluginDescriptor& plugin() {
    static const PluginDescriptor* descriptor = vt::enterPlugin(&pluginMainEntry);
    return *descriptor;
}

class CallsHandlers : public ::testing::Test {
protected:
    // Tests lean on the state after a reset: dialling gives call 12, a call's state is 1, the
    // revision is 7, and terminating is not supported.
    void SetUp() override { resetScripted(); }
    PluginReply ask(const std::string& method, const std::string& target, vt::Headers headers = {}) {
        return vt::PluginClient(plugin()).send(method, target, headers);
    }
    // A reference to the live record, which grows with each request until the next reset.
    std::vector<std::string>& calls() { return scripted().calls; }
};

TEST_F(CallsHandlers, TheDescriptorHasAnInitAndARequestHandlerOnly) {
    EXPECT_EQ(1, plugin().version);
    // The whole list of filled slots is compared, so filling one more slot fails the test as well.
    EXPECT_EQ("init handleRequest", vt::filledSlots(plugin()));
}

TEST_F(CallsHandlers, RoutesByPrefixThenMethod) {
    // Routes match by prefix: callsX still dials and logs still lists. Some methods need the slash
    // after the name, so GET on calls without it is a 404 while POST works. Method and path are
    // case sensitive. The rows that reach a handler carry the parameters it needs, since it would
    // otherwise refuse before asking the phone.
    const struct {
        const char* method;
        const char* path;
        const char* call;  // the first call asked of the phone, "" for a 404 of the router
    } cases[] = {
        {"POST", "/ws/telephony/calls?telNum=1", "dial 1 -1"},
        {"POST", "/ws/telephony/calls/5?telNum=1", "dial 1 -1"},
        {"POST", "/ws/telephony/callsX?telNum=1", "dial 1 -1"},
        {"PUT", "/ws/telephony/calls/5", ""},
        {"GET", "/ws/telephony/calls", ""},
        {"DELETE", "/ws/telephony/calls", ""},
        {"GET", "/ws/telephony/calls/5?previousState=1", "checkStatus 5 1000 1"},
        {"DELETE", "/ws/telephony/calls/5", "terminate 5"},
        {"post", "/ws/telephony/calls?telNum=1", ""},
        {"GET", "/ws/telephony/log", "getRevision"},
        {"GET", "/ws/telephony/logs", "getRevision"},
        {"GET", "/ws/telephony/log/17", "getRevision"},
        {"PUT", "/ws/telephony/log", ""},
        {"DELETE", "/ws/telephony/log", ""},
        {"PUT", "/ws/telephony/log/3", "updateCallLogEntry 3"},
        {"DELETE", "/ws/telephony/log/3", "removeCallLogEntry 3"},
        {"POST", "/ws/telephony/log/3", ""},
        {"GET", "/ws/telephony/capabilities", "getCapabilities"},
        {"POST", "/ws/telephony/capabilities", ""},
        {"GET", "/ws/telephony/", ""},
        {"GET", "/ws/telephony/Calls/1", ""},
        {"GET", "/ws/other", ""},
    };
    for (const auto& c : cases) {
        resetScripted();
        PluginReply a = ask(c.method, c.path);
        const std::string what = std::string(c.method) + " " + c.path;
        // An empty string marks a request that no route takes.
        if (*c.call) {
            ASSERT_FALSE(calls().empty()) << what;
            // Only the first call is compared, because listing the log asks for the revision and
            // then for the entries.
            EXPECT_EQ(c.call, calls().front()) << what;
        } else {
            EXPECT_TRUE(calls().empty()) << what;
            EXPECT_EQ(404, a.status()) << what;
            // The text tells the router's 404 from those of the handlers, which name a call or log
            // id.
            EXPECT_EQ("Unable to locate URL", a.body()) << what;
        }
    }
}

TEST_F(CallsHandlers, IdsAreTheSignedNumberThatStartsTheLastSegment) {
    // Parsing stops at the first character that does not fit, so 42abc is 42. No number, or one
    // too large for an int such as 99999999999, gives -1. A literal -1 gives the same value, so
    // callers cannot tell it from a failure. In a/7/x the last segment is x, and the 7 is ignored.
    const struct {
        const char* path;
        int id;
    } cases[] = {
        {"/ws/telephony/calls/42", 42}, {"/ws/telephony/calls/%2042", -1}, {"/ws/telephony/calls/42abc", 42},
        {"/ws/telephony/calls/abc", -1}, {"/ws/telephony/calls/", -1},     {"/ws/telephony/calls/-7", -7},
        {"/ws/telephony/calls/-1", -1},  {"/ws/telephony/calls/+8", 8},    {"/ws/telephony/calls/99999999999", -1},
        {"/ws/telephony/a/7/x", -1},     {"noslash12", -1},
    };
    for (const auto& c : cases) {
        vorla::testing::FakeRequest r;
        r.setTarget(c.path);
        EXPECT_EQ(c.id, idFromUrl(r)) << c.path;
    }
    // A real space in the path is skipped before the number, giving 42. In the table the space is
    // still the escape %20, whose percent sign ends the parse at once.
    vorla::testing::FakeRequest spaced;
    spaced.fakeUrl().setPath("/ws/telephony/calls/ 42");
    EXPECT_EQ(42, idFromUrl(spaced));
}

TEST_F(CallsHandlers, DialAnswers201WithTheNewCallsLocation) {
    // The query is decoded before use: %2B becomes a plus and %20 a space. The phone then gets the
    // number with its spaces, brackets and dash unchanged.
    PluginReply a = ask("POST", "/ws/telephony/calls?telNum=%2B1%20(555)%20010-0");
    EXPECT_EQ(201, a.status());
    // The Location is absolute and ends in the id that the phone gave the new call.
    EXPECT_EQ("http://127.0.0.1:6789/ws/telephony/calls/12", a.header("Location"));
    EXPECT_EQ("", a.body());
    EXPECT_EQ("Location", a.headerNames(","));
    EXPECT_EQ((std::vector<std::string>{"dial +1 (555) 010-0 -1"}), calls());
}

TEST_F(CallsHandlers, ANumberThatIsNotOneNeverReachesThePhone) {
    // Covers a missing and an empty value, letters, a quote, a line feed, a NUL, a non-ASCII sign
    // and a parameter name in the wrong case. With 12%003 the NUL sits between 12 and 3, so a
    // check that stopped at the end of a C string would see only the valid 12.
    const char* const numbers[] = {
        "/ws/telephony/calls",
        "/ws/telephony/calls?telNum=",
        "/ws/telephony/calls?telNum=abc",
        "/ws/telephony/calls?telNum=12%22",
        "/ws/telephony/calls?telNum=12%0A3",
        "/ws/telephony/calls?telNum=12%003",
        "/ws/telephony/calls?telNum=%E2%82%AC",
        "/ws/telephony/calls?telnum=123",
    };
    for (const char* target : numbers) {
        resetScripted();
        PluginReply a = ask("POST", target);
        EXPECT_EQ(400, a.status()) << target;
        EXPECT_EQ("telNum is missing or invalid", a.body()) << target;
        EXPECT_TRUE(calls().empty()) << target;
    }
}

TEST_F(CallsHandlers, AFailedDialIsNeverAnswered201) {
    // Each of these codes becomes a 500 with the code's own text after a fixed start.
    const struct {
        CallControlAPI::ERRORCODES code;
        const char* text;
    } cases[] = {
        {CallControlAPI::NO_NETWORK, "no network"},
        {CallControlAPI::UNKNOWN_ERROR, "unknown error has occurred"},
        {CallControlAPI::TOO_MANY_CALLS, "too many calls"},
        {CallControlAPI::BAD_ARGUMENTS, "bad arguments"},
        {CallControlAPI::NOT_SUPPORTED, "not supported"},
    };
    for (const auto& c : cases) {
        resetScripted();
        scripted().dialResult = c.code;
        PluginReply a = ask("POST", "/ws/telephony/calls?telNum=5550100");
        EXPECT_EQ(500, a.status());
        EXPECT_EQ(std::string("Unable to dial - errorcode - ") + c.text, a.body());
        // A Location would point the client at a call that does not exist.
        EXPECT_FALSE(a.hasHeader("Location"));
    }
}

TEST_F(CallsHandlers, StatusReadsTimeoutThenPreviousState) {
    // The timeout is checked first, so with both values bad the answer is about timeoutVal. A
    // missing or empty timeout means 1000. Leading space and trailing text are tolerated, so "
    // 2.5s" is 2.5, and -3 goes to the phone as it is. Overflow (1e999) and nan are refused. The
    // previous state is required and must start with a digit from 0 to 4, so 44 counts as 4.
    const struct {
        const char* query;
        int status;
        const char* answer;  // body, or the call asked of the phone for 200
    } cases[] = {
        {"?previousState=2&timeout=2.5", 200, "checkStatus 3 2.5 2"},
        {"?previousState=0", 200, "checkStatus 3 1000 0"},
        {"?previousState=0&timeout=", 200, "checkStatus 3 1000 0"},
        {"?previousState=4&timeout=%202.5s", 200, "checkStatus 3 2.5 4"},
        {"?previousState=1&timeout=-3", 200, "checkStatus 3 -3 1"},
        {"?previousState=44", 200, "checkStatus 3 1000 4"},
        {"?previousState=x&timeout=abc", 400, "Invalid timeoutVal"},
        {"?timeout=1e999&previousState=1", 400, "Invalid timeoutVal"},
        {"?timeout=nan&previousState=1", 400, "Invalid timeoutVal"},
        {"", 400, "invalid previousState"},
        {"?previousState=", 400, "invalid previousState"},
        {"?previousState=5", 400, "invalid previousState"},
        {"?previousState=x", 400, "invalid previousState"},
        {"?previousState=-1", 400, "invalid previousState"},
    };
    for (const auto& c : cases) {
        resetScripted();
        PluginReply a = ask("GET", std::string("/ws/telephony/calls/3") + c.query);
        EXPECT_EQ(c.status, a.status()) << c.query;
        if (c.status == 200) {
            ASSERT_EQ(1u, calls().size()) << c.query;
            EXPECT_EQ(c.answer, calls()[0]) << c.query;
            EXPECT_EQ("{\"callStatus\":\"1\"}", a.body());
            EXPECT_EQ("Content-Type", a.headerNames(","));
            EXPECT_EQ(vorla::testing::JSON_TYPE, a.header("Content-Type"));
        } else {
            EXPECT_EQ(c.answer, a.body()) << c.query;
            // A bad parameter is refused before the phone is asked.
            EXPECT_TRUE(calls().empty()) << c.query;
        }
    }
}

TEST_F(CallsHandlers, StatusOfAnUnknownCall) {
    // Nothing follows the last slash, so the id is -1 and the handler refuses it itself.
    PluginReply noId = ask("GET", "/ws/telephony/calls/?previousState=1");
    EXPECT_EQ(404, noId.status());
    EXPECT_EQ("Invalid Call ID received", noId.body());
    scripted().statusResult = false;
    PluginReply unknown = ask("GET", "/ws/telephony/calls/8?previousState=1");
    EXPECT_EQ(404, unknown.status());
    EXPECT_EQ("Could not retrieve call status, callID may be invalid", unknown.body());
    // There is no reset between requests inside a test, so the earlier failure has to be undone by
    // hand.
    scripted().statusResult = true;
    scripted().state = CallControlAPI::UNKNOWN;
    // The unknown state is an ordinary answer, written as 4; it differs from a phone that cannot
    // find the call.
    EXPECT_EQ("{\"callStatus\":\"4\"}", ask("GET", "/ws/telephony/calls/8?previousState=1").body());
}

TEST_F(CallsHandlers, TerminateAnswersByCode) {
    PluginReply noId = ask("DELETE", "/ws/telephony/calls/abc");
    EXPECT_EQ(404, noId.status());
    EXPECT_EQ("Invalid Call ID received", noId.body());
    // Nothing is scripted yet, so this is the outcome after a reset, not supported, which maps to
    // 500. The id not found code below maps to 404 instead, with the same start to its text.
    PluginReply unsupported = ask("DELETE", "/ws/telephony/calls/3");
    EXPECT_EQ(500, unsupported.status());
    EXPECT_EQ("Unable to dial - errorcode not supported", unsupported.body());
    scripted().terminateResult = CallControlAPI::CALL_ID_NOT_FOUND;
    PluginReply missing = ask("DELETE", "/ws/telephony/calls/3");
    EXPECT_EQ(404, missing.status());
    EXPECT_EQ("Unable to dial - errorcode call id not found", missing.body());
    scripted().terminateResult = CallControlAPI::NO_ERROR;
    PluginReply done = ask("DELETE", "/ws/telephony/calls/3");
    EXPECT_EQ(200, done.status());
    EXPECT_EQ("", done.body());
    // Success is a bare 200, without a body or a Content-Type.
    EXPECT_EQ("", done.headerNames(","));
}

TEST_F(CallsHandlers, CapabilitiesComeFromThePhone) {
    PluginReply a = ask("GET", "/ws/telephony/capabilities");
    EXPECT_EQ(200, a.status());
    EXPECT_EQ("Content-Type", a.headerNames(","));
    // The scripted phone offers dial and checkStatus but not terminate. The newline after the
    // comma is part of the body.
    EXPECT_EQ("{\"unknownPhoneNumber\":\"-1\",\"privatePhoneNumber\":\"-2\",\"payphonePhoneNumber\":\"-3\","
              "\"services\":[\"dial\",\n\"checkStatus\"]}",
              a.body());
}

TEST_F(CallsHandlers, TheListCarriesTheRevisionsTag) {
    Container::SharedPtr<CallLog> one(new CallLog());
    one->id = "1";
    // The page belongs to the scripted phone, so what is added here is what the handler gets back.
    scripted().page->add(one);
    scripted().page->estimatedResultSize = 57;
    PluginReply a = ask("GET", "/ws/telephony/log");
    EXPECT_EQ(200, a.status());
    EXPECT_EQ("Content-Type,Cache-Control,ETag", a.headerNames(","));
    // The tag is the letter W followed by the revision in quotes, so revision 7 gives W"7".
    EXPECT_EQ("W\"7\"", a.header("ETag"));
    EXPECT_EQ("private, must-revalidate, max-age=0", a.header("Cache-Control"));
    EXPECT_EQ(0u, a.body().find("{\"items\":[{\"id\":\"1\","));
    // The searched text is 12 characters long, so finding it at size minus 12 proves that it ends
    // the body.
    EXPECT_EQ(a.body().size() - 12, a.body().rfind("],\"size\":57}"));
    // Without parameters the list starts at 0, holds at most 10000 entries and uses sort 1,
    // natural. The revision is read first: a change between the two calls then leaves the client
    // with an old tag, which costs another fetch but does not hide the change.
    EXPECT_EQ((std::vector<std::string>{"getRevision", "getCallLogList 0 10000 1"}), calls());
}

TEST_F(CallsHandlers, AClientsCurrentCopyIsAnswered304BeforeAnyParameter) {
    // Both parameters are invalid, yet the answer is 304 after a single call to the phone, so the
    // tag is compared before the query is parsed.
    PluginReply a = ask("GET", "/ws/telephony/log?sort=bogus&startIndex=x", {{"If-None-Match", "W\"7\""}});
    EXPECT_EQ(304, a.status());
    EXPECT_EQ("", a.body());
    EXPECT_EQ("", a.headerNames(","));
    EXPECT_EQ((std::vector<std::string>{"getRevision"}), calls());
    // The comparison is exact: a bare 7, a trailing space, another revision, a lower-case w and an
    // empty header each bring the full list.
    const char* const stale[] = {"7", "W\"7\" ", "W\"6\"", "w\"7\"", ""};
    for (const char* tag : stale) {
        resetScripted();
        PluginReply full = ask("GET", "/ws/telephony/log", {{"If-None-Match", tag}});
        EXPECT_EQ(200, full.status()) << tag;
    }
    resetScripted();
    // Without a revision there is nothing to compare the tag with, so even a tag that matched
    // before ends in 500.
    scripted().revisionResult = false;
    PluginReply noRevision = ask("GET", "/ws/telephony/log", {{"If-None-Match", "W\"7\""}});
    EXPECT_EQ(500, noRevision.status());
    EXPECT_EQ("Cant execute revision - please report this to developer", noRevision.body());
}

TEST_F(CallsHandlers, ListParametersInOrder) {
    // startIndex is an unsigned 32-bit number: 4294967295 is passed on, while 4294967296 and -1
    // are refused. maxItems is checked before sort, so the row with both bad names maxItems.
    // Numbers may have trailing text, as 12abc is 12, and so may a sort word. An empty searchQuery
    // means a plain list, but an empty startIndex or sort is an error. A query that asks for
    // favourite both 1 and 0 is refused.
    const struct {
        const char* query;
        int status;
        const char* answer;  // the list call for 200, the body otherwise
    } cases[] = {
        {"?maxItems=25", 200, "getCallLogList 0 25 1"},
        {"?startIndex=12abc&maxItems=%203", 200, "getCallLogList 12 3 1"},
        {"?startIndex=4294967295&maxItems=0", 200, "getCallLogList 4294967295 0 1"},
        {"?sort=time-ascending", 200, "getCallLogList 0 10000 2"},
        {"?sort=time-descendingX", 200, "getCallLogList 0 10000 3"},
        {"?searchQuery=", 200, "getCallLogList 0 10000 1"},
        {"?searchQuery=source:123&sort=time-descending&startIndex=2", 200, "getCallLogSearch source:123 2 10000 3"},
        {"?startIndex=", 400, "startIndex not valid"},
        {"?startIndex=abc", 400, "startIndex not valid"},
        {"?startIndex=-1", 400, "startIndex not valid"},
        {"?startIndex=4294967296", 400, "startIndex not valid"},
        {"?maxItems=x&sort=bogus", 400, "maxItems not valid"},
        {"?sort=name", 400, "sort not valid"},
        {"?sort=", 400, "sort not valid"},
        {"?searchQuery=favourite:1%20favourite:0", 400, "Search parameters not valid"},
    };
    for (const auto& c : cases) {
        resetScripted();
        PluginReply a = ask("GET", std::string("/ws/telephony/log") + c.query);
        EXPECT_EQ(c.status, a.status()) << c.query;
        if (c.status == 200) {
            // The first call is the revision check, so the list or search call is the second.
            ASSERT_EQ(2u, calls().size()) << c.query;
            EXPECT_EQ(c.answer, calls()[1]) << c.query;
        } else {
            EXPECT_EQ(c.answer, a.body()) << c.query;
            // The one call is the revision check; a bad parameter stops the handler before the
            // list is asked for.
            EXPECT_EQ(1u, calls().size()) << c.query;
        }
    }
}

TEST_F(CallsHandlers, AFailedListOrSearchIs500) {
    // The one flag fails both the list and the search, so the two texts show which path was taken.
    scripted().listResult = false;
    PluginReply list = ask("GET", "/ws/telephony/log");
    EXPECT_EQ(500, list.status());
    EXPECT_EQ("Unable to retrieve call log. Call developer", list.body());
    PluginReply search = ask("GET", "/ws/telephony/log?searchQuery=ada");
    EXPECT_EQ(500, search.status());
    EXPECT_EQ("Unable to search call log. Call developer", search.body());
}

TEST_F(CallsHandlers, UpdateAndDeleteTakeTheIdOnly) {
    // An id that is not a number is refused with its own text even when the phone would agree. A
    // valid id that the phone turns down gives a different text, though both are 404.
    const struct {
        const char* method;
        const char* path;
        bool phoneAgrees;
        int status;
        const char* body;
    } cases[] = {
        {"PUT", "/ws/telephony/log/7", true, 200, ""},
        {"PUT", "/ws/telephony/log/7", false, 404, "Unable to update call log, log id possibly invalid"},
        {"PUT", "/ws/telephony/log/x", true, 404, "Invalid CallLog ID received"},
        {"DELETE", "/ws/telephony/log/7?id=9", true, 200, ""},
        {"DELETE", "/ws/telephony/log/7", false, 404, "Unable to delete call log, log id possibly invalid"},
        {"DELETE", "/ws/telephony/log/", true, 404, "Invalid CallLog ID received"},
    };
    for (const auto& c : cases) {
        resetScripted();
        // The same flag decides the outcome of updates and of deletes.
        scripted().entryResult = c.phoneAgrees;
        PluginReply a = ask(c.method, c.path);
        EXPECT_EQ(c.status, a.status()) << c.method << " " << c.path;
        EXPECT_EQ(c.body, a.body()) << c.method << " " << c.path;
        if (c.status == 200) {
            EXPECT_EQ("", a.headerNames(","));
        }
    }
}

}  // namespace
