/*
 * Turns the FastCGI records of one connection into a request head and a body stream. readHead must
 * succeed first: it sets the descriptor and request id that read relies on, and until then read
 * fails with EBADF. Bytes received beyond what was asked for wait in _pending, while _content and
 * _skip hold the position inside the current record between calls. A failure is kept and returned
 * by later reads until reset or the next readHead. FastCGIInputBuffer puts a standard stream
 * buffer on top of read.
 */
#include "FastCGIStdin.h"

#include <errno.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

namespace Container {

namespace {

const unsigned char VERSION = 1;
const unsigned char BEGIN_REQUEST = 1;
const unsigned char ABORT_REQUEST = 2;
const unsigned char PARAMS = 4;
const unsigned char STDIN = 5;
const size_t HEADER = 8;
// Read with the content of a record that ends in the caller's buffer: its padding and the next
// header, so that a record costs one read.
const size_t TAIL = HEADER + 255 + HEADER;
// What the head's reads ask for at a time.
const size_t HEAD_READ = 16 * 1024;
// A buffer kept between requests beyond this goes: a pooled object may later hold a long poll.
const size_t KEPT_CAPACITY = 4096;

struct Header {
    unsigned char type;
    int requestId;
    size_t length;
    size_t padding;
};

// Needs HEADER readable bytes at p. Numbers are big-endian and go through unsigned char so that a
// byte above 127 does not turn negative: length bytes 1 and 2 give 258.
bool parseHeader(const char* p, Header* h) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    if (b[0] != VERSION) return false;
    h->type = b[1];
    h->requestId = (b[2] << 8) | b[3];
    h->length = static_cast<size_t>((b[4] << 8) | b[5]);
    h->padding = b[6];
    return true;
}

ssize_t readRetrying(int fd, char* dest, size_t n) {
    for (;;) {
        ssize_t got = ::read(fd, dest, n);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

}  // namespace

FastCGIStdin::FastCGIStdin()
    : _fd(-1), _requestId(0), _offset(0), _content(0), _skip(0), _ended(false), _failed(true), _error(EBADF) {}

void FastCGIStdin::reset() {
    _fd = -1;
    _requestId = 0;
    // clear() keeps the capacity, so a large buffer is swapped with an empty string to release its
    // memory.
    if (_pending.capacity() > KEPT_CAPACITY)
        std::string().swap(_pending);
    else
        _pending.clear();
    _offset = 0;
    _content = 0;
    _skip = 0;
    _ended = false;
    _failed = true;
    _error = EBADF;
}

bool FastCGIStdin::readHead(int fd, std::string* head) {
    reset();
    head->clear();
    size_t parsed = 0;
    bool begun = false;
    for (;;) {
        while (head->size() - parsed >= HEADER) {
            Header h;
            if (!parseHeader(head->data() + parsed, &h)) return false;
            const size_t record = HEADER + h.length + h.padding;
            // An incomplete record leaves parsed at its header, which is parsed again once more
            // bytes have come.
            if (head->size() - parsed < record) break;
            // One request per connection, as the kit takes them: it would answer a second
            // begin-request record into the pipe it reads the head from.
            if (h.type == BEGIN_REQUEST) {
                if (begun) return false;
                begun = true;
                _requestId = h.requestId;
            }
            parsed += record;
            if (parsed > MAX_HEAD) return false;
            if (begun && h.type == PARAMS && h.requestId == _requestId && h.length == 0) {
                // The body's first bytes are saved before resize cuts them off the head.
                _pending.assign(head->data() + parsed, head->size() - parsed);
                head->resize(parsed);
                _fd = fd;
                _failed = false;
                _error = 0;
                return true;
            }
        }
        // Ends a head whose last record stays incomplete; the check on parsed sees complete
        // records only.
        if (head->size() >= MAX_HEAD) return false;
        char part[HEAD_READ];
        const ssize_t got = readRetrying(fd, part, sizeof(part));
        if (got <= 0) return false;
        head->append(part, static_cast<size_t>(got));
    }
}

// Emptying the buffer also returns _offset to 0. read depends on this when it receives bytes at
// the start of _pending.
void FastCGIStdin::consume(size_t n) {
    _offset += n;
    if (_offset == _pending.size()) {
        _pending.clear();
        _offset = 0;
    }
}

bool FastCGIStdin::fill(size_t want) {
    if (buffered() >= want) return true;
    if (_offset > 0) {
        _pending.erase(0, _offset);
        _offset = 0;
    }
    while (_pending.size() < want) {
        const size_t old = _pending.size();
        // Asks for at least TAIL (271) bytes, though fewer may do: with 3 of 8 header bytes
        // buffered, it asks for 271, not 5, and may so get the content that follows too.
        const size_t ask = std::max(want - old, TAIL);
        _pending.resize(old + ask);
        const ssize_t got = readRetrying(_fd, &_pending[old], ask);
        _pending.resize(old + (got > 0 ? static_cast<size_t>(got) : 0));
        if (got < 0) {
            fail(errno);
            return false;
        }
        if (got == 0) {
            fail(ECONNRESET);
            return false;
        }
    }
    return true;
}

ssize_t FastCGIStdin::fail(int error) {
    _failed = true;
    _error = error;
    errno = error;
    return -1;
}

ssize_t FastCGIStdin::read(char* dest, size_t n) {
    if (_ended) return 0;
    if (_failed) {
        errno = _error;
        return -1;
    }
    // A zero-length read returns 0 just as the body's end does; atEnd tells them apart.
    if (n == 0) return 0;
    for (;;) {
        if (_content > 0) {
            const size_t want = std::min(n, _content);
            if (buffered() > 0) {
                // Returns what is buffered without waiting for more: with n 4096, 1000 bytes of
                // content left and 300 buffered, the caller gets 300 and _content drops to 700.
                const size_t k = std::min(want, buffered());
                memcpy(dest, _pending.data() + _offset, k);
                consume(k);
                _content -= k;
                return static_cast<ssize_t>(k);
            }
            // Nothing buffered: the content goes straight to the caller, and what follows the
            // record (when this read reaches its end) into the buffer.
            _pending.resize(TAIL);
            struct iovec parts[2] = {{dest, want}, {&_pending[0], TAIL}};
            ssize_t got;
            do {
                // The tail is offered only when the caller's buffer can take the rest of the
                // record. With 1000 bytes left and n 4096, a result of 1016 means 1000 for the
                // caller and 16 kept in _pending; with n 400, the bytes after those 400 are still
                // content and stay in the socket for the next read.
                got = ::readv(_fd, parts, want == _content ? 2 : 1);
            } while (got < 0 && errno == EINTR);
            // Compared as signed, so that a result of -1 does not become a huge count.
            const size_t extra = got > static_cast<ssize_t>(want) ? static_cast<size_t>(got) - want : 0;
            // Trimmed before the error checks, so that no unfilled bytes are left to pass for
            // buffered data.
            _pending.resize(extra);
            if (got < 0) return fail(errno);
            if (got == 0) return fail(ECONNRESET);
            const size_t k = static_cast<size_t>(got) - extra;
            _content -= k;
            return static_cast<ssize_t>(k);
        }
        // Between records: the last one's padding, then the next header.
        while (_skip > 0) {
            // Dropped piece by piece as it arrives, so a skipped record of up to 65535 bytes is
            // never gathered whole.
            if (buffered() == 0 && !fill(1)) return -1;
            const size_t k = std::min(_skip, buffered());
            consume(k);
            _skip -= k;
        }
        if (!fill(HEADER)) return -1;
        Header h;
        if (!parseHeader(_pending.data() + _offset, &h)) return fail(EPROTO);
        consume(HEADER);
        if (h.requestId == _requestId && h.type == STDIN) {
            _skip = h.padding;
            if (h.length == 0) {
                _ended = true;
                return 0;
            }
            _content = h.length;
            continue;
        }
        if (h.requestId == _requestId && h.type == ABORT_REQUEST) return fail(ECONNABORTED);
        // Another request's record, or one of the connection's: not part of this body.
        _skip = h.length + h.padding;
    }
}

// ---------------------------------------------------------------- FastCGIInputBuffer

FastCGIInputBuffer::FastCGIInputBuffer(FastCGIStdin& in) : _in(in) {}

// End of body and failure both give eof here; failed() on the FastCGIStdin tells which it was.
FastCGIInputBuffer::int_type FastCGIInputBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!_buffer) _buffer.reset(new char[BUFFER_SIZE]);
    const ssize_t got = _in.read(_buffer.get(), BUFFER_SIZE);
    if (got <= 0) return traits_type::eof();
    setg(_buffer.get(), _buffer.get(), _buffer.get() + got);
    return traits_type::to_int_type(*gptr());
}

// Drains the stream's own buffer first to keep the bytes in order, then reads past it into s until
// n bytes are there. A smaller count means the body ended or failed.
std::streamsize FastCGIInputBuffer::xsgetn(char* s, std::streamsize n) {
    std::streamsize done = 0;
    if (gptr() < egptr()) {
        done = std::min<std::streamsize>(n, egptr() - gptr());
        memcpy(s, gptr(), static_cast<size_t>(done));
        gbump(static_cast<int>(done));
    }
    while (done < n) {
        const ssize_t got = _in.read(s + done, static_cast<size_t>(n - done));
        if (got <= 0) break;
        done += got;
    }
    return done;
}

}  // namespace Container
