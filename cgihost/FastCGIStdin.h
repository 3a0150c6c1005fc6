// A request's body as the web server sends it: the content of its STDIN records, read from the
// connection in large reads, straight into the reader's buffer where a record allows. The kit
// reads 8 kB at a time and copies out of its own buffer; on a large upload that was a third of
// the reading thread's time. The kit still reads the parameters: the head of each request is
// read here, and handed to it.
#ifndef CGIHOST_FASTCGISTDIN_H
#define CGIHOST_FASTCGISTDIN_H

#include <sys/types.h>

#include <memory>
#include <streambuf>
#include <string>

namespace Container {

class FastCGIStdin {
public:
    // The largest head (the records up to the end of the parameters) taken from a web server.
    static const size_t MAX_HEAD = 1024 * 1024;

    FastCGIStdin();

    // Reads the head of the next request from fd, a connection that carries one request: the
    // records up to and including the empty PARAMS record of the request that its begin-request
    // record opens. *head gets those records as they came; what came after them is kept as the
    // start of the body. False when the connection ends or fails first, or when the head is not
    // FastCGI, opens a second request or is larger than MAX_HEAD.
    bool readHead(int fd, std::string* head);

    // Up to n bytes of the body: their count, 0 at its end, -1 when the connection failed or
    // ended before the body did (errno tells), or the records broke the protocol.
    ssize_t read(char* dest, size_t n);

    // The empty STDIN record has been read: nothing of the body is left to read.
    bool atEnd() const { return _ended; }
    bool failed() const { return _failed; }
    // Lets go of what the last request left buffered; the object reads no more until readHead.
    void reset();

private:
    FastCGIStdin(const FastCGIStdin&) = delete;
    FastCGIStdin& operator=(const FastCGIStdin&) = delete;
    size_t buffered() const { return _pending.size() - _offset; }
    void consume(size_t n);
    // Reads until `want` bytes are buffered; false when the connection failed or ended first.
    bool fill(size_t want);
    ssize_t fail(int error);

    int _fd;
    int _requestId;
    // Bytes read and not taken yet (from _offset): the body's start that came with the head, or
    // what a read brought beyond the record it read into the caller's buffer.
    std::string _pending;
    size_t _offset;
    // Content left in the current STDIN record.
    size_t _content;
    // Bytes to drop before the next record's header: padding, or a record that is not ours.
    size_t _skip;
    bool _ended;
    bool _failed;
    int _error;
};

// The body as a stream. Large reads go straight to FastCGIStdin; small ones through a buffer
// made on the first of them.
class FastCGIInputBuffer : public std::streambuf {
public:
    explicit FastCGIInputBuffer(FastCGIStdin& in);

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;

private:
    static const size_t BUFFER_SIZE = 4096;
    FastCGIStdin& _in;
    std::unique_ptr<char[]> _buffer;
};

}  // namespace Container

#endif
