// Write side of one HTTP exchange: status and headers are written at once, in call order.
#ifndef CONTAINER_HTTPRESPONSE_H
#define CONTAINER_HTTPRESPONSE_H

#include <ostream>
#include <string>

namespace Container {

class HttpResponse {
public:
    virtual ~HttpResponse() {}
    virtual void setHeader(const std::string& name, const std::string& value) = 0;
    virtual void setStatus(int status) = 0;
    virtual std::ostream& outputStream() = 0;
    // Ends the header block; only the first call has an effect.
    virtual void commitHeaders() = 0;
    // Takes an open file for the web server to send in "x-sendfile": the path returned names
    // this very file, whatever its name holds by then, and stays good until the web server has
    // done with the request; the file is closed after that. Empty (the file left with the caller)
    // where the web server cannot be handed a file.
    virtual std::string lendFile(int fd) {
        (void)fd;
        return std::string();
    }
};

// Between the interface and the container's response class; adds nothing.
class HttpResponseImpl : public HttpResponse {
public:
    ~HttpResponseImpl() override {}
};

// Header names and values with CR or LF would split the response: refused.
inline bool isSafeHeaderText(const std::string& s) {
    return s.find('\r') == std::string::npos && s.find('\n') == std::string::npos;
}

// A body that is a stored file runs as no page of the phone's, whatever type it is sent as, and is
// read as no other type. A reply that names its file in "x-sendfile" gets these by itself.
inline void markStoredFile(HttpResponse& response) {
    response.setHeader("Content-Security-Policy", "sandbox");
    response.setHeader("X-Content-Type-Options", "nosniff");
}

}  // namespace Container

#endif
