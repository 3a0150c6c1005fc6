// Deliverable: svcbase. What every service's handlers share: members, tags, paging, routing.
#include <gtest/gtest.h>

#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "JsonMembers.h"
#include "Parameters.h"
#include "Reply.h"
#include "Routes.h"
#include "vorla/testing/HttpDoubles.h"

using vorla::testing::FakeRequest;
using vorla::testing::FakeResponse;

namespace {

// Checks the helpers that request handlers share, from writing a reply to choosing the handler.
// The first tests compare JSON fragments byte for byte, the next cover entity tags, 304 replies
// and reading numbers and paging from a request. The last ones send fake requests through route
// tables, where stub handlers leave their name in lastCall for expectRouting to compare. Several
// helpers return a bool that tells whether a reply was given or a value was read, and the tests
// check what is left untouched when it is false.
TEST(HandlerHelpers, MembersAreByteExact) {
    std::ostringstream out;
    out << '{';
    CommonPlugin::textMember(out, "t", "a\"b\\\n\x01");
    // One below the 32-bit signed minimum, and on the next line one above the unsigned maximum:
    // both must be written without being cut to 32 bits.
    CommonPlugin::numberMember(out, "n", -2147483649LL);
    CommonPlugin::unsignedMember(out, "u", 4294967296ULL);
    CommonPlugin::flagMember(out, "f", true);
    // The last argument goes with the final member, after which no comma follows. A flag is
    // written as 1, a bool as the word false.
    CommonPlugin::boolMember(out, "b", false, true);
    out << '}';
    EXPECT_EQ("{\"t\":\"a\\\"b\\\\\\n\\u0001\",\"n\":-2147483649,\"u\":4294967296,\"f\":1,\"b\":false}", out.str());
    std::ostringstream items;
    const int values[] = {1, 2, 3};
    CommonPlugin::writeItems(items, values, [](std::ostream& o, int v) { o << v; });
    // The outer object is left open, so the caller can add further members and must write the
    // closing brace.
    EXPECT_EQ("{\"items\":[1,2,3]", items.str());
}

TEST(HandlerHelpers, TextAndBitArrays) {
    std::ostringstream texts;
    CommonPlugin::writeTextArray(texts, std::vector<std::string>{"a\"", ""});
    EXPECT_EQ("[\"a\\\"\",\"\"]", texts.str());
    std::ostringstream keys;
    // A map is walked in key order, so "alarm" comes before "ring" and the values come out as 2,
    // 1.
    const std::map<std::string, int> kinds = {{"ring", 1}, {"alarm", 2}};
    CommonPlugin::writeArray(keys, kinds, [](std::ostream& o, const std::pair<const std::string, int>& k) { o << k.second; });
    EXPECT_EQ("[2,1]", keys.str());

    // Lowest first; bit 31 counts, bits at or above `bits` do not.
    std::ostringstream bits;
    // 0x12 has bits 1 and 4 set, giving 2 and 16; bit 31 gives 2147483648, which needs an unsigned
    // type.
    CommonPlugin::writeBitArray(bits, 0x80000000u | 0x12u, 32, [](std::ostream& o, uint32_t bit) { o << bit; });
    EXPECT_EQ("[2,16,2147483648]", bits.str());
    std::ostringstream cut;
    // 0x30 has bits 4 and 5 set. A width of 5 covers bits 0 to 4, so 16 is written and 32 is
    // dropped.
    CommonPlugin::writeBitArray(cut, 0x30u, 5, [](std::ostream& o, uint32_t bit) { o << bit; });
    EXPECT_EQ("[16]", cut.str());
    std::ostringstream none;
    // With no bit set the callback must not run; an "x" in the output would show that it did.
    CommonPlugin::writeBitArray(none, 0, 32, [](std::ostream& o, uint32_t) { o << 'x'; });
    EXPECT_EQ("[]", none.str());
}

TEST(HandlerHelpers, EntityTagsAndNotModified) {
    const std::string tag = CommonPlugin::entityTag("42");
    EXPECT_EQ("W\"42\"", tag);
    FakeRequest request;
    FakeResponse response;
    EXPECT_FALSE(CommonPlugin::answeredNotModified(request, response, tag));
    request.setHeader("If-None-Match", "\"42\"");
    EXPECT_FALSE(CommonPlugin::answeredNotModified(request, response, tag));
    // A false result leaves the response untouched, so the handler can go on to write the full
    // reply.
    EXPECT_EQ(0, response.status());
    request.setHeader("If-None-Match", tag);
    EXPECT_TRUE(CommonPlugin::answeredNotModified(request, response, tag));
    EXPECT_EQ(304, response.status());
    EXPECT_EQ("", response.body());

    // A reply whose form follows Accept: the tag's own form answers 304 with Vary: Accept, a form
    // without the tag never answers 304 on it.
    const struct {
        CommonPlugin::AcceptForm form;
        bool answered;
        const char* raw;
    } forms[] = {
        {CommonPlugin::AcceptForm::NONE, true, "Status: 304\r\n\r\n"},
        {CommonPlugin::AcceptForm::TAGGED, true, "Status: 304\r\nVary: Accept\r\n\r\n"},
        {CommonPlugin::AcceptForm::UNTAGGED, false, ""},
    };
    // The request still carries the matching tag from above, so only the form decides the outcome.
    for (const auto& f : forms) {
        SCOPED_TRACE(static_cast<int>(f.form));
        FakeResponse form;
        EXPECT_EQ(f.answered, CommonPlugin::answeredNotModified(request, form, tag, f.form));
        EXPECT_EQ(f.raw, form.raw());
    }

    FakeResponse json;
    CommonPlugin::sendJson(json, tag, CommonPlugin::LIST_CACHE_CONTROL, "{}");
    EXPECT_EQ(200, json.status());
    EXPECT_EQ("application/x-javascript; charset=utf-8", json.header("Content-Type"));
    EXPECT_EQ(tag, json.header("ETag"));
    EXPECT_EQ("private, must-revalidate, max-age=0", json.header("Cache-Control"));
    EXPECT_EQ("{}", json.body());
}

TEST(HandlerHelpers, UnsignedNumbersReadAsAStreamWouldButNeverNegative) {
    // Reading skips leading white space, takes a plus sign and stops at the first character that
    // is not a digit, so "5x" gives 5. 4294967295 is the largest value accepted and one more fails
    // instead of wrapping. "-1" is refused, although extracting it into an unsigned variable from
    // a stream would wrap it to a large number.
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"0", true, 0},           {"25", true, 25},          {"  \t7", true, 7},   {"+8", true, 8},
        {"5x", true, 5},          {"4294967295", true, 4294967295u},               {"4294967296", false, 0},
        {"99999999999999999999", false, 0},                  {"-1", false, 0},     {"", false, 0},
        {"x", false, 0},          {" ", false, 0},           {"+", false, 0},      {"--1", false, 0},
    };
    for (const Case& c : cases) {
        // 77 is not the value of any row, so a failed read that wrote to the target would be
        // noticed.
        uint32_t v = 77;
        EXPECT_EQ(c.ok, CommonPlugin::readUnsigned(c.text, &v)) << c.text;
        EXPECT_EQ(c.ok ? c.value : 77u, v) << c.text;
    }
}

TEST(HandlerHelpers, PagingDefaultsAndItsFirstFailure) {
    // When both parameters are bad, only the message for the start is sent, so the start is
    // checked first. Without parameters the range starts at 0 with at most 10000 items.
    struct Case {
        const char* query;
        int status;  // 0: read
        const char* body;
        uint32_t start, max;
    } cases[] = {
        {"", 0, "", 0, 10000},
        {"startIndex=3&maxItems=25", 0, "", 3, 25},
        {"startIndex=&maxItems=x", 400, "bad start", 0, 0},
        {"startIndex=-1", 400, "bad start", 0, 0},
        {"startIndex=1&maxItems=-5", 400, "bad max", 0, 0},
    };
    for (const Case& c : cases) {
        FakeRequest request;
        request.setTarget(std::string("/ws/x?") + c.query);
        FakeResponse response;
        // Neither default is 9, so the first row shows that defaults are really written to the
        // targets.
        uint32_t start = 9, max = 9;
        const bool ok = CommonPlugin::readPaging(request, response, &start, &max, "bad start", "bad max");
        EXPECT_EQ(c.status == 0, ok) << c.query;
        EXPECT_EQ(c.status, response.status()) << c.query;
        if (ok) {
            EXPECT_EQ(c.start, start) << c.query;
            EXPECT_EQ(c.max, max) << c.query;
        } else {
            EXPECT_EQ(c.body, response.body()) << c.query;
        }
    }
}

// Routes hold plain function pointers with no state of their own, so the stubs report through this
// shared string. It has to be cleared before each request.
std::string lastCall;
void handleA(Container::HttpRequest&, Container::HttpResponse&) { lastCall = "A"; }
// Serves two methods in the table below, so it records which one arrived.
void handleB(Container::HttpRequest& r, Container::HttpResponse&) { lastCall = "B " + r.method(); }
void handleC(Container::HttpRequest&, Container::HttpResponse&) { lastCall = "C"; }
void handleAny(Container::HttpRequest& r, Container::HttpResponse&) { lastCall = "any " + r.method(); }

struct RouteCase {
    const char* method;
    const char* path;
    const char* call;  // null: not routed
};

// Taking the arrays by reference keeps their sizes, which are deduced, so a table of any length
// can be passed on.
template <size_t R, size_t C>
void expectRouting(const CommonPlugin::Route (&routes)[R], const RouteCase (&cases)[C]) {
    for (const RouteCase& c : cases) {
        FakeRequest request;
        request.setMethod(c.method);
        request.setPath(c.path);
        FakeResponse response;
        // Otherwise a request that reaches no handler would still show the name left by the
        // previous case.
        lastCall.clear();
        EXPECT_EQ(c.call != nullptr, CommonPlugin::routeRequest(routes, request, response)) << c.method << " " << c.path;
        // A null call is compared as empty text, so an unrouted request must not have run a
        // handler either.
        EXPECT_EQ(c.call ? c.call : "", lastCall) << c.method << " " << c.path;
    }
}

TEST(HandlerHelpers, TheFirstMatchingRouteDecides) {
    // The bool asks for an exact path; false means a prefix, which is why "/ws/s/capsule" reaches
    // the caps route. "/ws/s/itemsx" passes the exact "/ws/s/items" and falls to the shorter
    // prefix "/ws/s/item", which has only POST. A null method stands for every method.
    const CommonPlugin::Route routes[] = {
        {"/ws/s/caps", false, {{nullptr, &handleAny}}},
        {"/ws/s/items/", false, {{"GET", &handleA}, {"PUT", &handleB}, {"DELETE", &handleB}}},
        {"/ws/s/items", true, {{"GET", &handleC}}},
        {"/ws/s/item", false, {{"POST", &handleC}}},
    };
    const RouteCase cases[] = {
        {"GET", "/ws/s/caps", "any GET"},        {"PATCH", "/ws/s/capsule", "any PATCH"},
        {"GET", "/ws/s/items/7", "A"},           {"DELETE", "/ws/s/items/7", "B DELETE"},
        {"POST", "/ws/s/items/7", nullptr},      // the path matched: later routes are not tried
        {"GET", "/ws/s/items", "C"},             {"GET", "/ws/s/itemsx", nullptr},
        {"POST", "/ws/s/itemsx", "C"},           {"GET", "", nullptr},
        {"GET", "/ws/other", nullptr},
    };
    expectRouting(routes, cases);
}

// The empty test comes first because back() must not be called on an empty string.
bool hasDigitTail(const std::string& path) { return !path.empty() && path.back() >= '0' && path.back() <= '9'; }

TEST(HandlerHelpers, ARoutesPathTestMustHoldAsWellAsItsPath) {
    // The first two routes have the same path, so the test on the first decides between them. The
    // empty prefix of the third matches every path and leaves the choice to its test.
    const CommonPlugin::Route routes[] = {
        {"/ws/s/items/", false, {{"GET", &handleA}}, &hasDigitTail},
        {"/ws/s/items/", false, {{"GET", &handleC}}},
        {"", false, {{"PUT", &handleB}}, &hasDigitTail},
    };
    const RouteCase cases[] = {
        {"GET", "/ws/s/items/7", "A"},     // path and test hold
        {"GET", "/ws/s/items/x", "C"},     // the test fails: the next route is tried
        {"PUT", "/ws/s/items/x", nullptr}, // the second route's path decided
        {"PUT", "/ws/other/9", "B PUT"},   // a test alone, behind an empty prefix
        {"PUT", "/ws/other/z", nullptr},
    };
    expectRouting(routes, cases);
}

}  // namespace
