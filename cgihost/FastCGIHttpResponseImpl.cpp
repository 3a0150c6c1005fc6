/*
 * Turns a handler's status, headers and body into CGI output on the request's FastCGI stdout
 * stream. Status and header lines are written as soon as they are set, not collected, so they must
 * come before commitHeaders(), whose blank line ends them; the body then follows through the same
 * stream. Small writes pass through the kit's buffer, while large ones are framed as records here
 * and written directly to the request's descriptor.
 */
#include "FastCGIHttpResponseImpl.h"

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fastcgi.h>

#include "Container.h"
#include "FastCGIConnection.h"

namespace Container {

namespace {

Logger* responseLog() {
    static Logger* logger = Logger::logger("FastCGIHttpResponseImpl");
    return logger;
}

// Writes below this size fill the kit's buffer as they come.
const std::streamsize LARGE_WRITE = 32 * 1024;
// A record's content, a multiple of 8 below the 16-bit limit.
const std::streamsize MAX_CONTENT = 65528;

// Every byte of the parts, through short writes and signals; false when the peer is gone.
bool writeAll(int fd, struct iovec* parts, int count) {
    // The parts are advanced in place, so the caller's array is used up. With parts of 8 and 100
    // bytes and a write of 50, the first is skipped, leaving 42, and the second then starts 42
    // bytes further on with 58 to go.
    while (count > 0) {
        const ssize_t n = ::writev(fd, parts, count);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, since retrying without progress could loop forever.
        if (n <= 0) return false;
        size_t left = static_cast<size_t>(n);
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

}  // namespace

// A write of 100000 bytes becomes two records, of 65528 and 34472 bytes. On failure the result
// counts only the records sent whole, and a count below n makes the ostream set its bad bit.
std::streamsize FastCGIHttpResponseImpl::RecordBuffer::xsputn(const char_type* s, std::streamsize n) {
    if (n < LARGE_WRITE || _request.ipcFd < 0) return fcgi_streambuf::xsputn(s, n);
    // What the kit holds goes first, so the records keep their order.
    if (FCGX_FFlush(_request.out) != 0) return 0;
    std::streamsize done = 0;
    while (done < n) {
        const size_t content = static_cast<size_t>(n - done < MAX_CONTENT ? n - done : MAX_CONTENT);
        // Request id and content length go high byte first: 34472 is sent as 0x86, 0xa8. The
        // padding length is 0, so the next header follows the content directly.
        const unsigned char header[FCGI_HEADER_LEN] = {FCGI_VERSION_1,
                                                       FCGI_STDOUT,
                                                       static_cast<unsigned char>(_request.requestId >> 8),
                                                       static_cast<unsigned char>(_request.requestId & 0xff),
                                                       static_cast<unsigned char>(content >> 8),
                                                       static_cast<unsigned char>(content & 0xff),
                                                       0,
                                                       0};
        // Built anew for each record because writeAll() alters it; the casts are only for iovec's
        // non-const pointer, as writev reads the data.
        struct iovec parts[2] = {{const_cast<unsigned char*>(header), sizeof header},
                                 {const_cast<char_type*>(s + done), content}};
        if (!writeAll(_request.ipcFd, parts, 2)) return done;
        done += static_cast<std::streamsize>(content);
    }
    return done;
}

FastCGIHttpResponseImpl::FastCGIHttpResponseImpl(FastCGIConnection& connection)
    : _connection(connection),
      _outputBuffer(connection.fcgxRequest()),
      _output(&_outputBuffer),
      _responseCommitted(false) {}

FastCGIHttpResponseImpl::~FastCGIHttpResponseImpl() {}

std::string FastCGIHttpResponseImpl::lendFile(int fd) { return _connection.lendFile(fd); }

void FastCGIHttpResponseImpl::setHeader(const std::string& name, const std::string& value) {
    // A line break in either text would start another header or end the header block early.
    if (!isSafeHeaderText(name) || !isSafeHeaderText(value)) {
        responseLog()->warning("Refused header %s: its name or value holds CR or LF", name.c_str());
        return;
    }
    responseLog()->trace("Sending header %s %s", name.c_str(), value.c_str());
    _output << name << ": " << value << "\r\n";
    // Whatever plugin sends a stored file through the web server, the file never runs as a page.
    if (Ascii::equalsIgnoreCase(name, "x-sendfile")) markStoredFile(*this);
}

void FastCGIHttpResponseImpl::setStatus(int status) {
    responseLog()->trace("HTTP status set to %d", status);
    _output << "Status: " << status << "\r\n";
}

void FastCGIHttpResponseImpl::commitHeaders() {
    responseLog()->trace("Response headers commit! _responseCommitted %d", _responseCommitted ? 1 : 0);
    // A second blank line would become part of the body.
    if (_responseCommitted) return;
    _output << "\r\n";
    _responseCommitted = true;
}

void FastCGIHttpResponseImpl::flush() {
    responseLog()->trace("Flushing response to client!");
    _output.flush();
}

void answerRefusal(HttpResponse& response, int status, const std::string& reason) {
    const char* title = status == 400   ? "Bad Request"
                        : status == 401 ? "Unauthorized"
                        : status == 403 ? "Forbidden"
                        : status == 404 ? "Not Found"
                        : status == 405 ? "Method Not Allowed"
                        : status == 503 ? "Service Unavailable"
                                        : "Refused";
    // The body is built first because its size is announced: 404 with "no such file" gives "Not
    // Found: no such file" and a newline, 24 bytes.
    const std::string body = std::string(title) + (reason.empty() ? "" : ": " + reason) + "\n";
    response.setStatus(status);
    if (status == 401) response.setHeader("Connection", "close");
    response.setHeader("Content-Type", "text/plain; charset=utf-8");
    response.setHeader("Content-Length", std::to_string(body.size()));
    response.commitHeaders();
    response.outputStream() << body;
}

}  // namespace Container
