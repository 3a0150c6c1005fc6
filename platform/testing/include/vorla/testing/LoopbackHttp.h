// HTTP from a test to a server on this machine: a free port, and one request from a chosen
// loopback address (every 127.x address lies on the loopback interface).
#ifndef VORLA_TESTING_LOOPBACKHTTP_H
#define VORLA_TESTING_LOOPBACKHTTP_H

#include <string>
#include <utility>
#include <vector>

namespace vorla {
namespace testing {

// A TCP port on 127.0.0.1 that nobody listened on a moment ago.
int freeLoopbackPort();
// A socket of the test's own listening on 127.0.0.1 at a port the kernel chose, that port in
// *port: a port another program holds. The descriptor, or -1.
int listenLoopback(int* port);

struct HttpReply {
    int status = 0;  // 0: no answer at all
    std::string head;
    std::string body;
    // The value of the first header with that name ("" when absent).
    std::string header(const std::string& name) const;
};

// A TCP connection to 127.0.0.1:port, for a test that sends and reads at its own pace; with a
// receiveBuffer above 0 the socket's receive buffer is set to it before connecting (a client on a
// slow link). The descriptor, or -1.
int connectLoopback(int port, int receiveBuffer = 0);
// Sends every byte (a closed peer is a failure, never SIGPIPE); false when not all went.
bool sendAll(int fd, const std::string& bytes);

// One HTTP/1.0 GET to 127.0.0.1:port, sent from the address `from`, with extra header lines
// ("Name: value\r\n" each); the whole reply, read until the server closes (at most 30 s).
HttpReply httpGet(int port, const std::string& path, const std::string& from = "127.0.0.1",
                  const std::string& extraHeaders = "");
// The same with any method and a body (announced with Content-Length; none for a bodiless GET).
HttpReply httpRequest(int port, const std::string& method, const std::string& path, const std::string& body = "",
                      const std::string& extraHeaders = "", const std::string& from = "127.0.0.1");
// The web UI's upload form to ws_upload_file at 127.0.0.1:port: the destination folder, then each
// file (its name and bytes) in order; the whole reply.
HttpReply uploadFiles(int port, const std::string& folder,
                      const std::vector<std::pair<std::string, std::string>>& files);
// The bytes of a whole request sent to address `to` (any IPv4 address of this machine or of a test's
// network namespace), from the address `from` ("": the kernel's choice); the whole reply, read
// until the server closes (at most 30 s).
HttpReply httpExchange(const std::string& to, int port, const std::string& bytes, const std::string& from = "");
// The reply read from a connected socket until the server closes (status 0: no whole head).
HttpReply readHttpReply(int fd);

// The text with every byte as %XX but letters, digits and the bytes of `kept` (by default the
// other unreserved characters), for a path or a query value.
std::string percentEncoded(const std::string& text, const std::string& kept = "-._~");

// A UNIX socket bound (not listening) at the path: a socket file, for tests of what the services
// do with files that are not regular files. The descriptor, or -1 (a path too long included).
int boundUnixSocket(const std::string& path);

}  // namespace testing
}  // namespace vorla

#endif
