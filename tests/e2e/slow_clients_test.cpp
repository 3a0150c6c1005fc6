// Deliverable: e2e. Clients that send their body slowly or read their answer slowly hold no worker
// of the container: with more of them than there are workers, every other request is answered at
// once, and once they go nothing of them is left, neither in the storage nor in lighttpd's upload
// folder. A stop meanwhile waits for none of them.
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PhoneFixture.h"
#include "vorla/testing/LoopbackHttp.h"

namespace vt = vorla::testing;

namespace {

const int WORKERS = 8;
const int HELD = 12;
// A reply of a service that holds no client beside it comes well within this, also on a busy
// machine; a worker held by a slow client never lets it come.
const double PROBE_BOUND = 1.0;
const char* const PROBE = "/ws/system/state";
const char* const BOUNDARY = "slowClientsBoundary";
const char* const TEMP_PREFIX = "lighttpd-upload-";

// A client of its own pace: its socket stays open until the object goes.
class HeldClient {
public:
    explicit HeldClient(int port, int receiveBuffer = 0) : _fd(vt::connectLoopback(port, receiveBuffer)) {}
    ~HeldClient() { leave(); }
    bool send(const std::string& bytes) { return vt::sendAll(_fd, bytes); }
    // The reply's head, and not a byte more than the socket hands over with it; "" when none came.
    std::string readHead() {
        std::string got;
        char piece[512];
        while (got.find("\r\n\r\n") == std::string::npos) {
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, 30000) != 1) return "";
            const ssize_t n = ::recv(_fd, piece, sizeof piece, 0);
            if (n <= 0) return "";
            got.append(piece, static_cast<size_t>(n));
        }
        return got.substr(0, got.find("\r\n\r\n"));
    }
    void leave() {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
    }

private:
    HeldClient(const HeldClient&) = delete;
    HeldClient& operator=(const HeldClient&) = delete;
    int _fd;
};

// The bytes of the upload's head and its body as far as the client gets before it stalls.
struct Stall {
    std::string head;
    std::string body;
};

struct UploadCase {
    const char* name;
    std::function<Stall(const std::string& folder, int i)> make;
};
void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }

// A raw file PUT of a megabyte that sends three bytes of it.
Stall rawPut(const std::string& folder, int i) {
    return {"PUT /ws/fcgiphp/julf" + folder + "/slow" + std::to_string(i) +
                ".bin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n",
            "abc"};
}

// A form whose file part stops after three bytes of a megabyte.
Stall formUpload(const std::string& folder, int i) {
    const std::string b = std::string("--") + BOUNDARY;
    Stall s;
    s.body = b + "\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\n" + folder + "\r\n" + b +
             "\r\nContent-Disposition: form-data; name=\"uploadedfile\"; filename=\"slow" + std::to_string(i) +
             ".bin\"\r\nContent-Type: application/octet-stream\r\n\r\nabc";
    s.head = "POST /ws/fcgiphp/ws_upload_file HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
             "boundary=" +
             std::string(BOUNDARY) + "\r\nContent-Length: 1000000\r\n\r\n";
    return s;
}

class SlowClients : public e2e::Phone {
protected:
    std::string routes() const override {
        return "/ws/fcgiphp/=libsitetoolsplugin.so,/ws/system/=libdevicestateplugin.so";
    }
    void configure() override {
        config.set("WORKER_THREAD_COUNT", std::to_string(WORKERS));
        destination = dir.mkdir("sd/Documents");
        uploadFolder = data + "/tmp";
    }

    // lighttpd's temporary files of request and response bodies: their count and bytes.
    struct Spill {
        int files = 0;
        uintmax_t bytes = 0;
    };
    Spill spill() const {
        Spill s;
        std::error_code error;
        for (const auto& e : std::filesystem::directory_iterator(uploadFolder, error)) {
            if (e.path().filename().string().compare(0, strlen(TEMP_PREFIX), TEMP_PREFIX) != 0) continue;
            ++s.files;
            // It may go between the listing and the look at its size.
            const uintmax_t size = std::filesystem::file_size(e.path(), error);
            if (!error) s.bytes += size;
        }
        return s;
    }
    std::string stored() const {
        std::string names;
        for (const auto& e : std::filesystem::directory_iterator(destination)) names += e.path().filename().string() + "\n";
        return names;
    }
    // Probes, one after the other, each answered within the bound.
    void expectProbesAnswered(const std::string& during) {
        for (int i = 0; i < 3; ++i) {
            const auto before = std::chrono::steady_clock::now();
            const vt::HttpReply r = vt::httpGet(port, PROBE);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
            EXPECT_EQ(200, r.status) << during << ", probe " << i << "\n" << r.head;
            EXPECT_LT(took, PROBE_BOUND) << during << ", probe " << i;
        }
    }
    void expectNothingLeftOnceGone(const std::string& what) {
        EXPECT_TRUE(vt::waitUntil([&] { return spill().files == 0; }, 30))
            << what << ": lighttpd's upload folder keeps " << spill().files << " files";
        EXPECT_EQ("", stored()) << what;
    }

    std::string destination;
    std::string uploadFolder;
};

class StalledUploads : public SlowClients, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(StalledUploads, HoldNoWorkerAndLeaveNothing) {
    // The service the probe asks is loaded before the clients come.
    ASSERT_EQ(200, vt::httpGet(port, PROBE).status);
    std::vector<std::unique_ptr<HeldClient> > clients;
    uintmax_t sent = 0;
    for (int i = 0; i < HELD; ++i) {
        const Stall s = GetParam().make(destination, i);
        clients.emplace_back(new HeldClient(port));
        ASSERT_TRUE(clients.back()->send(s.head + s.body)) << i;
        sent += s.body.size();
    }
    // In place once lighttpd has taken every byte sent, each body into a file of its own.
    EXPECT_TRUE(vt::waitUntil(
        [&] {
            const Spill s = spill();
            return s.files == HELD && s.bytes == sent;
        },
        30))
        << spill().files << " files of " << spill().bytes << " bytes, " << sent << " bytes sent";
    // No handler has seen them: nothing is written, the container holds no request (its
    // authorizer's answers gone out).
    EXPECT_EQ("", stored());
    EXPECT_TRUE(vt::waitUntil([&] { return containerConnections() == 0; }, 30)) << containerConnections();
    expectProbesAnswered(std::to_string(HELD) + " stalled uploads");

    for (auto& c : clients) c->leave();
    expectNothingLeftOnceGone("the uploads gone");
    expectProbesAnswered("after the uploads");
}

INSTANTIATE_TEST_SUITE_P(Clients, StalledUploads,
                         ::testing::Values(UploadCase{"RawPut", rawPut}, UploadCase{"Form", formUpload}),
                         [](const ::testing::TestParamInfo<UploadCase>& p) { return std::string(p.param.name); });

class UnreadDownloads : public SlowClients {
protected:
    void SetUp() override {
        SlowClients::SetUp();
        if (HasFatalFailure()) return;
        big = dir.writeFile("sd/big.bin", std::string(30 << 20, 'v'));
        ASSERT_EQ(200, vt::httpGet(port, PROBE).status);
        // Receive buffers of a stalled laptop on a weak link: the clients take a few kilobytes.
        for (int i = 0; i < HELD; ++i) {
            clients.emplace_back(new HeldClient(port, 4096));
            ASSERT_TRUE(clients.back()->send("GET /ws/fcgiphp/ws_send_file?file=" + vt::percentEncoded(big) +
                                             " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
                << i;
        }
        for (int i = 0; i < HELD; ++i) {
            const std::string head = clients[static_cast<size_t>(i)]->readHead();
            ASSERT_EQ(0u, head.find("HTTP/1.1 200")) << i << ": " << head;
            ASSERT_NE(std::string::npos, head.find("Content-Length: " + std::to_string(30 << 20))) << head;
        }
        // In place once the container has handed every answer over: it holds no request.
        ASSERT_TRUE(vt::waitUntil([&] { return containerConnections() == 0; }, 60))
            << "the container still holds " << containerConnections() << " requests";
    }

    void TearDown() override {
        clients.clear();
        SlowClients::TearDown();
    }

    std::string big;
    std::vector<std::unique_ptr<HeldClient> > clients;
};

TEST_F(UnreadDownloads, HoldNoWorkerAndLeaveNothing) {
    // lighttpd sends the file itself as the clients read: nothing of it waits in its upload folder.
    EXPECT_EQ(0, spill().files);
    EXPECT_EQ(0u, spill().bytes);
    expectProbesAnswered(std::to_string(HELD) + " unread downloads");
    for (auto& c : clients) c->leave();
    expectNothingLeftOnceGone("the downloads gone");
    expectProbesAnswered("after the downloads");
}

TEST_F(UnreadDownloads, AStopBesideThemCutsOffNoHandler) {
    // Stalled uploads beside them, held in lighttpd as well.
    const int downloadFiles = spill().files;
    std::vector<std::unique_ptr<HeldClient> > uploads;
    for (int i = 0; i < 3; ++i) {
        const Stall s = rawPut(destination, i);
        uploads.emplace_back(new HeldClient(port));
        ASSERT_TRUE(uploads.back()->send(s.head + s.body));
    }
    ASSERT_TRUE(vt::waitUntil([&] { return spill().files == downloadFiles + 3; }, 30)) << spill().files;
    vt::LogCapture log(Container::LOG_DEBUG);
    stop();
    EXPECT_FALSE(running());
    EXPECT_FALSE(log.contains("Grace period over")) << log.dump();
    EXPECT_TRUE(log.contains("shutdown request acknowledged by cgihost")) << log.dump();
    // lighttpd has ended every connection and removed its files with them.
    EXPECT_EQ(0, spill().files);
    EXPECT_EQ("", stored());
}

}  // namespace
