// One FastCGI request as an HTTP exchange: accepted on the listening socket, finished once, by
// close() or by the release of its last reference.
#ifndef CGIHOST_FASTCGICONNECTION_H
#define CGIHOST_FASTCGICONNECTION_H

#include <fcgiapp.h>
#include <time.h>

#include <string>

#include "FastCGIHttpRequestImpl.h"
#include "FastCGIHttpResponseImpl.h"
#include "HttpImpl.h"

namespace Container {

class FastCGIConnection : public HttpConnectionImpl {
public:
    // What exists only while a request is open.
    class PostConnectState {
    public:
        explicit PostConnectState(FastCGIConnection& connection);
        FastCGIHttpRequestImpl request;
        FastCGIHttpResponseImpl response;
        time_t creationTime;
    };

    // The FastCGI roles of the begin-request record.
    enum Role { RESPONDER = 1, AUTHORIZER = 2, FILTER = 3 };

    explicit FastCGIConnection(int listenSocket);
    ~FastCGIConnection() override;

    HttpRequest& request() override;
    HttpResponse& response() override;
    time_t creationTime() const override;
    void close() override;
    HttpRequestImpl& requestImpl() override;
    HttpResponseImpl& responseImpl() override;

    // Waits for the next request on the socket; false when the accept failed (or was interrupted).
    bool accept_r();
    // Reads the next request from a connection accepted by the caller, which this object then
    // owns; false (the connection closed) when it brings no request. An object whose request was
    // finished may take the next one.
    bool accept_r(int connectedSocket);
    // The CGI parameter of the accepted request; null when absent.
    const char* getParam(const char* name);

    // The role of the accepted request (RESPONDER, AUTHORIZER, FILTER).
    int role() const { return _request.role; }
    // True while a request is accepted and not finished.
    bool isOpen() const { return _state != nullptr; }
    FCGX_Request& fcgxRequest() { return _request; }

private:
    FastCGIConnection(const FastCGIConnection&) = delete;
    FastCGIConnection& operator=(const FastCGIConnection&) = delete;
    PostConnectState& state() const;
    void doClose();
    // Reads and drops what a handler left of the body, so that the kit's close does not wait
    // for the web server to hang up.
    void drainInput();
    // False only when the request announced that it has no body.
    bool expectsBody();

    bool openState();

    FCGX_Request _request;
    PostConnectState* _state;
    // The open request's state lives here, so that a request costs no allocation of it.
    alignas(PostConnectState) unsigned char _stateStorage[sizeof(PostConnectState)];
    // Whether requests come over a UNIX socket.
    bool _unixSocket;
};

}  // namespace Container

#endif
