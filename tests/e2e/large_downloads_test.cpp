// Deliverable: e2e. Downloads larger than the room left on the phone's internal storage: the data
// folder on a small file system of the test's own (a tmpfs in a mount namespace of its own), the
// card on the large disk. A download read slowly, alone or beside others, completes byte for byte
// while the data folder's use stays within a few megabytes; the answer's headers, ranges and 304
// stay those of the service.
#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>


#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Ascii.h"
#include "PhoneFixture.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/SmallFileSystem.h"

namespace vt = vorla::testing;

namespace {

// The internal storage's room: well below the size of a download.
const unsigned long DATA_BYTES = 48ul << 20;
const uint64_t BIG = 300ull << 20;
// What a download may take of the internal storage at most, whatever the number of them.
const uint64_t INTERNAL_BOUND = 4ull << 20;

// A byte of the big file, by its offset: any stretch can be checked without holding the whole.
char byteAt(uint64_t i) { return static_cast<char>((i * 2654435761u >> 13) & 0xFF); }

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether the head has a line of that header, whatever its case.
bool hasHeader(const vt::HttpReply& reply, std::string name) {
    return Container::Ascii::containsIgnoreCase("\n" + reply.head, "\n" + name + ":");
}

// A client that reads its answer at its own pace, in steps the test takes.
class PacedClient {
public:
    PacedClient(int port, const std::string& request) : _fd(vt::connectLoopback(port, 64 * 1024)) {
        _ok = _fd >= 0 && vt::sendAll(_fd, request);
    }
    ~PacedClient() {
        if (_fd >= 0) ::close(_fd);
    }
    // The answer's head; what came with it is kept as the body's start.
    std::string head() {
        while (_ok && _got.find("\r\n\r\n") == std::string::npos) _ok = readSome(64 * 1024);
        const size_t end = _got.find("\r\n\r\n");
        if (end == std::string::npos) return "";
        const std::string h = _got.substr(0, end);
        _got.erase(0, end + 4);
        return h;
    }
    // Reads up to `bytes` more of the body and checks each against the file; false once the
    // answer ended or a byte differs.
    bool read(uint64_t bytes) {
        const uint64_t until = _offset + bytes;
        while (_ok && _offset < until) {
            if (_got.empty() && !(_ok = readSome(static_cast<size_t>(std::min<uint64_t>(until - _offset, 256 * 1024))))) break;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(_got.size(), until - _offset));
            for (size_t i = 0; i < n; ++i) {
                if (_got[i] != byteAt(_offset + i)) {
                    _mismatch = true;
                    _ok = false;
                    return false;
                }
            }
            _got.erase(0, n);
            _offset += n;
        }
        return _ok;
    }
    uint64_t offset() const { return _offset; }
    bool mismatch() const { return _mismatch; }
    // Nothing more comes once the answer is whole: the connection stays or ends, with no byte.
    bool nothingMore() {
        if (!_got.empty()) return false;
        pollfd p{_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) return true;
        char c;
        return ::recv(_fd, &c, 1, MSG_DONTWAIT) <= 0;
    }

private:
    bool readSome(size_t most) {
        pollfd p{_fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) return false;
        std::string piece(most, '\0');
        const ssize_t n = ::recv(_fd, &piece[0], piece.size(), 0);
        if (n <= 0) return false;
        _got.append(piece, 0, static_cast<size_t>(n));
        return true;
    }

    int _fd;
    bool _ok = false;
    bool _mismatch = false;
    std::string _got;
    uint64_t _offset = 0;
};

class SmallInternalStorage : public e2e::Phone {
protected:
    void SetUp() override {
        std::string why;
        if (!vt::inOwnMountNamespace(&ranOutside, &why)) {
            if (!ranOutside) GTEST_SKIP() << why;
            return;
        }
        dataFs.reset(new vt::SmallFileSystem(dir.mkdir("files"), DATA_BYTES));
        e2e::Phone::SetUp();
        if (HasFatalFailure()) return;
        big = dir.mkdir("sd") + "/big.bin";
        std::ofstream out(big, std::ios::binary);
        std::string piece(1 << 20, '\0');
        for (uint64_t at = 0; at < BIG; at += piece.size()) {
            for (size_t i = 0; i < piece.size(); ++i) piece[i] = byteAt(at + i);
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
        out.close();
        ASSERT_TRUE(out.good());
        baseline = used();
    }
    void TearDown() override {
        if (ranOutside) return;
        e2e::Phone::TearDown();
        dataFs.reset();
    }
    std::string routes() const override { return "/ws/fcgiphp/=libsitetoolsplugin.so"; }

    // Bytes in use on the data folder's file system.
    uint64_t used() const {
        struct statvfs fs = {};
        if (statvfs(data.c_str(), &fs) != 0) return UINT64_MAX;
        return (static_cast<uint64_t>(fs.f_blocks) - fs.f_bfree) * fs.f_frsize;
    }
    void sample() { peak = std::max(peak, used()); }
    std::string request(const std::string& extra = "") const {
        return "GET /ws/fcgiphp/ws_send_file?file=" + vt::percentEncoded(big) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
               "\r\n";
    }
    vt::HttpReply get(const std::string& headers) {
        return vt::httpGet(port, "/ws/fcgiphp/ws_send_file?file=" + vt::percentEncoded(big), "127.0.0.1", headers);
    }

    bool ranOutside = false;
    std::unique_ptr<vt::SmallFileSystem> dataFs;
    std::string big;
    uint64_t baseline = 0;
    uint64_t peak = 0;
};

// Several downloads, each read in small steps by turns and each left unread for a while, complete
// byte for byte; meanwhile the internal storage holds none of them.
TEST_F(SmallInternalStorage, SlowDownloadsLargerThanItsRoomComplete) {
    if (ranOutside) return;
    const int CLIENTS = 3;
    std::vector<std::unique_ptr<PacedClient> > clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back(new PacedClient(port, request()));
        const std::string head = clients.back()->head();
        ASSERT_EQ(0u, head.find("HTTP/1.1 200")) << head;
        ASSERT_NE(std::string::npos, head.find("Content-Length: " + std::to_string(BIG))) << head;
    }
    // Every answer is handed over before a byte of it is read: whatever would wait for the
    // clients waits now.
    sample();
    const uint64_t STEP = 2 << 20;
    for (uint64_t done = 0; done < BIG; done += STEP) {
        for (int i = 0; i < CLIENTS; ++i) {
            // The last client starts reading only when the others are halfway.
            if (i == CLIENTS - 1 && done < BIG / 2) continue;
            ASSERT_TRUE(clients[static_cast<size_t>(i)]->read(std::min(STEP, BIG - clients[static_cast<size_t>(i)]->offset())))
                << "client " << i << " at " << clients[static_cast<size_t>(i)]->offset()
                << (clients[static_cast<size_t>(i)]->mismatch() ? ": a byte differs" : ": the answer ended");
        }
        sample();
    }
    ASSERT_TRUE(clients.back()->read(BIG - clients.back()->offset())) << clients.back()->offset();
    for (int i = 0; i < CLIENTS; ++i) {
        EXPECT_EQ(BIG, clients[static_cast<size_t>(i)]->offset()) << i;
        EXPECT_TRUE(clients[static_cast<size_t>(i)]->nothingMore()) << i;
    }
    EXPECT_LE(peak - baseline, INTERNAL_BOUND) << "internal storage in use rose from " << baseline << " to " << peak;
}

// The answer's form: the service's headers, no tag of the web server's, ranges from the file as
// it was opened, a HEAD with the length and no body, and 304 for the browser's current copy.
TEST_F(SmallInternalStorage, AnswersKeepTheirForm) {
    if (ranOutside) return;
    const vt::HttpReply whole = vt::httpRequest(port, "HEAD", "/ws/fcgiphp/ws_send_file?file=" + vt::percentEncoded(big) + "&mtype=video%2Fmp4&contentDisposition=inline", "");
    ASSERT_EQ(200, whole.status) << whole.head;
    EXPECT_EQ(std::to_string(BIG), whole.header("Content-Length"));
    EXPECT_EQ("", whole.body);
    EXPECT_EQ("video/mp4", whole.header("Content-Type"));
    EXPECT_EQ("inline; filename=\"big.bin\"", whole.header("Content-Disposition"));
    EXPECT_EQ("public, max-age=60", whole.header("Cache-Control"));
    EXPECT_NE("", whole.header("Expires"));
    EXPECT_FALSE(hasHeader(whole, "ETag")) << whole.head;
    EXPECT_FALSE(hasHeader(whole, "x-sendfile")) << whole.head;
    EXPECT_FALSE(hasHeader(whole, "x-sendfile")) << whole.head;
    const std::string modified = whole.header("Last-Modified");
    ASSERT_NE("", modified);

    struct RangeCase {
        const char* range;
        uint64_t from;
        uint64_t length;
    };
    const RangeCase ranges[] = {
        {"bytes=0-99", 0, 100},
        {"bytes=209715200-209716223", 200ull << 20, 1024},
        {"bytes=-10", BIG - 10, 10},
    };
    for (const RangeCase& c : ranges) {
        // Browsers ask for ranges in HTTP/1.1 (lighttpd answers none in HTTP/1.0).
        const vt::HttpReply part = vt::httpExchange(
            "127.0.0.1", port,
            "GET /ws/fcgiphp/ws_send_file?file=" + vt::percentEncoded(big) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nRange: " +
                c.range + "\r\n\r\n");
        ASSERT_EQ(206, part.status) << c.range << "\n" << part.head;
        EXPECT_EQ("bytes " + std::to_string(c.from) + "-" + std::to_string(c.from + c.length - 1) + "/" + std::to_string(BIG),
                  part.header("Content-Range"))
            << c.range;
        std::string expected(static_cast<size_t>(c.length), '\0');
        for (uint64_t i = 0; i < c.length; ++i) expected[static_cast<size_t>(i)] = byteAt(c.from + i);
        EXPECT_TRUE(expected == part.body) << c.range;
    }

    const vt::HttpReply current = get("If-Modified-Since: " + modified + "\r\n");
    EXPECT_EQ(304, current.status) << current.head;
    EXPECT_EQ("", current.body);
}

// A file cut short while it is sent: the answer ends where the file now ends, and the web
// server's log says why.
TEST_F(SmallInternalStorage, AFileCutWhileSentEndsTheAnswerAndIsLogged) {
    if (ranOutside) return;
    const std::string errorLog = data + "/tmp/lighttpd-error.log";
    PacedClient client(port, request());
    ASSERT_EQ(0u, client.head().find("HTTP/1.1 200"));
    ASSERT_TRUE(client.read(1 << 20));
    const uint64_t CUT = 50ull << 20;
    ASSERT_EQ(0, ::truncate(big.c_str(), static_cast<off_t>(CUT)));
    EXPECT_FALSE(client.read(BIG - client.offset()));
    EXPECT_FALSE(client.mismatch());
    EXPECT_EQ(CUT, client.offset());
    EXPECT_TRUE(vt::waitUntil([&] { return contentOf(errorLog).find("file truncated") != std::string::npos; }, 30))
        << contentOf(errorLog);
}

// A configuration of the data folder's own that lets lighttpd open no lent file: the container
// writes the file through the answer instead, and the download still comes whole.
class OwnConfigurationWithoutLentFiles : public e2e::Phone {
protected:
    std::string routes() const override { return "/ws/fcgiphp/=libsitetoolsplugin.so"; }
    void configure() override {
        std::ifstream shipped(vt::libDir() + "/lighttpd.conf.in");
        std::string conf((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
        const std::string lent = "@LENT_FILES@";
        const size_t at = conf.find(lent);
        ASSERT_NE(std::string::npos, at);
        dir.writeFile("files/lighttpd.conf.in", conf.replace(at, lent.size(), data + "/tmp/empty-docroot"));
    }
};

TEST_F(OwnConfigurationWithoutLentFiles, DownloadsAreWrittenThroughTheAnswer) {
    std::string content(3 << 20, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = byteAt(i);
    const std::string file = dir.writeFile("sd/file.bin", content);
    const vt::HttpReply r = vt::httpGet(port, "/ws/fcgiphp/ws_send_file?file=" + vt::percentEncoded(file));
    ASSERT_EQ(200, r.status) << r.head;
    EXPECT_EQ(std::to_string(content.size()), r.header("Content-Length"));
    EXPECT_TRUE(content == r.body);
}

}  // namespace
