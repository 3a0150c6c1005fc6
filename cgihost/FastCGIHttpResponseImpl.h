// The write side of a FastCGI request: the status line and headers go out at once, in call
// order, in the CGI response format; the body through the output stream.
#ifndef CGIHOST_FASTCGIHTTPRESPONSEIMPL_H
#define CGIHOST_FASTCGIHTTPRESPONSEIMPL_H

#include <fcgio.h>

#include <ostream>
#include <string>

#include "HttpResponse.h"

namespace Container {

class FastCGIConnection;

// Answers with the status and a plain-text body, the status's title and the reason
// ("Forbidden: ...\n"); lighttpd passes an authorizer's refusal on to the client as it is. A 401
// also ends the client's connection.
void answerRefusal(HttpResponse& response, int status, const std::string& reason);

class FastCGIHttpResponseImpl : public HttpResponseImpl {
public:
    explicit FastCGIHttpResponseImpl(FastCGIConnection& connection);
    ~FastCGIHttpResponseImpl() override;

    // A name or value with CR or LF is refused with a warning and nothing is written.
    void setHeader(const std::string& name, const std::string& value) override;
    void setStatus(int status) override;
    std::ostream& outputStream() override { return _output; }
    void commitHeaders() override;
    std::string lendFile(int fd) override;

    void flush();
    bool isCommitted() const { return _responseCommitted; }

private:
    FastCGIHttpResponseImpl(const FastCGIHttpResponseImpl&) = delete;
    FastCGIHttpResponseImpl& operator=(const FastCGIHttpResponseImpl&) = delete;

    // The kit's stream sends records of at most its 8 kB buffer; a large write goes out in
    // records of nearly 64 kB of its own, so that the web server takes a body in few pieces.
    class RecordBuffer : public fcgi_streambuf {
    public:
        explicit RecordBuffer(FCGX_Request& request) : fcgi_streambuf(request.out), _request(request) {}

    protected:
        std::streamsize xsputn(const char_type* s, std::streamsize n) override;

    private:
        FCGX_Request& _request;
    };

    FastCGIConnection& _connection;
    RecordBuffer _outputBuffer;
    std::ostream _output;
    bool _responseCommitted;
};

}  // namespace Container

#endif
