// Deliverable: e2e. The room request bodies take while they come, through lighttpd and the
// container: the data folder on a small internal storage of the test's own (a tmpfs in a mount
// namespace of its own), the card on the test's disk or on a small tmpfs. A body of unannounced
// length (chunked) takes no more than lighttpd's memory, and no body comes over HTTP/2; room
// promised to a body goes when its client does (not with a new connection from the client's port);
// ws_send_file answers under every URL routed to it; a card that goes away during a body is
// answered in the service's words and leaves nothing behind.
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
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BodyFiles.h"
#include "BodyRoom.h"
#include "PhoneFixture.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/NoNetlink.h"
#include "vorla/testing/SmallFileSystem.h"
#include "vorla/testing/Testing.h"

namespace {

namespace vt = vorla::testing;

using e2e::BLOCK;
using e2e::BodyRoom;
using e2e::BUFFER;
using e2e::headOf;
using e2e::MB;
// What lighttpd says when it stops a body of unannounced length.
const char* const UNANNOUNCED_WORDS = "A body without its length (Content-Length) may not pass 64 kB";

using e2e::bodyFilesIn;
using e2e::exists;
using e2e::freeBytes;
using e2e::usedBytes;

// The preface of HTTP/2 over plain TCP (prior knowledge): the connection's first bytes, its
// SETTINGS, and the HEADERS of a PUT (literal fields only) as stream 1.
std::string http2PutStart(const std::string& path) {
    const auto frame = [](int type, int flags, unsigned stream, const std::string& payload) {
        std::string f;
        const size_t n = payload.size();
        f += static_cast<char>(n >> 16);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n);
        f += static_cast<char>(type);
        f += static_cast<char>(flags);
        for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>(stream >> shift);
        return f + payload;
    };
    const auto literal = [](const std::string& name, const std::string& value) {
        return std::string(1, '\0') + static_cast<char>(name.size()) + name + static_cast<char>(value.size()) + value;
    };
    const std::string block = literal(":method", "PUT") + literal(":scheme", "http") + literal(":path", path) +
                              literal(":authority", "127.0.0.1");
    enum { HEADERS = 1, SETTINGS = 4 };
    return std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + frame(SETTINGS, 0, 0, "") + frame(HEADERS, 4, 1, block);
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

// 120 MB free on the internal storage, the card on the test's disk.
class UnannouncedLength : public BodyRoom {
protected:
    unsigned long long dataBytes() const override { return 128 * MB; }
    unsigned long long leftFree() const override { return 120 * MB; }
};

// Bodies of 200 MB without a length, to a new file and over an old one, by HTTP/1.1 chunks, also
// from a client asking to go over to HTTP/2 (h2c): lighttpd stops each past its memory's bound
// with 413 in the service's words, answering in HTTP/1.1, while the internal storage grows by less
// than a megabyte; nothing is stored, the old file is whole and no body file is left. A short
// chunked body is still stored.
TEST_F(UnannouncedLength, BodiesTakeNoMoreThanLighttpdsMemory) {
    if (ranOutside) return;
    const unsigned long long LENGTH = 200 * MB;
    dir.writeFile("card/old.bin", "the old file");
    // Sends the body with the head's own lines (its Connection header the first) and answers the
    // reply's status, its first line and its body.
    const auto chunked = [&](const std::string& lines, const std::string& path, std::string* first, std::string* body) {
        const int fd = vt::connectLoopback(port);
        if (fd < 0) return 0;
        bool whole = vt::sendAll(fd, "PUT " + julf(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lines +
                                     "Transfer-Encoding: chunked\r\n\r\n");
        char size[32];
        snprintf(size, sizeof size, "%zx\r\n", BLOCK);
        const std::string chunk = size + std::string(BLOCK, 'c') + "\r\n";
        for (unsigned long long at = 0; whole && at < LENGTH; at += BLOCK) whole = vt::sendAll(fd, chunk);
        if (whole) vt::sendAll(fd, "0\r\n\r\n");
        const vt::HttpReply reply = vt::readHttpReply(fd);
        ::close(fd);
        *first = reply.head.substr(0, reply.head.find("\r\n"));
        *body = reply.body;
        return reply.status;
    };
    const std::string plain = "Connection: close\r\n";
    const std::string upgrade = "Connection: close, Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\nHTTP2-Settings: AAMAAABkAAQCAAAAAAIAAAAA\r\n";
    const struct {
        const char* how;
        std::string lines;
        std::string path;
        int status;
        const char* words;
    } cases[] = {
        {"chunked, new file", plain, card + "/Movies/chunked.bin", 413, UNANNOUNCED_WORDS},
        {"chunked, over a file", plain, card + "/old.bin", 413, UNANNOUNCED_WORDS},
        {"chunked asking for HTTP/2, new file", upgrade, card + "/Movies/h2c.bin", 413, UNANNOUNCED_WORDS},
        {"chunked asking for HTTP/2, over a file", upgrade, card + "/old.bin", 413, UNANNOUNCED_WORDS},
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
        std::string first, body;
        const int status = chunked(c.lines, c.path, &first, &body);
        done = true;
        sampler.join();
        EXPECT_EQ(c.status, status) << c.how << "\n" << body;
        EXPECT_EQ("HTTP/1.1 ", first.substr(0, 9)) << c.how;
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

// lighttpd speaks no HTTP/2: the preface of a client that speaks it from the start is refused
// with 505 in HTTP/1, which nothing of its PUT passes; a request asking to go over to it is
// answered in HTTP/1.1 as any other. So every body comes over HTTP/1, whose connection ends its
// promise.
TEST_F(UnannouncedLength, Http2IsNotSpoken) {
    if (ranOutside) return;
    dir.writeFile("card/old.bin", "the old file");
    const struct {
        const char* how;
        std::string request;
        int status;
        const char* body;  // a part of the reply's body
    } cases[] = {
        {"a PUT over HTTP/2 from the start", http2PutStart(julf(card + "/old.bin")), 505, ""},
        {"a GET asking for HTTP/2",
         "GET /www/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close, Upgrade, HTTP2-Settings\r\n"
         "Upgrade: h2c\r\nHTTP2-Settings: AAMAAABkAAQCAAAAAAIAAAAA\r\n\r\n",
         200, "<html>demo phone</html>"},
    };
    for (const auto& c : cases) {
        // Read until lighttpd closes: an HTTP/2 server would keep the connection open, unanswered.
        const vt::HttpReply reply = vt::httpExchange("127.0.0.1", port, c.request);
        EXPECT_EQ(c.status, reply.status) << c.how << "\n" << reply.head << "\n" << reply.body;
        EXPECT_EQ(0u, reply.head.find("HTTP/1.")) << c.how << "\n" << reply.head;
        EXPECT_EQ("", reply.header("Upgrade")) << c.how << "\n" << reply.head;
        EXPECT_NE(std::string::npos, reply.body.find(c.body)) << c.how << "\n" << reply.body;
    }
    EXPECT_EQ("the old file", dir.readFile("card/old.bin"));
    EXPECT_EQ((std::set<std::string>{BUFFER, "old.bin"}), vt::namesIn(card));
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
    // A body is admitted against its card's own room: each case starts on the card as it was.
    const unsigned long long emptyCard = freeBytes(card);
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
        EXPECT_TRUE(vt::waitUntil([&] { return freeBytes(card) >= emptyCard; }, 20.0)) << c.who;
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
// itself before the container is asked, see docs/transfers.md) in the service's words, not with a
// page of lighttpd's own; no file of it is kept under its name or beside it, on the card or at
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
    // A failed PUT leaves the folders it made, as on any storage, and no file. The handler may
    // still run after lighttpd has answered: lighttpd passes the head on before it finds it cannot
    // read the body's first files, and the handler makes its file on what is now the bare mount
    // point before it meets the body's end. It ends with its connection.
    EXPECT_TRUE(vt::waitUntil([&] { return containerConnections() == 0; }, 20.0)) << containerConnections();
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

namespace {

// What the file holds; "" when it cannot be read.
std::string wholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A card of 8 MB, on which a body is promised its file's room and the margin docs/transfers.md names:
// 512 kB, and a block of the card for each 256 kB of the body and two more.
class BodiesThatFit : public BodyRoom {
protected:
    unsigned long long cardBytes() const override { return 8 * MB; }
    void bodiesSideBySide();

    unsigned long long block() const {
        struct statvfs fs = {};
        if (statvfs(card.c_str(), &fs) != 0) return 4096;
        return std::max<unsigned long long>(4096, std::max<unsigned long long>(fs.f_bsize, fs.f_frsize));
    }
    unsigned long long margin(unsigned long long length) const {
        const unsigned long long QUARTER = 256 * 1024;
        return 2 * QUARTER + ((length + QUARTER - 1) / QUARTER + 2) * block();
    }
    // The largest body of which `count` side by side fit in `room` with their margins, each
    // admitted once the others have sent their first FIRST bytes.
    static constexpr unsigned long long FIRST = 128 * 1024;
    unsigned long long largest(unsigned long long room, int count) const {
        const unsigned long long left = room - (count - 1) * FIRST;
        unsigned long long length = left / count;
        while (length > 0 && count * (length + margin(length)) > left) length -= 1024;
        return length;
    }
};

// The same card a FAT card.
class BodiesThatFitOnAFatCard : public BodiesThatFit {
protected:
    bool fatCard() const override { return true; }
};

// Bodies whose files fit in the card's free room with their margins are stored, ten times each:
// one at 90 % of the room, one at the largest size the margin leaves, two and three side by side
// near the limit. Meanwhile the card's use (sampled) never passes what the bodies were promised,
// and nothing of them goes to the data folder's tmp/.
void BodiesThatFit::bodiesSideBySide() {
    // Less what a FAT folder's names may take of it once lighttpd's files were there.
    const unsigned long long room = freeBytes(card) - (fatCard() ? 2 * block() : 0);
    ASSERT_GT(room, 7 * MB);
    const struct {
        const char* what;
        int count;
        unsigned long long length;
    } cases[] = {
        {"one at 90 % of the room", 1, room * 9 / 10},
        {"one as large as promised", 1, largest(room, 1)},
        {"two side by side", 2, largest(room, 2)},
        {"three side by side", 3, largest(room, 3)},
    };
    for (const auto& c : cases) {
        printf("%s: %d of %llu bytes on a card of %llu bytes free (blocks of %llu bytes)\n", c.what, c.count, c.length,
               room, block());
        ASSERT_LE(c.count * (c.length + margin(c.length)) + (c.count - 1) * FIRST, room) << c.what;
        int again = 0;  // rounds run again for fusefat's fault
        for (int round = 0; round < 10; ++round) {
            const unsigned long long before = usedBytes(card);
            const std::string errorLog = data + "/tmp/lighttpd-error.log";
            const size_t logBefore = wholeFile(errorLog).size();
            std::atomic<bool> done(false);
            std::atomic<unsigned long long> peak(0);
            std::atomic<bool> spilt(false);
            std::thread sampler([&] {
                while (!done) {
                    const unsigned long long used = usedBytes(card);
                    if (used > before && used - before > peak) peak = used - before;
                    if (!bodyFilesIn(data + "/tmp").empty()) spilt = true;
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            });
            // Every body admitted before any comes whole.
            std::vector<int> fds;
            const std::string start(FIRST, 'p');
            for (int i = 0; i < c.count; ++i) {
                fds.push_back(vt::connectLoopback(port));
                EXPECT_TRUE(vt::sendAll(fds.back(), headOf("PUT", julf(card + "/fit" + std::to_string(i) + ".bin"), c.length) + start));
                EXPECT_TRUE(vt::waitUntil([&] { return bodyFilesIn(buffer()).size() > static_cast<size_t>(i); }, 20.0))
                    << c.what << ": body " << i << " not admitted";
            }
            std::vector<int> statuses(static_cast<size_t>(c.count), 0);
            std::vector<std::thread> senders;
            for (int i = 0; i < c.count; ++i) {
                senders.emplace_back([&, i] {
                    const int fd = fds[static_cast<size_t>(i)];
                    const std::string block(BLOCK, 'p');
                    bool whole = true;
                    for (unsigned long long at = start.size(); whole && at < c.length; at += BLOCK)
                        whole = vt::sendAll(fd, block.substr(0, static_cast<size_t>(std::min<unsigned long long>(BLOCK, c.length - at))));
                    statuses[static_cast<size_t>(i)] = vt::readHttpReply(fd).status;
                    ::close(fd);
                });
            }
            for (std::thread& t : senders) t.join();
            done = true;
            sampler.join();
            bool stored = true;
            for (int i = 0; i < c.count; ++i) {
                const std::string file = card + "/fit" + std::to_string(i) + ".bin";
                struct stat st;
                stored = stored && statuses[static_cast<size_t>(i)] == 200 && stat(file.c_str(), &st) == 0 &&
                         static_cast<unsigned long long>(st.st_size) == c.length;
                unlink(file.c_str());
            }
            const bool cleared =
                vt::waitUntil([&] { return bodyFilesIn(buffer()).empty() && freeBytes(card) >= room; }, 20.0);
            // fusefat now and then shows lighttpd a body file it has just written cut short ("file
            // truncated"), or refuses to read it ("sendfile(): ... Operation not permitted"), so that
            // lighttpd fails to pass it on; a FAT driver of the kernel never does. Such a round is run
            // again, twice at most; nothing of ours truncates lighttpd's files or changes their rights.
            const std::string wholeLog = wholeFile(errorLog);
            const std::string logged = logBefore < wholeLog.size() ? wholeLog.substr(logBefore) : std::string();
            const bool fusefatFault = logged.find("file truncated") != std::string::npos ||
                                      (logged.find("sendfile(): fd:") != std::string::npos &&
                                       logged.find("Operation not permitted") != std::string::npos);
            if (!stored && cleared && fatCard() && again < 2 && fusefatFault) {
                printf("  %s, round %d: fusefat failed lighttpd on a body file; the round runs again\n", c.what, round);
                ++again;
                --round;
                continue;
            }
            for (int i = 0; i < c.count; ++i)
                EXPECT_EQ(200, statuses[static_cast<size_t>(i)]) << c.what << ", round " << round << ", body " << i;
            EXPECT_TRUE(stored) << c.what << ", round " << round << ": a body is not stored whole";
            EXPECT_LE(peak.load(), c.count * (c.length + margin(c.length))) << c.what << ", round " << round;
            EXPECT_FALSE(spilt.load()) << c.what << ", round " << round;
            if (round == 0) printf("  the card's use grew by %llu bytes at most\n", peak.load());
            const auto listed = [](const std::string& folder) {
                std::string names;
                for (const std::string& name : vt::namesIn(folder)) names += " " + name;
                return names;
            };
            EXPECT_TRUE(cleared) << c.what << ", round " << round << ": " << freeBytes(card) << " free; in the buffer:"
                                 << listed(buffer()) << "; on the card:" << listed(card);
            if (HasFailure()) {
                printf("%s\n", wholeFile(errorLog).c_str());
                return;
            }
        }
    }
}

TEST_F(BodiesThatFit, AreStoredAndTakeNoMoreThanPromised) {
    if (ranOutside) return;
    bodiesSideBySide();
}

TEST_F(BodiesThatFitOnAFatCard, AreStoredAndTakeNoMoreThanPromised) {
    if (ranOutside) return;
    bodiesSideBySide();
}

}  // namespace

namespace {

// The phone listening on every address (0.0.0.0).
class PromisesOnEveryAddress : public e2e::BodyRoom {
protected:
    unsigned long long cardBytes() const override { return 8 * MB; }
    void configure() override {
        BodyRoom::configure();
        config.set("SERVER_BIND_ADDRESS", "0.0.0.0");
        config.set("SERVER_READ_IDLE", "60");
    }
};

// Two connections from one client address and port, one to 127.0.0.1 and one to 127.0.0.2, each
// announcing 5 MB: they are two connections, each its own promise. The second finds no room
// (507), and nothing of either body goes to the data folder's tmp/; once the first is whole it
// is stored.
TEST_F(PromisesOnEveryAddress, EachConnectionIsItsOwnPromise) {
    if (ranOutside) return;
    const unsigned long long LENGTH = 5 * MB;
    const int one = 1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto connectFrom = [&](uint32_t to) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(0, setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
        EXPECT_EQ(0, bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from)) << strerror(errno);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(to);
        server.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(0, connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server)) << strerror(errno);
        // The second binds the port the first was given.
        socklen_t length = sizeof from;
        getsockname(fd, reinterpret_cast<sockaddr*>(&from), &length);
        return fd;
    };
    const int first = connectFrom(INADDR_LOOPBACK);
    ASSERT_TRUE(vt::sendAll(first, headOf("PUT", julf(card + "/first.bin"), LENGTH) + std::string(MB, 'f')));
    ASSERT_TRUE(vt::waitUntil([&] { return !bodyFilesIn(buffer()).empty(); }, 20.0)) << "the first was not admitted";
    const int second = connectFrom(0x7F000002u);
    ASSERT_TRUE(vt::sendAll(second, headOf("PUT", julf(card + "/second.bin"), LENGTH) + std::string(MB, 's')));
    const vt::HttpReply refused = vt::readHttpReply(second);
    EXPECT_EQ(507, refused.status) << refused.head << refused.body;
    ::close(second);
    EXPECT_EQ(std::set<std::string>(), bodyFilesIn(data + "/tmp"));
    bool whole = true;
    const std::string block(MB, 'f');
    for (unsigned long long at = MB; whole && at < LENGTH; at += MB) {
        whole = vt::sendAll(first, block);
        EXPECT_EQ(std::set<std::string>(), bodyFilesIn(data + "/tmp"));
    }
    const vt::HttpReply stored = vt::readHttpReply(first);
    ::close(first);
    EXPECT_EQ(200, stored.status) << stored.head << stored.body;
    struct stat st;
    EXPECT_TRUE(stat((card + "/first.bin").c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_size) == LENGTH);
    EXPECT_FALSE(exists(card + "/second.bin"));
    EXPECT_EQ(std::set<std::string>(), bodyFilesIn(data + "/tmp"));
}

}  // namespace
