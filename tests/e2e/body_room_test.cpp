// Deliverable: e2e. The room request bodies take while they come, through lighttpd and the
// container: the data folder on a small internal storage of the test's own (a tmpfs in a mount
// namespace of its own), the card on the test's disk or on a small tmpfs. A body of unannounced
// length (chunked, HTTP/2 without content-length) takes no more than lighttpd's memory; room
// promised to a body goes when its client does (not with a new connection from the client's port);
// ws_send_file answers under every URL routed to it;
// a card that goes away during a body is answered in the service's words and leaves nothing behind.
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "BodyFiles.h"
#include "PhoneFixture.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/NoNetlink.h"
#include "vorla/testing/SmallFileSystem.h"
#include "vorla/testing/Testing.h"

namespace {

namespace vt = vorla::testing;

const unsigned long long MB = 1024 * 1024;
const char* const BUFFER = ".vorla-upload-buffer";
const size_t BLOCK = 1024 * 1024;
// What lighttpd says when it stops a body of unannounced length.
const char* const UNANNOUNCED_WORDS = "A body without its length (Content-Length) may not pass 64 kB";

using e2e::bodyFilesIn;
using e2e::exists;
using e2e::freeBytes;
using e2e::usedBytes;

// HTTP/2 over plain TCP (prior knowledge), as little of it as a PUT needs: frames of 9 bytes of
// head, header blocks of literal fields only (never indexed, never Huffman coded).
std::string h2Frame(int type, int flags, unsigned stream, const std::string& payload) {
    std::string f;
    const size_t n = payload.size();
    f += static_cast<char>(n >> 16);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n);
    f += static_cast<char>(type);
    f += static_cast<char>(flags);
    for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>(stream >> shift);
    return f + payload;
}

std::string h2Literal(const std::string& name, const std::string& value) {
    return std::string(1, '\0') + static_cast<char>(name.size()) + name + static_cast<char>(value.size()) + value;
}

// The :status of a response's header block, which lighttpd writes first: a static table entry, or
// its name's index with the value as a literal (Huffman coded or not); 0 when it is neither.
int h2Status(const std::string& block) {
    if (block.size() < 2) return 0;
    const unsigned char first = static_cast<unsigned char>(block[0]);
    if (first & 0x80) {
        static const int indexed[] = {200, 204, 206, 304, 400, 404, 500};
        const int index = first & 0x7f;
        return index >= 8 && index <= 14 ? indexed[index - 8] : 0;
    }
    const int name = (first & 0xc0) == 0x40 ? (first & 0x3f) : (first & 0x0f);
    if (name < 8 || name > 14) return 0;
    const unsigned char head = static_cast<unsigned char>(block[1]);
    const size_t n = head & 0x7f;
    if (block.size() < 2 + n) return 0;
    const std::string value = block.substr(2, n);
    if (!(head & 0x80)) return atoi(value.c_str());
    // Huffman codes of the digits: 0-2 in five bits (00000..00010), 3-9 in six (011001..011111).
    std::string digits;
    unsigned long long bits = 0;
    int count = 0;
    for (unsigned char c : value) {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 5) {
            const unsigned five = static_cast<unsigned>(bits >> (count - 5)) & 0x1f;
            if (five <= 2) {
                digits += static_cast<char>('0' + five);
                count -= 5;
                continue;
            }
            if (count < 6) break;
            const unsigned six = static_cast<unsigned>(bits >> (count - 6)) & 0x3f;
            if (six < 0x19 || six > 0x1f) break;  // not a digit: the padding of ones at the end
            digits += static_cast<char>('3' + six - 0x19);
            count -= 6;
        }
    }
    return atoi(digits.c_str());
}

// A PUT of `length` bytes without content-length, sent as the server's flow control lets it,
// until the stream ends: the answer's status (its DATA in *body), 0 without an answer.
int http2Put(int port, const std::string& path, unsigned long long length, std::string* body) {
    enum { DATA = 0, HEADERS = 1, RST_STREAM = 3, SETTINGS = 4, GOAWAY = 7, WINDOW_UPDATE = 8 };
    const int fd = vt::connectLoopback(port);
    if (fd < 0) return 0;
    const std::string block = h2Literal(":method", "PUT") + h2Literal(":scheme", "http") + h2Literal(":path", path) +
                              h2Literal(":authority", "127.0.0.1");
    bool ok = vt::sendAll(fd, std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + h2Frame(SETTINGS, 0, 0, "") +
                                  h2Frame(HEADERS, 4, 1, block));
    long long connectionWindow = 65535, streamWindow = 65535;
    unsigned long long sent = 0;
    int status = 0;
    bool answered = false, ended = false;
    std::string in;
    const std::string piece(16384, 'h');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ok && !ended && std::chrono::steady_clock::now() < deadline) {
        while (ok && !answered && sent < length && std::min(connectionWindow, streamWindow) >= static_cast<long long>(piece.size())) {
            const size_t n = static_cast<size_t>(std::min<unsigned long long>(piece.size(), length - sent));
            ok = vt::sendAll(fd, h2Frame(DATA, sent + n == length ? 1 : 0, 1, piece.substr(0, n)));
            sent += n;
            connectionWindow -= static_cast<long long>(n);
            streamWindow -= static_cast<long long>(n);
        }
        struct pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 1000) <= 0) continue;
        char bytes[65536];
        const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
        if (got <= 0) break;
        in.append(bytes, static_cast<size_t>(got));
        while (in.size() >= 9) {
            const size_t n = (static_cast<unsigned char>(in[0]) << 16) | (static_cast<unsigned char>(in[1]) << 8) |
                             static_cast<unsigned char>(in[2]);
            if (in.size() < 9 + n) break;
            const int type = in[3], flags = in[4];
            const unsigned stream = (static_cast<unsigned>(static_cast<unsigned char>(in[5]) & 0x7f) << 24) |
                                    (static_cast<unsigned char>(in[6]) << 16) | (static_cast<unsigned char>(in[7]) << 8) |
                                    static_cast<unsigned char>(in[8]);
            const std::string payload = in.substr(9, n);
            in.erase(0, 9 + n);
            if (type == SETTINGS && !(flags & 1)) {
                for (size_t at = 0; at + 6 <= payload.size(); at += 6) {
                    const unsigned id = (static_cast<unsigned char>(payload[at]) << 8) | static_cast<unsigned char>(payload[at + 1]);
                    const long long value = (static_cast<long long>(static_cast<unsigned char>(payload[at + 2])) << 24) |
                                            (static_cast<unsigned char>(payload[at + 3]) << 16) |
                                            (static_cast<unsigned char>(payload[at + 4]) << 8) | static_cast<unsigned char>(payload[at + 5]);
                    if (id == 4) streamWindow += value - 65535;
                }
                ok = vt::sendAll(fd, h2Frame(SETTINGS, 1, 0, ""));
            } else if (type == WINDOW_UPDATE && payload.size() == 4) {
                const long long more = (static_cast<long long>(static_cast<unsigned char>(payload[0]) & 0x7f) << 24) |
                                       (static_cast<unsigned char>(payload[1]) << 16) | (static_cast<unsigned char>(payload[2]) << 8) |
                                       static_cast<unsigned char>(payload[3]);
                (stream == 0 ? connectionWindow : streamWindow) += more;
            } else if (type == HEADERS && stream == 1) {
                answered = true;
                status = h2Status(payload);
                ended = (flags & 1) != 0;
            } else if (type == DATA && stream == 1) {
                body->append(payload);
                ended = (flags & 1) != 0;
            } else if (type == RST_STREAM || type == GOAWAY) {
                ended = true;
            }
        }
    }
    ::close(fd);
    return status;
}

// The files (all but folders) below the folder, by their paths below it.
std::set<std::string> filesUnder(const std::string& folder, const std::string& below = "") {
    std::set<std::string> found;
    for (const std::string& name : vt::namesIn(folder + below)) {
        struct stat st;
        const std::string path = below + "/" + name;
        if (lstat((folder + path).c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            found.insert(path);
            continue;
        }
        for (const std::string& inner : filesUnder(folder, path)) found.insert(inner);
    }
    return found;
}

std::string headOf(const std::string& method, const std::string& target, unsigned long long length) {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

// The phone with `leftFree` bytes free on its internal storage of `dataBytes`, and a card at
// `card` (a tmpfs of `cardBytes`, or the test's disk when 0).
class BodyRoom : public e2e::Phone {
protected:
    virtual unsigned long long dataBytes() const { return 48 * MB; }
    virtual unsigned long long leftFree() const { return 6 * MB; }
    virtual unsigned long long cardBytes() const { return 0; }

    void SetUp() override {
        std::string why;
        if (!vt::inOwnMountNamespace(&ranOutside, &why)) {
            if (!ranOutside) GTEST_SKIP() << why;
            return;
        }
        dataFs.reset(new vt::SmallFileSystem(dir.mkdir("files"), dataBytes()));
        card = dir.mkdir("card");
        if (cardBytes() > 0) cardFs.reset(new vt::SmallFileSystem(card, cardBytes()));
        e2e::Phone::SetUp();
    }
    void TearDown() override {
        e2e::Phone::TearDown();
        cardFs.reset();
        dataFs.reset();
    }
    std::string routes() const override { return "/ws/fcgiphp/=libsitetoolsplugin.so,/ws/content/=libmediaplugin.so"; }
    void configure() override {
        config.set("STORAGE_ROOTS", card);
        // Quick to drop a client that stops sending.
        config.set("SERVER_READ_IDLE", "3");
        const unsigned long long free = freeBytes(data);
        ASSERT_GT(free, leftFree());
        std::ofstream filler(data + "/filler.bin", std::ios::binary);
        const std::string block(MB, 'f');
        for (unsigned long long left = free - leftFree(); left > 0;) {
            const size_t n = static_cast<size_t>(std::min<unsigned long long>(left, block.size()));
            filler.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        filler.close();
        ASSERT_TRUE(filler.good());
    }
    std::string buffer() const { return card + "/" + BUFFER; }
    std::string julf(const std::string& path) const { return "/ws/fcgiphp/julf" + vt::percentEncoded(path, "-._/"); }

    // A PUT of `length` bytes, sent whole, and its reply.
    vt::HttpReply put(const std::string& path, unsigned long long length) {
        const int fd = vt::connectLoopback(port);
        if (fd < 0) return vt::HttpReply();
        bool whole = vt::sendAll(fd, headOf("PUT", julf(path), length));
        const std::string block(BLOCK, 'p');
        for (unsigned long long at = 0; whole && at < length; at += BLOCK)
            whole = vt::sendAll(fd, block.substr(0, static_cast<size_t>(std::min<unsigned long long>(BLOCK, length - at))));
        const vt::HttpReply reply = vt::readHttpReply(fd);
        ::close(fd);
        return reply;
    }

    bool ranOutside = false;
    std::string card;
    std::unique_ptr<vt::SmallFileSystem> dataFs;
    std::unique_ptr<vt::SmallFileSystem> cardFs;
};

// 120 MB free on the internal storage, the card on the test's disk.
class UnannouncedLength : public BodyRoom {
protected:
    unsigned long long dataBytes() const override { return 128 * MB; }
    unsigned long long leftFree() const override { return 120 * MB; }
};

// Bodies of 200 MB without a length, to a new file and over an old one, by HTTP/1.1 chunks and by
// HTTP/2 (spoken over plain HTTP): lighttpd stops each past its memory's bound with 413 in the
// service's words, while the internal storage grows by less than a megabyte; nothing is stored,
// the old file is whole and no body file is left. A short chunked body is still stored.
TEST_F(UnannouncedLength, BodiesTakeNoMoreThanLighttpdsMemory) {
    if (ranOutside) return;
    const unsigned long long LENGTH = 200 * MB;
    dir.writeFile("card/old.bin", "the old file");
    // Sends the body and answers the reply's status and body.
    const auto chunked = [&](const std::string& path, std::string* body) {
        const int fd = vt::connectLoopback(port);
        if (fd < 0) return 0;
        bool whole = vt::sendAll(fd, "PUT " + julf(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                     "Transfer-Encoding: chunked\r\n\r\n");
        char size[32];
        snprintf(size, sizeof size, "%zx\r\n", BLOCK);
        const std::string chunk = size + std::string(BLOCK, 'c') + "\r\n";
        for (unsigned long long at = 0; whole && at < LENGTH; at += BLOCK) whole = vt::sendAll(fd, chunk);
        if (whole) vt::sendAll(fd, "0\r\n\r\n");
        const vt::HttpReply reply = vt::readHttpReply(fd);
        ::close(fd);
        *body = reply.body;
        return reply.status;
    };
    const auto http2 = [&](const std::string& path, std::string* body) { return http2Put(port, julf(path), LENGTH, body); };
    const struct {
        const char* how;
        std::function<int(const std::string&, std::string*)> send;
        std::string path;
        int status;
        const char* words;
    } cases[] = {
        {"chunked, new file", chunked, card + "/Movies/chunked.bin", 413, UNANNOUNCED_WORDS},
        {"chunked, over a file", chunked, card + "/old.bin", 413, UNANNOUNCED_WORDS},
        {"HTTP/2, new file", http2, card + "/Movies/http2.bin", 413, UNANNOUNCED_WORDS},
        {"HTTP/2, over a file", http2, card + "/old.bin", 413, UNANNOUNCED_WORDS},
    };
    for (const auto& c : cases) {
        const unsigned long long before = usedBytes(data);
        std::atomic<bool> done(false);
        std::atomic<unsigned long long> growth(0);
        std::thread sampler([&] {
            while (!done) {
                const unsigned long long used = usedBytes(data);
                if (used > before && used - before > growth) growth = used - before;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::string body;
        const int status = c.send(c.path, &body);
        done = true;
        sampler.join();
        EXPECT_EQ(c.status, status) << c.how << "\n" << body;
        EXPECT_NE(std::string::npos, body.find(c.words)) << c.how << "\n" << body;
        EXPECT_LT(growth.load(), MB) << c.how;
        EXPECT_EQ("the old file", dir.readFile("card/old.bin")) << c.how;
        EXPECT_FALSE(exists(card + "/Movies")) << c.how;
        EXPECT_EQ((std::set<std::string>{BUFFER, "old.bin"}), vt::namesIn(card)) << c.how;
        EXPECT_TRUE(vt::waitUntil([&] { return bodyFilesIn(buffer()).empty() && bodyFilesIn(data + "/tmp").empty(); }, 20.0))
            << c.how;
    }
    const vt::HttpReply small = vt::httpExchange(
        "127.0.0.1", port, "PUT " + julf(card + "/old.bin") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    EXPECT_EQ(200, small.status) << small.head << small.body;
    EXPECT_EQ("hello", dir.readFile("card/old.bin"));
}

// A card of 8 MB: a body of 7 MB is promised nearly all of it.
class Promises : public BodyRoom {
protected:
    unsigned long long cardBytes() const override { return 8 * MB; }
    // False: netlink refused to the whole process, so the container reads the connection table.
    virtual bool netlink() const { return true; }
    void configure() override {
        BodyRoom::configure();
        if (netlink()) return;
        log.reset(new vt::LogCapture(vt::LogCapture::kKeepLevels));
        std::string why;
        ASSERT_TRUE(vt::denyNetlink(true, &why)) << why;
    }
    void TearDown() override {
        if (log) {
            EXPECT_TRUE(log->contains("reading /proc/net/tcp instead")) << log->dump();
        }
        BodyRoom::TearDown();
        log.reset();
    }
    void lastOnlyWhileTheBodyCanStillCome();
    std::unique_ptr<vt::LogCapture> log;
};

class PromisesFromTheTable : public Promises {
protected:
    bool netlink() const override { return false; }
};

// Clients that announce a body of 7 MB and do not send it: one that leaves after the head, one
// that sends a part and goes quiet (lighttpd drops it after its read timeout, here 3 s), one that
// sends its body to a path no service reads. Once each is gone (or at once, for the last), a PUT
// of 5 MB that fits the card is stored, within 90 s; while the quiet one is still connected, it
// finds no room.
TEST_F(Promises, LastOnlyWhileTheBodyCanStillCome) {
    if (ranOutside) return;
    lastOnlyWhileTheBodyCanStillCome();
}

// The same where only the connection table can be read.
TEST_F(PromisesFromTheTable, LastOnlyWhileTheBodyCanStillCome) {
    if (ranOutside) return;
    lastOnlyWhileTheBodyCanStillCome();
}

void Promises::lastOnlyWhileTheBodyCanStillCome() {
    const unsigned long long ANNOUNCED = 7 * MB;
    const unsigned long long FITS = 5 * MB;
    const struct {
        const char* who;
        std::string head;
        unsigned long long sent;  // bytes of the body sent after the head
        bool leaves;              // closes its connection at once
        int answer;               // what it is answered, without reading a reply when 0
    } cases[] = {
        {"head only, then gone", headOf("PUT", julf(card + "/gone.bin"), ANNOUNCED), 0, true, 0},
        {"a part, then quiet", headOf("PUT", julf(card + "/quiet.bin"), ANNOUNCED), 2 * MB, false, 0},
        {"to a static path", headOf("POST", "/www/index.html", ANNOUNCED), 0, false, 413},
    };
    int n = 0;
    for (const auto& c : cases) {
        const int fd = vt::connectLoopback(port);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(vt::sendAll(fd, c.head + std::string(static_cast<size_t>(c.sent), 'q'))) << c.who;
        if (c.answer != 0) {
            const vt::HttpReply refused = vt::readHttpReply(fd);
            EXPECT_EQ(c.answer, refused.status) << c.who << "\n" << refused.head << refused.body;
        }
        if (c.sent > 0) {
            // Admitted: lighttpd keeps what came on the card; the room is promised meanwhile.
            EXPECT_TRUE(vt::waitUntil([&] { return !bodyFilesIn(buffer()).empty(); }, 20.0)) << c.who;
            const vt::HttpReply held = put(card + "/meanwhile.bin", FITS);
            EXPECT_EQ(507, held.status) << c.who << "\n" << held.head << held.body;
        }
        if (c.leaves) ::close(fd);
        const std::string stored = card + "/fits" + std::to_string(++n) + ".bin";
        const auto start = std::chrono::steady_clock::now();
        vt::HttpReply last;
        const bool in = vt::waitUntil(
            [&] {
                last = put(stored, FITS);
                // Bounded tries: a few a second.
                if (last.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return last.status == 200;
            },
            90.0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(in) << c.who << ": " << last.status << "\n" << last.head << last.body;
        struct stat st;
        EXPECT_TRUE(stat(stored.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_size) == FITS) << c.who;
        printf("%s: a PUT that fits stored after %.1f s\n", c.who, seconds);
        if (!c.leaves) ::close(fd);
        EXPECT_FALSE(exists(card + "/meanwhile.bin")) << c.who;
        ASSERT_EQ(0, unlink(stored.c_str()));
        EXPECT_TRUE(vt::waitUntil([&] { return bodyFilesIn(buffer()).empty(); }, 20.0)) << c.who;
        // The room of a body file comes back only once lighttpd has closed it too, which may come
        // after its answer.
        EXPECT_TRUE(vt::waitUntil([&] { return freeBytes(card) > ANNOUNCED; }, 20.0)) << c.who;
    }
}

// Idle connections are kept a minute: one that is still open when a PUT is admitted.
class PromisesBesideAnIdleClient : public Promises {
protected:
    void configure() override {
        Promises::configure();
        config.set("SERVER_READ_IDLE", "60");
    }
    void newConnectionFromTheSamePort();
};

class PromisesFromTheTableBesideAnIdleClient : public PromisesBesideAnIdleClient {
protected:
    bool netlink() const override { return false; }
};

// A client announces a body of 7 MB, sends a part of it and leaves with a reset; a new connection
// is made from its address and port and sends nothing, so lighttpd's connection has the same two
// ends as the one that left. The promise went with the client's connection: a PUT of 5 MB that
// fits the card is stored at once, the new connection still open.
TEST_F(PromisesBesideAnIdleClient, GoWithTheirConnectionNotWithItsPort) {
    if (ranOutside) return;
    newConnectionFromTheSamePort();
}

// Where only the connection table can be read, the socket's inode tells the two apart.
TEST_F(PromisesFromTheTableBesideAnIdleClient, GoWithTheirConnectionNotWithItsPort) {
    if (ranOutside) return;
    newConnectionFromTheSamePort();
}

void PromisesBesideAnIdleClient::newConnectionFromTheSamePort() {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(static_cast<uint16_t>(port));
    const int one = 1;
    const int left = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(left, 0);
    ASSERT_EQ(0, setsockopt(left, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
    // A port of its own: one that connect() picks may be shared with other tests' connections to
    // other servers, which would keep the new connection from binding it.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(left, reinterpret_cast<const sockaddr*>(&from), sizeof from)) << strerror(errno);
    ASSERT_EQ(0, connect(left, reinterpret_cast<const sockaddr*>(&server), sizeof server)) << strerror(errno);
    socklen_t length = sizeof from;
    ASSERT_EQ(0, getsockname(left, reinterpret_cast<sockaddr*>(&from), &length));
    EXPECT_TRUE(vt::sendAll(left, headOf("PUT", julf(card + "/left.bin"), 7 * MB) + std::string(MB, 'l')));
    // Admitted: lighttpd keeps what came on the card.
    ASSERT_TRUE(vt::waitUntil([&] { return !bodyFilesIn(buffer()).empty(); }, 20.0));
    const linger reset = {1, 0};
    ASSERT_EQ(0, setsockopt(left, SOL_SOCKET, SO_LINGER, &reset, sizeof reset));
    ::close(left);

    const int again = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(again, 0);
    ASSERT_EQ(0, setsockopt(again, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
    ASSERT_EQ(0, bind(again, reinterpret_cast<const sockaddr*>(&from), sizeof from)) << strerror(errno);
    ASSERT_EQ(0, connect(again, reinterpret_cast<const sockaddr*>(&server), sizeof server)) << strerror(errno);
    const std::string stored = card + "/fits.bin";
    const vt::HttpReply reply = put(stored, 5 * MB);
    EXPECT_EQ(200, reply.status) << reply.head << reply.body;
    struct stat st;
    EXPECT_TRUE(stat(stored.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_size) == 5 * MB);
    char byte = 0;
    errno = 0;
    EXPECT_EQ(-1, ::recv(again, &byte, 1, MSG_DONTWAIT)) << "lighttpd kept the new connection";
    EXPECT_EQ(EAGAIN, errno) << strerror(errno);
    ::close(again);
    EXPECT_FALSE(exists(card + "/left.bin"));
}

// Every URL the container routes to ws_send_file sends the file, or the service's failure for a
// missing one: never lighttpd's page refusing the file it was lent.
TEST_F(BodyRoom, SendFileAnswersUnderEveryUrlRoutedToIt) {
    if (ranOutside) return;
    const std::string text = "a file to download\n";
    dir.writeFile("card/doc.txt", text);
    for (const char* url : {"/ws/fcgiphp/ws_send_file", "/ws/fcgiphp/ws_send_file/", "/ws/fcgiphp/ws_send_file/x",
                            "/ws/fcgiphp/ws_send_file;x", "/ws/fcgiphp/ws_send_file.php", "/ws/fcgiphp/ws_send_fil%65",
                            "/ws/fcgiphp/x/../ws_send_file"}) {
        const vt::HttpReply sent = vt::httpGet(port, std::string(url) + "?file=" + vt::percentEncoded(card + "/doc.txt"));
        EXPECT_EQ(200, sent.status) << url << "\n" << sent.head << sent.body;
        EXPECT_EQ(text, sent.body) << url << "\n" << sent.head;
        const vt::HttpReply missing = vt::httpGet(port, std::string(url) + "?file=" + vt::percentEncoded(card + "/none.txt"));
        EXPECT_EQ(200, missing.status) << url << "\n" << missing.head << missing.body;
        EXPECT_NE(std::string::npos, missing.body.find("{\"status\":\"failure\"}")) << url << "\n" << missing.body;
    }
}

}  // namespace

namespace {

// A card bound at its storage root while the object lives; unmount() takes it away at once
// (lazily, as a card pulled out while files on it are open).
class CardMount {
public:
    CardMount(const std::string& from, const std::string& onto) : _onto(onto) {
        if (mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) throw std::runtime_error("cannot bind " + from);
        _mounted = true;
    }
    ~CardMount() { unmount(); }
    void unmount() {
        if (_mounted) umount2(_onto.c_str(), MNT_DETACH);
        _mounted = false;
    }

private:
    std::string _onto;
    bool _mounted = false;
};

// The card bound at its storage root from before the start, on the test's disk.
class CardGoesAway : public BodyRoom {
protected:
    void configure() override {
        cardMount.reset(new CardMount(dir.mkdir("big-card"), card));
        BodyRoom::configure();
    }
    void TearDown() override {
        BodyRoom::TearDown();
        cardMount.reset();
    }
    // lighttpd's answer, in the service's words: no room left on the internal storage for the rest.
    virtual int failedStatus() const { return 500; }
    virtual std::string failedWords() const { return "No space left on the phone's storage for the body, or the service stopped\n"; }
    void cardTakenDuringABody();
    std::unique_ptr<CardMount> cardMount;
};

// The card taken away halfway through a 40 MB PUT to it: the PUT fails (lighttpd answers it
// itself before the container is asked, see the README) in the service's words, not with a page
// of lighttpd's own; no file of it is kept under its name or beside it, on the card or at
// the bare mount point, no body file is left on the internal storage, and its room is no longer
// promised: with the card back, a PUT is stored.
TEST_F(CardGoesAway, DuringABodyNothingOfItIsKept) {
    if (ranOutside) return;
    cardTakenDuringABody();
}

// The same with room on the internal storage for the rest of the body: the part on the card
// cannot be passed on.
class CardGoesAwayWithInternalRoom : public CardGoesAway {
protected:
    unsigned long long dataBytes() const override { return 128 * MB; }
    unsigned long long leftFree() const override { return 120 * MB; }
    int failedStatus() const override { return 503; }
    std::string failedWords() const override { return "The storage holding the body went away, or the service stopped\n"; }
};

TEST_F(CardGoesAwayWithInternalRoom, DuringABodyNothingOfItIsKept) {
    if (ranOutside) return;
    cardTakenDuringABody();
}

void CardGoesAway::cardTakenDuringABody() {
    const unsigned long long LENGTH = 40 * MB;
    const unsigned long long usedBefore = usedBytes(data);
    const int fd = vt::connectLoopback(port);
    ASSERT_GE(fd, 0);
    bool whole = vt::sendAll(fd, headOf("PUT", julf(card + "/Movies/x.bin"), LENGTH));
    const std::string block(BLOCK, 'p');
    for (unsigned long long at = 0; whole && at < LENGTH; at += BLOCK) {
        whole = vt::sendAll(fd, block);
        if (at != LENGTH / 2) continue;
        EXPECT_TRUE(vt::waitUntil([&] { return !bodyFilesIn(buffer()).empty(); }, 20.0));
        cardMount->unmount();
    }
    const vt::HttpReply reply = vt::readHttpReply(fd);
    ::close(fd);
    printf("The card taken away during a body: %d\n", reply.status);
    EXPECT_EQ(failedStatus(), reply.status) << reply.head << reply.body;
    EXPECT_EQ(failedWords(), reply.body) << reply.head;
    // A failed PUT leaves the folders it made, as on any storage, and no file (the handler may
    // end after lighttpd has answered).
    // The bare mount point is a card of its own once seen, with the phone's buffer folder.
    auto leftAtMountPoint = [&] {
        std::set<std::string> files = filesUnder(card);
        files.erase("/.vorla-upload-buffer/.nomedia");
        return files;
    };
    EXPECT_TRUE(vt::waitUntil([&] { return leftAtMountPoint().empty(); }, 20.0)) << "at the bare mount point";
    EXPECT_EQ(std::set<std::string>(), leftAtMountPoint()) << "at the bare mount point";
    EXPECT_EQ(std::set<std::string>(), filesUnder(dir.path() + "/big-card/Movies")) << "on the card";
    EXPECT_TRUE(vt::waitUntil([&] { return bodyFilesIn(data + "/tmp").empty(); }, 20.0));
    EXPECT_LT(usedBytes(data), usedBefore + MB);

    cardMount.reset(new CardMount(dir.path() + "/big-card", card));
    const vt::HttpReply stored = put(card + "/Movies/x.bin", 5 * MB);
    EXPECT_EQ(200, stored.status) << stored.head << stored.body;
}

}  // namespace
