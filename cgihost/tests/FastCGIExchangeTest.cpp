// The request, response and connection objects over real FastCGI requests.
#include <fcntl.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "ExchangeFixture.h"
#include "vorla/testing/HostileLocale.h"

namespace cgihost_test {

using Container::HttpConnection;
using Container::HttpRequest;
using Container::SharedPtr;
using vorla::testing::removeParam;
using vorla::testing::setParam;

// ---------------------------------------------------------------- request fields

struct FieldCase {
    // Shown through SCOPED_TRACE, so a failure in the loop names the row it came from.
    const char* label;
    FastCGIClient::Role role;
    FastCGIParams changes;             // set on top of the standard parameters
    std::vector<std::string> removed;  // dropped from them
    // From here on the fields are expected results, in the order in which each row lists them; the
    // ones above describe the request to send.
    std::string method, host, path, query, scriptName, pathInfo, translatedPath;
    unsigned short serverPort, remotePort;
    // What the request object should report, not what was sent: the rows expect CONTENT_LENGTH to
    // count for POST and PUT only, so a GET or a lower-case "post" sent with 12 expects 0.
    unsigned contentLength;
    // Empty means that the row does not check the assembled URL, not that the URL should be empty.
    std::string asString;
};

TEST_F(ExchangeTest, RequestFieldsComeFromTheCgiParameters) {
    const FieldCase cases[] = {
        {"responder GET",
         FastCGIClient::RESPONDER,
         {{"SERVER_NAME", "192.168.1.5:6789"}, {"QUERY_STRING", "a=1&b=two"}},
         {},
         "GET", "192.168.1.5", "/ws/content/files", "a=1&b=two", "/ws/content", "/files",
         "/srv/www/ws/content", 6789, 40000, 0, "http://192.168.1.5:6789/ws/content/files?a=1&b=two"},
        {"path translated wins over the script file name",
         FastCGIClient::RESPONDER,
         {{"PATH_TRANSLATED", "/srv/www/files"}, {"SERVER_PORT", "80"}, {"REMOTE_PORT", "65535"}},
         {},
         "GET", "127.0.0.1", "/ws/content/files", "", "/ws/content", "/files", "/srv/www/files", 80, 65535, 0, ""},
        {"bracketed IPv6 server name is cut at its first colon",
         FastCGIClient::RESPONDER,
         {{"SERVER_NAME", "[fe80::1]:6789"}},
         {},
         "GET", "[fe80", "/ws/content/files", "", "/ws/content", "/files", "/srv/www/ws/content", 6789, 40000, 0, ""},
        {"POST carries its length",
         FastCGIClient::RESPONDER,
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "12"}},
         {},
         "POST", "127.0.0.1", "/ws/content/files", "", "/ws/content", "/files", "/srv/www/ws/content", 6789, 40000,
         12, ""},
        {"PUT carries its length",
         FastCGIClient::RESPONDER,
         {{"REQUEST_METHOD", "PUT"}, {"CONTENT_LENGTH", "3"}},
         {},
         "PUT", "127.0.0.1", "/ws/content/files", "", "/ws/content", "/files", "/srv/www/ws/content", 6789, 40000, 3,
         ""},
        {"lower-case post has no length",
         FastCGIClient::RESPONDER,
         {{"REQUEST_METHOD", "post"}, {"CONTENT_LENGTH", "12"}},
         {},
         "post", "127.0.0.1", "/ws/content/files", "", "/ws/content", "/files", "/srv/www/ws/content", 6789, 40000, 0,
         ""},
        {"GET ignores a length",
         FastCGIClient::RESPONDER,
         {{"CONTENT_LENGTH", "12"}},
         {},
         "GET", "127.0.0.1", "/ws/content/files", "", "/ws/content", "/files", "/srv/www/ws/content", 6789, 40000, 0,
         ""},
        {"authorizer takes its path from VORLA_SCRIPT_NAME only",
         FastCGIClient::AUTHORIZER,
         {{"VORLA_SCRIPT_NAME", "/www/description.xml"}},
         {},
         "GET", "127.0.0.1", "/www/description.xml", "", "/www/description.xml", "", "/srv/www/ws/content", 6789,
         40000, 0, ""},
        {"authorizer without VORLA_SCRIPT_NAME has an empty path",
         FastCGIClient::AUTHORIZER,
         {},
         {},
         "GET", "127.0.0.1", "", "", "", "", "/srv/www/ws/content", 6789, 40000, 0, ""},
        {"missing optional parameters stay empty",
         FastCGIClient::RESPONDER,
         {},
         {"DOCUMENT_ROOT", "SCRIPT_FILENAME", "QUERY_STRING"},
         "GET", "127.0.0.1", "/ws/content/files", "", "/ws/content", "/files", "", 6789, 40000, 0, ""},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.label);
        FastCGIParams params = FastCGIClient::standardParams("GET", "/ws/content", "/files");
        // Changes go in before removals, so a name listed in both would end up absent.
        for (const auto& p : c.changes) setParam(&params, p.first, p.second);
        for (const auto& name : c.removed) removeParam(&params, name);
        setParam(&params, "REMOTE_USER", "alice");
        setParam(&params, "REMOTE_HOST", "alice-laptop");
        // An authorizer gets no stdin records, as with a real web server. The send can come before
        // accept on the same thread because the listening socket queues the connection and a
        // request this small fits into the socket buffers.
        auto client = send(c.role, params, "", 0, c.role != FastCGIClient::AUTHORIZER);
        SharedPtr<HttpConnection> connection = accept();
        HttpRequest& request = connection->request();
        EXPECT_EQ(c.role, fastcgi(connection).role());
        EXPECT_EQ("", requestOf(connection).inputFault());
        EXPECT_EQ(c.method, request.method());
        EXPECT_EQ("http", request.url().protocol());
        EXPECT_EQ(c.host, request.url().host());
        EXPECT_EQ(c.path, request.url().path());
        EXPECT_EQ(c.query, request.url().query());
        EXPECT_EQ(c.scriptName, request.scriptName());
        EXPECT_EQ(c.pathInfo, request.pathInfo());
        EXPECT_EQ(c.translatedPath, request.translatedPath());
        EXPECT_EQ(c.serverPort, request.serverPort());
        // The URL's port and the request's port are held to the same expected number, so the two
        // cannot drift apart unnoticed.
        EXPECT_EQ(c.serverPort, request.url().port());
        EXPECT_EQ(c.remotePort, request.remotePort());
        EXPECT_EQ(c.contentLength, request.contentLength());
        EXPECT_EQ("127.0.0.1", request.remoteIpAddress());
        EXPECT_EQ("alice", request.remoteUser());
        EXPECT_EQ("alice-laptop", request.remoteHost());
        // No row has a field for the document root; the expectation is worked out from whether the
        // row removed DOCUMENT_ROOT.
        bool hasRoot = std::find(c.removed.begin(), c.removed.end(), "DOCUMENT_ROOT") == c.removed.end();
        EXPECT_EQ(hasRoot ? "/srv/www" : "", request.documentRoot());
        if (!c.asString.empty()) {
            EXPECT_EQ(c.asString, request.url().asString());
        }
        EXPECT_GT(connection->creationTime(), 0);
        // Ends the exchange before the next row, so that the next accept meets only the next row's
        // connection. The ended flag shows that the client received the end of the request and not
        // just a closed socket.
        EXPECT_TRUE(finish(connection, *client).ended);
    }
}

TEST_F(ExchangeTest, QueryParametersAreDecodedThroughTheRuntimeBase) {
    auto client = send(FastCGIClient::RESPONDER,
                       FastCGIClient::standardParams("GET", "/ws/content", "", "127.0.0.1", "q=a%20b&q=c+d&empty="));
    SharedPtr<HttpConnection> connection = accept();
    std::string value;
    // The index counts occurrences of the same name in query order: "q=a%20b&q=c+d" has "a b" at 0
    // and "c d" at 1, with both %20 and + decoded to a space, and index 2 fails.
    ASSERT_TRUE(connection->request().parameter("q", 0, &value));
    EXPECT_EQ("a b", value);
    ASSERT_TRUE(connection->request().parameter("q", 1, &value));
    EXPECT_EQ("c d", value);
    EXPECT_FALSE(connection->request().parameter("q", 2, &value));
    // A null value pointer asks only whether the parameter is there. "empty=" counts as present
    // although its value is empty, unlike "absent", which does not occur in the query.
    EXPECT_TRUE(connection->request().parameter("empty", 0, nullptr));
    EXPECT_FALSE(connection->request().parameter("absent", 0, nullptr));
    finish(connection, *client);
}

TEST_F(ExchangeTest, RevisionHeaderIsReadByTheRevisionRule) {
    const struct {
        const char* value;  // null: no header
        // -1 is kept for a missing header; a header that is there but yields no usable number
        // gives 0, as "", "Vorla/abc", "Vorla/-3" and the too large 99999999999 do. With two
        // markers, as in "x Vorla/5 Vorla/9", the first one counts.
        int revision;
    } cases[] = {
        {"Vorla/12 (Android)", 12}, {"12", 12},         {"Vorla/abc", 0},          {"Vorla/-3", 0},
        {nullptr, -1},              {" 7 builds", 7},   {"99999999999", 0},        {"Vorla/2147483646", 2147483646},
        {"", 0},                    {"0", 0},           {"x Vorla/5 Vorla/9", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        FastCGIParams params = FastCGIClient::standardParams("GET", "/ws/content", "");
        // The parameter is left out entirely for a null row, since setting it to an empty string
        // is a different case with a different result (0 instead of -1).
        if (c.value) setParam(&params, "HTTP_VORLAREVISIONNO", c.value);
        auto client = send(FastCGIClient::RESPONDER, params);
        SharedPtr<HttpConnection> connection = accept();
        EXPECT_EQ(c.revision, connection->request().vorlaUserAgentRevision());
        finish(connection, *client);
    }
}

TEST_F(ExchangeTest, HeadersAreLookedUpUnderTheirCgiNames) {
    FastCGIParams params = FastCGIClient::standardParams("POST", "/ws/content", "");
    setParam(&params, "CONTENT_TYPE", "application/json");
    setParam(&params, "CONTENT_LENGTH", "0");
    setParam(&params, "HTTP_IF_NONE_MATCH", "\"rev-1\"");
    setParam(&params, "HTTP_X_EMPTY", "");
    auto client = send(FastCGIClient::RESPONDER, params);
    SharedPtr<HttpConnection> connection = accept();
    HttpRequest& request = connection->request();

    std::string value = "unchanged";
    // Content-Type is the exception among the names looked up here: CGI passes it as CONTENT_TYPE,
    // without the HTTP_ prefix that If-None-Match and the others get.
    EXPECT_TRUE(request.header("Content-Type", &value));
    EXPECT_EQ("application/json", value);
    // The length travels only as CONTENT_LENGTH.
    value = "unchanged";
    // A failed lookup has to leave the caller's string as it was; the marker text put in
    // beforehand would show a value that was cleared or overwritten.
    EXPECT_FALSE(request.header("Content-Length", &value));
    EXPECT_EQ("unchanged", value);
    // The spelling of the name does not matter: "if-none-match" in lower case reaches
    // HTTP_IF_NONE_MATCH, and so does "If-None-Match" further down.
    EXPECT_TRUE(request.header("if-none-match", &value));
    EXPECT_EQ("\"rev-1\"", value);
    EXPECT_TRUE(request.header("User-Agent", &value));
    EXPECT_EQ("curl/8.5.0 fastcgi-test-client", value);
    // A header sent with an empty value is present: the call returns true and replaces the old
    // contents of the string with "".
    EXPECT_TRUE(request.header("X-Empty", &value));
    EXPECT_EQ("", value);
    // Presence only.
    EXPECT_TRUE(request.header("If-None-Match", nullptr));
    EXPECT_FALSE(request.header("Accept", nullptr));
    finish(connection, *client);
}

// [headers] header names map to their CGI names by ASCII rules in a locale whose upper case of 'i'
// is not 'I' too
class ExchangeInLocale : public ExchangeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExchangeInLocale, HeaderNamesMapToTheirCgiNames) {
    // Stands ahead of the accept and the lookups, so that both the reading of the parameters and
    // the mapping of names run after it.
    VORLA_IN_HOSTILE_LOCALE(locale, GetParam());
    FastCGIParams params = FastCGIClient::standardParams("GET", "/ws/content", "");
    setParam(&params, "HTTP_IF_MODIFIED_SINCE", "Sat, 01 Jan 2000 00:00:00 GMT");
    setParam(&params, "HTTP_SEC_FETCH_SITE", "same-origin");
    setParam(&params, "CONTENT_TYPE", "image/png");
    auto client = send(FastCGIClient::RESPONDER, params);
    SharedPtr<HttpConnection> connection = accept();
    HttpRequest& request = connection->request();
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"}, {"if-modified-since", "Sat, 01 Jan 2000 00:00:00 GMT"},
        {"IF-MODIFIED-SINCE", "Sat, 01 Jan 2000 00:00:00 GMT"}, {"Sec-Fetch-Site", "same-origin"},
        {"content-type", "image/png"},
    };
    // The names all contain an 'i' in some case. The three spellings of If-Modified-Since have to
    // reach the one parameter HTTP_IF_MODIFIED_SINCE, which fails as soon as an 'i' is turned into
    // anything but 'I'.
    for (const auto& c : cases) {
        std::string value;
        EXPECT_TRUE(request.header(c.name, &value)) << c.name;
        EXPECT_EQ(c.value, value) << c.name;
    }
    finish(connection, *client);
}

// A TEST_P suite runs only for the parameters it is instantiated with, so the test above depends
// on this line.
VORLA_IN_EACH_HOSTILE_LOCALE(ExchangeInLocale);

// ---------------------------------------------------------------- bad parameters

TEST_F(ExchangeTest, ParametersThatCannotBeServedAreMarked) {
    // Each row spoils one parameter of an otherwise good request. The CONTENT_LENGTH rows use POST
    // or PUT because a GET does not look at the length, and the bad value would go unnoticed
    // there.
    const struct {
        const char* name;
        const char* value;  // null: parameter removed
        const char* method;
    } cases[] = {
        {"SERVER_PORT", "0", "GET"},         {"SERVER_PORT", "65536", "GET"},  {"SERVER_PORT", "-1", "GET"},
        {"SERVER_PORT", nullptr, "GET"},     {"SERVER_PORT", "http", "GET"},   {"REMOTE_PORT", "0", "GET"},
        {"REMOTE_PORT", "65536", "GET"},     {"REMOTE_PORT", "-80", "GET"},    {"REMOTE_PORT", nullptr, "GET"},
        {"REMOTE_ADDR", "::1", "GET"},       {"REMOTE_ADDR", "192.168.1", "GET"}, {"REMOTE_ADDR", "localhost", "GET"},
        {"REMOTE_ADDR", "1.2.3.4 x", "GET"}, {"REMOTE_ADDR", "256.1.1.1", "GET"}, {"REMOTE_ADDR", nullptr, "GET"},
        {"CONTENT_LENGTH", "abc", "POST"},   {"CONTENT_LENGTH", "-1", "PUT"},   {"CONTENT_LENGTH", "99999999999", "POST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "(absent)"));
        FastCGIParams params = FastCGIClient::standardParams(c.method, "/ws/content", "");
        if (c.value)
            setParam(&params, c.name, c.value);
        else
            removeParam(&params, c.name);
        auto client = send(FastCGIClient::RESPONDER, params);
        SharedPtr<HttpConnection> connection = accept();
        // The request is still accepted, and accept() checks that it is; a bad parameter shows up
        // as a non-empty fault text on the request object, which leaves the connection usable for
        // an answer.
        EXPECT_NE("", requestOf(connection).inputFault());
        finish(connection, *client);
    }
    // The same parameters at their limits are served.
    FastCGIParams params = FastCGIClient::standardParams("POST", "/ws/content", "");
    // 65535 and 1 are the two ends of the port range, one step inside the refused 65536 and 0 of
    // the rows above.
    setParam(&params, "SERVER_PORT", "65535");
    setParam(&params, "REMOTE_PORT", "1");
    // 4294967295 is 2^32 - 1, the largest value a 32-bit unsigned holds. No body is sent with it:
    // the length comes from the parameter alone, and finishing does not wait for the announced
    // bytes.
    setParam(&params, "CONTENT_LENGTH", "4294967295");
    auto client = send(FastCGIClient::RESPONDER, params);
    SharedPtr<HttpConnection> connection = accept();
    EXPECT_EQ("", requestOf(connection).inputFault());
    EXPECT_EQ(4294967295u, connection->request().contentLength());
    finish(connection, *client);
}

// ---------------------------------------------------------------- control characters

TEST_F(ExchangeTest, ControlCharactersOfTheUrlAreReadAsTheClientSentThem) {
    // lighttpd's path has '_' for each control character; REQUEST_URI is the URL as sent.
    const struct {
        const char* label;
        FastCGIClient::Role role;
        // What is sent. The first two are the path as the web server passes it, with '_' in place
        // of control characters, and requestUri still has the escapes. "/files/a_b" agrees with
        // ".../a%0Ab", whose line break would become '_', but not with ".../a%0Ac", so that row is
        // refused.
        std::string scriptName, pathInfo, requestUri, query;
        std::string fault;  // "": served, with these fields
        // Expected only for responder rows that are served; the other rows leave them empty and
        // they are not compared. In "\x7ftent" the escape ends before the 't', which is no hex
        // digit, so the string holds the byte 0x7f followed by "tent".
        std::string path, servedScriptName, servedPathInfo;
    } cases[] = {
        {"no control character: lighttpd's path", FastCGIClient::RESPONDER, "/ws/content", "/files/a_b",
         "/ws/content/files/a_b", "", "", "/ws/content/files/a_b", "/ws/content", "/files/a_b"},
        {"a line break comes back", FastCGIClient::RESPONDER, "/ws/content", "/files/a_b", "/ws/content/files/a%0Ab?x=%0A",
         "x=%0A", "", "/ws/content/files/a\nb", "/ws/content", "/files/a\nb"},
        {"CR LF, a tab and an encoded separator", FastCGIClient::RESPONDER, "/ws/content", "/files/a__b_c",
         "/ws/content/files%2Fa%0D%0Ab%09c", "", "", "/ws/content/files/a\r\nb\tc", "/ws/content", "/files/a\r\nb\tc"},
        {"in the script name", FastCGIClient::RESPONDER, "/ws/con_tent", "/x", "/ws/con%7Ftent/x", "", "",
         "/ws/con\x7ftent/x", "/ws/con\x7ftent", "/x"},
        {"a dot segment lighttpd resolved", FastCGIClient::RESPONDER, "/ws/content", "/files", "/ws/content/x%0A/../files",
         "", "Control character in a path the web server changed", "", "", ""},
        {"a name that is not the one sent", FastCGIClient::RESPONDER, "/ws/content", "/files/a_b",
         "/ws/content/files/a%0Ac", "", "Control character in a path the web server changed", "", "", ""},
        {"NUL in the path", FastCGIClient::RESPONDER, "/ws/content", "/files/a_", "/ws/content/files/a%00", "",
         "NUL in the path", "", "", ""},
        {"NUL in a value", FastCGIClient::RESPONDER, "/ws/content", "/files", "/ws/content/files?a=1%00", "a=1%00",
         "NUL in a parameter", "", "", ""},
        {"NUL in a name", FastCGIClient::RESPONDER, "/ws/content", "/files", "/ws/content/files?%00a=1", "%00a=1",
         "NUL in a parameter", "", "", ""},
        {"an encoded percent sign is no NUL", FastCGIClient::RESPONDER, "/ws/content", "/files%00",
         "/ws/content/files%2500?a=%2500", "a=%2500", "", "/ws/content/files%00", "/ws/content", "/files%00"},
        {"authorizer: a service path passes", FastCGIClient::AUTHORIZER, "", "", "/ws/content/files/a%0Ab", "", "", "", "",
         ""},
        {"authorizer: no static file holds one", FastCGIClient::AUTHORIZER, "", "", "/www/index%0A.html", "",
         "Control character in a file path", "", "", ""},
        {"authorizer: NUL in a value", FastCGIClient::AUTHORIZER, "", "", "/www/index.html?a=%00", "a=%00",
         "NUL in a parameter", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FastCGIParams params = FastCGIClient::standardParams("GET", c.scriptName, c.pathInfo, "127.0.0.1", c.query);
        params.push_back({"REQUEST_URI", c.requestUri});
        auto client = send(c.role, params);
        SharedPtr<HttpConnection> connection = accept();
        // Faults of the URL are reported apart from those of the other parameters, so a row with a
        // fault here must still have an empty inputFault. Decoding happens once: "%2500" becomes
        // the three characters "%00" and is served, whereas "%00" is a real NUL and is refused.
        EXPECT_EQ(c.fault, requestOf(connection).urlFault());
        EXPECT_EQ("", requestOf(connection).inputFault());
        // For an authorizer only the fault is checked: "/ws/content/files/a%0Ab" passes, but the
        // same kind of character under "/www/" is refused.
        if (c.fault.empty() && c.role == FastCGIClient::RESPONDER) {
            const HttpRequest& request = connection->request();
            EXPECT_EQ(c.path, request.url().path());
            EXPECT_EQ(c.servedScriptName, request.scriptName());
            EXPECT_EQ(c.servedPathInfo, request.pathInfo());
            // The query is compared in its raw form: "x=%0A" keeps its escape, although the path
            // of the same request is decoded.
            EXPECT_EQ(c.query, request.url().query());
        }
        finish(connection, *client);
    }
}

// ---------------------------------------------------------------- body

TEST_F(ExchangeTest, BodyIsEveryStdinRecordInOrder) {
    std::string body;
    // 7 and 256 have no common factor, so i * 7 % 256 runs through all 256 byte values before it
    // repeats. The body therefore holds NUL, CR, LF and bytes above 127, which a text-minded
    // reader would stop at or change.
    for (int i = 0; i < 5000; ++i) body += static_cast<char>(i * 7 % 256);
    // The explicit length of 6 keeps the NUL and what follows it; built from the literal alone,
    // the string would end after "\r\n".
    body += std::string("\r\n\0end", 6);
    FastCGIParams params = FastCGIClient::standardParams("PUT", "/ws/content", "/upload");
    setParam(&params, "CONTENT_LENGTH", std::to_string(body.size()));
    // Built by hand instead of through send(), because the sending has to run on another thread
    // while this one accepts and reads.
    FastCGIClient client(_socketPath);
    ASSERT_TRUE(client.connect());
    // Hundreds of small records: more than the socket holds before the body is read.
    std::thread sender([&]() {
        EXPECT_TRUE(client.beginRequest(FastCGIClient::RESPONDER));
        EXPECT_TRUE(client.params(params));
        // In chunks of 7 bytes, the 5006 bytes of the body make 716 pieces, the last of them a
        // single byte.
        EXPECT_TRUE(client.stdinData(body, 7));
    });
    SharedPtr<HttpConnection> connection = accept();
    EXPECT_EQ(body.size(), connection->request().contentLength());
    // istreambuf_iterator takes the raw bytes up to the end of the stream; formatted extraction
    // would skip white space and lose some of them.
    std::string read((std::istreambuf_iterator<char>(connection->request().inputStream())),
                     std::istreambuf_iterator<char>());
    // Joined only after the body was read. Joining first could hang: the sender may be waiting for
    // room in the socket that only the reading makes.
    sender.join();
    EXPECT_EQ(body, read);
    finish(connection, client);
}

// ---------------------------------------------------------------- response

TEST_F(ExchangeTest, ResponseWritesStatusHeadersAndBodyInCallOrder) {
    auto client = send(FastCGIClient::RESPONDER, FastCGIClient::standardParams("GET", "/ws/content", ""));
    SharedPtr<HttpConnection> connection = accept();
    Container::HttpResponse& response = connection->response();
    // Status and headers come out in the order of the calls, so the status has to be set first to
    // lead the head, as the expected text below shows.
    response.setStatus(201);
    response.setHeader("Content-Type", "text/plain");
    response.setHeader("X-Second", "2");
    response.commitHeaders();
    response.commitHeaders();  // one blank line only
    response.outputStream() << "body";
    response.setHeader("X-Late", "after");  // lands in the body
    response.setStatus(500);                // so does this
    FastCGIReply reply = finish(connection, *client);
    ASSERT_TRUE(reply.ended);
    EXPECT_EQ("Status: 201\r\nContent-Type: text/plain\r\nX-Second: 2\r\n\r\nbodyX-Late: after\r\nStatus: 500\r\n",
              reply.stdoutText);
    // The client takes the status and headers from the head alone, up to the blank line, so the
    // later "Status: 500" and "X-Late" count as body text.
    EXPECT_EQ(201, reply.status);
    EXPECT_FALSE(reply.header("X-Late"));
}

TEST_F(ExchangeTest, LargeWritesGoOutInFewRecordsInCallOrder) {
    auto client = send(FastCGIClient::RESPONDER, FastCGIClient::standardParams("GET", "/ws/content", ""));
    SharedPtr<HttpConnection> connection = accept();
    std::string big;
    // The pattern repeats every 251 bytes, a prime, and so does not line up with buffers or
    // records whose sizes are powers of two. A block that is lost, doubled or swapped would change
    // the comparison.
    for (int i = 0; i < 300000; ++i) big += static_cast<char>(i * 13 % 251);
    // Writes of 32 kB and more go out in records of their own; smaller ones fill the kit's.
    const std::string edge(32 * 1024, 'e'), below(32 * 1024 - 1, 'b');
    // The writing is passed in as the respond step so that it runs while the client already reads.
    // More than 360 kB written with nobody reading could fill the socket and block this thread for
    // good.
    FastCGIReply reply = finish(connection, *client, false, [&]() {
        Container::HttpResponse& response = connection->response();
        response.setStatus(200);
        response.setHeader("Content-Type", "application/octet-stream");
        response.commitHeaders();
        std::ostream& out = response.outputStream();
        out << "a";
        // Follows a single "a" that may still sit in a buffer. A large write that takes its own
        // way out must let those earlier bytes go first, or the order of the body breaks.
        out.write(big.data(), static_cast<std::streamsize>(big.size()));
        out << "z";
        out.write(edge.data(), static_cast<std::streamsize>(edge.size()));
        out.write(below.data(), static_cast<std::streamsize>(below.size()));
        EXPECT_TRUE(out.good());
    });
    ASSERT_TRUE(reply.ended);
    EXPECT_EQ(200, reply.status);
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not hundreds of kilobytes
    // of binary data.
    EXPECT_TRUE(reply.body == "a" + big + "z" + edge + below) << reply.body.size() << " bytes of body";
    size_t largest = 0, total = 0;
    for (size_t n : reply.stdoutRecords) {
        largest = n > largest ? n : largest;
        total += n;
    }
    // The record sizes have to add up to the whole text, which ties the count checked below to all
    // the bytes received.
    EXPECT_EQ(reply.stdoutText.size(), total);
    // A FastCGI record gives its content length in 16 bits, hence 65535. For the count below:
    // 300000 bytes need five records of that size, and 32767 bytes are four times 8184 plus 31,
    // which makes a fifth buffer necessary.
    EXPECT_LE(largest, 65535u);
    // The large writes in records of nearly 64 kB (5 and 1), the kit's for the rest: the head
    // with "a", "z", the smaller write in five (the kit's hold 8184 bytes), the closing empty one.
    EXPECT_LE(reply.stdoutRecords.size(), 14u) << reply.stdoutRecords.size() << " records";
}

TEST_F(ExchangeTest, HeadersWithLineBreaksAreRefused) {
    // Has to exist before the headers are set, as the refusals are counted from what is logged
    // during the test.
    vorla::testing::LogCapture log;
    auto client = send(FastCGIClient::RESPONDER, FastCGIClient::standardParams("GET", "/ws/content", ""));
    SharedPtr<HttpConnection> connection = accept();
    Container::HttpResponse& response = connection->response();
    response.setStatus(200);
    // Written as it stands, the value would end its own line and start a Set-Cookie header. The
    // next two cover a break in the name and a lone LF without CR.
    response.setHeader("X-Evil", "a\r\nSet-Cookie: stolen=1");
    response.setHeader("X-Bad\nName", "v");
    response.setHeader("X-Lf", "one\ntwo");
    response.setHeader("X-Good", "fine");
    response.commitHeaders();
    FastCGIReply reply = finish(connection, *client);
    ASSERT_TRUE(reply.ended);
    // A refused header leaves nothing behind, neither its name nor the part before the break, and
    // does not disturb the good one that follows.
    EXPECT_EQ("Status: 200\r\nX-Good: fine\r\n\r\n", reply.stdoutText);
    EXPECT_EQ(3, log.count("Refused header"));
}

TEST_F(ExchangeTest, CloseFinishesTheRequestOnce) {
    auto client = send(FastCGIClient::RESPONDER, FastCGIClient::standardParams("GET", "/ws/content", ""));
    SharedPtr<HttpConnection> connection = accept();
    connection->response().setStatus(204);
    connection->response().commitHeaders();
    // Reads on its own thread while the main one closes. A failing ASSERT_TRUE leaves only this
    // lambda, so the join below is still reached.
    std::thread reader([&]() {
        FastCGIReply reply = client->readReply();
        ASSERT_TRUE(reply.ended);
        EXPECT_EQ("Status: 204\r\n\r\n", reply.stdoutText);
        // Nothing follows the one end of request.
        FastCGIReply after = client->readReply(1.0);
        EXPECT_FALSE(after.ended);
        EXPECT_EQ("", after.stdoutText);
        client->close();
    });
    connection->close();
    // The second call must have no effect on the wire; the reader waits up to a second after the
    // first end of request for anything more.
    connection->close();
    reader.join();
    EXPECT_TRUE(fastcgi(connection).isClosed());
    EXPECT_FALSE(fastcgi(connection).isOpen());
    // After close the request and response are gone: using them is an error, not a crash.
    EXPECT_THROW(connection->request(), Container::Error);
    EXPECT_THROW(connection->response(), Container::Error);
}

TEST_F(ExchangeTest, LastReleaseFinishesAnUnclosedRequest) {
    vorla::testing::LogCapture log;
    auto client = send(FastCGIClient::RESPONDER, FastCGIClient::standardParams("GET", "/ws/content", ""));
    SharedPtr<HttpConnection> connection = accept();
    connection->response().setStatus(200);
    connection->response().commitHeaders();
    connection->response().outputStream() << "kept";
    // Two references now share the exchange, so the reset on the next line is not the last release
    // and must not end the request.
    SharedPtr<HttpConnection> copy = connection;
    connection.reset();
    // Another reference keeps the exchange open.
    FastCGIReply early = client->readReply(0.3);
    EXPECT_FALSE(early.ended);
    // With release set, finish() resets this last reference instead of calling close(), so the end
    // of the request comes from the destruction of the connection object.
    FastCGIReply reply = finish(copy, *client, true);
    ASSERT_TRUE(reply.ended);
    EXPECT_EQ("Status: 200\r\n\r\nkept", reply.stdoutText);
    // The logged text is what tells this path from an explicit close; the reply itself looks the
    // same.
    EXPECT_TRUE(log.contains("implicit close"));
}

TEST_F(ExchangeTest, AHeldRequestStaysOpenWhileOthersAreServed) {
    auto first = send(FastCGIClient::RESPONDER, FastCGIClient::standardParams("GET", "/ws/relay", "/poll"));
    // Accepted before the second client sends, so it is certain which of the two requests each
    // object holds.
    SharedPtr<HttpConnection> held = accept();
    auto second = send(FastCGIClient::RESPONDER, FastCGIClient::standardParams("GET", "/ws/content", "/x"));
    SharedPtr<HttpConnection> quick = accept();
    EXPECT_EQ("/ws/content/x", quick->request().url().path());
    quick->response().setStatus(200);
    quick->response().commitHeaders();
    quick->response().outputStream() << "second";
    // Releases only the second exchange. Its reply has to arrive complete although the first
    // request, accepted earlier, is still unanswered.
    FastCGIReply secondReply = finish(quick, *second, true);
    ASSERT_TRUE(secondReply.ended);
    EXPECT_EQ("second", secondReply.body);

    // The held one is answered later, from another thread.
    FastCGIReply firstReply;
    // The lambda copies held and so owns a reference of its own; it is mutable because finish()
    // takes the connection by non-const reference. The client and the reply are captured by
    // reference and outlive the thread, which is joined below.
    std::thread answer([held, &first, &firstReply]() mutable {
        EXPECT_EQ("/ws/relay/poll", held->request().url().path());
        held->response().setStatus(200);
        held->response().commitHeaders();
        held->response().outputStream() << "first";
        firstReply = finish(held, *first);
    });
    // Gives up the main thread's reference while the answer may still be on its way; the copy in
    // the thread keeps the request open until it is closed there.
    held.reset();
    answer.join();
    ASSERT_TRUE(firstReply.ended);
    EXPECT_EQ("first", firstReply.body);
}

TEST_F(ExchangeTest, UnreadBodyDoesNotHoldTheFinish) {
    // A body larger than the socket buffers, of which the handler reads nothing.
    std::string body(4 * 1024 * 1024, 'b');
    FastCGIClient client(_socketPath);
    ASSERT_TRUE(client.connect());
    std::thread sender([&]() {
        FastCGIParams params = FastCGIClient::standardParams("POST", "/ws/content", "/upload");
        setParam(&params, "CONTENT_LENGTH", std::to_string(body.size()));
        EXPECT_TRUE(client.beginRequest(FastCGIClient::RESPONDER));
        EXPECT_TRUE(client.params(params));
        EXPECT_TRUE(client.stdinData(body));
    });
    // Returns once the head has been read, while the sender may still be busy with the body.
    SharedPtr<HttpConnection> connection = accept();
    connection->response().setStatus(413);
    connection->response().commitHeaders();
    // Started after the accept, so that the time measured is that of close() and not of the
    // connecting and the head.
    auto started = std::chrono::steady_clock::now();
    FastCGIReply reply;
    // The reply is read only after the whole body went out. The sender can finish only if close()
    // keeps taking in the 4 MiB that no handler read; otherwise it would block or its checks would
    // fail.
    std::thread reader([&]() {
        sender.join();  // every byte was taken
        reply = client.readReply();
        client.close();
    });
    connection->close();
    // Taken before the reader is joined, so the time the client needs for its side is left out.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    reader.join();
    ASSERT_TRUE(reply.ended);
    EXPECT_EQ(413, reply.status);
    EXPECT_LT(seconds, 1.5);
}

// What a stop does to a handler still reading the body of a client that went quiet: the read
// ends, the web server's side sees the request end, and once the request is finished the call
// cannot reach a socket that took the same descriptor number.
TEST_F(ExchangeTest, AbortTransportCutsOffTheOpenRequestOnly) {
    FastCGIClient client(_socketPath);
    ASSERT_TRUE(client.connect());
    FastCGIParams params = FastCGIClient::standardParams("POST", "/ws/fcgiphp", "/ws_upload_file");
    // Announces 100000 bytes, of which 10 follow, and the last argument of stdinData below leaves
    // the stream without its end. The handler therefore has every reason to keep waiting.
    setParam(&params, "CONTENT_LENGTH", "100000");
    ASSERT_TRUE(client.beginRequest(FastCGIClient::RESPONDER));
    ASSERT_TRUE(client.params(params));
    ASSERT_TRUE(client.stdinData("first part", 0, false));
    SharedPtr<HttpConnection> connection = accept();
    // Guards the string, which the handler thread extends while this thread polls it.
    std::mutex lock;
    std::string read;
    std::thread handler([&]() {
        std::istream& in = connection->request().inputStream();
        char c;
        // Blocks for the next byte once the sent ones are used up, and ends only when the stream
        // fails or is over, which here is what abortTransport has to bring about.
        while (in.get(c)) {
            std::lock_guard<std::mutex> g(lock);
            read += c;
        }
    });
    // The handler has what was sent and waits for the rest, which never comes.
    EXPECT_TRUE(vorla::testing::waitUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return read == "first part";
    }, 5));
    fastcgi(connection).abortTransport();
    // The join is a check in itself: if the abort did not wake the blocked read, the test would
    // hang here.
    handler.join();
    EXPECT_EQ("first part", read);
    // Noted before close(), since the number is given back to the system there and is needed again
    // below.
    const int descriptor = fastcgi(connection).fcgxRequest().ipcFd;
    ASSERT_GE(descriptor, 0);
    int pair[2];
    // Made while the request still holds its descriptor, so neither end can be given that number
    // by chance; dup3 puts one there on purpose later.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    connection->close();
    // No end record is demanded after an abort, only that the client's wait is over before the 5
    // seconds are.
    FastCGIReply reply = client.readReply(5);
    EXPECT_FALSE(reply.timedOut) << "the web server's side did not end";
    client.close();

    // A socket of someone else's under the number the request had.
    ASSERT_EQ(descriptor, dup3(pair[0], descriptor, O_CLOEXEC));
    // Runs on a finished request, whose old number now belongs to the new socket. It has to leave
    // that socket alone; the four calls below prove it.
    fastcgi(connection).abortTransport();
    char byte = 0;
    // Both directions are tried, as a shutdown could cut off just one. MSG_NOSIGNAL turns a broken
    // connection into a failed call instead of a SIGPIPE that kills the test program, and
    // MSG_DONTWAIT makes a missing byte fail at once instead of hanging.
    EXPECT_EQ(1, ::send(descriptor, "x", 1, MSG_NOSIGNAL));
    EXPECT_EQ(1, ::recv(pair[1], &byte, 1, MSG_DONTWAIT));
    EXPECT_EQ(1, ::send(pair[1], "y", 1, MSG_NOSIGNAL));
    EXPECT_EQ(1, ::recv(descriptor, &byte, 1, MSG_DONTWAIT));
    // Three descriptors are open by now: the two ends of the pair and the copy under the old
    // number.
    for (int fd : {descriptor, pair[0], pair[1]}) ::close(fd);
}

TEST_F(ExchangeTest, AuthorizerInputIsNeverRead) {
    // A web server sends no stdin to an authorizer; finishing must not wait for one.
    auto client = send(FastCGIClient::AUTHORIZER, FastCGIClient::standardParams("GET", "", ""), "", 0, false);
    SharedPtr<HttpConnection> connection = accept();
    connection->response().setStatus(200);
    connection->response().commitHeaders();
    auto started = std::chrono::steady_clock::now();
    std::thread reader([&]() {
        FastCGIReply reply = client->readReply();
        EXPECT_TRUE(reply.ended);
        EXPECT_EQ("Status: 200\r\n\r\n", reply.stdoutText);
        client->close();
    });
    // Must end the request without waiting for stdin. The time is taken after the reader's join,
    // so it covers the arrival of the reply as well.
    connection->close();
    reader.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 1.5);
}

}  // namespace cgihost_test

namespace cgihost_test {

// ---------------------------------------------------------------- heads

// The kit parses each head from a pipe of the accepting thread: a head larger than a pipe holds
// at first, then one the kit refuses (a parameter longer than the parameters), whose connection is
// closed and the next one's request taken, all on this thread.
TEST_F(ExchangeTest, HeadsOfAnySizeAreReadAndARefusedOneLeavesTheNextServed) {
    FastCGIParams params = FastCGIClient::standardParams("PUT", "/ws/content", "/upload");
    setParam(&params, "HTTP_X_LARGE", std::string(300000, 'h'));
    setParam(&params, "CONTENT_LENGTH", "4");
    {
        FastCGIClient client(_socketPath);
        ASSERT_TRUE(client.connect());
        // The head alone exceeds 300000 bytes, so sending it may block until accept() reads; doing
        // both on one thread could stall.
        std::thread sender([&]() {
            EXPECT_TRUE(client.beginRequest(FastCGIClient::RESPONDER));
            EXPECT_TRUE(client.params(params));
            EXPECT_TRUE(client.stdinData("body"));
        });
        SharedPtr<HttpConnection> connection = accept();
        sender.join();
        std::string value;
        EXPECT_TRUE(requestOf(connection).header("X-Large", &value));
        EXPECT_EQ(300000u, value.size());
        std::string read((std::istreambuf_iterator<char>(connection->request().inputStream())),
                         std::istreambuf_iterator<char>());
        EXPECT_EQ("body", read);
        connection->response().setStatus(204);
        // The status is set before the call and the head is committed in the respond step, while
        // the client is reading.
        FastCGIReply reply = finish(connection, client, false, [&]() { connection->response().commitHeaders(); });
        EXPECT_EQ(204, reply.status);
    }
    FastCGIClient refused(_socketPath);
    ASSERT_TRUE(refused.connect());
    ASSERT_TRUE(refused.beginRequest(FastCGIClient::RESPONDER));
    // Record type 4 carries parameters, here for request 1. The lengths announce a name of 1000
    // bytes and a value of one, but only the three bytes "abc" follow.
    ASSERT_TRUE(refused.sendRecord(4, 1, FastCGIClient::encodeLength(1000) + FastCGIClient::encodeLength(1) + "abc"));
    // An empty parameters record ends that stream, so the pair above stays cut short and no later
    // record can complete it.
    ASSERT_TRUE(refused.sendRecord(4, 1, ""));
    ASSERT_TRUE(refused.stdinData(""));
    // Queued behind the refused client, so the single accept below has to get past the bad request
    // before it reaches this one.
    auto client = send(FastCGIClient::RESPONDER, FastCGIClient::standardParams("GET", "/ws/content", ""));
    SharedPtr<HttpConnection> connection = accept();
    EXPECT_EQ("/ws/content", connection->request().url().path());
    // Checked after the good request was taken: the refused client must find its connection closed
    // within 5 seconds and not be left waiting.
    EXPECT_TRUE(refused.readReply(5.0).closed) << "the refused request's connection stays open";
    connection->response().setStatus(200);
    FastCGIReply reply = finish(connection, *client, false, [&]() { connection->response().commitHeaders(); });
    EXPECT_TRUE(reply.ended);
    EXPECT_EQ(200, reply.status);
}

TEST_F(ExchangeTest, AKeptConnectionEndsWithItsRequest) {
    // Each request object accepts once; a client's keep-connection flag must not leave its
    // connection open with nobody reading it.
    FastCGIClient client(_socketPath);
    ASSERT_TRUE(client.connect());
    // The arguments after the role are the request number and the keep-connection flag.
    ASSERT_TRUE(client.beginRequest(FastCGIClient::RESPONDER, 1, true));
    ASSERT_TRUE(client.params(FastCGIClient::standardParams("GET", "/ws/content", "")));
    ASSERT_TRUE(client.stdinData(""));
    SharedPtr<HttpConnection> connection = accept();
    connection->response().setStatus(200);
    connection->response().commitHeaders();
    FastCGIReply reply;
    std::thread reader([&]() {
        reply = client.readReply();
        // Closes only the sending half, so the server can see that the client is done while the
        // client can still observe what the server does with the connection.
        client.shutdownWrite();
    });
    connection->close();
    reader.join();
    ASSERT_TRUE(reply.ended);
    // Waits up to 2 seconds for the server's side to close; a connection left open would run into
    // the timeout with closed unset.
    FastCGIReply after = client.readReply(2.0);
    EXPECT_TRUE(after.closed) << "the server kept the connection";
}

}  // namespace cgihost_test
