// Deliverable: svcbase. Constants, JSON text escaping, JSON values others wrote, plain-text error
// replies, base URL.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "Constants.h"
#include "JsonMembers.h"
#include "Parameters.h"
#include "Reply.h"
#include "vorla/testing/FormatChecks.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/Testing.h"

using vorla::testing::FakeRequest;
using vorla::testing::FakeResponse;
namespace C = CommonPlugin::Constants;

namespace {

using namespace std::string_literals;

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

// ---------------------------------------------------------------- readJsonValue

// Each text is judged by the reader and by the tests' own strict checker, which must agree except
// where the reader takes raw control characters inside strings (and writes them escaped).
TEST(SvcbaseJsonValue, OneJsonValueIsTakenWithItsRawControlsEscaped) {
    const std::string NONE = "(refused)";
    const struct {
        std::string text;
        std::string written;  // NONE when refused
    } cases[] = {
        // Values of every kind, as they are.
        {"0", "0"},
        {"-0", "-0"},
        {"12", "12"},
        {"-1.5e-3", "-1.5e-3"},
        {"2E+10", "2E+10"},
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {"\"\"", "\"\""},
        {"\"a.mp3\"", "\"a.mp3\""},
        {"[]", "[]"},
        {"{}", "{}"},
        {" [ 1 ,\t{\"a\" : [null, \"b\"]} ]\r\n", " [ 1 ,\t{\"a\" : [null, \"b\"]} ]\r\n"},
        {"{\"a\":{\"b\":[[],{}]},\"c\":\"\"}", "{\"a\":{\"b\":[[],{}]},\"c\":\"\"}"},
        {"\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\uD83D\\uDE00\"", "\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\uD83D\\uDE00\""},
        {"\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\"", "\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\""},
        {"\"\x7F\"", "\"\x7F\""},
        {"\"\\udcc3\"", "\"\\udcc3\""},  // a stray byte's escape form
        // Raw control characters inside strings, names too: escaped; blanks outside stay.
        {"\"tab\there.mp3\"", "\"tab\\there.mp3\""},
        {"\"\x0B\"", "\"\\u000b\""},
        {"{\"k\x01\":\"\x1F\x08\x0C\"}", "{\"k\\u0001\":\"\\u001f\\b\\f\"}"},
        {"[\"a\nb\",\t\"c\rd\"]", "[\"a\\nb\",\t\"c\\rd\"]"},
        // Not one JSON value.
        {"", NONE},
        {" \t", NONE},
        {"base.mp3", NONE},
        {"'a.mp3'", NONE},
        {"\"a\" \"b\"", NONE},
        {"\"a\"b", NONE},
        {"1 2", NONE},
        {"[1]]", NONE},
        {"[1],", NONE},
        {"\"unterminated", NONE},
        {"\"a\\\"", NONE},
        {"[", NONE},
        {"]", NONE},
        {"{", NONE},
        {"[1,]", NONE},
        {"[,1]", NONE},
        {"[1 2]", NONE},
        {"[1:2]", NONE},
        {"{\"a\"}", NONE},
        {"{\"a\":}", NONE},
        {"{\"a\":1,}", NONE},
        {"{\"a\" 1}", NONE},
        {"{a:1}", NONE},
        {"{1:1}", NONE},
        {"{\"a\":1]", NONE},
        {"[1}", NONE},
        {"01", NONE},
        {"-01", NONE},
        {"00", NONE},
        {"-", NONE},
        {"+1", NONE},
        {".5", NONE},
        {"1.", NONE},
        {"1.e5", NONE},
        {"1e", NONE},
        {"1e+", NONE},
        {"0x1F", NONE},
        {"NaN", NONE},
        {"Infinity", NONE},
        {"-Infinity", NONE},
        {"True", NONE},
        {"nul", NONE},
        {"nulls", NONE},
        {"\"\\x41\"", NONE},
        {"\"\\u12\"", NONE},
        {"\"\\u12g4\"", NONE},
        {"\"\\U0041\"", NONE},
        {"\"\\'\"", NONE},
        {"\x0B\"a\"", NONE},  // blanks outside strings are JSON's four only
        {"\"a\"\x0C", NONE},
        {"\xEF\xBB\xBF\"a\"", NONE},  // a byte order mark
        {"\"a\0b\""s, NONE},
        {"\"a\"\0"s, NONE},
        {"\0"s, NONE},
        {"[\"a\\\0\"]"s, NONE},
        {"\"\xFF\"", NONE},
        {"\"\xC3\"", NONE},
        {"\"\xC3x\"", NONE},
        {"\"\xC0\xAF\"", NONE},
        {"\"\xED\xA0\x80\"", NONE},  // a surrogate
        {"\"\xF4\x90\x80\x80\"", NONE},
        {"\xC3\xA9", NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vorla::testing::shownBytes(c.text));
        const bool taken = c.written != NONE;
        std::string written = "(untouched)";
        EXPECT_EQ(taken, CommonPlugin::readJsonValue(c.text, &written));
        EXPECT_EQ(taken ? c.written : "(untouched)", written);
        EXPECT_EQ(taken, CommonPlugin::readJsonValue(c.text, nullptr));
        if (taken) {
            EXPECT_TRUE(vorla::testing::JsonCheck(written).valid());
        }
        if (!taken || written == c.text) {
            EXPECT_EQ(taken, vorla::testing::JsonCheck(c.text).valid());
        }
    }
}

// A random JSON value; its strings hold raw control characters when `raw`.
std::string randomJson(std::mt19937& random, int depth, bool raw) {
    static const char* const scalars[] = {"0", "-12", "3.25", "1e9", "-0.5E-2", "true", "false", "null"};
    static const char* const pieces[] = {"a", "\xC3\xA9", "\\\"", "\\\\", "\\n", "\\u00e9", "\\udcc3", " ", "\x7F", "\t", "\x01", "\x1F"};
    const unsigned kind = random() % (depth > 3 ? 2 : 4);
    if (kind == 0) return scalars[random() % 8];
    const char* blank = random() % 3 == 0 ? " \t\r\n" : "";
    if (kind == 1) {
        std::string text = "\"";
        for (unsigned n = random() % 5; n > 0; --n) text += pieces[random() % (raw ? 12 : 9)];
        return text + "\"";
    }
    std::string text = kind == 2 ? "[" : "{";
    for (unsigned n = random() % 4, i = 0; i < n; ++i) {
        if (i > 0) text += ",";
        text += blank;
        if (kind == 3) text += "\"k" + std::to_string(i) + "\"" + blank + ":" + blank;
        text += randomJson(random, depth + 1, raw) + blank;
    }
    return text + (kind == 2 ? "]" : "}");
}

// Random values, some cut or with a byte put in or taken out: the reader and the tests' checker
// agree on every text they both judge, and what the reader writes is JSON it reads unchanged.
TEST(SvcbaseJsonValue, AgreesWithTheStrictCheckerOnGeneratedTexts) {
    static const char bytes[] = {'[', ']', '{', '}', '"', ',', ':', '0', '-', '.', 'e', '\\', ' ', '\x0B', '\0', '\xFF', '\xC3'};
    std::mt19937 random(20261225u);
    int taken = 0, refused = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string text = randomJson(random, 0, i % 2 == 1);
        if (i % 3 != 0 && !text.empty()) {
            const size_t at = random() % text.size();
            if (i % 3 == 1) text.insert(at, 1, bytes[random() % sizeof bytes]);
            else text.erase(at, 1);
        }
        SCOPED_TRACE(vorla::testing::shownBytes(text));
        std::string written;
        const bool read = CommonPlugin::readJsonValue(text, &written);
        (read ? taken : refused) += 1;
        if (vorla::testing::JsonCheck(text).valid()) {
            ASSERT_TRUE(read);
            ASSERT_EQ(text, written);
        }
        if (read) {
            ASSERT_TRUE(vorla::testing::JsonCheck(written).valid()) << vorla::testing::shownBytes(written);
            std::string again;
            ASSERT_TRUE(CommonPlugin::readJsonValue(written, &again));
            ASSERT_EQ(written, again);
        }
    }
    EXPECT_GT(taken, 1000);
    EXPECT_GT(refused, 1000);
}

// Nesting is taken up to 256 arrays and objects, empty ones included, and refused one deeper (said
// so); a text nested deeper than any call stack would hold is refused without recursion.
TEST(SvcbaseJsonValue, NestingIsTakenTo256Levels) {
    auto arrays = [](size_t depth, const std::string& inner) { return std::string(depth, '[') + inner + std::string(depth, ']'); };
    auto mixed = [](size_t depth) {
        std::string open, close;
        for (size_t i = 0; i < depth; ++i) {
            open += i % 2 ? "[" : "{\"a\":";
            close.insert(0, i % 2 ? "]" : "}");
        }
        return open + "\"\t\"" + close;
    };
    const struct {
        const char* what;
        std::string text;
        bool taken;
    } cases[] = {
        {"256 arrays, the innermost empty", arrays(256, ""), true},
        {"256 arrays around a number", arrays(256, "1"), true},
        {"255 arrays around an empty object", arrays(255, "{}"), true},
        {"256 arrays and objects", mixed(256), true},
        {"257 arrays, the innermost empty", arrays(257, ""), false},
        {"256 arrays around an empty object", arrays(256, "{}"), false},
        {"257 arrays and objects", mixed(257), false},
        {"a million arrays", arrays(1000000, ""), false},
        {"a million arrays left open", std::string(1000000, '['), false},
    };
    for (const auto& c : cases) {
        std::string written;
        bool tooDeep = true;
        EXPECT_EQ(c.taken, CommonPlugin::readJsonValue(c.text, &written, &tooDeep)) << c.what;
        EXPECT_EQ(!c.taken, tooDeep) << c.what;
        EXPECT_EQ(c.taken, CommonPlugin::readJsonValue(c.text, nullptr)) << c.what;
    }
    // Deep and otherwise wrong is still no JSON value; wrong and shallow is not too deep.
    bool tooDeep = true;
    EXPECT_FALSE(CommonPlugin::readJsonValue(arrays(10, "") + "]", nullptr, &tooDeep));
    EXPECT_FALSE(tooDeep);
    std::string written;
    ASSERT_TRUE(CommonPlugin::readJsonValue(mixed(256), &written, nullptr));
    EXPECT_EQ(mixed(256).size() + 1, written.size());  // the tab escaped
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
