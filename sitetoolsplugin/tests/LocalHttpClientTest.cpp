// Deliverable: sitetoolsplugin. The local HTTP client against a server of the test's own on the
// loopback interface: framing by length and by chunks, connection reuse, lines split across
// reads, and peers that send garbage, stop in the middle, or never answer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "SimpleHttpRequester.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;
using sitetools_test::LoopbackServer;
using sitetools_test::Peer;

namespace {

// Runs an HTTP client through whole exchanges with scripted servers on the loopback interface, and
// checks what the client reports as well as what reached the server. A test builds the raw reply,
// hands it to a server as a script, and lets fetch make the client's calls in their required
// order. The outcome is copied into Fetched, so it can be checked after the client has moved on.
// Tests of connection reuse keep one client across several fetches and count the server's
// connections. Scripts run on the server's threads, so recorded requests are read only after a
// wait for them.
struct Fetched {
    int code = 0;
    std::string body;
    // The return value of each readData call before the negative one, zeros included, so a test
    // can check the size of single reads and not just the joined body.
    std::vector<int> pieces;
    // Both flags are read after the body loop, so they describe how the exchange ended, not how it
    // stood after the headers.
    bool complete = false;
    bool failed = false;
};

// The callers' loop: headers, then readData until it gives a negative value.
Fetched fetch(SimpleHttpRequester& r, const std::string& url, const char* method = "GET", int room = 1024) {
    Fetched f;
    // The results of these calls are not checked: a refused URL or a failed connection still runs
    // through the whole sequence and shows up as code 0 and in the flags.
    r.prepareRequest(url.c_str(), method);
    r.openConnection();
    r.readResponseHeaders();
    f.code = r.getResponseCode();
    // Without response data the loop is skipped, and body and pieces stay empty.
    if (r.hasResponseData()) {
        std::vector<char> buffer(static_cast<size_t>(room));
        int zeros = 0;
        for (;;) {
            const int n = r.readData(buffer.data(), 0, room);
            if (n < 0) break;
            // The count is for the whole body and is not reset by data in between. The 1001st zero
            // ends the loop with a test failure, so a client that makes no progress cannot hang
            // the run.
            if (n == 0 && ++zeros > 1000) {
                ADD_FAILURE() << "readData spins without progress";
                break;
            }
            f.pieces.push_back(n);
            f.body.append(buffer.data(), static_cast<size_t>(n));
        }
    }
    f.complete = r.isComplete();
    f.failed = r.failed();
    return f;
}

// Answers every request on the connection with the same bytes, until the client closes.
LoopbackServer::Script answerEach(const std::string& reply) {
    // The reply is captured by value because the script runs on server threads after this function
    // has returned, when a reference to a caller's temporary would dangle.
    return [reply](Peer& peer) {
        std::string head;
        while (peer.readRequest(&head)) {
            if (!peer.send(reply)) return;
        }
    };
}

// The extra text must be whole header lines, each with its own CR LF, since the line break that
// follows it here is the empty line that ends the headers.
std::string lengthReply(const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// Each row of 26 letters is the row before it shifted by one: byte 0 is 'a', byte 1 'h', and byte
// 26 gives (182 + 1) % 26 = 1, a 'b'. The text repeats only after 676 bytes, so a lost or doubled
// buffer of 1024 bytes shows up in a comparison.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

// The steady clock is used because a change of the system time during a test must not alter the
// measured span.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The table fixes these rules: the scheme matches in either case while the host keeps its own, a
// missing port means 80, the query stays part of the path, and a missing path is empty rather than
// "/". Ports 0 and 70000 are refused, not wrapped or replaced by the default.
TEST(LocalHttpClientUrl, PartsOfAUrl) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"HTTP://H:8080/a?b=1", true, "H", 8080, "/a?b=1"},
        {"http://phone/x/y", true, "phone", 80, "/x/y"},
        {"http://127.0.0.1:6789", true, "127.0.0.1", 6789, ""},
        {"http://h", true, "h", 80, ""},
        {"https://h/a", false, "", 0, ""},
        {"ftp://h/a", false, "", 0, ""},
        {"http://h:0/a", false, "", 0, ""},
        {"http://h:70000/a", false, "", 0, ""},
        {"http://h:x/a", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SimpleHttpRequester::HttpRequest out;
        EXPECT_EQ(c.ok, SimpleHttpRequester::parseUrl(out, c.url)) << c.url;
        // For a refused URL only the return value counts; what is left in out is not checked.
        if (!c.ok) continue;
        EXPECT_EQ(c.host, out.host) << c.url;
        EXPECT_EQ(c.port, out.port) << c.url;
        EXPECT_EQ(c.path, out.path) << c.url;
    }
    SimpleHttpRequester::HttpRequest out;
    EXPECT_FALSE(SimpleHttpRequester::parseUrl(out, nullptr));
}

// The whole head is compared as one string, so a changed order, an extra header or a port in the
// Host line fails the test.
TEST(LocalHttpClient, SendsTheRequestLineAndHeadersInOrder) {
    LoopbackServer server(answerEach(lengthReply("")));
    SimpleHttpRequester r;
    ASSERT_TRUE(r.prepareRequest(server.url("/ws/system/homescreen/dimensions").c_str(), "GET"));
    r.addRequestHeader("Connection", "Keep-Alive");
    r.addRequestHeader("X-Count", 42);
    // A null value drops the header altogether: the expected head has no X-Null line, not one with
    // an empty value.
    r.addRequestHeader("X-Null", static_cast<const char*>(nullptr));
    ASSERT_TRUE(r.openConnection());
    r.readResponseHeaders();
    EXPECT_EQ(200, r.getResponseCode());
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ("GET /ws/system/homescreen/dimensions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "user-agent: SimpleHttpRequester (Linux/Unix)\r\nConnection: Keep-Alive\r\nX-Count: 42\r\n\r\n",
              server.requests()[0]);
    // No path: the server's root.
    fetch(r, "http://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ("GET / HTTP/1.1", server.requestLines()[1]);
}

// Nothing of a URL or a header can start a line of its own on the wire.
TEST(LocalHttpClient, NoLineBreakOrBlankReachesTheWire) {
    LoopbackServer server(answerEach(lengthReply("")));
    SimpleHttpRequester r;
    // The blank becomes %20, CR LF becomes %0D%0A, and the bytes C3, A9 and 7F are escaped one by
    // one, while the colon, '?' and '=' pass unchanged.
    ASSERT_TRUE(r.prepareRequest(server.url("/a b\r\nX-Injected: 1\r\n\r\n?q=\xC3\xA9\x7F").c_str(), "PUT"));
    // A line break in either the value or the name makes the client leave out the whole header;
    // the expected head below ends right after the user-agent line.
    r.addRequestHeader("X-Evil", "v\r\nX-Injected: 2");
    r.addRequestHeader("X-Evil\r\nX-Injected", "3");
    ASSERT_TRUE(r.openConnection());
    r.readResponseHeaders();
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ("PUT /a%20b%0D%0AX-Injected:%201%0D%0A%0D%0A?q=%C3%A9%7F HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "user-agent: SimpleHttpRequester (Linux/Unix)\r\n\r\n",
              server.requests()[0]);

    // A host or method that could split the request is refused: nothing is sent.
    EXPECT_FALSE(r.prepareRequest(("http://127.0.0.1\r\nX: y:" + std::to_string(server.port()) + "/").c_str(), "GET"));
    EXPECT_FALSE(r.openConnection());
    EXPECT_FALSE(r.prepareRequest(server.url("/").c_str(), "GET /x HTTP/1.1\r\n"));
    EXPECT_FALSE(r.prepareRequest(server.url("/").c_str(), nullptr));
    EXPECT_FALSE(r.openConnection());
    r.readResponseHeaders();
    EXPECT_EQ(0, r.getResponseCode());
    EXPECT_TRUE(r.failed());
    // The one request is that of the first exchange, so the refused ones put nothing on the wire.
    EXPECT_EQ(1u, server.requests().size());
}

// A refused request never reports the answer of the request before it.
TEST(LocalHttpClient, ARefusedPrepareLeavesNoEarlierAnswer) {
    LoopbackServer server(answerEach(lengthReply("ok")));
    SimpleHttpRequester r;
    // This puts a real 200 and a body into the client first; without it, the zeros below would
    // also hold for an object that was never used.
    EXPECT_EQ(200, fetch(r, server.url("/first")).code);
    EXPECT_FALSE(r.prepareRequest("https://127.0.0.1/", "GET"));
    EXPECT_FALSE(r.openConnection());
    EXPECT_EQ(0, r.readResponseHeaders());
    EXPECT_EQ(0, r.getResponseCode());
    EXPECT_FALSE(r.hasResponseData());
    char b[8];
    EXPECT_EQ(-1, r.readData(b, 0, 8));
}

TEST(LocalHttpClient, ContentLengthBodiesInPiecesOfTheRing) {
    const std::string body = pattern(3000);
    LoopbackServer server(answerEach(lengthReply(body, "X-One: 1\r\nX-One: 2\r\n")));
    SimpleHttpRequester r;
    // The buffer has room for 4096 bytes, yet one readData gives at most 1024, so the 3000 bytes
    // need at least three reads. Callers must loop even when their buffer could hold the whole
    // body.
    Fetched f = fetch(r, server.url("/big"), "GET", 4096);
    EXPECT_EQ(200, f.code);
    EXPECT_EQ(body, f.body);
    EXPECT_TRUE(f.complete);
    for (int n : f.pieces) EXPECT_LE(n, 1024);
    // Of a repeated header the first value is kept. Content-Length is used up by the framing and
    // does not appear in the map.
    ASSERT_EQ(1u, r.responseHeaders().count("X-One"));
    EXPECT_EQ("1", r.responseHeaders().at("X-One"));
    EXPECT_EQ(0u, r.responseHeaders().count("Content-Length"));
}

// Header names are case-insensitive; so is the chunked coding's name.
TEST(LocalHttpClient, FramingHeadersInAnyCase) {
    struct Case {
        const char* headers;
        const char* body;
        const char* expected;
    } cases[] = {
        {"content-length: 5\r\n", "hello", "hello"},
        {"CONTENT-LENGTH:5\r\n", "hello", "hello"},
        {"Content-Length: 12\r\n", "hello world!", "hello world!"},
        {"transfer-encoding: Chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"Transfer-Encoding: chunked\r\n", "1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
         "abcdefghijklmnopqrstuvwxyz"},
        {"Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n2 \r\nde\r\n0\r\nX-Trailer: t\r\n\r\n", "abcde"},
    };
    // Chunk sizes are hexadecimal: 1a is 26, the length of the alphabet, and the text after the
    // semicolon is not part of it. In the last case a blank after the size is tolerated, and the
    // trailer line after the zero chunk must not end up in the body.
    for (const Case& c : cases) {
        LoopbackServer server(answerEach(std::string("HTTP/1.1 200 OK\r\n") + c.headers + "\r\n" + c.body));
        SimpleHttpRequester r;
        Fetched f = fetch(r, server.url("/"));
        EXPECT_EQ(200, f.code) << c.headers;
        EXPECT_EQ(c.expected, f.body) << c.headers;
        EXPECT_TRUE(f.complete) << c.headers;
    }
    // Another coding is no framing: the header is kept, and there is no body to read.
    LoopbackServer gzip(answerEach("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n"));
    SimpleHttpRequester r;
    Fetched f = fetch(r, gzip.url("/"));
    EXPECT_EQ(200, f.code);
    EXPECT_FALSE(r.hasResponseData());
    EXPECT_EQ("gzip", r.responseHeaders().at("Transfer-Encoding"));
}

TEST(LocalHttpClient, ChunkedBodiesOfManyChunks) {
    std::string body, wire;
    // The count starts at 1 because a chunk of size zero would end the body. The sizes run from 97
    // (61 in hexadecimal) to 3880 (f28), so chunks both smaller and larger than a single read
    // occur.
    for (int i = 1; i <= 40; ++i) {
        const std::string piece = pattern(static_cast<size_t>(i * 97));
        body += piece;
        char size[16];
        snprintf(size, sizeof(size), "%x", static_cast<unsigned>(piece.size()));
        wire += std::string(size) + "\r\n" + piece + "\r\n";
    }
    wire += "0\r\n\r\n";
    LoopbackServer server(answerEach("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + wire));
    SimpleHttpRequester r;
    // With room for one byte, reads stop at each position in a chunk; with 100 and 1024, a read
    // can meet the end of a chunk before the buffer is full.
    for (int room : {1, 100, 1024}) {
        Fetched f = fetch(r, server.url("/chunks"), "GET", room);
        EXPECT_EQ(200, f.code);
        EXPECT_EQ(body, f.body) << room;
        EXPECT_TRUE(f.complete) << room;
    }
    // One connection for three fetches also shows that the closing zero chunk was read to its last
    // byte, as leftovers would stand before the next status line.
    EXPECT_EQ(1, server.connections());
}

TEST(LocalHttpClient, KeepsTheConnectionForTheSameServer) {
    LoopbackServer server(answerEach(lengthReply("one")));
    LoopbackServer other(answerEach(lengthReply("two")));
    SimpleHttpRequester r;
    EXPECT_EQ("one", fetch(r, server.url("/a")).body);
    EXPECT_EQ("one", fetch(r, server.url("/b")).body);
    EXPECT_EQ(1, server.connections());
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ((std::vector<std::string>{"GET /a HTTP/1.1", "GET /b HTTP/1.1"}), server.requestLines());
    // Another port: the old connection is closed first.
    EXPECT_EQ("two", fetch(r, other.url("/c")).body);
    // This server's script ends once its readRequest finds the connection closed, so the wait
    // shows that the client let go of the first server when it moved to the other port.
    EXPECT_TRUE(server.waitForScripts());
    EXPECT_EQ("one", fetch(r, server.url("/d")).body);
    EXPECT_EQ(2, server.connections());
}

// A kept connection that the server has closed meanwhile gets one fresh try.
TEST(LocalHttpClient, AKeptConnectionClosedByTheServerIsOpenedAgain) {
    LoopbackServer server([](Peer& peer) {
        std::string head;
        // Serves a single request, after which the connection is closed as the script returns. The
        // reply carries no "Connection: close", so the client has no notice of it.
        if (peer.readRequest(&head)) peer.send(lengthReply("once"));
    });
    SimpleHttpRequester r;
    EXPECT_EQ("once", fetch(r, server.url("/a")).body);
    // A script counts as finished only after its socket is closed. Without this wait, the next
    // request could still meet an open connection and the retry would not be tested.
    ASSERT_TRUE(server.waitForScripts());
    Fetched f = fetch(r, server.url("/b"));
    EXPECT_EQ(200, f.code);
    EXPECT_EQ("once", f.body);
    EXPECT_TRUE(f.complete);
    EXPECT_EQ(2, server.connections());
}

// The server would go on serving the first connection, so the second one comes from the client
// obeying the "Connection: close" header.
TEST(LocalHttpClient, ConnectionCloseAndUnreadBodiesEndTheConnection) {
    LoopbackServer closing(answerEach(lengthReply("bye", "Connection: close\r\n")));
    SimpleHttpRequester r;
    EXPECT_EQ("bye", fetch(r, closing.url("/a")).body);
    EXPECT_EQ("bye", fetch(r, closing.url("/b")).body);
    EXPECT_EQ(2, closing.connections());

    // A body left unread would be taken for the next answer: the next request opens anew.
    LoopbackServer server(answerEach(lengthReply("HTTP/1.1 999 Fake\r\n\r\n")));
    // The body looks like a status line itself: a client that reused the connection without
    // reading it would report 999 for the second request.
    SimpleHttpRequester s;
    ASSERT_TRUE(s.prepareRequest(server.url("/a").c_str(), "GET"));
    ASSERT_TRUE(s.openConnection());
    s.readResponseHeaders();
    EXPECT_EQ(200, s.getResponseCode());
    Fetched f = fetch(s, server.url("/b"));
    EXPECT_EQ(200, f.code);
    EXPECT_EQ(2, server.connections());
}

// Lines whose CR LF pair arrives in two reads, and a body sent a few bytes at a time.
TEST(LocalHttpClient, LinesSplitAcrossReads) {
    // The cuts fall between CR and LF in the status line, a header line, the empty line, the chunk
    // size, the end of the chunk data and the final empty line.
    const std::vector<std::string> pieces = {"HTTP/1.1 200 OK\r", "\nContent-Type: text/plain\r", "\n",
                                             "Transfer-Encoding: chunked\r\n\r", "\n4\r", "\nabcd\r", "\n0\r\n",
                                             "\r", "\n"};
    // The capture by reference holds because pieces is declared before the server, whose
    // destructor joins the script threads before pieces goes away.
    LoopbackServer server([&](Peer& peer) {
        std::string head;
        if (!peer.readRequest(&head)) return;
        for (const std::string& p : pieces) {
            if (!peer.send(p) || !peer.waitDrained()) return;
        }
        // The connection stays open after the last piece, so the client has to find the end of the
        // body from the zero chunk and not from a close.
        peer.waitForClientClose();
    });
    SimpleHttpRequester r;
    Fetched f = fetch(r, server.url("/slow"));
    EXPECT_EQ(200, f.code);
    EXPECT_EQ("abcd", f.body);
    EXPECT_TRUE(f.complete);
    EXPECT_EQ("text/plain", r.responseHeaders().at("Content-Type"));
}

// A line that is not an accepted status line is skipped and the search goes on with the next:
// "garbage" is followed by the 404, "HTTP/1.1 abc" by the 201. An HTTP/1.0 answer is not accepted
// either, and with no later status line the code stays 0.
TEST(LocalHttpClient, StatusLinesItDoesNotAccept) {
    struct Case {
        const char* reply;
        int code;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 0},
        {"garbage\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404},
        {"HTTP/1.1 abc\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", 201},
        {"", 0},
    };
    for (const Case& c : cases) {
        LoopbackServer server([&](Peer& peer) {
            std::string head;
            // The script ends after one reply, so a client still looking for a status line meets
            // the end of the stream instead of waiting for its time-out.
            if (peer.readRequest(&head)) peer.send(c.reply);
        });
        SimpleHttpRequester r;
        Fetched f = fetch(r, server.url("/"));
        EXPECT_EQ(c.code, f.code) << c.reply;
        EXPECT_EQ(c.code != 0, f.complete) << c.reply;
    }
}

// Peers that break the exchange: each ends with a negative readData and failed(), never a hang,
// and nothing that came is taken for a complete answer.
TEST(LocalHttpClient, BrokenAnswersEndTheExchangeAsFailed) {
    struct Case {
        const char* name;
        std::string reply;
        int code;  // seen after the headers
        // What fetch must still deliver before the failure. A chunk size of 10 announces 16 bytes,
        // and the three that came are handed over; with size 2 and data "abc", "ab" is delivered
        // before the 'c' is found where CR LF belongs.
        std::string received;
    } cases[] = {
        {"close inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + pattern(50), 200, pattern(50)},
        {"close inside the headers", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-", 0, ""},
        {"close inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", 200, "abc"},
        {"close before the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", 200, "abc"},
        {"negative chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nabcde\r\n0\r\n\r\n", 200, ""},
        {"chunk size with a sign", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n+5\r\nabcde\r\n0\r\n\r\n", 200, ""},
        {"chunk size that is no number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n0\r\n\r\n", 200, ""},
        {"chunk size in 0x form", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\nabcde\r\n0\r\n\r\n", 200, ""},
        {"huge chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nab", 200, ""},
        {"chunk data longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", 200,
         "ab"},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 0, ""},
        {"header line longer than the ring", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(2000, 'x') + "\r\n\r\n", 0, ""},
        {"garbage without line ends", std::string(5000, 'g'), 0, ""},
    };
    for (const Case& c : cases) {
        LoopbackServer server([&](Peer& peer) {
            std::string head;
            if (peer.readRequest(&head)) peer.send(c.reply);
        });
        SimpleHttpRequester r;
        // The read time-out of 10 seconds lies above the limit of 9 checked below, so a client
        // that ends a case only by timing out fails the test.
        r.setTimeouts(5000, 10000);
        const auto start = std::chrono::steady_clock::now();
        Fetched f = fetch(r, server.url("/"));
        // The code is 200 when the headers were complete and only the body broke; a fault within
        // the headers leaves 0, even after a good status line.
        EXPECT_EQ(c.code, f.code) << c.name;
        EXPECT_EQ(c.received, f.body) << c.name;
        EXPECT_TRUE(f.failed) << c.name;
        EXPECT_FALSE(f.complete) << c.name;
        char b[16];
        // The failure is lasting: a further read gives -1 again.
        EXPECT_EQ(-1, r.readData(b, 0, 16)) << c.name;
        EXPECT_LT(secondsSince(start), 9.0) << c.name << " waited for the read time-out";
    }
}

// A peer that talks without end is cut off; one that never answers, after the read time-out.
TEST(LocalHttpClient, EndlessAndSilentPeers) {
    LoopbackServer endless([](Peer& peer) {
        std::string head;
        if (!peer.readRequest(&head)) return;
        // The loop ends only when a send fails because the client has closed. If the client never
        // closed, the server's destructor would wait on this thread for good.
        while (peer.send("no status line here\r\n")) {
        }
    });
    SimpleHttpRequester r;
    // Data keeps arriving, so waiting for silence cannot end this exchange; the client has to stop
    // at a limit of its own.
    Fetched f = fetch(r, endless.url("/"));
    EXPECT_EQ(0, f.code);
    EXPECT_TRUE(f.failed);

    LoopbackServer endlessHeaders([](Peer& peer) {
        std::string head;
        if (!peer.readRequest(&head) || !peer.send("HTTP/1.1 200 OK\r\n")) return;
        while (peer.send("X-More: more\r\n")) {
        }
    });
    // The status line was good this time, but the code is still 0 because the headers never end.
    // The client that has just failed is used again.
    f = fetch(r, endlessHeaders.url("/"));
    EXPECT_EQ(0, f.code);
    EXPECT_TRUE(f.failed);

    LoopbackServer silent([](Peer& peer) {
        std::string head;
        if (peer.readRequest(&head)) peer.waitForClientClose();
    });
    SimpleHttpRequester s;
    // The values are milliseconds, first for connecting and then for reading.
    s.setTimeouts(1000, 300);
    const auto start = std::chrono::steady_clock::now();
    f = fetch(s, silent.url("/"));
    EXPECT_EQ(0, f.code);
    EXPECT_TRUE(f.failed);
    // The lower bound shows that the client really waited, with some slack below 300 ms. The upper
    // one is wide, so a slow machine does not fail the test while a hang does.
    EXPECT_GE(secondsSince(start), 0.25);
    EXPECT_LT(secondsSince(start), 20.0);
    // One wait, no second try on a fresh connection after a time-out.
    EXPECT_EQ(1, silent.connections());

    // Silent in the middle of the body.
    LoopbackServer stalled([](Peer& peer) {
        std::string head;
        if (peer.readRequest(&head) && peer.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")) peer.waitForClientClose();
    });
    SimpleHttpRequester t;
    t.setTimeouts(1000, 300);
    f = fetch(t, stalled.url("/"));
    // The headers were complete before the silence, so the code and the three bytes received are
    // kept although the exchange fails.
    EXPECT_EQ(200, f.code);
    EXPECT_EQ("abc", f.body);
    EXPECT_TRUE(f.failed);
    EXPECT_FALSE(f.complete);
}

TEST(LocalHttpClient, RefusedConnection) {
    // The test depends on nothing listening on this port by the time the client connects.
    const int port = vt::freeLoopbackPort();
    SimpleHttpRequester r;
    // Preparing succeeds without a server; the refusal first shows in openConnection.
    ASSERT_TRUE(r.prepareRequest(("http://127.0.0.1:" + std::to_string(port) + "/").c_str(), "GET"));
    EXPECT_FALSE(r.openConnection());
    EXPECT_EQ(0, r.readResponseHeaders());
    EXPECT_EQ(0, r.getResponseCode());
    EXPECT_TRUE(r.failed());
    char b[4];
    EXPECT_EQ(-1, r.readData(b, 0, 4));
    EXPECT_EQ(-1, r.writeData(b, 0, 4));
}

// A server whose accept queue is full leaves the connection pending: the connect time-out ends it.
TEST(LocalHttpClient, ConnectTimeOut) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)));
    ASSERT_EQ(0, listen(listener, 0));
    socklen_t length = sizeof(a);
    // The bind asked for port 0, so the kernel chose one; it is read back into the address that
    // the fillers and the client's URL use.
    getsockname(listener, reinterpret_cast<struct sockaddr*>(&a), &length);
    // Fill the queue; later connections get no answer to their SYN.
    std::vector<int> fillers;
    bool pending = false;
    for (int i = 0; i < 8 && !pending; ++i) {
        // Non-blocking, so that connect returns at once and the wait for its outcome can be
        // bounded by poll.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        fillers.push_back(fd);
        if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)) != 0 && errno == EINPROGRESS) {
            struct pollfd p = {fd, POLLOUT, 0};
            // A poll result of 0 means that the socket was still not connected after 200 ms: the
            // queue is full and the loop can stop.
            pending = poll(&p, 1, 200) == 0;
        }
    }
    // GTEST_SKIP returns from the test, so the descriptors have to be closed before it.
    if (!pending) {
        for (int fd : fillers) close(fd);
        close(listener);
        GTEST_SKIP() << "this kernel completes every connection to a full queue";
    }
    SimpleHttpRequester r;
    r.setTimeouts(300, 1000);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(r.prepareRequest(("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/").c_str(), "GET"));
    EXPECT_FALSE(r.openConnection());
    // Without its own limit, the connect would last through the kernel's repeated SYNs, far longer
    // than this.
    EXPECT_LT(secondsSince(start), 20.0);
    EXPECT_EQ(0, r.getResponseCode());
    for (int fd : fillers) close(fd);
    close(listener);
}

TEST(LocalHttpClient, AnswersWithoutBody) {
    struct Case {
        const char* method;
        const char* reply;
        // Whether a second request may use the same connection, which needs the end of the first
        // answer to be certain.
        bool reusable;
    } cases[] = {
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", true},
        {"GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 1000\r\n\r\n", true},
        {"GET", "HTTP/1.1 204 No Content\r\n\r\n", true},
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
        // No framing at all: whatever follows ends only with the connection.
        {"GET", "HTTP/1.1 200 OK\r\n\r\n", false},
    };
    // HEAD and 304 answers announce 1000 bytes that never come. A client that believed the length
    // would wait for them and not report the answer as complete.
    for (const Case& c : cases) {
        LoopbackServer server(answerEach(c.reply));
        SimpleHttpRequester r;
        r.setTimeouts(5000, 10000);
        Fetched f = fetch(r, server.url("/"), c.method);
        EXPECT_FALSE(r.hasResponseData()) << c.reply;
        EXPECT_TRUE(f.complete) << c.reply;
        fetch(r, server.url("/again"), c.method);
        // The second fetch exists only for this count: 1 if the connection was kept, 2 if a new
        // one was opened.
        EXPECT_EQ(c.reusable ? 1 : 2, server.connections()) << c.reply;
    }
}

}  // namespace
