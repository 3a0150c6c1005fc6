// Request base classes: query parameters, URL texts, the base close, and the test doubles that
// plugin tests build on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpImpl.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/Testing.h"

using vorla::testing::FakeConnection;
using vorla::testing::FakeRequest;
using vorla::testing::FakeResponse;
using vorla::testing::FakeUrl;

namespace {

// The expected value is a std::string because one case contains a zero byte, which a plain C
// string would cut short. It is not looked at when present is false.
struct ParameterCase {
    const char* query;
    const char* name;
    unsigned index;
    bool present;
    std::string value;
};

// Found by gtest when it prints a parameter, so a failing case shows its query, name and index
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const ParameterCase& c) {
    return os << "query \"" << c.query << "\" " << c.name << "[" << c.index << "]";
}

class QueryParameters : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(QueryParameters, DecodesTheIndexedValue) {
    const ParameterCase& c = GetParam();
    FakeRequest request;
    request.setQuery(c.query);
    // A marker that shows whether a failed lookup wrote to the output; it must still be there when
    // the parameter is absent.
    std::string value = "untouched";
    EXPECT_EQ(c.present, request.parameter(c.name, c.index, &value));
    EXPECT_EQ(c.present ? c.value : std::string("untouched"), value);
    // Presence alone, with no place to copy to.
    EXPECT_EQ(c.present, request.parameter(c.name, c.index, nullptr));
}

// Indexes count only pieces of the same name: in "a=1&a=2&b=3", "a" has 0 and 1, and "b" starts at
// 0 again. A piece is split at its first '=', so "a=b=c" gives "b=c". A '%' without two hex digits
// after it stays as text and decoding goes on with the very next character: in "%%41" the first
// '%' is kept and "%41" becomes "A". Empty pieces make no parameter, not even one with an empty
// name.
INSTANTIATE_TEST_SUITE_P(
    container, QueryParameters,
    ::testing::Values(
        // repeated names keep their order
        ParameterCase{"a=1&a=2&b=3", "a", 0, true, "1"}, ParameterCase{"a=1&a=2&b=3", "a", 1, true, "2"},
        ParameterCase{"a=1&a=2&b=3", "a", 2, false, ""}, ParameterCase{"a=1&a=2&b=3", "b", 0, true, "3"},
        // '+' and percent escapes, in values and in names
        ParameterCase{"q=hello+world", "q", 0, true, "hello world"},
        ParameterCase{"q=%41%62%2B%2f%3d%26", "q", 0, true, "Ab+/=&"},
        ParameterCase{"n%20ame=v", "n ame", 0, true, "v"}, ParameterCase{"a+b=c", "a b", 0, true, "c"},
        ParameterCase{"%C3%A9=%E2%82%AC", "\xC3\xA9", 0, true, "\xE2\x82\xAC"},
        ParameterCase{"z=x%00y", "z", 0, true, std::string("x\0y", 3)},
        // malformed escapes are kept as they are and swallow nothing
        ParameterCase{"q=%zz1", "q", 0, true, "%zz1"}, ParameterCase{"q=%4", "q", 0, true, "%4"},
        ParameterCase{"q=%", "q", 0, true, "%"}, ParameterCase{"q=%%41", "q", 0, true, "%A"},
        ParameterCase{"q=%4g", "q", 0, true, "%4g"},
        // empty values, names without '=', empty pieces
        ParameterCase{"q=&r=1", "q", 0, true, ""}, ParameterCase{"flag&r=1", "flag", 0, true, ""},
        ParameterCase{"&&a=1&&", "a", 0, true, "1"}, ParameterCase{"&&a=1&&", "", 0, false, ""},
        ParameterCase{"a=b=c", "a", 0, true, "b=c"},
        // only '&' separates
        ParameterCase{"a=1;b=2", "a", 0, true, "1;b=2"}, ParameterCase{"a=1;b=2", "b", 0, false, ""},
        // an empty query has no parameters; names are case-sensitive
        ParameterCase{"", "a", 0, false, ""}, ParameterCase{"A=1", "a", 0, false, ""}));

TEST(HttpRequestImpl, ParametersComeFromTheQueryNeverFromTheBody) {
    FakeRequest request;
    request.setMethod("POST");
    // The same name is in the query and in the body, so a lookup that merged the two would show at
    // index 1.
    request.setTarget("/ws/x?value=fromQuery");
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setBody("value=fromBody&other=1");

    std::string v;
    ASSERT_TRUE(request.parameter("value", 0, &v));
    EXPECT_EQ("fromQuery", v);
    EXPECT_FALSE(request.parameter("value", 1, &v));
    EXPECT_FALSE(request.parameter("other", 0, nullptr));
    // The body is still all there for the handler.
    std::string body((std::istreambuf_iterator<char>(request.inputStream())), std::istreambuf_iterator<char>());
    // Looking up parameters must not have consumed any of the stream.
    EXPECT_EQ("value=fromBody&other=1", body);
}

TEST(HttpRequestImpl, AddedParametersJoinTheParsedQuery) {
    FakeRequest request;
    request.setQuery("a=fromQuery");
    // Added after the query was set, yet it takes index 0 and pushes the query's own value to
    // index 1.
    request.addParameter("a", "added");
    std::string v;
    ASSERT_TRUE(request.parameter("a", 0, &v));
    EXPECT_EQ("added", v);
    ASSERT_TRUE(request.parameter("a", 1, &v));
    EXPECT_EQ("fromQuery", v);
    EXPECT_FALSE(request.parameter("a", 2, &v));
}

// The first four fields are the parts put into the URL, the last three the texts expected from it.
struct UrlCase {
    const char* host;
    unsigned short port;
    const char* path;
    const char* query;
    const char* asString;
    const char* baseUrl;
    const char* pathAndQuery;
};

TEST(UrlImpl, Texts) {
    const UrlCase cases[] = {
        {"192.168.1.5", 6789, "/ws/content/x", "a=1&b=2", "http://192.168.1.5:6789/ws/content/x?a=1&b=2",
         "http://192.168.1.5:6789/", "/ws/content/x?a=1&b=2"},
        {"192.168.1.5", 6789, "/ws/content/x", "", "http://192.168.1.5:6789/ws/content/x", "http://192.168.1.5:6789/",
         "/ws/content/x"},
        // the port is always written, also the default one
        {"phone", 80, "/", "", "http://phone:80/", "http://phone:80/", "/"},
        {"127.0.0.1", 65535, "/a b", "x=%20", "http://127.0.0.1:65535/a b?x=%20", "http://127.0.0.1:65535/",
         "/a b?x=%20"},
    };
    for (const UrlCase& c : cases) {
        // Names the current case in each failure message, since all cases share the same checks.
        SCOPED_TRACE(c.asString);
        Container::UrlImpl url;
        url.setProtocol("http");
        // The parts are set directly, without parsing, so the checks below cover only how the
        // texts are put together.
        url._host = c.host;
        url._port = c.port;
        url._path = c.path;
        url._query = c.query;
        EXPECT_EQ(c.host, url.host());
        EXPECT_EQ(c.path, url.path());
        EXPECT_EQ(c.query, url.query());
        // An empty query counts as none, and then no '?' is written either.
        EXPECT_EQ(std::string(c.query).size() > 0, url.hasQuery());
        EXPECT_EQ(std::string(c.host) + ":" + std::to_string(c.port), url.hostAndPort());
        EXPECT_EQ(c.pathAndQuery, url.pathAndQuery());
        // The parts are joined as they are: the blank in "/a b" is not escaped, and "%20" in the
        // query is not decoded.
        EXPECT_EQ(c.asString, url.asString());
        // The base stops after host and port and always ends in a slash, whatever the path is.
        EXPECT_EQ(c.baseUrl, url.baseUrl());
        EXPECT_EQ(c.port, url.port());
    }
}

TEST(HttpConnectionImpl, BaseCloseMayBeRepeated) {
    FakeConnection connection;
    EXPECT_FALSE(connection.isClosed());
    connection.close();
    connection.close();
    EXPECT_TRUE(connection.isClosed());
    // The second close is harmless but still counted, so tests can detect a connection closed more
    // than once.
    EXPECT_EQ(2, connection.closeCount());
}

// ---------------------------------------------------------------- the doubles

TEST(FakeResponse, WritesTheContainerFormatInCallOrder) {
    FakeResponse response;
    response.setHeader("Content-Type", "text/plain");
    response.setStatus(201);
    EXPECT_EQ("", response.body());  // nothing is a body before the header block ends
    response.commitHeaders();
    response.commitHeaders();  // one blank line only
    response.outputStream() << "hello";
    // After the commit both setters still write their line, but as part of the body, and no longer
    // change what header() and status() report.
    response.setHeader("X-Late", "1");  // lands in the body, like the real one
    response.setStatus(500);

    // The raw text follows the order of the calls, so Content-Type stands before Status. The
    // second commit added nothing between the blank line and "hello".
    EXPECT_EQ("Content-Type: text/plain\r\nStatus: 201\r\n\r\nhelloX-Late: 1\r\nStatus: 500\r\n", response.raw());
    EXPECT_EQ("helloX-Late: 1\r\nStatus: 500\r\n", response.body());
    // The late setStatus(500) has not replaced the committed status.
    EXPECT_EQ(201, response.status());
    // Lookup ignores case: the name was set as "Content-Type".
    EXPECT_EQ("text/plain", response.header("content-type"));
    EXPECT_FALSE(response.hasHeader("X-Late"));
    EXPECT_TRUE(response.committed());
    // Counts calls, not blank lines, so a handler that commits twice can be noticed.
    EXPECT_EQ(2, response.commitCalls());
}

TEST(FakeResponse, RefusesCarriageReturnAndLineFeedInHeaders) {
    // Created before the response, so it is already in place when the refusals are logged.
    vorla::testing::LogCapture log;
    FakeResponse response;
    // Written out as it is, this value would end its line early and add a Set-Cookie header of its
    // own. The next two put a lone line feed in a name and a lone carriage return in a value.
    response.setHeader("X-A", "one\r\nSet-Cookie: evil");
    response.setHeader("X-B\n", "two");
    response.setHeader("X-C", "three\r");
    response.setHeader("X-Ok", "fine");
    response.commitHeaders();
    // A refused header is dropped as a whole, not shortened or cleaned up: nothing of the first
    // three is left.
    EXPECT_EQ("X-Ok: fine\r\n\r\n", response.raw());
    EXPECT_EQ(3, response.refusedHeaders());
    EXPECT_EQ(3u, log.linesOf("FakeResponse", "refused").size()) << log.dump();
}

TEST(FakeRequest, HeaderNamesIgnoreCaseAndDashOrUnderscore) {
    FakeRequest request;
    request.setHeader("If-None-Match", "\"r1\"");
    std::string v;
    EXPECT_TRUE(request.header("if-none-match", &v));
    EXPECT_EQ("\"r1\"", v);
    EXPECT_TRUE(request.header("IF_NONE_MATCH", nullptr));
    // Names must match in full; the beginning of one is not enough.
    EXPECT_FALSE(request.header("If-None", &v));
    // Replaces the value under the existing name, so one removal further down is enough to clear
    // it.
    request.setHeader("IF_NONE_MATCH", "\"r2\"");  // the same header
    EXPECT_TRUE(request.header("If-None-Match", &v));
    EXPECT_EQ("\"r2\"", v);
    request.removeHeader("if-none-match");
    EXPECT_FALSE(request.header("If-None-Match", nullptr));
}

TEST(FakeRequest, PathSplitsIntoScriptNameAndPathInfo) {
    FakeRequest request;
    request.setTarget("/ws/fcgiphp/julf?a=1");
    EXPECT_EQ("/ws/fcgiphp/julf", request.url().path());
    EXPECT_EQ("a=1", request.url().query());
    // For a path below "/ws" the script name is that first segment and the rest becomes the path
    // info.
    EXPECT_EQ("/ws", request.scriptName());
    EXPECT_EQ("/fcgiphp/julf", request.pathInfo());
    request.setTarget("/www/index.html");
    // Here the whole path is the script name, so the path info is empty.
    EXPECT_EQ("/www/index.html", request.scriptName());
    EXPECT_EQ("", request.pathInfo());
    EXPECT_FALSE(request.parameter("a", 0, nullptr));  // a new target replaces the parameters
    // This request was given no headers, and -1 is the result in that case.
    EXPECT_EQ(-1, request.vorlaUserAgentRevision());
    // The port a fake request reports when the test sets none.
    EXPECT_EQ(6789, request.serverPort());
}

}  // namespace
