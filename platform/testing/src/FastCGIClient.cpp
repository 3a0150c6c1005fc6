// The FastCGI client for container tests, written from the protocol's record format.
#include "vorla/testing/FastCGIClient.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Ascii.h"

namespace vorla {
namespace testing {

namespace {

// A record's content length is a two-byte field, so 0xffff (65535) is the most one record can
// carry. encodeRecord silently cuts longer content to this, which is why params and stdinData
// split their data before calling it.
const size_t MAX_CONTENT = 65535;

// Seconds on the monotonic clock, so a change of the wall clock can't shorten or stretch a
// deadline.
double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

// The first header of that name wins, in any letter case. value may be null, and is left untouched
// when nothing matches. Status is not found here, since parseCgiResponse puts it in the status
// field instead.
bool FastCGIReply::header(const std::string& name, std::string* value) const {
    for (const auto& h : headers) {
        if (Container::Ascii::equalsIgnoreCase(h.first, name)) {
            if (value) *value = h.second;
            return true;
        }
    }
    return false;
}

// Counts repeats, which header() hides by stopping at the first match.
int FastCGIReply::headerCount(const std::string& name) const {
    int n = 0;
    for (const auto& h : headers)
        if (Container::Ascii::equalsIgnoreCase(h.first, name)) ++n;
    return n;
}

FastCGIClient::FastCGIClient(const std::string& socketPath) : _path(socketPath), _fd(-1) {}

FastCGIClient::~FastCGIClient() { close(); }

// Retries every 10 ms until the deadline, so the server may still be starting when this is called.
// At least one attempt is made, even with seconds at 0. A path that is too long or a failing
// socket() ends it at once, as waiting would not help.
bool FastCGIClient::connect(double seconds) {
    close();
    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // Equal size is refused too: the zeroed array must keep one byte after the path as its
    // terminator.
    if (_path.size() >= sizeof(address.sun_path)) return false;
    memcpy(address.sun_path, _path.c_str(), _path.size());
    double deadline = now() + seconds;
    for (;;) {
        // Each attempt gets a new socket, because the state of one whose connect failed is
        // unspecified.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0) {
            _fd = fd;
            return true;
        }
        ::close(fd);
        if (now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The reset to -1 makes a second call harmless: the destructor can't close a descriptor number
// that has since been given to something else.
void FastCGIClient::close() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
}

// Closes only the sending half: the server sees the end of input while readReply can still
// receive.
void FastCGIClient::shutdownWrite() {
    if (_fd >= 0) ::shutdown(_fd, SHUT_WR);
}

// Lengths below 128 take one byte; others take four, high byte first, with the top bit set as the
// mark. So 127 gives 7F, and 300 gives 80 00 01 2C.
std::string FastCGIClient::encodeLength(uint32_t length) {
    std::string out;
    if (length < 128) {
        out += static_cast<char>(length);
    } else {
        out += static_cast<char>(((length >> 24) & 0x7f) | 0x80);
        out += static_cast<char>((length >> 16) & 0xff);
        out += static_cast<char>((length >> 8) & 0xff);
        out += static_cast<char>(length & 0xff);
    }
    return out;
}

// Both lengths come before both texts: "A" with "xyz" becomes 01 03 A x y z.
std::string FastCGIClient::encodePair(const std::string& name, const std::string& value) {
    return encodeLength(static_cast<uint32_t>(name.size())) + encodeLength(static_cast<uint32_t>(value.size())) +
           name + value;
}

// The header is eight bytes, and its content length leaves the padding out: 5 bytes of content
// with padding 3 make a record of 16 bytes.
std::string FastCGIClient::encodeRecord(int type, uint16_t requestId, const std::string& content, uint8_t padding) {
    std::string out;
    size_t length = std::min(content.size(), MAX_CONTENT);
    out += static_cast<char>(1);  // version
    out += static_cast<char>(type);
    out += static_cast<char>((requestId >> 8) & 0xff);
    out += static_cast<char>(requestId & 0xff);
    out += static_cast<char>((length >> 8) & 0xff);
    out += static_cast<char>(length & 0xff);
    out += static_cast<char>(padding);
    out += static_cast<char>(0);
    out.append(content, 0, length);
    out.append(padding, '\0');
    return out;
}

std::string FastCGIClient::encodeBeginRequest(Role role, uint16_t requestId, bool keepConnection) {
    std::string body;
    body += static_cast<char>((role >> 8) & 0xff);
    body += static_cast<char>(role & 0xff);
    body += static_cast<char>(keepConnection ? 1 : 0);
    body.append(5, '\0');
    return encodeRecord(BEGIN_REQUEST, requestId, body);
}

// send may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns a
// connection closed by the server into a false result instead of a SIGPIPE that would end the test
// process.
bool FastCGIClient::sendRaw(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool FastCGIClient::sendRecord(int type, uint16_t requestId, const std::string& content, uint8_t padding) {
    return sendRaw(encodeRecord(type, requestId, content, padding));
}

bool FastCGIClient::beginRequest(Role role, uint16_t requestId, bool keepConnection) {
    return sendRaw(encodeBeginRequest(role, requestId, keepConnection));
}

bool FastCGIClient::params(const FastCGIParams& pairs, uint16_t requestId) {
    std::string pending;
    for (const auto& p : pairs) {
        std::string encoded = encodePair(p.first, p.second);
        // Keeps a pair whole where it can: with 65000 bytes pending and a pair of 600, the 65000
        // go out first. A pair of 70000 is sent as 65535 bytes, and its other 4465 stay pending.
        if (!pending.empty() && pending.size() + encoded.size() > MAX_CONTENT) {
            if (!sendRecord(PARAMS, requestId, pending)) return false;
            pending.clear();
        }
        pending += encoded;
        // A pair longer than one record continues in the next ones.
        while (pending.size() > MAX_CONTENT) {
            if (!sendRecord(PARAMS, requestId, pending.substr(0, MAX_CONTENT))) return false;
            pending.erase(0, MAX_CONTENT);
        }
    }
    if (!pending.empty() && !sendRecord(PARAMS, requestId, pending)) return false;
    // An empty record ends the stream, so it must come last and exactly once; hence the check for
    // pending data above.
    return sendRecord(PARAMS, requestId, std::string());
}

bool FastCGIClient::stdinData(const std::string& body, size_t chunkSize, bool finish, uint16_t requestId) {
    // A chunk size of 0 would never advance the loop, and one above the limit would lose bytes in
    // encodeRecord.
    if (chunkSize == 0 || chunkSize > MAX_CONTENT) chunkSize = MAX_CONTENT;
    for (size_t at = 0; at < body.size(); at += chunkSize) {
        if (!sendRecord(STDIN, requestId, body.substr(at, chunkSize))) return false;
    }
    // With finish false the stream stays open, and a later call can add to the body or end it.
    return finish ? sendRecord(STDIN, requestId, std::string()) : true;
}

// Ends on END_REQUEST, on the deadline or when the connection closes, and parses whatever output
// has arrived in each case. Request ids are not compared, so records of several requests would be
// mixed into one reply.
FastCGIReply FastCGIClient::readReply(double seconds) {
    FastCGIReply reply;
    std::string buffer;
    double deadline = now() + seconds;
    for (;;) {
        // Whole records first.
        while (buffer.size() >= 8) {
            // Unsigned, so that bytes above 127 don't turn negative in the sums: 01 02 gives a
            // content length of 258.
            const unsigned char* h = reinterpret_cast<const unsigned char*>(buffer.data());
            size_t contentLength = (static_cast<size_t>(h[4]) << 8) | h[5];
            size_t total = 8 + contentLength + h[6];
            if (buffer.size() < total) break;
            int type = h[1];
            std::string content = buffer.substr(8, contentLength);
            buffer.erase(0, total);
            if (type == STDOUT) {
                reply.stdoutText += content;
                // Keeps how the output was cut into records; an empty closing record adds a 0.
                reply.stdoutRecords.push_back(content.size());
            } else if (type == STDERR) {
                reply.stderrText += content;
            } else if (type == END_REQUEST && content.size() >= 5) {
                const unsigned char* c = reinterpret_cast<const unsigned char*>(content.data());
                reply.appStatus = (static_cast<uint32_t>(c[0]) << 24) | (static_cast<uint32_t>(c[1]) << 16) |
                                  (static_cast<uint32_t>(c[2]) << 8) | c[3];
                reply.protocolStatus = c[4];
                reply.ended = true;
                parseCgiResponse(&reply);
                return reply;
            }
        }
        double left = deadline - now();
        if (left <= 0 || _fd < 0) {
            // Without a connection the reply is neither timed out nor closed, just not ended.
            reply.timedOut = _fd >= 0;
            parseCgiResponse(&reply);
            return reply;
        }
        struct pollfd p = {_fd, POLLIN, 0};
        // Rounded up, since less than a millisecond left would otherwise become 0 and make the
        // loop spin.
        int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char chunk[16384];
        ssize_t n = ::recv(_fd, chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reply.closed = true;
            parseCgiResponse(&reply);
            return reply;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

void FastCGIClient::parseCgiResponse(FastCGIReply* reply) {
    reply->status = 0;
    reply->headers.clear();
    reply->body.clear();
    reply->headerBlockComplete = false;
    const std::string& text = reply->stdoutText;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without its newline is not parsed, so a header cut off midway is not
        // reported.
        if (end == std::string::npos) break;
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line[line.size() - 1] == '\r') line.erase(line.size() - 1);
        at = end + 1;
        if (line.empty()) {
            reply->headerBlockComplete = true;
            reply->body = text.substr(at);
            return;
        }
        // Without a colon the whole line becomes the name and the value is empty.
        size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
        size_t first = value.find_first_not_of(' ');
        value = first == std::string::npos ? std::string() : value.substr(first);
        // atoi stops at the space, so "404 Not Found" gives 404. Without this header status stays
        // 0.
        if (Container::Ascii::equalsIgnoreCase(name, "Status"))
            reply->status = atoi(value.c_str());
        else
            reply->headers.push_back(std::make_pair(name, value));
    }
}

// seconds applies to connecting and to reading separately, so a call can take about twice that. A
// failed send still goes on to readReply, as the server may have answered before taking all the
// input. An authorizer is sent no body.
FastCGIReply FastCGIClient::exchange(const std::string& socketPath, Role role, const FastCGIParams& params,
                                     const std::string& body, double seconds) {
    FastCGIClient client(socketPath);
    FastCGIReply reply;
    if (!client.connect(seconds)) {
        reply.closed = true;
        return reply;
    }
    bool ok = client.beginRequest(role) && client.params(params);
    if (ok && role != AUTHORIZER) ok = client.stdinData(body);
    return client.readReply(seconds);
}

FastCGIParams FastCGIClient::standardParams(const std::string& method, const std::string& scriptName,
                                            const std::string& pathInfo, const std::string& remoteAddress,
                                            const std::string& query) {
    return FastCGIParams{
        {"REQUEST_METHOD", method},
        {"SERVER_NAME", "127.0.0.1"},
        {"SERVER_PORT", "6789"},
        {"SERVER_ADDR", "127.0.0.1"},
        {"SERVER_PROTOCOL", "HTTP/1.1"},
        {"SCRIPT_NAME", scriptName},
        {"PATH_INFO", pathInfo},
        {"QUERY_STRING", query},
        {"REMOTE_ADDR", remoteAddress},
        {"REMOTE_PORT", "40000"},
        {"DOCUMENT_ROOT", "/srv/www"},
        {"SCRIPT_FILENAME", "/srv/www" + scriptName},
        {"HTTP_HOST", "127.0.0.1:6789"},
        // A program's, as curl's is: it needs no proof of the phone's pages.
        {"HTTP_USER_AGENT", "curl/8.5.0 fastcgi-test-client"},
    };
}

// Replaces the first exact match in place, keeping the order of the pairs, or appends. Names are
// case-sensitive here, unlike reply headers.
void setParam(FastCGIParams* params, const std::string& name, const std::string& value) {
    for (auto& p : *params) {
        if (p.first == name) {
            p.second = value;
            return;
        }
    }
    params->push_back(std::make_pair(name, value));
}

// Removes every pair of that name; an absent name changes nothing.
void removeParam(FastCGIParams* params, const std::string& name) {
    params->erase(std::remove_if(params->begin(), params->end(),
                                 [&](const std::pair<std::string, std::string>& p) { return p.first == name; }),
                  params->end());
}

}  // namespace testing
}  // namespace vorla
