#include "FastCGIConnection.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fcgios.h>

#include "Container.h"
#include "LentFiles.h"

namespace Container {

namespace {

Logger* connectionLog() {
    static Logger* logger = Logger::logger("FastCGIConnection");
    return logger;
}

// How long draining waits for more of a body that the web server has not sent yet.
const int DRAIN_IDLE_MILLISECONDS = 500;
// How long a close at a stop waits for the web server to take the answer and hang up.
const int HANG_UP_MILLISECONDS = 2000;
// Objects a loop keeps for later requests; more come back only after a burst, and go.
const size_t MAX_IDLE_CONNECTIONS = 32;

bool isUnixSocket(int fd) {
    int domain = 0;
    socklen_t length = sizeof(domain);
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX;
}

// Where the kit reads a request's head from, on the thread that accepts: one pipe for all its
// requests, as it is empty again once the kit has read a head.
struct HeadPipe {
    int readEnd = -1;
    int writeEnd = -1;
    size_t room = 0;
    std::string head;

    ~HeadPipe() { lost(); }

    // The read end is closed already (the kit closes it when it refuses a head): the number may
    // be another descriptor's by now. The pipe is made afresh for the next head.
    void readEndClosed() {
        readEnd = -1;
        if (writeEnd >= 0) ::close(writeEnd);
        writeEnd = -1;
    }

    // Both ends closed here: the pipe is done with, or holds part of a head.
    void lost() {
        if (readEnd >= 0) ::close(readEnd);
        readEndClosed();
    }

    bool put(const std::string& text) {
        if (readEnd < 0) {
            int ends[2];
            if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
            readEnd = ends[0];
            writeEnd = ends[1];
            room = static_cast<size_t>(fcntl(writeEnd, F_GETPIPE_SZ));
        }
        if (text.size() > room) {
            const int grown = fcntl(writeEnd, F_SETPIPE_SZ, static_cast<int>(text.size()));
            if (grown < 0) return false;
            room = static_cast<size_t>(grown);
        }
        ssize_t n;
        do {
            n = ::write(writeEnd, text.data(), text.size());
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(text.size())) return true;
        // Whatever was written would come first in the next head.
        lost();
        return false;
    }
};

HeadPipe& headPipe() {
    static thread_local HeadPipe pipe;
    return pipe;
}

}  // namespace

FastCGIConnection::PostConnectState::PostConnectState(FastCGIConnection& connection)
    : request(connection), response(connection), creationTime(currentTime()) {}

FastCGIConnection::FastCGIConnection(int listenSocket)
    : _state(nullptr),
      _unixSocket(false),
      _kitMemoryHeld(false),
      _listenSocket(listenSocket),
      _lentFile(-1),
      _transport(-1),
      _nextParked(nullptr) {
    // The kit never accepts: connections come through accept_r(int).
    int result = FCGX_InitRequest(&_request, -1, FCGI_FAIL_ACCEPT_ON_INTR);
    if (result != 0) raiseError("FCGX_InitRequest failed %d", result);
    // Asked here, on the accepting thread, so that the thread that answers does not ask.
    _unixSocket = isUnixSocket(listenSocket);
}

// No listening socket for the kit: should it fail on a connection, it cannot accept another.
FastCGIConnection::FastCGIConnection(const std::shared_ptr<FastCGIConnectionPool>& pool, bool unixSocket)
    : _state(nullptr),
      _unixSocket(unixSocket),
      _kitMemoryHeld(false),
      _listenSocket(-1),
      _lentFile(-1),
      _transport(-1),
      _pool(pool),
      _nextParked(nullptr) {
    int result = FCGX_InitRequest(&_request, -1, FCGI_FAIL_ACCEPT_ON_INTR);
    if (result != 0) raiseError("FCGX_InitRequest failed %d", result);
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
    releaseKitMemory();
}

void FastCGIConnection::releaseKitMemory() {
    if (!_kitMemoryHeld) return;
    _kitMemoryHeld = false;
    FCGX_Free(&_request, 0);
}

bool FastCGIConnection::accept_r() {
    if (_state != nullptr) doClose();
    connectionLog()->debug("%ld accepting", reinterpret_cast<long>(this));
    // A connection that brings no request is closed, and the next one taken. An interrupted
    // accept is the caller's to see: it may be stopping.
    for (;;) {
        const int fd = ::accept4(_listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && errno == ECONNABORTED) continue;
        if (fd < 0) {
            connectionLog()->debug("%ld accept fails: errno %d", reinterpret_cast<long>(this), errno);
            return false;
        }
        if (accept_r(fd)) return true;
    }
}

bool FastCGIConnection::accept_r(int connectedSocket) {
    if (_state != nullptr) doClose();
    releaseKitMemory();
    if (_request.ipcFd >= 0) FCGX_Free(&_request, 1);
    // The head is read here, so that the body is left on the connection for our own reads; the
    // kit parses the head from a pipe, and answers on the connection.
    HeadPipe& pipe = headPipe();
    std::string& head = pipe.head;
    if (!_stdin.readHead(connectedSocket, &head) || !pipe.put(head)) {
        connectionLog()->debug("%ld no request on the connection", reinterpret_cast<long>(this));
        _stdin.reset();
        ::close(connectedSocket);
        return false;
    }
    // Kept, so that the kit's accept, which starts by finishing the last request, leaves the pipe
    // open; the kit never accepts (or waits) on a listening socket itself.
    _request.ipcFd = pipe.readEnd;
    _request.keepConnection = 1;
    int result = FCGX_Accept_r(&_request);
    if (result != 0) {
        // A head the kit refused: it closed the end it read from (unless it failed before
        // reading), and may have left part of the head in the pipe.
        connectionLog()->debug("%ld no request in the head (%d)", reinterpret_cast<long>(this), result);
        if (_request.ipcFd >= 0) FCGX_Free(&_request, 1);
        pipe.readEndClosed();
        _stdin.reset();
        ::close(connectedSocket);
        return false;
    }
    _request.ipcFd = connectedSocket;
    return openState();
}

bool FastCGIConnection::openState() {
    _closed = false;
    _state = new (_stateStorage) PostConnectState(*this);
    std::lock_guard<std::mutex> guard(_transportLock);
    _transport = _request.ipcFd;
    return true;
}

void FastCGIConnection::endTransport() {
    std::lock_guard<std::mutex> guard(_transportLock);
    _transport = -1;
}

void FastCGIConnection::abortTransport() {
    std::lock_guard<std::mutex> guard(_transportLock);
    if (_transport < 0) return;
    connectionLog()->debug("%ld cutting off the request on %d", reinterpret_cast<long>(this), _transport);
    ::shutdown(_transport, SHUT_RDWR);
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

void FastCGIConnection::recycle(SharedPtr<HttpConnection>& last) {
    if (!_pool) {
        last.reset();
        return;
    }
    try {
        close();
    } catch (const std::exception& e) {
        // As when the last reference goes; an object in doubt is not used again.
        connectionLog()->error("Finishing the request failed: %s", e.what());
        last.reset();
        return;
    }
    if (!_pool->giveBack(this, last)) last.reset();
}

void FastCGIConnection::drainInput() {
    if (_request.ipcFd < 0 || _stdin.atEnd() || _stdin.failed()) return;
    // A peer that stops sending before the end of the body cannot hold this thread: a read that
    // waits longer than this fails, and the request is finished all the same.
    struct timeval idle;
    idle.tv_sec = DRAIN_IDLE_MILLISECONDS / 1000;
    idle.tv_usec = (DRAIN_IDLE_MILLISECONDS % 1000) * 1000;
    setsockopt(_request.ipcFd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof(idle));
    char scrap[16384];
    while (_stdin.read(scrap, sizeof(scrap)) > 0) {
    }
}

bool FastCGIConnection::expectsBody() {
    // Without a length (a body streamed in chunks) more may be coming.
    const char* length = FCGX_GetParam("CONTENT_LENGTH", _request.envp);
    return length == nullptr || strcmp(length, "0") != 0;
}

std::string FastCGIConnection::lendFile(int fd) {
    if (!_unixSocket || _lentFile >= 0 || _request.ipcFd < 0 || fd < 0) return std::string();
    if (!LentFiles::webServerTakesThem(FCGX_GetParam("VORLA_LENT_FILES", _request.envp))) return std::string();
    _lentFile = fd;
    return LentFiles::pathOf(fd);
}

void FastCGIConnection::returnLentFile() {
    if (_lentFile < 0) return;
    const int file = _lentFile;
    _lentFile = -1;
    const int connection = _request.ipcFd >= 0 ? ::fcntl(_request.ipcFd, F_DUPFD_CLOEXEC, 0) : -1;
    if (connection >= 0) {
        LentFiles::hold(file, connection);
        return;
    }
    // Nothing to watch the web server's hang-up on: it is waited for here (it hangs up as soon
    // as it has read the answer's head), or the file is closed with a connection already gone.
    if (_request.ipcFd >= 0) {
        ::shutdown(_request.ipcFd, SHUT_WR);
        char scrap[512];
        for (;;) {
            const ssize_t n = ::read(_request.ipcFd, scrap, sizeof scrap);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            break;
        }
    }
    ::close(file);
}

bool FastCGIConnection::refuseUndecided(const std::string& cause) {
    if (_state == nullptr || _request.role != AUTHORIZER || _state->response.isCommitted()) return false;
    try {
        const char* address = FCGX_GetParam("REMOTE_ADDR", _request.envp);
        const char* port = FCGX_GetParam("REMOTE_PORT", _request.envp);
        connectionLog()->warning("Refused (503) the request of %s:%s, which could not be decided: %s",
                                 address ? address : "(no address)", port ? port : "(no port)", cause.c_str());
        answerRefusal(_state->response, 503, "the request could not be decided");
        return true;
    } catch (const std::exception& e) {
        connectionLog()->error("The refusal of an undecided request failed: %s", e.what());
        return false;
    }
}

void FastCGIConnection::finishWakeUp() {
    if (_state == nullptr || _request.role != AUTHORIZER || _state->response.isCommitted()) return;
    try {
        connectionLog()->debug("Finished the host's wake-up request at the stop");
        answerRefusal(_state->response, 503, "the request could not be decided");
    } catch (const std::exception& e) {
        connectionLog()->error("The answer to the host's wake-up request failed: %s", e.what());
    }
}

void FastCGIConnection::waitForHangUp() {
    if (_request.ipcFd < 0) return;
    ::shutdown(_request.ipcFd, SHUT_WR);
    struct pollfd peer = {_request.ipcFd, POLLIN, 0};
    char scrap[512];
    for (;;) {
        const int ready = poll(&peer, 1, HANG_UP_MILLISECONDS);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        const ssize_t n = ::read(_request.ipcFd, scrap, sizeof scrap);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        return;
    }
}

void FastCGIConnection::doClose() {
    refuseUndecided("no decision was made");
    PostConnectState* state = _state;
    _state = nullptr;
    // The response stream writes straight into the kit's buffer; the kit's finish sends it with
    // the closing records in one write, so it is not flushed on its own first.
    // The stream buffers go before the kit frees the streams they point to.
    state->~PostConnectState();
    // Unread input makes a TCP close reset the connection, so there it is drained; a UNIX socket
    // loses nothing of the reply to it, and only a body still coming is worth reading.
    if (_request.role != AUTHORIZER && (!_unixSocket || expectsBody())) drainInput();
    _stdin.reset();
    // The kit's close waits until the web server hangs up (a guard against TCP resets that holds
    // the accept loop for a round trip per request, and that selects on descriptors beyond
    // FD_SETSIZE in a process with many). A UNIX socket delivers what was written before the
    // close in any case, so it is closed at once.
    if (_request.ipcFd >= 0 && _unixSocket) _request.detached = 1;
    if (_pool) {
        // The kit's finish (the last records, and the close) without its free: the kit
        // allocated the request's streams and parameters on the accept loop's thread, and frees
        // them there too, when this object comes back. Freed by a worker, the memory of one
        // thread's heap goes back under its lock while that thread allocates from it.
        connectionLog()->debug("%ld Finishing the request", reinterpret_cast<long>(this));
        if (_request.in != nullptr) {
            FCGX_FClose(_request.err);
            FCGX_FClose(_request.out);
        }
        returnLentFile();
        if (_awaitHangUp) waitForHangUp();
        _awaitHangUp = false;
        _kitMemoryHeld = true;
        // The connection ends with its request, as below.
        endTransport();
        if (_request.ipcFd >= 0) {
            OS_IpcClose(_request.ipcFd, !_request.detached);
            _request.ipcFd = -1;
            _request.detached = 0;
        }
        return;
    }
    // The output is sent first, while a stop can still cut a send that waits.
    if (_request.in != nullptr) {
        FCGX_FClose(_request.err);
        FCGX_FClose(_request.out);
    }
    returnLentFile();
    if (_awaitHangUp) waitForHangUp();
    _awaitHangUp = false;
    endTransport();
    connectionLog()->debug("%ld Calling FCGX_Finish_r", reinterpret_cast<long>(this));
    FCGX_Finish_r(&_request);
    // A client that asked to keep its connection would keep it forever: this request object
    // never accepts again, so the connection ends with its request.
    if (_request.ipcFd >= 0) FCGX_Free(&_request, 1);
}

// ---------------------------------------------------------------- FastCGIConnectionPool

std::shared_ptr<FastCGIConnectionPool> FastCGIConnectionPool::make(int listenSocket) {
    return std::shared_ptr<FastCGIConnectionPool>(new FastCGIConnectionPool(isUnixSocket(listenSocket)));
}

FastCGIConnectionPool::FastCGIConnectionPool(bool unixSocket)
    : _unixSocket(unixSocket), _returned(nullptr), _idle(nullptr), _idleCount(0) {}

// Every object holds the pool: it goes only after close() and the last object.
FastCGIConnectionPool::~FastCGIConnectionPool() {}

FastCGIConnection* FastCGIConnectionPool::closedMark() {
    return reinterpret_cast<FastCGIConnection*>(static_cast<uintptr_t>(1));
}

void FastCGIConnectionPool::deleteList(FastCGIConnection* list) {
    while (list != nullptr) {
        FastCGIConnection* next = list->_nextParked;
        SharedPtr<HttpConnection> last = list->_parked;
        list->_parked.reset();
        last.reset();
        list = next;
    }
}

SharedPtr<HttpConnection> FastCGIConnectionPool::take() {
    if (_idle == nullptr) {
        FastCGIConnection* list = _returned.load(std::memory_order_relaxed);
        if (list == closedMark()) raiseError("Connection pool used after it was closed");
        if (list != nullptr) list = _returned.exchange(nullptr, std::memory_order_acquire);
        while (list != nullptr) {
            FastCGIConnection* next = list->_nextParked;
            // Here, on the thread that allocated it, and before the object waits idle.
            list->releaseKitMemory();
            if (_idleCount < MAX_IDLE_CONNECTIONS) {
                list->_nextParked = _idle;
                _idle = list;
                ++_idleCount;
            } else {
                list->_nextParked = nullptr;
                deleteList(list);
            }
            list = next;
        }
    }
    if (_idle != nullptr) {
        FastCGIConnection* connection = _idle;
        _idle = connection->_nextParked;
        --_idleCount;
        connection->_nextParked = nullptr;
        SharedPtr<HttpConnection> taken = connection->_parked;
        connection->_parked.reset();
        return taken;
    }
    return SharedPtr<HttpConnection>(new FastCGIConnection(shared_from_this(), _unixSocket));
}

bool FastCGIConnectionPool::giveBack(FastCGIConnection* connection, SharedPtr<HttpConnection>& last) {
    FastCGIConnection* head = _returned.load(std::memory_order_relaxed);
    if (head == closedMark()) return false;
    // The object holds its own reference while it waits here.
    connection->_parked = last;
    last.reset();
    do {
        if (head == closedMark()) {
            last = connection->_parked;
            connection->_parked.reset();
            return false;
        }
        connection->_nextParked = head;
    } while (!_returned.compare_exchange_weak(head, connection, std::memory_order_release, std::memory_order_relaxed));
    return true;
}

void FastCGIConnectionPool::close() {
    FastCGIConnection* list = _returned.exchange(closedMark(), std::memory_order_acq_rel);
    if (list != closedMark()) deleteList(list);
    deleteList(_idle);
    _idle = nullptr;
    _idleCount = 0;
}

}  // namespace Container
