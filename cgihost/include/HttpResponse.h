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

}  // namespace Container

#endif
