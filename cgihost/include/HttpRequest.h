// Read side of one HTTP request. The slot order is a contract between separately built libraries.
#ifndef CONTAINER_HTTPREQUEST_H
#define CONTAINER_HTTPREQUEST_H

#include <istream>
#include <string>

#include "Url.h"

namespace Container {

class HttpRequest {
public:
    virtual ~HttpRequest() {}
    virtual std::string method() const = 0;
    // Looks a header up by its HTTP name; the value is copied only when value is not null.
    virtual bool header(const std::string& name, std::string* value) = 0;
    // -1 when the revision header is absent, 0 when it carries no usable number.
    virtual int vorlaUserAgentRevision() const = 0;
    // The index-th value (from 0) of a decoded query parameter; false when there is none.
    virtual bool parameter(const std::string& name, unsigned index, std::string* value) = 0;
    virtual std::string remoteIpAddress() const = 0;
    virtual const Url& url() const = 0;
    virtual std::istream& inputStream() = 0;
    virtual unsigned contentLength() const = 0;
    virtual std::string pathInfo() const = 0;
    virtual std::string scriptName() const = 0;
    virtual unsigned short serverPort() const = 0;
    virtual std::string translatedPath() const = 0;
    virtual std::string documentRoot() const = 0;
    virtual std::string remoteUser() const = 0;
    virtual std::string remoteHost() const = 0;
    virtual unsigned short remotePort() const = 0;
};

}  // namespace Container

#endif
