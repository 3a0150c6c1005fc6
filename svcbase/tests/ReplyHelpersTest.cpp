// Deliverable: svcbase. Constants, JSON text escaping, plain-text error replies, base URL.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Constants.h"
#include "JsonMembers.h"
#include "Parameters.h"
#include "Reply.h"
#include "vorla/testing/HttpDoubles.h"

using vorla::testing::FakeRequest;
using vorla::testing::FakeResponse;
namespace C = CommonPlugin::Constants;

namespace {

std::string json(const std::string& text) {
    std::ostringstream out;
    CommonPlugin::outputTextAsJson(out, text);
    return out.str();
}

// ---------------------------------------------------------------- constants

TEST(SvcbaseConstants, TextsThatDifferFromTheirNames) {
    struct Row {
        const char* actual;
        const char* expected;
    } rows[] = {
        {C::ackQId, "ack_qid"},       {C::nackQId, "nack_qid"},         {C::userId, "user_id"},
        {C::defaultFlags, "default_flags"}, {C::defaultTimeOut, "default_timeout"}, {C::dot, "."},
        {C::invalidId, "-1"},         {C::_default, "default"},         {C::_private, "private"},
        {C::_public, "public"},       {C::vcJobTitle, "TITLE"},         {C::vcNickName, "NICKNAME"},
        {C::vcNote, "NOTE"},          {C::vcOrganisation, "ORG"},
    };
    for (const Row& r : rows) EXPECT_STREQ(r.expected, r.actual);
    EXPECT_EQ(0, std::string(C::webServicesCommonUrl).find("http://127.0.0.1"));
}

// A name whose text is its own identifier is pinned where it reaches the wire: the services'
// byte-exact reply and request tests. These two are read by the relay's queue creation and
// stored as they are, with no reply or test of its own that would show a wrong text.
TEST(SvcbaseConstants, QueueParametersNoReplyShows) {
    EXPECT_STREQ("subQid", C::subQid);
    EXPECT_STREQ("unsubscribeMessageBody", C::unsubscribeMessageBody);
}

TEST(SvcbaseConstants, NumericDefaults) {
    EXPECT_EQ(1000.0f, C::defaultTimeOutValue);
    EXPECT_EQ(10000, C::defaultMaxItems);
    EXPECT_EQ(0, C::defaultStartIndex);
}

// ---------------------------------------------------------------- outputTextAsJson

TEST(SvcbaseJson, EscapesQuotesBackslashesAndShortForms) {
    struct Row {
        std::string in;
        std::string out;
    } rows[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"\"\\\t/", "\\\"\\\\\\t/"},  // the slash is not escaped
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {"line one\nline two", "line one\\nline two"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                      // UTF-8 passes through
        {"\xF0\x9F\x98\x80 smile", "\xF0\x9F\x98\x80 smile"},  // four-byte sequence too
        {"\xFF\xFE", "\\udcff\\udcfe"},                    // bytes that are not UTF-8: their escapes
        {"x\xED\xB3\xA9", "x\\udced\\udcb3\\udca9"},         // an escape's bytes on disk too
        {"\x7F", "\x7F"},
        {std::string("nul\0byte", 8), "nul\\u0000byte"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.out, json(r.in)) << "input: " << r.in;
}

TEST(SvcbaseJson, EveryControlByteIsEscaped) {
    const std::string shortForms[0x20] = {"", "", "", "", "", "", "", "", "\\b", "\\t", "\\n", "", "\\f", "\\r"};
    for (int c = 0; c < 0x20; ++c) {
        char expected[8];
        snprintf(expected, sizeof(expected), "\\u%04x", c);
        std::string want = shortForms[c].empty() ? std::string(expected) : shortForms[c];
        std::string got = json(std::string(1, static_cast<char>(c)));
        EXPECT_EQ(want, got) << "byte " << c;
        // Between two letters too, so runs around an escape are kept.
        EXPECT_EQ("x" + want + "y", json("x" + std::string(1, static_cast<char>(c)) + "y")) << "byte " << c;
    }
    // Everything from 0x20 up to 0x7F passes unchanged, except the quote and the backslash; a byte
    // of 0x80 and above alone is no UTF-8, and is written as its escape.
    for (int c = 0x20; c < 0x100; ++c) {
        if (c == '"' || c == '\\') continue;
        std::string one(1, static_cast<char>(c));
        char escape[8];
        snprintf(escape, sizeof(escape), "\\udc%02x", c);
        EXPECT_EQ(c < 0x80 ? one : std::string(escape), json(one)) << "byte " << c;
    }
}

TEST(SvcbaseJson, EscapedTextStaysInsideItsQuotes) {
    // Whatever the text, the member written around it is a single JSON string: no unescaped quote
    // and no raw control byte inside.
    std::string text;
    for (int c = 0; c < 0x100; ++c) text += static_cast<char>(c);
    std::string escaped = json(text + text);
    for (size_t i = 0; i < escaped.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(escaped[i]);
        ASSERT_GE(c, 0x20) << "raw control byte at " << i;
        if (c == '\\') {
            ++i;  // the escaped character
            continue;
        }
        ASSERT_NE('"', c) << "unescaped quote at " << i;
    }
}

TEST(SvcbaseJson, AppendsToWhatTheStreamHolds) {
    std::ostringstream out;
    out << "{\"name\":\"";
    CommonPlugin::outputTextAsJson(out, "say \"hi\"");
    out << "\"}";
    EXPECT_EQ("{\"name\":\"say \\\"hi\\\"\"}", out.str());
}

// ---------------------------------------------------------------- writeError

TEST(SvcbaseWriteError, RepliesInPlainText) {
    struct Row {
        int status;
        std::string text;
        std::string raw;
    } rows[] = {
        {404, "Unable to locate URL",
         "Status: 404\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 20\r\n\r\nUnable to locate URL"},
        {400, "Invalid request, please check parameters",
         "Status: 400\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 40\r\n\r\n"
         "Invalid request, please check parameters"},
        // The length counts bytes, not characters; the text is not escaped.
        {500, "caf\xC3\xA9 \"x\"\n",
         "Status: 500\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 10\r\n\r\ncaf\xC3\xA9 \"x\"\n"},
        {500, "", "Status: 500\r\n\r\n"},
        {304, "", "Status: 304\r\n\r\n"},
    };
    for (const Row& r : rows) {
        FakeResponse response;
        CommonPlugin::writeError(response, r.status, r.text);
        EXPECT_EQ(r.raw, response.raw()) << r.status << " " << r.text;
        EXPECT_EQ(r.status, response.status());
        EXPECT_TRUE(response.committed());
        EXPECT_EQ(1, response.commitCalls());
        EXPECT_EQ(r.text, response.body());
        EXPECT_EQ(r.text.empty() ? 0u : 2u, response.headers().size());
    }
}

TEST(SvcbaseWriteError, LargeTextKeepsItsExactLength) {
    std::string text(100000, 'e');
    FakeResponse response;
    CommonPlugin::writeError(response, 413, text);
    EXPECT_EQ("100000", response.header("Content-Length"));
    EXPECT_EQ(text, response.body());
}

// ---------------------------------------------------------------- makeWebServiceUrl

TEST(SvcbaseWebServiceUrl, ReplacesTheTextWithTheBaseUrl) {
    FakeRequest request;
    request.fakeUrl().setHost("192.0.2.7");
    request.fakeUrl().setPort(8080);
    request.setTarget("/ws/pim/contacts?maxItems=3");

    std::string url = "left over text";
    CommonPlugin::makeWebServiceUrl(request, &url);
    EXPECT_EQ("http://192.0.2.7:8080/", url);

    CommonPlugin::makeWebServiceUrl(request, &url);
    EXPECT_EQ("http://192.0.2.7:8080/", url) << "replaced, not appended";

    CommonPlugin::makeWebServiceUrl(request, nullptr);  // nothing to do, and no crash
    EXPECT_EQ("http://192.0.2.7:8080/", url);
}

}  // namespace
