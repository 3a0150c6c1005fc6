// The body reader on its own, over a real socket pair: records of every size, padding and
// interleaving, sent in pieces of every size, read back in reads of every size; and what a
// broken or ended connection gives.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <istream>
#include <string>
#include <thread>
#include <vector>

#include "FastCGIStdin.h"
#include "vorla/testing/FastCGIClient.h"

namespace {

using Container::FastCGIInputBuffer;
using Container::FastCGIStdin;
using vorla::testing::FastCGIClient;

const int PARAMS = 4;
const int STDIN = 5;
const int ABORT = 2;

std::string head(uint16_t id = 1) {
    return FastCGIClient::encodeBeginRequest(FastCGIClient::RESPONDER, id) +
           FastCGIClient::encodeRecord(PARAMS, id, FastCGIClient::encodePair("REQUEST_METHOD", "PUT")) +
           FastCGIClient::encodeRecord(PARAMS, id, "");
}

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return s;
}

class Pair {
public:
    Pair() {
        int ends[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
        reader = ends[0];
        writer = ends[1];
    }
    ~Pair() {
        // A sender still blocked on what nobody reads fails once the reader is gone.
        closeReader();
        if (sender.joinable()) sender.join();
        closeWriter();
    }
    // Sends the bytes in pieces of `piece` (all at once for 0) from a thread of its own, as the
    // web server writes while the reader reads; the writer closes after when `close` is set.
    void send(const std::string& bytes, size_t piece, bool close) {
        sender = std::thread([this, bytes, piece, close]() {
            size_t at = 0;
            while (at < bytes.size()) {
                const size_t n = piece == 0 ? bytes.size() - at : std::min(piece, bytes.size() - at);
                const ssize_t sent = ::send(writer, bytes.data() + at, n, MSG_NOSIGNAL);
                if (sent <= 0) break;
                at += static_cast<size_t>(sent);
            }
            if (close) closeWriter();
        });
    }
    void closeWriter() {
        if (writer >= 0) ::close(writer);
        writer = -1;
    }
    void closeReader() {
        if (reader >= 0) ::close(reader);
        reader = -1;
    }
    int reader = -1;
    int writer = -1;
    std::thread sender;
};

struct BodyCase {
    const char* name;
    std::vector<size_t> records;  // content sizes, in order
    uint8_t padding;
    bool foreign;    // another request's record and a management record between every two
    size_t piece;    // how the bytes are sent (0: at once)
    size_t readSize; // what each read asks for
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class StdinBodies : public ::testing::TestWithParam<BodyCase> {};

// [cgihost] the body read back is the content of every STDIN record of the request, in order, whatever the records' sizes, padding and neighbours, and however the bytes arrive and are asked for
TEST_P(StdinBodies, AreTheContentOfTheRequestsStdinRecords) {
    const BodyCase c = GetParam();
    std::string stream = head(3);
    std::string expected;
    unsigned seed = 0;
    for (size_t size : c.records) {
        const std::string part = pattern(size, ++seed);
        expected += part;
        stream += FastCGIClient::encodeRecord(STDIN, 3, part, c.padding);
        if (c.foreign) {
            stream += FastCGIClient::encodeRecord(STDIN, 4, pattern(300, seed), 5);
            stream += FastCGIClient::encodeRecord(9, 0, "x");
        }
    }
    stream += FastCGIClient::encodeRecord(STDIN, 3, "", c.padding);
    // What follows the request's end is never read.
    stream += FastCGIClient::encodeRecord(STDIN, 3, "after the end");

    Pair pair;
    pair.send(stream, c.piece, false);
    FastCGIStdin in;
    std::string headRead;
    ASSERT_TRUE(in.readHead(pair.reader, &headRead));
    EXPECT_EQ(head(3), headRead);
    std::string body;
    std::vector<char> buffer(c.readSize);
    for (;;) {
        const ssize_t got = in.read(buffer.data(), buffer.size());
        ASSERT_GE(got, 0) << "errno " << errno;
        if (got == 0) break;
        ASSERT_LE(static_cast<size_t>(got), buffer.size());
        body.append(buffer.data(), static_cast<size_t>(got));
    }
    EXPECT_TRUE(in.atEnd());
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(0, in.read(buffer.data(), buffer.size())) << "the end stays the end";
    ASSERT_EQ(expected.size(), body.size());
    EXPECT_TRUE(expected == body) << "the bytes differ";
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, StdinBodies,
    ::testing::Values(BodyCase{"NoBody", {}, 0, false, 0, 4096},
                      BodyCase{"FullRecordsInLargeReads", {65535, 65535, 65535, 1000}, 0, false, 0, 262144},
                      BodyCase{"FullRecordsInReadsOfARecord", {65535, 65535, 7}, 0, false, 0, 65535},
                      BodyCase{"PaddedRecordsReadByteByByte", {1, 2, 3, 700}, 255, false, 0, 1},
                      BodyCase{"PaddedRecordsSentByteByByte", {1, 300, 5000}, 7, false, 1, 4096},
                      BodyCase{"RecordsSentInOddPieces", {65535, 20000, 3, 65535}, 3, false, 777, 65536},
                      BodyCase{"ForeignRecordsBetween", {10, 65535, 4000, 1}, 1, true, 0, 65536},
                      BodyCase{"ForeignRecordsSentInPieces", {4000, 65535}, 0, true, 13, 5000},
                      BodyCase{"ManySmallRecords", std::vector<size_t>(2000, 7), 1, false, 0, 65536}),
    [](const ::testing::TestParamInfo<BodyCase>& p) { return std::string(p.param.name); });

struct FaultCase {
    const char* name;
    std::string after;  // what comes after 100 bytes of the body
    bool close;         // the web server hangs up after it
    int error;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class StdinFaults : public ::testing::TestWithParam<FaultCase> {};

// [cgihost] a connection that ends inside the body, an aborted request and records that are not FastCGI: what came before is read, then a failure with its reason, and failures after it
TEST_P(StdinFaults, GiveWhatCameBeforeThenAFailure) {
    const FaultCase c = GetParam();
    const std::string first = pattern(100, 1);
    Pair pair;
    pair.send(head() + FastCGIClient::encodeRecord(STDIN, 1, first) + c.after, 0, c.close);
    FastCGIStdin in;
    std::string headRead;
    ASSERT_TRUE(in.readHead(pair.reader, &headRead));
    std::string body;
    char buffer[64];
    ssize_t got;
    while ((got = in.read(buffer, sizeof buffer)) > 0) body.append(buffer, static_cast<size_t>(got));
    EXPECT_EQ(-1, got);
    EXPECT_EQ(c.error, errno);
    EXPECT_EQ(first, body.substr(0, first.size()));
    EXPECT_TRUE(in.failed());
    EXPECT_FALSE(in.atEnd());
    EXPECT_EQ(-1, in.read(buffer, sizeof buffer));
    EXPECT_EQ(c.error, errno);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, StdinFaults,
    ::testing::Values(FaultCase{"HangUpBetweenRecords", "", true, ECONNRESET},
                      FaultCase{"HangUpInsideAHeader", std::string("\x01\x05\x00", 3), true, ECONNRESET},
                      FaultCase{"HangUpInsideARecord", FastCGIClient::encodeRecord(STDIN, 1, "0123456789").substr(0, 12),
                                true, ECONNRESET},
                      FaultCase{"HangUpInsideThePadding",
                                FastCGIClient::encodeRecord(STDIN, 1, "abc", 200).substr(0, 50), true, ECONNRESET},
                      FaultCase{"AbortRequest", FastCGIClient::encodeRecord(ABORT, 1, ""), false, ECONNABORTED},
                      FaultCase{"NotFastCGI", "GET / HTTP/1.1\r\n\r\n", false, EPROTO}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

// [cgihost] heads that are refused: a connection that ends inside one, one that is not FastCGI, a second request on the connection, one larger than the limit
TEST(StdinHead, IsRefusedWhenItCannotBeOneRequestsHead) {
    const std::string params = FastCGIClient::encodeRecord(PARAMS, 1, FastCGIClient::encodePair("A", "b"));
    const std::string big(60000, 'v');
    std::string huge;
    while (huge.size() <= FastCGIStdin::MAX_HEAD) huge += FastCGIClient::encodeRecord(PARAMS, 1, big);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"nothing", ""},
        {"a begin-request record only", FastCGIClient::encodeBeginRequest(FastCGIClient::RESPONDER)},
        {"parameters without their end", FastCGIClient::encodeBeginRequest(FastCGIClient::RESPONDER) + params},
        {"half a header", head().substr(0, 4)},
        {"not FastCGI", "POST /ws/x HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"a second request", FastCGIClient::encodeBeginRequest(FastCGIClient::RESPONDER, 1) +
                                 FastCGIClient::encodeBeginRequest(FastCGIClient::RESPONDER, 2) + params +
                                 FastCGIClient::encodeRecord(PARAMS, 1, "")},
        {"a head over the limit", FastCGIClient::encodeBeginRequest(FastCGIClient::RESPONDER) + huge +
                                      FastCGIClient::encodeRecord(PARAMS, 1, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        pair.send(c.bytes, 0, true);
        FastCGIStdin in;
        std::string headRead;
        EXPECT_FALSE(in.readHead(pair.reader, &headRead));
        char buffer[16];
        EXPECT_EQ(-1, in.read(buffer, sizeof buffer)) << "no body without a head";
    }
}

// [cgihost] the head's records of another request and the connection's own are passed on with it, and only the request's empty PARAMS record ends it
TEST(StdinHead, EndsAtTheEmptyParamsOfItsOwnRequest) {
    const std::string expected = FastCGIClient::encodeRecord(9, 0, "management") +
                                 FastCGIClient::encodeBeginRequest(FastCGIClient::RESPONDER, 7) +
                                 FastCGIClient::encodeRecord(PARAMS, 7, FastCGIClient::encodePair("X", "y"), 3) +
                                 FastCGIClient::encodeRecord(PARAMS, 8, "") +
                                 FastCGIClient::encodeRecord(PARAMS, 7, "", 2);
    Pair pair;
    pair.send(expected + FastCGIClient::encodeRecord(STDIN, 7, "body") + FastCGIClient::encodeRecord(STDIN, 7, ""), 3,
              false);
    FastCGIStdin in;
    std::string headRead;
    ASSERT_TRUE(in.readHead(pair.reader, &headRead));
    EXPECT_EQ(expected, headRead);
    // The body comes three bytes at a time: a read may hand over part of it.
    char buffer[16];
    std::string body;
    ssize_t n = 0;
    while (body.size() < 4 && (n = in.read(buffer, sizeof buffer)) > 0) body.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ("body", body);
    EXPECT_EQ(0, in.read(buffer, sizeof buffer));
}

// [cgihost] the body as a stream: lines, single characters and large reads mixed, and the end
TEST(StdinStream, MixesSmallAndLargeReads) {
    std::string body = "first line\nsecond\n";
    const std::string bulk = pattern(200000, 9);
    body += bulk;
    Pair pair;
    std::string stream = head();
    for (size_t at = 0; at < body.size(); at += 10000)
        stream += FastCGIClient::encodeRecord(STDIN, 1, body.substr(at, 10000), 1);
    stream += FastCGIClient::encodeRecord(STDIN, 1, "");
    pair.send(stream, 4096, false);
    FastCGIStdin in;
    std::string headRead;
    ASSERT_TRUE(in.readHead(pair.reader, &headRead));
    FastCGIInputBuffer buffer(in);
    std::istream input(&buffer);
    std::string line;
    ASSERT_TRUE(std::getline(input, line));
    EXPECT_EQ("first line", line);
    EXPECT_EQ('s', input.get());
    ASSERT_TRUE(std::getline(input, line));
    EXPECT_EQ("econd", line);
    std::string rest(bulk.size() + 10, '\0');
    input.read(&rest[0], static_cast<std::streamsize>(rest.size()));
    EXPECT_EQ(static_cast<std::streamsize>(bulk.size()), input.gcount());
    rest.resize(static_cast<size_t>(input.gcount()));
    EXPECT_TRUE(rest == bulk);
    EXPECT_TRUE(input.eof());
}

}  // namespace
