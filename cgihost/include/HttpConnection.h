// One HTTP exchange, always held by SharedPtr<HttpConnection>.
#ifndef CONTAINER_HTTPCONNECTION_H
#define CONTAINER_HTTPCONNECTION_H

#include <time.h>

#include "HttpRequest.h"
#include "HttpResponse.h"

namespace Container {

class HttpConnection {
public:
    virtual ~HttpConnection() {}
    virtual HttpRequest& request() = 0;
    virtual HttpResponse& response() = 0;
    virtual time_t creationTime() const = 0;
    // Flushes pending output and ends the exchange; request() and response() are gone afterwards.
    virtual void close() = 0;
};

}  // namespace Container

#endif
