#include "FastCGIHttpResponseImpl.h"

#include "Container.h"
#include "FastCGIConnection.h"

namespace Container {

namespace {

Logger* responseLog() {
    static Logger* logger = Logger::logger("FastCGIHttpResponseImpl");
    return logger;
}

}  // namespace

FastCGIHttpResponseImpl::FastCGIHttpResponseImpl(FastCGIConnection& connection)
    : _outputBuffer(connection.fcgxRequest().out),
      _output(&_outputBuffer),
      _responseCommitted(false) {}

FastCGIHttpResponseImpl::~FastCGIHttpResponseImpl() {}

void FastCGIHttpResponseImpl::setHeader(const std::string& name, const std::string& value) {
    if (!isSafeHeaderText(name) || !isSafeHeaderText(value)) {
        responseLog()->warning("Refused header %s: its name or value holds CR or LF", name.c_str());
        return;
    }
    responseLog()->trace("Sending header %s %s", name.c_str(), value.c_str());
    _output << name << ": " << value << "\r\n";
}

void FastCGIHttpResponseImpl::setStatus(int status) {
    responseLog()->trace("HTTP status set to %d", status);
    _output << "Status: " << status << "\r\n";
}

void FastCGIHttpResponseImpl::commitHeaders() {
    responseLog()->trace("Response headers commit! _responseCommitted %d", _responseCommitted ? 1 : 0);
    if (_responseCommitted) return;
    _output << "\r\n";
    _responseCommitted = true;
}

void FastCGIHttpResponseImpl::flush() {
    responseLog()->trace("Flushing response to client!");
    _output.flush();
}

}  // namespace Container
