// Deliverable: sitetoolsplugin. The byte ring and the multipart reader: wrap-around, look-back,
// the boundary search with its partial matches, and bodies cut, split and shaped at every point
// that matters to the 1024-byte ring and to the chunks read from the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "CyclicBuffer.h"
#include "MultipartHandler.h"

namespace {

std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed * 3 + i / 26) % 26);
    return s;
}

// A ring whose search the tests can reach.
class Ring : public MultipartHandler {
public:
    Ring() : MultipartHandler(nullptr, 0, "--b") {}
    void put(const std::string& s) { ASSERT_EQ(static_cast<int>(s.size()), writeBytes(s.data(), 0, static_cast<int>(s.size()))); }
    void take(int n) { skip(n); }
    void setCounts(uint32_t c) { readCount = writeCount = c; }
};

TEST(CyclicBuffer, PeekReadAndLookBack) {
    CyclicBuffer b;
    EXPECT_EQ(0, b.available());
    EXPECT_EQ(1024, b.freespace());
    EXPECT_EQ(-1, b.peek(0));
    EXPECT_EQ(-1, b.readByte());
    EXPECT_EQ(3, b.writeBytes("abc", 0, 3));
    EXPECT_EQ('a', b.peek(0));
    EXPECT_EQ('c', b.peek(2));
    EXPECT_EQ(-1, b.peek(3));
    EXPECT_EQ(-1, b.peek(-1));
    char out[4] = {};
    EXPECT_EQ(3, b.readBytes(out, 1, 5));
    EXPECT_EQ("abc", std::string(out + 1, 3));
    EXPECT_EQ('c', b.peek(-1));
    EXPECT_EQ('a', b.peek(-3));
    EXPECT_EQ(-1, b.peek(-4));
    EXPECT_EQ(0, b.writeBytes("x", 0, 0));
    EXPECT_EQ(0, b.writeBytes("x", 0, -1));
    EXPECT_EQ(0, b.readBytes(out, 0, 1));
    // Bytes high in the byte range come back as 0..255.
    EXPECT_EQ(1, b.writeBytes("\xFF", 0, 1));
    EXPECT_EQ(255, b.readByte());
}

TEST(CyclicBuffer, WrapsAroundTheEndOfItsStorage) {
    CyclicBuffer b;
    const std::string first = pattern(1000, 1), second = pattern(900, 2);
    ASSERT_EQ(1000, b.writeBytes(first.data(), 0, 1000));
    std::string got(900, '\0');
    ASSERT_EQ(900, b.readBytes(&got[0], 0, 900));
    EXPECT_EQ(first.substr(0, 900), got);
    // 24 bytes go to the end of the storage, 876 to its start.
    ASSERT_EQ(900, b.writeBytes(second.data(), 0, 900));
    EXPECT_EQ(1000, b.available());
    EXPECT_EQ(24, b.writeBytes("xxxxxxxxxxxxxxxxxxxxxxxxxx", 0, 26));
    std::string rest(2000, '\0');
    const int n = b.readBytes(&rest[0], 0, 2000);
    rest.resize(static_cast<size_t>(n));
    EXPECT_EQ(first.substr(900) + second + std::string("xxxxxxxxxxxxxxxxxxxxxxxx"), rest);
    // A full ring takes nothing more.
    const std::string full = pattern(1024);
    EXPECT_EQ(1024, b.writeBytes(full.data(), 0, 2000));
    EXPECT_EQ(0, b.freespace());
    EXPECT_EQ(0, b.writeBytes("y", 0, 1));
    EXPECT_EQ(full[1023], b.peek(1023));
    // Looking back after a full read reaches the whole ring, not further.
    EXPECT_EQ(1024, b.readBytes(&rest[0], 0, 1024));
    EXPECT_EQ(full[0], b.peek(-1024));
    EXPECT_EQ(-1, b.peek(-1025));
}

TEST(CyclicBuffer, CountsThatWrapAroundTheirRange) {
    Ring r;
    r.setCounts(0xFFFFFFF0u);
    const std::string s = pattern(100);
    r.put(s);
    EXPECT_EQ(100, r.available());
    for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char>(s[static_cast<size_t>(i)]), r.peek(i)) << i;
    char out[100];
    EXPECT_EQ(100, r.readBytes(out, 0, 100));
    EXPECT_EQ(s, std::string(out, 100));
    EXPECT_EQ(static_cast<unsigned char>(s[99]), r.peek(-1));
}

// The search over every position of the ring: complete matches, partial endings, and a mismatch
// after a partial match that must not skip the byte that caused it.
TEST(BoundarySearch, MatchesAndPartialEndings) {
    struct Case {
        std::string ring;
        std::string pattern;
        int expected;
    } cases[] = {
        {"abc\r\n--b", "\r\n--b", 3},
        {"abc\r\n--", "\r\n--b", 3},
        {"abc\r", "\r\n--b", 3},
        {"abc", "\r\n--b", -1},
        {"", "\r\n--b", -1},
        {"\r\n\r\n--b", "\r\n--b", 2},       // content ending with CR LF before the delimiter
        {"x\r\r\n--b", "\r\n--b", 2},         // content ending with CR
        {"\r\n-\r\n--b", "\r\n--b", 3},       // a partial match broken by the start of the real one
        {"aaab", "aab", 1},
        {"aaaa", "aab", 2},                   // the longest ending that begins the pattern
        {"--b--b", "--b", 0},
        {"x-", "--b", 1},
    };
    for (const Case& c : cases) {
        Ring r;
        r.put(c.ring);
        EXPECT_EQ(c.expected, r.findBoundary(c.pattern.c_str(), static_cast<int>(c.pattern.size())))
            << "ring '" << c.ring << "' pattern '" << c.pattern << "'";
    }
}

// The same search at every position of the storage, so that a match across its end is found.
TEST(BoundarySearch, AcrossTheEndOfTheStorage) {
    const std::string delimiter = "\r\n--" + pattern(60, 5);
    for (int start = 0; start < 1024; start += 7) {
        for (int at : {0, 10, 900}) {
            Ring r;
            r.setCounts(static_cast<uint32_t>(start));
            const std::string ring = pattern(static_cast<size_t>(at), 9) + delimiter + "tail";
            r.put(ring);
            ASSERT_EQ(at, r.findBoundary(delimiter.c_str(), static_cast<int>(delimiter.size()))) << start << " " << at;
        }
    }
}

// What a search from scratch over the bytes the ring holds answers: the first match, else the
// longest ending that begins the pattern, else -1.
int searchFromScratch(const Ring& r, const std::string& pattern) {
    std::string held;
    for (int i = 0; i < r.available(); ++i) held += static_cast<char>(r.peek(i));
    const size_t at = held.find(pattern);
    if (at != std::string::npos) return static_cast<int>(at);
    for (size_t m = pattern.size() - 1; m > 0; --m) {
        if (held.size() >= m && held.compare(held.size() - m, m, pattern, 0, m) == 0) return static_cast<int>(held.size() - m);
    }
    return -1;
}

// A search goes on from where the last one stopped while the ring is consumed and topped up in
// steps of every size; its answers are those of a search from scratch, also for periodic
// patterns whose matches overlap and for a pattern changed between two searches.
TEST(BoundarySearch, GoesOnWhereTheLastSearchStopped) {
    const std::string periodic = std::string("--x--x--x--x--x--x--x-");
    const struct {
        std::string text;
        std::string pattern;
    } cases[] = {
        {[] { std::string t; while (t.size() < 6000) t += "--x"; return t; }(), periodic},
        {std::string(6000, 'a'), "aaaaaaab"},
        {[] { std::string t; while (t.size() < 6000) t += "aab"; return t; }(), "aabaabaab"},
        {[] { std::string t; for (int i = 0; t.size() < 6000; ++i) t += i % 5 ? "\r\n--ab" : "\r\n--abc"; return t; }(), "\r\n--abc"},
    };
    for (const auto& c : cases) {
        for (int step : {1, 2, 3, 7, 100, 1000}) {
            Ring r;
            size_t put = 0;
            int round = 0;
            while (put < c.text.size() || r.available() > 0) {
                const int room = r.freespace();
                const size_t n = std::min(c.text.size() - put, static_cast<size_t>(std::min(room, step * 3)));
                r.put(c.text.substr(put, n));
                put += n;
                // Now and then another pattern searches the same ring in between.
                const std::string& pattern = ++round % 11 == 0 ? periodic.substr(1) : c.pattern;
                const int expected = searchFromScratch(r, pattern);
                ASSERT_EQ(expected, r.findBoundary(pattern.c_str(), static_cast<int>(pattern.size())))
                    << "step " << step << " round " << round << " pattern '" << pattern << "'";
                // Consumed as the reader does: up to a partial match, past the start of a match,
                // or a few bytes.
                int drop = expected < 0 ? r.available() : (expected > 0 ? expected : 1);
                drop = std::min(drop, step);
                if (drop == 0 && n == 0) drop = 1;
                r.take(drop);
            }
        }
    }
}

// ---------------------------------------------------------------- multipart bodies

struct Part {
    std::string headers;
    std::string content;
};

std::string makeBody(const std::string& boundary, const std::vector<Part>& parts, const std::string& preamble = "",
                     const std::string& epilogue = "\r\n") {
    std::string body = preamble;
    for (const Part& p : parts) body += "--" + boundary + "\r\n" + p.headers + "\r\n\r\n" + p.content + "\r\n";
    body += "--" + boundary + "--" + epilogue;
    return body;
}

struct Parsed {
    std::vector<Part> parts;
    bool metaComplete = true;  // every part's header block ended
    bool dataComplete = true;  // every part's content ended
    bool formEnd = false;
    bool inputEnd = false;
    // bytesLeft() as each part's content began.
    std::vector<unsigned long long> leftAtContent;
};

// The upload handler's loop over the reader, with the caller's room per call.
Parsed parse(const std::string& body, const std::string& boundary, int room, unsigned length) {
    std::istringstream in(body);
    const std::string text = "--" + boundary;
    MultipartHandler reader(&in, length, text.c_str());
    Parsed result;
    std::vector<char> buffer(static_cast<size_t>(room));
    int guard = 0;
    while (!reader.isFormEnd() && reader.next() == 1) {
        Part part;
        while (!reader.isMetaEnd()) {
            const int n = reader.readMeta(buffer.data(), 0, room);
            part.headers.append(buffer.data(), static_cast<size_t>(n));
            if (n == 0 && !reader.isMetaEnd() && reader.isInputEnd()) break;
            if (++guard > 1000000) {
                ADD_FAILURE() << "the reader spins";
                return result;
            }
        }
        if (!reader.isMetaEnd()) {
            result.metaComplete = false;
            result.parts.push_back(part);
            break;
        }
        result.leftAtContent.push_back(reader.bytesLeft());
        while (!reader.isDataEnd()) {
            const int n = reader.readData(buffer.data(), 0, room);
            part.content.append(buffer.data(), static_cast<size_t>(n));
            if (n == 0 && !reader.isDataEnd() && reader.isInputEnd()) break;
            if (++guard > 1000000) {
                ADD_FAILURE() << "the reader spins";
                return result;
            }
        }
        result.parts.push_back(part);
        if (!reader.isDataEnd()) {
            result.dataComplete = false;
            break;
        }
    }
    result.formEnd = reader.isFormEnd();
    result.inputEnd = reader.isInputEnd();
    return result;
}

Parsed parse(const std::string& body, const std::string& boundary, int room = 2048) {
    return parse(body, boundary, room, static_cast<unsigned>(body.size()));
}

void expectParts(const std::vector<Part>& expected, const Parsed& got, const std::string& what) {
    EXPECT_TRUE(got.formEnd) << what;
    EXPECT_TRUE(got.metaComplete && got.dataComplete) << what;
    ASSERT_EQ(expected.size(), got.parts.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].headers, got.parts[i].headers) << what << " part " << i;
        EXPECT_EQ(expected[i].content, got.parts[i].content) << what << " part " << i;
    }
}

const char* const FIELD_HEADERS = "Content-Disposition: form-data; name=\"destination\"";
const char* const FILE_HEADERS =
    "Content-Disposition: form-data; name=\"uploadedfile\"; filename=\"a.txt\"\r\nContent-Type: text/plain";

TEST(MultipartReader, PartsWithContentThatLooksLikeTheDelimiter) {
    const std::string boundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
    const std::vector<Part> parts = {
        {FIELD_HEADERS, "/sdcard"},
        {FILE_HEADERS, "ends with CR LF\r\n"},
        {FILE_HEADERS, "ends with CR\r"},
        {FILE_HEADERS, ""},
        {FILE_HEADERS, "\r\n--" + boundary.substr(0, 10) + " almost\r\n-- and --" + boundary + "X inside"},
        {FILE_HEADERS, std::string("binary\0\xFF\r\n\r\n\x01", 13)},
    };
    for (int room : {1, 2, 3, 5, 64, 1023, 1024, 1025, 2048, 5000}) {
        expectParts(parts, parse(makeBody(boundary, parts, "a preamble line\r\n", "\r\nepilogue"), boundary, room),
                    "room " + std::to_string(room));
    }
}

// As a part's content begins, the bytes left are those of the announced body after its header
// block, whatever the room per call and wherever the chunks end: the most the content can hold.
TEST(MultipartReader, BytesLeftAsEachContentBegins) {
    const std::string boundary = "xyzzy";
    const std::vector<Part> parts = {
        {FIELD_HEADERS, "/sdcard"},
        {FILE_HEADERS, std::string(MultipartHandler::CHUNK_SIZE + 300, 'a')},
        {FILE_HEADERS, ""},
        {FILE_HEADERS, std::string(3 * MultipartHandler::CHUNK_SIZE, 'b')},
    };
    const std::string body = makeBody(boundary, parts, "", "\r\nafter the body");
    const unsigned length = static_cast<unsigned>(body.size() - 11);  // the epilogue is no part of it
    std::vector<unsigned long long> expected;
    size_t at = 0;
    for (const Part& p : parts) {
        at = body.find(p.headers + "\r\n\r\n", at) + p.headers.size() + 4;
        expected.push_back(length - at);
        EXPECT_LE(p.content.size(), length - at);
    }
    for (int room : {1, 1000, MultipartHandler::CHUNK_SIZE - 1, 3 * MultipartHandler::CHUNK_SIZE}) {
        const Parsed got = parse(body, boundary, room, length);
        expectParts(parts, got, "room " + std::to_string(room));
        EXPECT_EQ(expected, got.leftAtContent) << room;
    }
}

// The delimiter at every offset around the ring size, so that it is split across two fills of
// the ring in every way.
TEST(MultipartReader, DelimiterAtEverySplitPoint) {
    const std::string boundary = "xyzzy0123456789";
    const size_t prefix = std::string("--" + boundary + "\r\n" + FILE_HEADERS + "\r\n\r\n").size();
    for (size_t end = 1024 - 40; end <= 2048 + 40; ++end) {
        if (end == 1024 + 40) end = 2048 - 40;
        const size_t contentLength = end - prefix;
        const std::vector<Part> parts = {{FILE_HEADERS, pattern(contentLength, static_cast<unsigned>(end))},
                                         {FIELD_HEADERS, "v"}};
        const std::string body = makeBody(boundary, parts);
        expectParts(parts, parse(body, boundary), "content end at " + std::to_string(end));
        expectParts(parts, parse(body, boundary, 700), "room 700, content end at " + std::to_string(end));
    }
}

// Content read straight from the stream's chunks: at every offset across the end of the first
// and of the second chunk, the real delimiter, and the shapes that begin like it but are content,
// with rooms from a few bytes to more than a chunk. The content must come back byte for byte.
TEST(MultipartReader, ShapesAcrossChunkEdgesAtEveryOffset) {
    const std::string boundary = "----WebKitFormBoundaryQ7mZc";
    const std::string delimiter = "\r\n--" + boundary;
    const std::string almost = delimiter.substr(0, delimiter.size() - 1);
    const struct {
        const char* what;
        std::string text;  // placed at the offset; "" ends the content there
    } shapes[] = {
        {"the delimiter", ""},
        {"CR LF", "\r\n"},
        {"CR", "\r"},
        {"CR LF CR LF", "\r\n\r\n"},
        {"the delimiter without its last byte", almost + "Z"},
        {"the delimiter with its last byte changed", almost + static_cast<char>(delimiter.back() + 1)},
        {"the delimiter twice cut short", almost + almost + "\r"},
        {"the boundary without CR LF", "--" + boundary},
        {"CR LF and half the boundary", "\r\n--" + boundary.substr(0, boundary.size() / 2) + "\n"},
    };
    const size_t prefix = std::string("--" + boundary + "\r\n" + FILE_HEADERS + "\r\n\r\n").size();
    const size_t chunk = MultipartHandler::CHUNK_SIZE;
    const int shift = static_cast<int>(delimiter.size()) + 2;
    for (size_t edge : {chunk, 2 * chunk}) {
        for (int at = -shift; at <= 2; ++at) {
            const size_t start = edge + static_cast<size_t>(at) - prefix;  // of the shape in the content
            for (const auto& shape : shapes) {
                const std::string tail = shape.text.empty() ? "" : pattern(300, 2);
                const std::string content = pattern(start, static_cast<unsigned>(at + shift)) + shape.text + tail;
                const std::vector<Part> parts = {{FILE_HEADERS, content}, {FIELD_HEADERS, "v"}};
                const std::string body = makeBody(boundary, parts);
                for (int room : {7, 4096, static_cast<int>(chunk) - 1, 3 * static_cast<int>(chunk)}) {
                    expectParts(parts, parse(body, boundary, room),
                                std::string(shape.what) + " at " + std::to_string(at) + " from byte " +
                                    std::to_string(edge) + ", room " + std::to_string(room));
                }
            }
        }
    }
    // Room for one byte at a time, across the first edge.
    for (int at = -shift; at <= 2; ++at) {
        const std::string content = pattern(chunk + static_cast<size_t>(at) - prefix, 5) + almost + "Z";
        const std::vector<Part> parts = {{FILE_HEADERS, content}};
        expectParts(parts, parse(makeBody(boundary, parts), boundary, 1), "room 1 at " + std::to_string(at));
    }
}

// The boundary line itself split at every point of the first chunk, with a preamble before it.
TEST(MultipartReader, FirstBoundaryAtEverySplitPoint) {
    const std::string boundary = pattern(70, 3);
    const std::vector<Part> parts = {{FIELD_HEADERS, "/sdcard"}};
    for (size_t preamble = 1024 - 80; preamble <= 1024 + 2; ++preamble) {
        const std::string body = makeBody(boundary, parts, std::string(preamble, 'p'));
        expectParts(parts, parse(body, boundary), "preamble " + std::to_string(preamble));
    }
}

// Header blocks of any size up to the ring and beyond: delivered whole in pieces.
TEST(MultipartReader, LongHeaderBlocks) {
    const std::string boundary = "b0undary";
    for (size_t size : {1u, 1019u, 1020u, 1021u, 1022u, 1024u, 2047u, 2048u, 2049u, 5000u}) {
        const std::vector<Part> parts = {{"X-Long: " + pattern(size), "content"}};
        expectParts(parts, parse(makeBody(boundary, parts), boundary), "header " + std::to_string(size));
    }
}

TEST(MultipartReader, BoundariesOfEveryLength) {
    for (size_t length : {1u, 2u, 3u, 70u, 72u, 500u, 1000u, 1016u, 1017u, 1018u}) {
        const std::string boundary = pattern(length, static_cast<unsigned>(length));
        const std::vector<Part> parts = {{FIELD_HEADERS, "/sdcard"}, {FILE_HEADERS, pattern(3000, 7)}};
        const std::string body = makeBody(boundary, parts);
        for (int room : {1000, 2048}) expectParts(parts, parse(body, boundary, room), "boundary " + std::to_string(length));
    }
    // Longer than the ring can recognise ("--" included): no part, at once, whatever follows.
    for (size_t length : {1019u, 1020u, 1500u, 2000u}) {
        const std::string boundary = pattern(length, 4);
        const std::string body = makeBody(boundary, {{FIELD_HEADERS, "/sdcard"}});
        Parsed p = parse(body, boundary);
        EXPECT_TRUE(p.parts.empty()) << length;
        EXPECT_FALSE(p.formEnd) << length;
    }
}

// Boundaries whose text repeats itself, in bodies full of near matches of them: the preamble is
// the boundary's own period repeated (a match every few bytes, never followed by CR LF or "--"),
// the content repeats it too and holds delimiters that fail at their last byte. Every part still
// comes back byte for byte.
TEST(MultipartReader, PeriodicBoundariesAmongNearMatches) {
    const auto repeat = [](const std::string& unit, size_t length) {
        std::string t;
        while (t.size() < length) t += unit;
        return t.substr(0, length);
    };
    const struct {
        std::string unit;
        size_t length;
    } cases[] = {{"--x", 2}, {"--x", 41}, {"--x", 1016}, {"--x", 1017}, {"--ab", 1}, {"--ab", 39}, {"--ab", 1015}, {"--ab", 1017}};
    for (const auto& c : cases) {
        const std::string boundary = repeat(c.unit, c.length + 2).substr(2);
        const std::string text = "--" + boundary;
        // Its last line ends in a byte of no boundary, so that it is no boundary line itself.
        const std::string preamble = repeat(c.unit, 7000) + ".\r\n";
        const std::vector<Part> parts = {
            {FIELD_HEADERS, "/sdcard"},
            {FILE_HEADERS, repeat(c.unit, 5000)},
            {FILE_HEADERS, "\r\n" + text.substr(0, text.size() - 1) + "\r\n" + text.substr(0, text.size() / 2)}};
        const std::string what = "unit '" + c.unit + "' boundary " + std::to_string(c.length);
        ASSERT_NE(std::string::npos, preamble.find(text)) << what;
        ASSERT_EQ(std::string::npos, preamble.find(text + "--")) << what;
        ASSERT_EQ(std::string::npos, preamble.find(text + "\r\n")) << what;
        for (const Part& part : parts) ASSERT_EQ(std::string::npos, (part.content + "\r\n").find("\r\n" + text)) << what;
        const std::string body = makeBody(boundary, parts, preamble);
        for (int room : {1, 700, 2048}) expectParts(parts, parse(body, boundary, room), what + " room " + std::to_string(room));
    }
}

// Content full of copies of the delimiter that agree with it in their first and last bytes but
// not in one byte between, each at every offset of a 64-byte span, so that the search meets them
// at every place of the blocks it looks at together, and the real delimiter right after them.
TEST(MultipartReader, NearDelimitersWithTheRightEndsAtEveryOffset) {
    for (const std::string& boundary : {std::string("b"), std::string("xyzzy0123456789"), std::string(900, 'q')}) {
        const std::string delimiter = "\r\n--" + boundary;
        for (size_t wrong = 1; wrong + 1 < delimiter.size(); wrong += delimiter.size() > 40 ? 97 : 1) {
            std::string near = delimiter;
            near[wrong] = near[wrong] == '#' ? '%' : '#';
            for (size_t offset = 0; offset < 64; ++offset) {
                std::string content(offset, 'c');
                for (int i = 0; i < 3; ++i) content += near + std::string(i, 'c');
                content += near;
                const std::vector<Part> parts = {{FILE_HEADERS, content}, {FIELD_HEADERS, "v"}};
                const std::string what = "boundary " + std::to_string(boundary.size()) + ", byte " +
                                         std::to_string(wrong) + " wrong, offset " + std::to_string(offset);
                expectParts(parts, parse(makeBody(boundary, parts), boundary), what);
            }
        }
    }
}

TEST(MultipartReader, BodiesWithoutParts) {
    const std::string boundary = "b";
    Parsed onlyClosing = parse("--b--\r\n", boundary);
    EXPECT_TRUE(onlyClosing.parts.empty());
    EXPECT_TRUE(onlyClosing.formEnd);

    Parsed empty = parse("", boundary);
    EXPECT_TRUE(empty.parts.empty());
    EXPECT_FALSE(empty.formEnd);
    EXPECT_TRUE(empty.inputEnd);

    Parsed notMultipart = parse(pattern(5000), boundary);
    EXPECT_TRUE(notMultipart.parts.empty());
    EXPECT_FALSE(notMultipart.formEnd);

    // The boundary text followed by other bytes is no boundary line.
    const std::vector<Part> parts = {{FIELD_HEADERS, "v"}};
    Parsed p = parse("--bX\r\n--b- \r\n" + makeBody("b", parts), boundary);
    expectParts(parts, p, "boundary texts inside the preamble");
}

// The body cut at every byte of its last kilobyte: what arrived is delivered, nothing is taken
// for complete that was not, and the form ends only with its closing boundary.
TEST(MultipartReader, TruncatedAtEveryByteOfTheLastKilobyte) {
    const std::string boundary = "----b0undary42";
    const std::vector<Part> parts = {{FIELD_HEADERS, "/sdcard"}, {FILE_HEADERS, pattern(1500)}, {FILE_HEADERS, pattern(700, 2)}};
    const std::string body = makeBody(boundary, parts, "", "");
    const size_t closing = body.size();  // the closing boundary ends the body
    for (size_t cut = closing - 1024; cut < closing; ++cut) {
        const std::string shortBody = body.substr(0, cut);
        // Once with the true length of what arrives, once with a Content-Length that lies.
        for (unsigned length : {static_cast<unsigned>(cut), static_cast<unsigned>(body.size())}) {
            Parsed p = parse(shortBody, boundary, 2048, length);
            const std::string what = "cut at " + std::to_string(cut) + " of " + std::to_string(body.size());
            EXPECT_FALSE(p.formEnd) << what;
            ASSERT_FALSE(p.parts.empty()) << what;
            ASSERT_LE(p.parts.size(), parts.size()) << what;
            for (size_t i = 0; i + 1 < p.parts.size(); ++i) EXPECT_EQ(parts[i].content, p.parts[i].content) << what;
            const Part& last = p.parts.back();
            const Part& truth = parts[p.parts.size() - 1];
            EXPECT_EQ(0u, truth.content.find(last.content)) << what << ": delivered bytes that were not sent";
            EXPECT_TRUE(p.inputEnd) << what;
        }
    }
}

// An announced length shorter than the stream: nothing past it is read.
TEST(MultipartReader, NothingBeyondTheAnnouncedLength) {
    const std::string boundary = "b";
    const std::vector<Part> parts = {{FIELD_HEADERS, pattern(3000)}};
    const std::string body = makeBody(boundary, parts);
    std::istringstream in(body + "--b\r\nextra");
    const std::string text = "--b";
    // The announced length ends three bytes before the content does.
    const unsigned announced = static_cast<unsigned>(body.size() - std::string("\r\n--b--\r\n").size() - 3);
    MultipartHandler reader(&in, announced, text.c_str());
    ASSERT_EQ(1, reader.next());
    char buffer[4096];
    while (!reader.isMetaEnd()) reader.readMeta(buffer, 0, sizeof(buffer));
    std::string content;
    for (;;) {
        const int n = reader.readData(buffer, 0, sizeof(buffer));
        content.append(buffer, static_cast<size_t>(n));
        if (reader.isDataEnd() || (n == 0 && reader.isInputEnd())) break;
    }
    EXPECT_FALSE(reader.isDataEnd());
    EXPECT_EQ(parts[0].content.substr(0, 3000 - 3), content);
    EXPECT_EQ(0, reader.next());
    EXPECT_FALSE(reader.isFormEnd());
    EXPECT_EQ(static_cast<std::streamoff>(announced), static_cast<std::streamoff>(in.tellg()));
}

}  // namespace
