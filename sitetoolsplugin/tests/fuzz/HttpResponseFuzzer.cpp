// Fuzz target over the local HTTP client's response reader: the input is what a server on the
// loopback host answers (status line, headers, a body framed by Content-Length or chunked
// coding), read by the client over a real TCP connection in pieces of a size the first byte
// chooses. The reader must end, never hand out more bytes than were sent, and a complete
// exchange is never also a broken one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SimpleHttpRequester.h"
#include "vorla/testing/FuzzInput.h"

using vorla::testing::fuzzFailure;

namespace {

// One listening socket on 127.0.0.1 for the whole run; each input is one connection.
struct Server {
    int fd = -1;
    std::string url;

    Server() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &length) != 0)
            abort();
        url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/ws/x?y=1";
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Server* server = new Server();
    // The whole answer must fit in the socket buffers, so that it is sent before the client reads.
    if (size > 64 * 1024) return 0;
    vorla::testing::FuzzInput input(data, size);
    const int piece = 1 + input.byte() % 200 * 41;
    const bool head = (input.byte() & 1) != 0;
    const std::string answer = input.rest();

    SimpleHttpRequester client;
    client.setTimeouts(5000, 5000);
    if (!client.prepareRequest(server->url.c_str(), head ? "HEAD" : "GET")) fuzzFailure("request refused");
    if (!client.openConnection()) fuzzFailure("no connection on the loopback host");
    const int peer = accept4(server->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) fuzzFailure("accept failed");
    int room = 1 << 20;
    setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    size_t sent = 0;
    while (sent < answer.size()) {
        const ssize_t n = send(peer, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) fuzzFailure("the answer could not be sent");
        sent += static_cast<size_t>(n);
    }
    // The server closes: every read after the answer ends at once.
    shutdown(peer, SHUT_WR);

    const int headers = client.readResponseHeaders();
    const int code = client.getResponseCode();
    if (headers == 1 && code == 0) fuzzFailure("headers read without a status code", answer);
    std::vector<char> buffer(static_cast<size_t>(piece));
    size_t delivered = 0;
    if (client.hasResponseData()) {
        for (size_t calls = 0;; ++calls) {
            if (calls > answer.size() + 2) fuzzFailure("the body reader does not advance", answer);
            const int n = client.readData(buffer.data(), 0, piece);
            if (n < 0) break;
            if (n > piece) fuzzFailure("more bytes than asked for");
            delivered += static_cast<size_t>(n);
        }
    }
    if (delivered > answer.size()) fuzzFailure("more body bytes than the server sent", answer);
    if (client.isComplete() && client.failed()) fuzzFailure("complete and broken at once", answer);
    client.closeConnection();
    ::close(peer);
    return 0;
}
