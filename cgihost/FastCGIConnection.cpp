#include "FastCGIConnection.h"

#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "Container.h"

namespace Container {

namespace {

Logger* connectionLog() {
    static Logger* logger = Logger::logger("FastCGIConnection");
    return logger;
}

// How long draining waits for more of a body that the web server has not sent yet.
const int DRAIN_IDLE_MILLISECONDS = 500;

}  // namespace

FastCGIConnection::PostConnectState::PostConnectState(FastCGIConnection& connection)
    : request(connection), response(connection), creationTime(currentTime()) {}

FastCGIConnection::FastCGIConnection(int listenSocket) : _state(nullptr), _unixSocket(false) {
    int result = FCGX_InitRequest(&_request, listenSocket, FCGI_FAIL_ACCEPT_ON_INTR);
    if (result != 0) raiseError("FCGX_InitRequest failed %d", result);
    // Asked here, on the accepting thread, so that the thread that answers does not ask.
    int domain = 0;
    socklen_t length = sizeof(domain);
    _unixSocket = getsockopt(listenSocket, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX;
}

FastCGIConnection::~FastCGIConnection() {
    if (_state != nullptr) {
        connectionLog()->trace("%ld implicit close", reinterpret_cast<long>(this));
        try {
            doClose();
        } catch (const std::exception& e) {
            connectionLog()->error("Finishing the request failed: %s", e.what());
        }
    }
}

bool FastCGIConnection::accept_r() {
    if (_state != nullptr) doClose();
    connectionLog()->debug("%ld calling FCGX_Accept_r", reinterpret_cast<long>(this));
    int result = FCGX_Accept_r(&_request);
    if (result != 0) {
        connectionLog()->debug("%ld FCGX_Accept_r returns %d", reinterpret_cast<long>(this), result);
        return false;
    }
    return openState();
}

bool FastCGIConnection::accept_r(int connectedSocket) {
    if (_state != nullptr) doClose();
    if (_request.ipcFd >= 0) FCGX_Free(&_request, 1);
    // The kit reads from a descriptor it already holds and keeps it when the request is done
    // with: it never accepts (or waits) on the listening socket itself.
    _request.ipcFd = connectedSocket;
    _request.keepConnection = 1;
    int result = FCGX_Accept_r(&_request);
    if (result != 0 || _request.ipcFd < 0) {
        connectionLog()->debug("%ld no request on the connection (%d)", reinterpret_cast<long>(this), result);
        if (_request.ipcFd >= 0) FCGX_Free(&_request, 1);
        return false;
    }
    return openState();
}

bool FastCGIConnection::openState() {
    _closed = false;
    _state = new (_stateStorage) PostConnectState(*this);
    return true;
}

const char* FastCGIConnection::getParam(const char* name) {
    const char* value = FCGX_GetParam(name, _request.envp);
    connectionLog()->trace("FCGX_GetParam(%s) returns %s", name, value ? value : "null");
    return value;
}

FastCGIConnection::PostConnectState& FastCGIConnection::state() const {
    if (_state == nullptr) raiseError("FastCGI request used while no request is open");
    return *_state;
}

HttpRequest& FastCGIConnection::request() { return state().request; }
HttpResponse& FastCGIConnection::response() { return state().response; }
time_t FastCGIConnection::creationTime() const { return state().creationTime; }
HttpRequestImpl& FastCGIConnection::requestImpl() { return state().request; }
HttpResponseImpl& FastCGIConnection::responseImpl() { return state().response; }

void FastCGIConnection::close() {
    if (_state != nullptr) doClose();
    HttpConnectionImpl::close();
}

void FastCGIConnection::drainInput() {
    FCGX_Stream* in = _request.in;
    if (in == nullptr || _request.ipcFd < 0) return;
    if (FCGX_HasSeenEOF(in) != 0 || FCGX_GetError(in) != 0) return;
    // A peer that stops sending before the end of the body cannot hold this thread: a read that
    // waits longer than this fails, and the request is finished all the same.
    struct timeval idle;
    idle.tv_sec = DRAIN_IDLE_MILLISECONDS / 1000;
    idle.tv_usec = (DRAIN_IDLE_MILLISECONDS % 1000) * 1000;
    setsockopt(_request.ipcFd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof(idle));
    char scrap[8192];
    while (FCGX_GetStr(scrap, sizeof(scrap), in) > 0) {
    }
}

bool FastCGIConnection::expectsBody() {
    // Without a length (a body streamed in chunks) more may be coming.
    const char* length = FCGX_GetParam("CONTENT_LENGTH", _request.envp);
    return length == nullptr || strcmp(length, "0") != 0;
}

void FastCGIConnection::doClose() {
    PostConnectState* state = _state;
    _state = nullptr;
    // The response stream writes straight into the kit's buffer; the kit's finish sends it with
    // the closing records in one write, so it is not flushed on its own first.
    // The stream buffers go before the kit frees the streams they point to.
    state->~PostConnectState();
    // Unread input makes a TCP close reset the connection, so there it is drained; a UNIX socket
    // loses nothing of the reply to it, and only a body still coming is worth reading.
    if (_request.role != AUTHORIZER && (!_unixSocket || expectsBody())) drainInput();
    // The kit's close waits until the web server hangs up (a guard against TCP resets that holds
    // the accept loop for a round trip per request, and that selects on descriptors beyond
    // FD_SETSIZE in a process with many). A UNIX socket delivers what was written before the
    // close in any case, so it is closed at once.
    if (_request.ipcFd >= 0 && _unixSocket) _request.detached = 1;
    connectionLog()->debug("%ld Calling FCGX_Finish_r", reinterpret_cast<long>(this));
    FCGX_Finish_r(&_request);
    // A client that asked to keep its connection would keep it forever: this request object
    // never accepts again, so the connection ends with its request.
    if (_request.ipcFd >= 0) FCGX_Free(&_request, 1);
}

}  // namespace Container
