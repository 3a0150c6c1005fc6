// Runtime base classes of the request-side objects: the method and decoded query parameters,
// the URL, and the connection's base close.
#ifndef CONTAINER_HTTPIMPL_H
#define CONTAINER_HTTPIMPL_H

#include <list>
#include <map>
#include <string>

#include "Container.h"
#include "HttpConnection.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Url.h"

namespace Container {

class UrlImpl : public Url {
public:
    UrlImpl() : _port(0) {}
    std::string host() const override { return _host; }
    std::string protocol() const override { return _protocol; }
    std::string path() const override { return _path; }
    std::string query() const override { return _query; }
    std::string hostAndPort() const override;
    std::string pathAndQuery() const override;
    bool hasQuery() const override { return !_query.empty(); }
    std::string asString() const override;
    unsigned short port() const override { return _port; }
    std::string baseUrl() const override;

    void setProtocol(const std::string& p) { _protocol = p; }

    // Set directly by the container.
    std::string _protocol;
    std::string _host;
    unsigned short _port;
    std::string _path;
    std::string _query;
};

class HttpRequestImpl : public HttpRequest {
public:
    HttpRequestImpl() : _parsed(false) {}
    std::string method() const override { return _method; }
    // Parameters come from url().query(), parsed on first use: '&'-separated, '+' is a space,
    // percent escapes decoded, several values per name in order. Bodies are never read.
    bool parameter(const std::string& name, unsigned index, std::string* value) override;

    void setMethod(const std::string& m) { _method = m; }
    void addParameter(const std::string& name, const std::string& value);
    // Parses a query text into the table (used on first parameter() with url().query()).
    void parseQuery(const std::string& query);

protected:
    std::string _method;
    std::map<std::string, std::list<std::string> > _parameters;
    bool _parsed;
};

class HttpConnectionImpl : public HttpConnection {
public:
    virtual HttpRequestImpl& requestImpl() = 0;
    virtual HttpResponseImpl& responseImpl() = 0;
    // The base close: marks the exchange closed; safe to call any number of times.
    void close() override { _closed = true; }
    bool isClosed() const { return _closed; }
    // Takes the last reference to the exchange from a holder that is done with it. An
    // implementation that reuses its objects finishes the exchange and keeps the object; this
    // one lets it go, which finishes it as the release of any last reference does.
    virtual void recycle(SharedPtr<HttpConnection>& last) { last.reset(); }
    // Cuts the exchange off from its client, from any thread, so that a handler waiting to read
    // or write it fails at once and unwinds; its holder still closes it as usual. A stop calls it
    // for handlers that outlive the grace period. This base has nothing to cut.
    virtual void abortTransport() {}

protected:
    HttpConnectionImpl() : _closed(false) {}
    bool _closed;
};

// Lets go of a connection. When the caller held the last reference, the connection's own
// class decides what becomes of it (recycle); nobody else can be using it then.
inline void releaseConnection(SharedPtr<HttpConnection>& connection) {
    if (connection.useCount() == 1) {
        if (HttpConnectionImpl* impl = dynamic_cast<HttpConnectionImpl*>(connection.get())) {
            impl->recycle(connection);
            return;
        }
    }
    connection.reset();
}

}  // namespace Container

#endif
