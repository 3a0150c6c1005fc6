// Feeds a FastCGI record stream to the container's request parsing: the kit reads it from a
// real UNIX socket, and whatever request comes out is read and answered as the container would.
// Built as a libFuzzer target (-DFUZZ=ON with clang) and replayed on seeds by a normal test.
#include <fcgiapp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "FastCGIConnection.h"

namespace {

// A listening socket of its own for each input, so that nothing an input leaves queued (a second
// request on a kept connection, say) can hold up the next one.
struct Listener {
    std::string folder;
    std::string path;
    int fd = -1;

    explicit Listener(const std::string& folder) : folder(folder), path(folder + "/fuzz.sock") {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address;
        memset(&address, 0, sizeof(address));
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, path.c_str(), path.size());
        if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 8) != 0) abort();
    }
    ~Listener() {
        ::close(fd);
        unlink(path.c_str());
    }

    int connectClient() const {
        int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address;
        memset(&address, 0, sizeof(address));
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, path.c_str(), path.size());
        if (connect(c, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) abort();
        int size = 1 << 20;
        setsockopt(c, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        return c;
    }
};

// The folder for the sockets and the kit's start, once per process.
const std::string& socketFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/cgihost-fuzz-XXXXXX";
        if (!mkdtemp(pattern) || FCGX_Init() != 0) abort();
        return std::string(pattern);
    }();
    return folder;
}

// The record stream as the web server frames it: begin, abort, params and stdin records of
// protocol version 1 and of one request id (it never multiplexes a connection, never sends
// management records, id 0), begin records of their 8 bytes, no padding, every record whole (a
// record the input cuts short keeps the bytes it has, its header saying so). The kit handles
// anything else itself, before the container sees it, with faults of its own that only a local
// process with access to the socket could reach: it ends the process on a management record
// announcing a name longer than memory (its own assertion), reads the padding after a stream's
// last record as a record, and leaks a little on other versions, other record types, a second
// request's begin record and such padding.
std::string webServerRecords(const uint8_t* data, size_t size) {
    std::string out;
    size_t at = 0;
    int requestId = -1;
    while (at + 8 <= size) {
        const uint8_t* h = data + at;
        const size_t rest = size - at - 8;
        const size_t content = std::min<size_t>((h[4] << 8) | h[5], rest);
        const size_t padding = std::min<size_t>(h[6], rest - content);
        const int id = (h[2] << 8) | h[3];
        if (requestId == -1 && h[0] == 1 && id != 0) requestId = id;
        const bool sent = h[1] == 1 || h[1] == 2 || h[1] == 4 || h[1] == 5;  // begin, abort, params, stdin
        const bool foreign = h[0] != 1 || id != requestId || !sent || (h[1] == 1 && content != 8);
        if (!foreign) {
            const char header[8] = {1, static_cast<char>(h[1]), static_cast<char>(h[2]), static_cast<char>(h[3]),
                                    static_cast<char>(content >> 8), static_cast<char>(content & 0xff), 0, 0};
            out.append(header, 8);
            out.append(reinterpret_cast<const char*>(h + 8), content);
        }
        at += 8 + content + padding;
    }
    return out;
}

// False when a parameter pair announces more than a megabyte, which the web server never sends
// (its request header limits are far below): the kit allocates the announced size before it reads
// and ends the process when that fails (lengths whose sum overflows its int), before the
// container sees the request.
bool announcedParamsFit(const std::string& stream) {
    size_t at = 0;
    auto length = [&](uint64_t* n) {
        if (at >= stream.size()) return false;
        const uint8_t first = static_cast<uint8_t>(stream[at]);
        if ((first & 0x80) == 0) {
            *n = first;
            at += 1;
            return true;
        }
        if (at + 4 > stream.size()) return false;
        *n = (static_cast<uint64_t>(first & 0x7f) << 24) | (static_cast<uint64_t>(static_cast<uint8_t>(stream[at + 1])) << 16) |
             (static_cast<uint64_t>(static_cast<uint8_t>(stream[at + 2])) << 8) | static_cast<uint8_t>(stream[at + 3]);
        at += 4;
        return true;
    };
    for (;;) {
        uint64_t name = 0, value = 0;
        if (!length(&name) || !length(&value)) return true;
        if (name + value > (1u << 20)) return false;
        if (name + value > stream.size() - at) return true;
        at += static_cast<size_t>(name + value);
    }
}

bool paramsFit(const std::string& records) {
    std::string params;
    size_t at = 0;
    while (at + 8 <= records.size()) {
        const uint8_t* h = reinterpret_cast<const uint8_t*>(records.data() + at);
        const size_t content = (h[4] << 8) | h[5];
        const size_t length = 8 + content + h[6];
        if (h[1] == 4) {
            if (content == 0) {
                if (!announcedParamsFit(params)) return false;
                params.clear();
            } else {
                params.append(records, at + 8, content);
            }
        }
        at += length;
    }
    return announcedParamsFit(params);
}

void sendAll(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

// A whole, valid authorizer request marked as the sentinel: whatever the fuzz input does, the
// accept that follows it ends with this one.
std::string sentinel() {
    auto record = [](int type, const std::string& content) {
        std::string r = {1, static_cast<char>(type), 0, 1, static_cast<char>(content.size() >> 8),
                         static_cast<char>(content.size() & 0xff), 0, 0};
        return r + content;
    };
    std::string pair = std::string(1, 13) + std::string(1, 1) + "FUZZ_SENTINEL" + "1";
    return record(1, std::string("\0\2\0\0\0\0\0\0", 8)) + record(4, pair) + record(4, "");
}

// What the container does with a request it accepted.
void exercise(Container::FastCGIConnection& connection) {
    Container::HttpRequest& request = connection.request();
    (void)request.method();
    (void)request.url().asString();
    (void)request.url().baseUrl();
    std::string value;
    request.header("Content-Type", &value);
    request.header("User-Agent", nullptr);
    request.parameter("name", 0, &value);
    (void)request.vorlaUserAgentRevision();
    (void)static_cast<Container::FastCGIHttpRequestImpl&>(connection.requestImpl()).inputFault();
    if (connection.role() != Container::FastCGIConnection::AUTHORIZER) {
        char buffer[4096];
        while (request.inputStream().read(buffer, sizeof(buffer)) || request.inputStream().gcount() > 0) {
        }
    }
    Container::HttpResponse& response = connection.response();
    response.setStatus(200);
    response.setHeader("X-Path", request.url().path());
    response.commitHeaders();
    response.outputStream() << request.remoteIpAddress();
    connection.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The whole input must fit in the socket's buffer, as it is sent before the first accept.
    if (size > 64 * 1024) return 0;
    const std::string records = webServerRecords(data, size);
    if (!paramsFit(records)) return 0;
    Listener listener(socketFolder());
    int fuzzed = listener.connectClient();
    sendAll(fuzzed, records);
    shutdown(fuzzed, SHUT_WR);
    int guard = listener.connectClient();
    sendAll(guard, sentinel());
    shutdown(guard, SHUT_WR);

    // Every request the input holds, then the sentinel's.
    for (;;) {
        Container::FastCGIConnection connection(listener.fd);
        if (!connection.accept_r()) break;
        bool last = connection.getParam("FUZZ_SENTINEL") != nullptr;
        try {
            exercise(connection);
        } catch (const Container::Error&) {
            // The request object refused a use after close; nothing else may be raised.
            abort();
        }
        if (last) break;
    }
    ::close(fuzzed);
    ::close(guard);
    return 0;
}
