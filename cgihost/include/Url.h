// The request's URL.
#ifndef CONTAINER_URL_H
#define CONTAINER_URL_H

#include <string>

namespace Container {

class Url {
public:
    virtual ~Url() {}
    virtual std::string host() const = 0;      // without a port
    virtual std::string protocol() const = 0;  // "http"
    virtual std::string path() const = 0;      // without the query, not decoded
    virtual std::string query() const = 0;     // raw query text, without '?'
    virtual std::string hostAndPort() const = 0;
    virtual std::string pathAndQuery() const = 0;
    virtual bool hasQuery() const = 0;
    virtual std::string asString() const = 0;  // the whole URL, for log lines
    virtual unsigned short port() const = 0;
    virtual std::string baseUrl() const = 0;  // "http://host:port/"
};

}  // namespace Container

#endif
