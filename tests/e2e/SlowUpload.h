// An upload through lighttpd sent by hand, as a slow client sends it: the head and the body's start
// at once, then as much of the rest as the test sends. The socket stays open until the object goes.
#ifndef VORLA_E2E_SLOWUPLOAD_H
#define VORLA_E2E_SLOWUPLOAD_H

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/Testing.h"

namespace e2e {

// The shipped lighttpd configuration, but passing request bodies on as they come instead of taking
// them whole first: a test that needs a handler to wait on a slow client writes this into the data
// folder as lighttpd.conf.in. Empty when the shipped one no longer takes bodies whole.
inline std::string streamingLighttpdConf() {
    std::ifstream shipped(vorla::testing::libDir() + "/lighttpd.conf.in");
    std::string conf((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
    const std::string whole = "server.stream-request-body = 0";
    const size_t at = conf.find(whole);
    if (at == std::string::npos) return std::string();
    return conf.replace(at, whole.size(), "server.stream-request-body = 1");
}

class SlowUpload {
public:
    // ws_upload_file: a form with the destination folder and one file of `announcedFile` bytes, of
    // which the form's start is sent.
    SlowUpload(int port, const std::string& folder, size_t announcedFile, const std::string& name = "big.bin") {
        const std::string b = std::string("--") + BOUNDARY;
        const std::string start = b + "\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\n" + folder +
                                  "\r\n" + b + "\r\nContent-Disposition: form-data; name=\"uploadedfile\"; filename=\"" +
                                  name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
        const size_t length = start.size() + announcedFile + 2 + b.size() + 4;
        const std::string head = "POST /ws/fcgiphp/ws_upload_file HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: "
                                 "multipart/form-data; boundary=" +
                                 std::string(BOUNDARY) + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
        open(port, head + start);
    }
    // Any request: its head (and the body's start) as given.
    SlowUpload(int port, const std::string& request) { open(port, request); }
    // The head of a raw file PUT (julf) of `announced` bytes to the path.
    static std::string putHead(const std::string& path, size_t announced) {
        return "PUT /ws/fcgiphp/julf" + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " +
               std::to_string(announced) + "\r\n\r\n";
    }
    ~SlowUpload() {
        _crawling.store(false);
        if (_crawler.joinable()) _crawler.join();
        close();
    }
    bool connected() const { return _fd >= 0; }
    bool send(const std::string& bytes) { return _fd >= 0 && vorla::testing::sendAll(_fd, bytes); }
    // The end of the form's file.
    static std::string formEnd() { return std::string("\r\n--") + BOUNDARY + "--\r\n"; }
    // Sends the rest of the request and reads the reply until the server closes.
    vorla::testing::HttpReply answer(const std::string& rest) {
        if (!send(rest)) return vorla::testing::HttpReply();
        timeval tv{30, 0};
        setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return vorla::testing::readHttpReply(_fd);
    }
    // From now on a piece every few milliseconds, until the server answers or hangs up.
    void crawl() {
        _crawling.store(true);
        _crawler = std::thread([this] {
            const std::string piece(16 * 1024, 'c');
            while (_crawling.load()) {
                // The pace of a slow client, and a look at whether the server has given up.
                pollfd p{_fd, POLLIN, 0};
                if (::poll(&p, 1, 20) != 0) break;
                pollfd w{_fd, POLLOUT, 0};
                if (::poll(&w, 1, 0) == 1 && ::send(_fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                    errno != EAGAIN)
                    break;
            }
        });
    }

    static constexpr const char* BOUNDARY = "slowUploadBoundary";

private:
    void open(int port, const std::string& first) {
        _fd = vorla::testing::connectLoopback(port);
        if (!send(first)) close();
    }
    void close() {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
    }
    int _fd = -1;
    std::atomic<bool> _crawling{false};
    std::thread _crawler;
};

}  // namespace e2e

#endif
