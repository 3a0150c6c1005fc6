// Deliverable: sitetoolsplugin. Uploads and downloads through Debian's lighttpd, the container and
// the dispatcher into and out of real folders; the local HTTP client against real lighttpd; and
// wallpaper setting through the whole chain, its loopback requests answered by a plugin of the
// test's own that plays the image service (and the device state service's home screen).
#include <arpa/inet.h>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "SimpleHttpRequester.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

// A byte of a long generated content, by its offset: any stretch can be checked without holding
// the whole.
char byteAt(uint64_t i) { return static_cast<char>((i * 2654435761u >> 13) & 0xFF); }

std::string generated(uint64_t from, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = byteAt(from + i);
    return s;
}

// One HTTP/1.0 exchange: the head, then the body from `more` (called until it gives false), then
// the whole answer until the server closes.
vt::HttpReply httpExchange(int port, const std::string& head, const std::function<bool(std::string*)>& more = nullptr) {
    vt::HttpReply reply;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return reply;
    }
    bool ok = sitetools_test::sendAll(fd, head);
    std::string piece;
    while (ok && more && more(&piece)) ok = sitetools_test::sendAll(fd, piece);
    std::string all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    const size_t split = all.find("\r\n\r\n");
    if (split == std::string::npos) return reply;
    reply.head = all.substr(0, split + 2);
    reply.body = all.substr(split + 4);
    sscanf(all.c_str(), "HTTP/%*s %d", &reply.status);
    return reply;
}

const char* const BOUNDARY = "----e2eBoundary0123456789";

std::string partHead(const std::string& name, const std::string& filename = "") {
    std::string h = "--" + std::string(BOUNDARY) + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (!filename.empty()) h += "; filename=\"" + filename + "\"\r\nContent-Type: application/octet-stream";
    return h + "\r\n\r\n";
}

std::string closing() { return "\r\n--" + std::string(BOUNDARY) + "--\r\n"; }

std::string uploadHead(uint64_t length) {
    return "POST /ws/fcgiphp/ws_upload_file HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" +
           std::string(BOUNDARY) + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

bool sameAsGenerated(const std::string& path, uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    uint64_t at = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const size_t n = static_cast<size_t>(in.gcount());
        for (size_t i = 0; i < n; ++i) {
            if (buffer[i] != byteAt(at + i)) return false;
        }
        at += n;
    }
    return at == size;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    while (d) {
        struct dirent* e = readdir(d);
        if (!e) break;
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    if (d) closedir(d);
    return names;
}

class TransferEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        storage = dir.mkdir("storage");
        record = dir.mkdir("record");
        config.set("SDCARD_FOLDER", storage);
        config.set("STANDIN_RECORD_FOLDER", record);
        // The wallpaper request waits on a worker while its own loopback requests need another.
        host.reset(new vt::PhoneHost(dir, config, "/ws/fcgiphp/=libsitetoolsplugin.so,/ws/mm/img=libsitetools_standin.so," + systemRoute(), 3));
        port = host->port();
        ASSERT_TRUE(host->start(false)) << host->failure();
    }
    void TearDown() override { host.reset(); }
    virtual std::string systemRoute() const { return "/ws/system/=libsitetools_standin.so"; }

    vt::HttpReply upload(const std::string& destination, const std::string& filename, const std::string& content) {
        const std::string body = partHead("destination") + destination + "\r\n" + partHead("uploadedfile", filename) + content + closing();
        return httpExchange(port, uploadHead(body.size()) + body);
    }

    vt::TempDir dir;
    vt::ScopedConfig config;
    std::unique_ptr<vt::PhoneHost> host;
    std::string storage;
    std::string record;
    int port = 0;
};

TEST_F(TransferEndToEnd, UploadAndDownloadByteForByte) {
    const std::string content = generated(7, 3 << 20);
    vt::HttpReply up = upload(storage, "a b.bin", content);
    ASSERT_EQ(200, up.status) << up.head;
    EXPECT_EQ("text/html", up.header("Content-Type"));
    const std::string path = vorla::testing::percentEncoded(storage + "/a b.bin");
    EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + path + "\"}", up.body);
    EXPECT_EQ(content, dir.readFile("storage/a b.bin"));

    vt::HttpReply down = vt::httpGet(port, "/ws/fcgiphp/ws_send_file?file=" + vorla::testing::percentEncoded(storage + "/a b.bin") + "&mtype=image%2Fpng",
                                     "127.0.0.1",
                                     // A browser's, from the web UI's own page (fetch metadata: same origin).
                                     "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0)\r\nSec-Fetch-Site: same-origin\r\n");
    ASSERT_EQ(200, down.status) << down.head;
    EXPECT_EQ(content.size(), down.body.size());
    EXPECT_TRUE(content == down.body);
    EXPECT_EQ(std::to_string(content.size()), down.header("Content-Length"));
    EXPECT_EQ("image/png", down.header("Content-Type"));
    EXPECT_EQ("attachment; filename=\"a%20b.bin\"", down.header("Content-Disposition"));
    EXPECT_EQ("public, max-age=60", down.header("Cache-Control"));

    // The browser's copy is current: 304 and no body.
    vt::HttpReply cached = vt::httpGet(port, "/ws/fcgiphp/ws_send_file?file=" + vorla::testing::percentEncoded(storage + "/a b.bin"), "127.0.0.1",
                                       "If-Modified-Since: " + down.header("Last-Modified") + "\r\n");
    EXPECT_EQ(304, cached.status) << cached.head;
    EXPECT_EQ("", cached.body);
}

TEST_F(TransferEndToEnd, DownloadFailuresAndRefusals) {
    dir.mkdir("storage/folder");
    for (const std::string& query : {std::string(""), "?file=" + vorla::testing::percentEncoded(storage + "/missing"), "?file=" + vorla::testing::percentEncoded(storage + "/folder")}) {
        vt::HttpReply r = vt::httpGet(port, "/ws/fcgiphp/ws_send_file" + query);
        EXPECT_EQ(200, r.status) << query;
        EXPECT_EQ("297", r.header("Content-Length")) << query;
        EXPECT_EQ(297u, r.body.size()) << query;
        EXPECT_EQ(277u, r.body.find("{\"status\":\"failure\"}")) << query;
    }
    // The data folder and anything outside the storage stay out of reach.
    EXPECT_EQ(403, vt::httpGet(port, "/ws/fcgiphp/ws_send_file?file=" + vorla::testing::percentEncoded(host->data() + "/www/index.html")).status);
    EXPECT_EQ(403, vt::httpGet(port, "/ws/fcgiphp/ws_send_file?file=%2Fetc%2Fpasswd").status);
    vt::HttpReply refused = upload(host->data() + "/www", "index.html", "replaced");
    EXPECT_EQ(403, refused.status) << refused.head;
    EXPECT_EQ("<html>demo phone</html>\n", dir.readFile("files/www/index.html"));
}

// 100 MiB less one byte is the largest body taken; one byte more is refused unread.
TEST_F(TransferEndToEnd, UploadsAtTheSizeLimit) {
    for (uint64_t total : {uint64_t(104857599), uint64_t(104857600)}) {
        const std::string before = partHead("destination") + storage + "\r\n" + partHead("uploadedfile", "big.bin");
        const std::string after = closing();
        const uint64_t size = total - before.size() - after.size();
        uint64_t sent = 0;
        bool tail = false;
        vt::HttpReply r = httpExchange(port, uploadHead(total) + before, [&](std::string* piece) {
            if (sent < size) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(1 << 20, size - sent));
                *piece = generated(sent, n);
                sent += n;
                return true;
            }
            if (tail) return false;
            tail = true;
            *piece = after;
            return true;
        });
        ASSERT_EQ(200, r.status) << r.head;
        if (total < 104857600) {
            EXPECT_NE(std::string::npos, r.body.find("\"status\":\"success\"")) << r.body;
            EXPECT_TRUE(sameAsGenerated(storage + "/big.bin", size));
            ASSERT_EQ(0, unlink((storage + "/big.bin").c_str()));
        } else {
            EXPECT_EQ("{\"status\":\"failure\", \"description\":\"checkSpace:100\"}", r.body);
            EXPECT_FALSE(dir.exists("storage/big.bin"));
        }
    }
}

TEST_F(TransferEndToEnd, LocalHttpClientAgainstLighttpd) {
    SimpleHttpRequester r;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(r.prepareRequest(("http://127.0.0.1:" + std::to_string(port) + "/www/index.html").c_str(), "GET"));
        ASSERT_TRUE(r.openConnection());
        r.readResponseHeaders();
        EXPECT_EQ(200, r.getResponseCode());
        std::string body;
        char piece[1024];
        int n;
        while ((n = r.readData(piece, 0, sizeof(piece))) >= 0) body.append(piece, static_cast<size_t>(n));
        EXPECT_EQ("<html>demo phone</html>\n", body);
        EXPECT_TRUE(r.isComplete());
    }
    // An answer without a length, which lighttpd sends in chunks.
    dir.writeFile("storage/p.jpg", generated(3, 5000));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ws/mm/img/thumbnail/10x10/FF000000/file/" +
                            vorla::testing::percentEncoded(storage + "/p.jpg") + "/x.png";
    ASSERT_TRUE(r.prepareRequest(url.c_str(), "GET"));
    ASSERT_TRUE(r.openConnection());
    r.readResponseHeaders();
    EXPECT_EQ(200, r.getResponseCode());
    EXPECT_EQ(0u, r.responseHeaders().count("Content-Length"));
    std::string body;
    char piece[1024];
    int n;
    while ((n = r.readData(piece, 0, sizeof(piece))) >= 0) body.append(piece, static_cast<size_t>(n));
    EXPECT_TRUE(r.isComplete());
    EXPECT_TRUE(body == "thumb 10x10 of " + generated(3, 5000));

    ASSERT_TRUE(r.prepareRequest(("http://127.0.0.1:" + std::to_string(port) + "/ws/mm/img/none").c_str(), "GET"));
    ASSERT_TRUE(r.openConnection());
    r.readResponseHeaders();
    EXPECT_EQ(404, r.getResponseCode());
}

TEST_F(TransferEndToEnd, WallpaperThroughTheWholeChain) {
    dir.writeFile("storage/DCIM/a b.jpg", "JPEG DATA");
    vt::HttpReply r = vt::httpGet(port, "/ws/fcgiphp/set_as_wallpaper?path=" + vorla::testing::percentEncoded(storage + "/DCIM/a b.jpg"));
    ASSERT_EQ(200, r.status) << r.head << r.body;
    EXPECT_EQ("0", r.header("Content-Length"));
    EXPECT_EQ("no-cache, no-store, max-age=0, must-revalidate", r.header("Cache-Control"));
    // The stand-in set the scaled copy; the copy is gone.
    EXPECT_EQ("thumb 480x360 of JPEG DATA", dir.readFile("record/wallpaper"));
    const std::string set = dir.readFile("record/wallpaper.path");
    EXPECT_EQ(0u, set.find(storage + "/outImage-")) << set;
    struct stat st;
    EXPECT_NE(0, stat(set.c_str(), &st));
    ASSERT_EQ(0, unlink(dir.file("record/wallpaper.path").c_str()));

    // No such picture: the image service has no thumbnail, and nothing is set.
    vt::HttpReply missing = vt::httpGet(port, "/ws/fcgiphp/set_as_wallpaper?path=" + vorla::testing::percentEncoded(storage + "/DCIM/none.jpg"));
    EXPECT_EQ(400, missing.status) << missing.head;
    EXPECT_FALSE(dir.exists("record/wallpaper.path"));
    EXPECT_EQ((std::vector<std::string>{"DCIM"}), namesIn(storage));
}

// The same with the device state service itself answering the screen size and the wallpaper.
class WallpaperWithDeviceState : public TransferEndToEnd {
protected:
    std::string systemRoute() const override { return "/ws/system/=libdevicestateplugin.so"; }
};

TEST_F(WallpaperWithDeviceState, TheDeviceStateServiceSetsTheScaledCopy) {
    vt::callStaticVoid("com.norvane.vorla.service.systemstate.FakeDeviceState", "setScreen", "(II)V", 800, 480);
    dir.writeFile("storage/DCIM/a b.jpg", "JPEG DATA");
    vt::HttpReply r = vt::httpGet(port, "/ws/fcgiphp/set_as_wallpaper?path=" + vorla::testing::percentEncoded(storage + "/DCIM/a b.jpg"));
    ASSERT_EQ(200, r.status) << r.head << r.body;
    const std::string set = vt::stdString(vt::callStaticObject("com.norvane.vorla.service.systemstate.FakeDeviceState",
                                                               "wallpaper", "()Ljava/lang/String;"));
    EXPECT_EQ(0u, set.find(storage + "/outImage-")) << set;
    // The size of the picture the service was given, as it was then.
    EXPECT_EQ(static_cast<int>(std::string("thumb 480x360 of JPEG DATA").size()),
              vt::callStaticInt("com.norvane.vorla.service.systemstate.FakeDeviceState", "wallpaperBytes", "()I"));
    EXPECT_EQ((std::vector<std::string>{"DCIM"}), namesIn(storage));

    // A screen size the service cannot give: 400, and nothing else asked.
    vt::callStaticVoid("com.norvane.vorla.service.systemstate.FakeDeviceState", "failNext", "(Ljava/lang/String;)V",
                       vt::javaString("getScreenHeight"));
    vt::HttpReply failed = vt::httpGet(port, "/ws/fcgiphp/set_as_wallpaper?path=" + vorla::testing::percentEncoded(storage + "/DCIM/a b.jpg"));
    EXPECT_EQ(400, failed.status) << failed.head;
    EXPECT_EQ((std::vector<std::string>{"DCIM"}), namesIn(storage));
}

}  // namespace
