// One FastCGI request as an HTTP exchange: accepted on the listening socket, finished once, by
// close() or by the release of its last reference.
#ifndef CGIHOST_FASTCGICONNECTION_H
#define CGIHOST_FASTCGICONNECTION_H

#include <fcgiapp.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "FastCGIHttpRequestImpl.h"
#include "FastCGIHttpResponseImpl.h"
#include "FastCGIStdin.h"
#include "HttpImpl.h"

namespace Container {

class FastCGIConnectionPool;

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
    // Finishes the request, and goes back to the pool it came from (if any, and still open).
    void recycle(SharedPtr<HttpConnection>& last) override;
    // Shuts the open request's connection down both ways: the handler's reads and writes fail,
    // and the web server ends the request. Any thread.
    void abortTransport() override;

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
    // The open request's body.
    FastCGIStdin& body() { return _stdin; }
    // An authorizer request that is still unanswered is refused now, 503 with the cause, and the
    // log names the client and the cause. Called on every way out of a request (its finish
    // included, with "no decision was made"): lighttpd goes on with a request that the
    // authorizer ends without an answer.
    // True when it answered now.
    bool refuseUndecided(const std::string& cause);
    // The host's own wake-up request at a stop, finished with the same answer but without a
    // client's refusal in the log.
    void finishWakeUp();
    // The close of the open request waits (a bounded time) until the web server has read the
    // answer and hung up: at a stop, so that the answer is taken before the web server stops.
    void awaitHangUpOnClose() { _awaitHangUp = true; }
    // Keeps the file open past the request, until the web server has hung up its connection;
    // the path by which the web server opens it. Empty (the file left with the caller) where the
    // web server is not on this machine, or a file is lent already.
    std::string lendFile(int fd);

private:
    friend class FastCGIConnectionPool;
    // One of a pool's connections, which never accepts itself: the pool's loop hands it
    // connections it accepted.
    FastCGIConnection(const std::shared_ptr<FastCGIConnectionPool>& pool, bool unixSocket);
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
    // The request's descriptor is about to be closed: abortTransport() leaves it alone from now.
    void endTransport();
    // Frees what the kit allocated for the last request, when doClose left it.
    void releaseKitMemory();
    // Hands the lent file over to be closed once the web server hangs up.
    void returnLentFile();
    // Ends the sending side and reads until the web server hangs up, a bounded time.
    void waitForHangUp();

    FCGX_Request _request;
    FastCGIStdin _stdin;
    PostConnectState* _state;
    // The open request's state lives here, so that a request costs no allocation of it.
    alignas(PostConnectState) unsigned char _stateStorage[sizeof(PostConnectState)];
    // Whether requests come over a UNIX socket.
    bool _unixSocket;
    // The finished request's streams and parameters are still to be freed (a pool's object).
    bool _kitMemoryHeld;
    // Where accept_r() accepts (-1: a pool's object).
    int _listenSocket;
    // The file the open request lent to the web server (-1: none).
    int _lentFile;
    // See awaitHangUpOnClose().
    bool _awaitHangUp = false;
    // The open request's descriptor as abortTransport() may use it (-1: none, or being closed),
    // guarded so that it never shuts down a descriptor number after its close.
    std::mutex _transportLock;
    int _transport;
    // The pool this object goes back to; while it waits there it holds its own last reference.
    std::shared_ptr<FastCGIConnectionPool> _pool;
    SharedPtr<HttpConnection> _parked;
    FastCGIConnection* _nextParked;
};

// The connection objects of one accept loop. The loop takes them, one per request; whoever
// finishes a request with the last reference (the loop, a worker, the security manager's
// thread) hands its object back, from any thread, without a lock: a request costs no object.
// An object that a plugin keeps is not handed back; its release deletes it as it always did.
class FastCGIConnectionPool : public std::enable_shared_from_this<FastCGIConnectionPool> {
public:
    // Objects for requests on this listening socket (asked for its domain once).
    static std::shared_ptr<FastCGIConnectionPool> make(int listenSocket);
    ~FastCGIConnectionPool();

    // The loop's side: a connection with no request, held by the result alone.
    SharedPtr<HttpConnection> take();
    // The loop's side, when it ends: the objects waiting here are deleted, and those handed back
    // later are let go.
    void close();

    // How many objects it holds now (the loop's side).
    size_t idleCount() const { return _idleCount; }

private:
    friend class FastCGIConnection;
    explicit FastCGIConnectionPool(bool unixSocket);
    FastCGIConnectionPool(const FastCGIConnectionPool&) = delete;
    FastCGIConnectionPool& operator=(const FastCGIConnectionPool&) = delete;
    // Any thread: keeps a finished object whose last reference is given; false once closed.
    bool giveBack(FastCGIConnection* connection, SharedPtr<HttpConnection>& last);
    static FastCGIConnection* closedMark();
    static void deleteList(FastCGIConnection* list);

    const bool _unixSocket;
    // Handed back by any thread: pushed one by one, taken all at once by the loop.
    std::atomic<FastCGIConnection*> _returned;
    // The loop's own.
    FastCGIConnection* _idle;
    size_t _idleCount;
};

}  // namespace Container

#endif
