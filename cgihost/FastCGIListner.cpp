#include "FastCGIListner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <fcgiapp.h>
#include <fcgios.h>

#include "BodyAdmission.h"
#include "CgiHost.h"
#include "DiscoveryAPI.h"
#include "FastCGIAuthenticationRequest.h"
#include "FastCGIConnection.h"
#include "FastCGIHttpRequestImpl.h"
#include "ForeignSite.h"
#include "LogText.h"
#include "OwnAddresses.h"

extern "C" {
__attribute__((visibility("default"))) int srv_shutdown = 0;
}

namespace Container {

namespace {

const char* const SOURCE = "FastCGIListner";
const char* const LOCALHOST_ADDRESS = "127.0.0.1";
const char* const DESCRIPTION_DOCUMENT = "/www/description.xml";
// The service description the device description names: a control point fetches both.
const char* const SERVICE_DOCUMENT = "/www/service.xml";
const char* const DISCOVERY_LAUNCHER_PAGE = "/www/apps/Tuvolan/jws/ssd.php";
const char* const DISCOVERY_LAUNCHER_JAR = "/www/apps/Tuvolan/jws/ServiceDiscovery.jar";
const int DISCOVERY_RUNNING = 2;
// lighttpd opens one connection per request (two with the authorizer) and every held long poll
// keeps one: a burst of clients must wait in the queue, never overflow it into 500s. As long as
// the kernel lets it be: a burst up to the relay's poll limit fits in it even before a loop runs.
const int DEFAULT_SOCKET_BACKLOG = SOMAXCONN;
const int MAX_ACCEPT_THREADS = 64;
// A client that connects and sends nothing is dropped after this long, as the kit's own accept
// did, so that it cannot hold an accept loop.
const int FIRST_BYTES_MILLISECONDS = 2000;
// How long a loop waits before it tries again when the process is out of descriptors.
const int OUT_OF_FILES_PAUSE_MILLISECONDS = 100;
// nextClient's answer when clients taken ahead by another loop wait to be read.
const int TAKEN_AHEAD = -2;
// Descriptors the loops leave to the rest of the process (plugins' files, the store, the JVM)
// when they take clients ahead of reading them: beyond, clients wait in the listen queue.
const int RESERVED_DESCRIPTORS = 256;
// How long a stop waits for the requests that wait for the user to be answered.
const double PENDING_ANSWERS_SECONDS = 10;

Logger* listenerLog() {
    static Logger* logger = Logger::logger(SOURCE);
    return logger;
}

FastCGIListner* theListener = nullptr;

// Written by stop() (also from a signal handler) so that a waiting loop sees the stop at once.
// Made by the first listener and closed only when the library goes, after main has put the
// signal actions back: a stop signal may come at any moment, also while a listener closes, and
// its write must never reach a descriptor that was closed and perhaps reused by another file.
int wakeRead = -1;
int wakeWrite = -1;

int shutdownState() { return __atomic_load_n(&srv_shutdown, __ATOMIC_SEQ_CST); }
void setShutdownState(int value) { __atomic_store_n(&srv_shutdown, value, __ATOMIC_SEQ_CST); }

// Deletes a listener still alive when the library is unloaded (its destructor closes the socket),
// then closes the wake pipe.
struct ListenerReaper {
    ~ListenerReaper() {
        delete theListener;
        theListener = nullptr;
        int fd = __atomic_exchange_n(&wakeWrite, -1, __ATOMIC_SEQ_CST);
        if (fd >= 0) ::close(fd);
        if (wakeRead >= 0) ::close(wakeRead);
        wakeRead = -1;
    }
} reaper;

void answerBadRequest(HttpResponse& response, const std::string& reason = std::string()) {
    answerRefusal(response, 400, reason);
}

// Whether a client outside 127/8 is a process of this machine: its address is one of the
// machine's, or a socket of this machine is the other end of its connection. The socket is asked
// for only when the address list cannot be read.
Connection::Locality localityOf(HttpRequest& request, const std::string& ip, const std::string& serverAddress) {
    const OwnAddresses::Answer own = OwnAddresses::ownNonLoopback(ip, serverAddress);
    if (own == OwnAddresses::OWN) return Connection::Locality::local;
    if (own == OwnAddresses::NOT_OWN) return Connection::Locality::notLocal;
    IPAddress client, server;
    if (!IPAddress::parse(ip, &client) || !IPAddress::parse(serverAddress, &server)) return Connection::Locality::unknown;
    const Connection::Locality found =
        Connection::localityOf(client, request.remotePort(), server, static_cast<uint16_t>(request.serverPort()));
    if (found == Connection::Locality::unknown)
        listenerLog()->warning("Whether the client %s:%d is on this machine cannot be told: neither the machine's "
                               "addresses nor its sockets can be read",
                               ip.c_str(), static_cast<int>(request.remotePort()));
    return found;
}

// The request the host sends through lighttpd to wake the accept loop at a stop.
bool isHostWakeUp(FastCGIConnection& connection) {
    const char* address = connection.getParam("REMOTE_ADDR");
    const char* target = connection.getParam("REQUEST_URI");
    if (address == nullptr || target == nullptr || strcmp(address, LOCALHOST_ADDRESS) != 0) return false;
    return WorkerThread::isShutdownUrl(target);
}

// The address the client reached the phone at, when it is one of the phone's own: lighttpd's
// SERVER_ADDR. Empty otherwise.
std::string reachedAddress(const FastCGIHttpRequestImpl& request) {
    const std::string& address = request.serverAddress();
    return OwnAddresses::isOwn(address) ? address : std::string();
}

// The description document names the address the client reached: a control point on any of the
// phone's networks follows URLs it can reach, whichever network the stored copy names.
void answerDescription(FastCGIConnection& connection) {
    HttpResponse& response = connection.response();
    const std::string method = connection.request().method();
    if (method != "GET" && method != "HEAD") {
        response.setHeader("Allow", "GET, HEAD");
        answerRefusal(response, 405, std::string());
        return;
    }
    std::string document;
    const FastCGIHttpRequestImpl& request = static_cast<FastCGIHttpRequestImpl&>(connection.requestImpl());
    if (!DiscoveryAPI::documentReachedAt(reachedAddress(request), &document)) {
        answerRefusal(response, 404, std::string());
        return;
    }
    response.setStatus(200);
    response.setHeader("Content-Type", "text/xml; charset=\"utf-8\"");
    response.setHeader("Content-Length", std::to_string(document.size()));
    response.commitHeaders();
    if (method == "GET") response.outputStream() << document;
}

// A request that another site's page made (or sent to a name that is not the phone's, or a
// browser's for a service that no page of the phone's made) is refused whoever the client is,
// before the security manager could ask the user about it.
bool refusedAsForeignSite(FastCGIConnection& connection, const std::string& client) {
    auto parameter = [&connection](const char* name) { return connection.getParam(name); };
    SharedPtr<RuntimeConfig> config = RuntimeConfig::instance();
    const ForeignSite::Verdict verdict = ForeignSite::decide(parameter, config->readList("SERVER_HOST_NAMES", ""),
                                                             config->readString("WEB_UI_COOKIE", ""));
    if (verdict == ForeignSite::ALLOWED) return false;
    auto quoted = [&parameter](const char* name) { return LogText::quoted(parameter(name)); };
    const std::string why = ForeignSite::refusal(verdict, parameter);
    listenerLog()->warning("Refused a request of %s for %s: %s (Host %s, Origin %s, Referer %s)", client.c_str(),
                           quoted("REQUEST_URI").c_str(), why.c_str(), quoted("HTTP_HOST").c_str(),
                           quoted("HTTP_ORIGIN").c_str(), quoted("HTTP_REFERER").c_str());
    answerRefusal(connection.response(), 403, why);
    return true;
}

// Every request in flight and every held long poll keeps a descriptor of the container's: it
// takes all the open files it is allowed. The descriptor below which clients are taken ahead.
int openFilesCeiling() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024 - RESERVED_DESCRIPTORS;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur < limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    const rlim_t files = limit.rlim_cur == RLIM_INFINITY ? 1048576 : limit.rlim_cur;
    if (files < 2 * static_cast<rlim_t>(RESERVED_DESCRIPTORS)) return static_cast<int>(files / 2);
    return static_cast<int>(files > 1048576 ? 1048576 : files) - RESERVED_DESCRIPTORS;
}

}  // namespace

void FastCGIListner::init(const std::string& socketPath) {
    // The earlier listener goes first, so that it cannot remove a socket the new one made.
    FastCGIListner* earlier = theListener;
    theListener = nullptr;
    delete earlier;
    theListener = new FastCGIListner(socketPath);
}

void FastCGIListner::listen() {
    if (theListener != nullptr) theListener->doListen();
}

void FastCGIListner::stop() {
    // Only a running container is asked to stop: a stop that is over (2) stays over, whatever
    // signals still come.
    int running = 0;
    __atomic_compare_exchange_n(&srv_shutdown, &running, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    // Only async-signal-safe calls here.
    int fd = __atomic_load_n(&wakeWrite, __ATOMIC_SEQ_CST);
    if (fd >= 0) {
        char byte = 1;
        ssize_t written = write(fd, &byte, 1);
        (void)written;
    }
}

void FastCGIListner::shutdown() {
    if (theListener == nullptr) return;
    FastCGIListner* listener = theListener;
    listener->doShutdown();
    theListener = nullptr;
    delete listener;
}

int FastCGIListner::socketBacklog() {
    int backlog = getenv_int("CGIHOST_SOCKET_BACKLOG", DEFAULT_SOCKET_BACKLOG);
    if (backlog < 1) {
        listenerLog()->warning("CGIHOST_SOCKET_BACKLOG %d is not a queue length: using %d", backlog,
                               DEFAULT_SOCKET_BACKLOG);
        backlog = DEFAULT_SOCKET_BACKLOG;
    }
    // The kernel would cut it there anyway.
    if (backlog > SOMAXCONN) backlog = SOMAXCONN;
    // ... and at its own setting, which may be lower.
    FILE* setting = fopen("/proc/sys/net/core/somaxconn", "re");
    int kernelLimit = 0;
    if (setting) {
        if (fscanf(setting, "%d", &kernelLimit) != 1) kernelLimit = 0;
        fclose(setting);
    }
    if (kernelLimit > 0 && kernelLimit < backlog) {
        listenerLog()->warning("The kernel cuts the listen queue to %d (net.core.somaxconn), below %d: bursts of "
                               "clients may be refused", kernelLimit, backlog);
    }
    return backlog;
}

int FastCGIListner::acceptThreadCount() {
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    int fitted = cores > 1 ? static_cast<int>(cores / 2) : 1;
    if (fitted > 4) fitted = 4;
    int count = RuntimeConfig::instance()->readInt("CGIHOST_ACCEPT_THREADS", fitted);
    if (count < 1 || count > MAX_ACCEPT_THREADS) {
        listenerLog()->warning("CGIHOST_ACCEPT_THREADS %d is out of range 1..%d: using %d", count, MAX_ACCEPT_THREADS,
                               fitted);
        count = fitted;
    }
    return count;
}

int FastCGIListner::openUnixSocket(const std::string& path, int backlog) {
    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size());

    // A socket left by an earlier run is replaced; any other file is left alone.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    // The mode is set before anyone can connect.
    listenerLog()->debug("Securing UNIX socket %s", path.c_str());
    if (chmod(path.c_str(), 0660) != 0) {
        int saved = errno;
        ::close(fd);
        unlink(path.c_str());
        raiseError("Failed chmod 0660 for socket due to %d", saved);
    }
    if (::listen(fd, backlog) != 0) {
        int saved = errno;
        ::close(fd);
        unlink(path.c_str());
        errno = saved;
        return -1;
    }
    return fd;
}

FastCGIListner::FastCGIListner(const std::string& socketPath)
    : _dispatcher(Dispatcher::instance()),
      _queue(SecurityManagerQueue::instance()),
      _socketPath(socketPath),
      _socket(0),
      _opened(false),
      _socketFileMade(false),
      _socketDevice(0),
      _socketInode(0),
      _waitingEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      _descriptorCeiling(openFilesCeiling()) {
    setShutdownState(0);
    if (_waitingEvent < 0) raiseError("Cannot make the accept loops' event: %d", errno);
    // Bytes an earlier stop left in the pipe only wake the loops once: they drain them.
    int pipeFds[2];
    if (wakeRead < 0 && pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead = pipeFds[0];
        __atomic_store_n(&wakeWrite, pipeFds[1], __ATOMIC_SEQ_CST);
    }

    Logging::debug(SOURCE, "Calling FCGX_Init");
    int result = FCGX_Init();
    if (result != 0) raiseError("FCGX_Init failed %d", result);

    if (_socketPath.empty()) return;

    int backlog = socketBacklog();
    Logging::debug(SOURCE, "Calling FCGX_OpenSocket(%s,%d)", _socketPath.c_str(), backlog);
    if (_socketPath.find(':') != std::string::npos) {
        // host:port goes to the kit.
        _socket = FCGX_OpenSocket(_socketPath.c_str(), backlog);
        if (_socket == -1) raiseError("FCGX_OpenSocket failed %d", _socket);
        fcntl(_socket, F_SETFD, FD_CLOEXEC);
    } else {
        // The kit ends the process when it cannot bind; a UNIX socket is opened here instead.
        _socket = openUnixSocket(_socketPath, backlog);
        if (_socket == -1) {
            listenerLog()->error("Cannot listen on %s: %s", _socketPath.c_str(), strerror(errno));
            raiseError("FCGX_OpenSocket failed %d", -1);
        }
        struct stat st;
        if (lstat(_socketPath.c_str(), &st) == 0) {
            _socketFileMade = true;
            _socketDevice = st.st_dev;
            _socketInode = st.st_ino;
        }
    }
    _opened = true;
}

FastCGIListner::~FastCGIListner() {
    if (_opened) {
        Logging::debug(SOURCE, "Closing Socket [%d]", _socket);
        if (::close(_socket) != 0 && errno != EBADF)
            listenerLog()->error("Cannot shutdown socket due to error!! %d", errno);
        // The socket file goes too, unless something else took its place meanwhile.
        struct stat st;
        if (_socketFileMade && lstat(_socketPath.c_str(), &st) == 0 && st.st_dev == _socketDevice &&
            st.st_ino == _socketInode)
            unlink(_socketPath.c_str());
    }
    for (int client : _waiting) ::close(client);
    if (_waitingEvent >= 0) ::close(_waitingEvent);
    OS_LibShutdown();
}

void FastCGIListner::doListen() {
    // The loops take turns at the socket without blocking in accept: a loop that was woken for a
    // client another loop took goes back to waiting.
    int flags = fcntl(_socket, F_GETFL);
    if (flags < 0 || fcntl(_socket, F_SETFL, flags | O_NONBLOCK) != 0) {
        listenerLog()->error("The listening socket %d cannot be made non-blocking: %s", _socket, strerror(errno));
        setShutdownState(2);
        return;
    }
    const int count = acceptThreadCount();
    listenerLog()->debug("Accepting on %d threads", count);
    // The loops' threads inherit this thread's signal mask.
    std::vector<std::thread> others;
    for (int i = 1; i < count; ++i) {
        try {
            others.emplace_back([this] { acceptLoop(); });
        } catch (const std::exception& e) {
            listenerLog()->error("Cannot start accept loop %d: %s", i + 1, e.what());
            break;
        }
    }
    acceptLoop();
    for (std::thread& t : others) t.join();
    // srv_shutdown becomes 2 in doShutdown, once the plugins have answered what they hold.
}

void FastCGIListner::acceptLoop() {
    int epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        listenerLog()->error("Cannot wait for requests: %s", strerror(errno));
        stop();
        return;
    }
    // One waiting loop is woken per client; the stop wakes them all.
    struct epoll_event client;
    memset(&client, 0, sizeof(client));
    client.events = EPOLLIN | EPOLLEXCLUSIVE;
    client.data.fd = _socket;
    struct epoll_event wake;
    memset(&wake, 0, sizeof(wake));
    wake.events = EPOLLIN;
    wake.data.fd = wakeRead;
    // Every waiting loop is woken while clients taken ahead wait to be read.
    struct epoll_event taken;
    memset(&taken, 0, sizeof(taken));
    taken.events = EPOLLIN;
    taken.data.fd = _waitingEvent;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, _socket, &client) != 0 ||
        epoll_ctl(epollFd, EPOLL_CTL_ADD, _waitingEvent, &taken) != 0 ||
        (wakeRead >= 0 && epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeRead, &wake) != 0)) {
        listenerLog()->error("Cannot wait for requests on socket %d: %s", _socket, strerror(errno));
        ::close(epollFd);
        stop();
        return;
    }

    // Used again while nobody else holds it, so that a request answered here (the authorizer's
    // common case) costs no new connection; one handed to another thread comes back to the pool
    // when that thread is done with it.
    std::shared_ptr<FastCGIConnectionPool> pool = FastCGIConnectionPool::make(_socket);
    SharedPtr<HttpConnection> holder;
    for (;;) {
        // The kernel's queue is short (net.core.somaxconn cuts it), and a client it cannot take
        // gets lighttpd's 500: it is emptied before each request is read, so that a burst waits
        // in the container instead.
        takeWaitingClients();
        int fd = nextWaitingClient();
        if (fd < 0) fd = nextClient(epollFd);
        if (fd == TAKEN_AHEAD) continue;
        if (fd < 0) break;
        if (!clientSpeaks(fd)) {
            ::close(fd);
            continue;
        }
        if (holder.isNull() || holder.useCount() != 1) {
            try {
                holder = pool->take();
            } catch (const std::exception& e) {
                ::close(fd);
                listenerLog()->error("Cannot prepare a request: %s", e.what());
                break;
            }
        }
        FastCGIConnection* connection = static_cast<FastCGIConnection*>(holder.get());
        if (!connection->accept_r(fd)) continue;
        // A stop that came while this request was read: it is finished unanswered (the host's
        // own wake-up quietly, as it is no client's).
        if (shutdownState() != 0) {
            if (isHostWakeUp(*connection)) connection->finishWakeUp();
            break;
        }

        serve(holder, connection->role());
        if (holder.useCount() == 1) {
            try {
                connection->close();
            } catch (const std::exception& e) {
                listenerLog()->error("Finishing a request failed: %s", e.what());
                holder.reset();
            }
        } else {
            // A worker or the security manager's thread has it now (or had it, and was done
            // with it since: then it goes back to the pool here).
            releaseConnection(holder);
        }
    }
    holder.reset();
    pool->close();
    ::close(epollFd);
    // A loop ends at a stop or when the socket failed: the others end with it.
    stop();
}

int FastCGIListner::nextClient(int epollFd) {
    for (;;) {
        // A client that is there is taken even after a stop: the host's last wake-up request
        // is finished unanswered rather than left in the queue.
        int fd = accept4(_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        const int error = errno;
        if (shutdownState() != 0) return -1;
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
        int pause = -1;
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            // The client waits in the queue until a descriptor is free again.
            listenerLog()->error("Cannot accept a request: %s", strerror(error));
            pause = OUT_OF_FILES_PAUSE_MILLISECONDS;
        } else if (error != EAGAIN && error != EWOULDBLOCK) {
            listenerLog()->error("Accepting a request failed on socket %d: %s", _socket, strerror(error));
            return -1;
        }
        struct epoll_event events[3];
        int ready = pause < 0 ? epoll_wait(epollFd, events, 3, -1) : poll(nullptr, 0, pause);
        if (ready < 0 && errno != EINTR) {
            listenerLog()->error("Waiting for a request failed: %s", strerror(errno));
            return -1;
        }
        for (int i = 0; pause < 0 && i < ready; ++i) {
            if (events[i].data.fd == _waitingEvent && shutdownState() == 0) return TAKEN_AHEAD;
            // Only a stop writes to the pipe, and it stays readable for every loop.
            if (events[i].data.fd == wakeRead && shutdownState() == 0) {
                char scrap[64];
                while (read(wakeRead, scrap, sizeof(scrap)) > 0) {
                }
            }
        }
    }
}

void FastCGIListner::takeWaitingClients() {
    {
        // Past the ceiling, those taken are read first; until then the rest wait in the queue.
        std::lock_guard<std::mutex> guard(_waitingLock);
        if (!_waiting.empty() && _waiting.back() >= _descriptorCeiling) return;
    }
    std::vector<int> taken;
    // After a stop, nextClient takes the one client still owed its finish.
    while (shutdownState() == 0) {
        const int fd = accept4(_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // The queue is empty, or accepting fails: nextClient reports it once nothing waits.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            break;
        }
        taken.push_back(fd);
        if (fd >= _descriptorCeiling) break;
    }
    if (taken.empty()) return;
    std::lock_guard<std::mutex> guard(_waitingLock);
    if (_waiting.empty()) {
        const uint64_t one = 1;
        ssize_t written = write(_waitingEvent, &one, sizeof(one));
        (void)written;
    }
    _waiting.insert(_waiting.end(), taken.begin(), taken.end());
}

int FastCGIListner::nextWaitingClient() {
    std::lock_guard<std::mutex> guard(_waitingLock);
    if (_waiting.empty()) return -1;
    const int fd = _waiting.front();
    _waiting.pop_front();
    if (_waiting.empty()) {
        uint64_t count;
        ssize_t read = ::read(_waitingEvent, &count, sizeof(count));
        (void)read;
    }
    return fd;
}

bool FastCGIListner::clientSpeaks(int fd) {
    // Not cut short by a stop: the host's last wake-up request may be on its way.
    struct pollfd client = {fd, POLLIN, 0};
    for (;;) {
        int ready = poll(&client, 1, FIRST_BYTES_MILLISECONDS);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

void FastCGIListner::serve(const SharedPtr<HttpConnection>& holder, int role) {
    FastCGIConnection* connection = static_cast<FastCGIConnection*>(holder.get());
    bool handedOver = false;
    try {
        HttpRequest& request = connection->request();
        if (listenerLog()->level <= LOG_TRACE) {
            listenerLog()->trace("Client connected. ROLE:%d,URL:%s IP:%s PORT:%d USER:%s", role,
                                 request.url().asString().c_str(), request.remoteIpAddress().c_str(),
                                 request.remotePort(), request.remoteUser().c_str());
        }

        // The body is whole in lighttpd's files once the responder is asked: its room is taken.
        if (role != FastCGIConnection::AUTHORIZER) bodyArrived(*connection);
        const FastCGIHttpRequestImpl& impl = static_cast<FastCGIHttpRequestImpl&>(connection->requestImpl());
        // Refused in either role, so no handler ever acts on it; lighttpd passes an
        // authorizer's 400 on to the client.
        if (!impl.urlFault().empty()) {
            listenerLog()->warning("Refused a request of %s:%d with a bad URL (%s)", request.remoteIpAddress().c_str(),
                                   static_cast<int>(request.remotePort()), impl.urlFault().c_str());
            answerBadRequest(connection->response(), impl.urlFault());
            return;
        }
        const std::string& fault = impl.inputFault();
        if (!fault.empty()) {
            if (role == FastCGIConnection::AUTHORIZER) {
                FastCGIAuthenticationRequest::refuse(*connection, 401, "the request's parameters cannot be read (" + fault + ")");
            } else {
                listenerLog()->warning("Refused a request of %s:%d with bad parameters (%s)",
                                       request.remoteIpAddress().c_str(), static_cast<int>(request.remotePort()),
                                       fault.c_str());
                answerBadRequest(connection->response());
            }
            return;
        }

        if (role == FastCGIConnection::AUTHORIZER)
            authorize(holder);
        else if (request.url().path() == DESCRIPTION_DOCUMENT)
            answerDescription(*connection);
        else {
            // From here on a worker thread may use the connection.
            handedOver = true;
            _dispatcher->dispatch(holder);
        }
    } catch (const std::exception& e) {
        // One bad request never ends the loop.
        listenerLog()->error("Request failed: %s", e.what());
        if (!handedOver && connection->isOpen()) {
            FastCGIHttpResponseImpl& response = static_cast<FastCGIHttpResponseImpl&>(connection->responseImpl());
            if (role == FastCGIConnection::AUTHORIZER) {
                connection->refuseUndecided(e.what());
            } else if (!response.isCommitted()) {
                response.setStatus(500);
                response.commitHeaders();
            }
        }
    }
}

void FastCGIListner::authorize(const SharedPtr<HttpConnection>& connection) {
    HttpRequest& request = connection->request();
    const std::string ip = request.remoteIpAddress();

    // A client at one of this machine's own addresses (outside 127/8) is a process of this
    // machine that did not use loopback, whatever its Host header names.
    FastCGIConnection* fastcgi = dynamic_cast<FastCGIConnection*>(connection.get());
    const std::string serverAddress =
        fastcgi ? static_cast<FastCGIHttpRequestImpl&>(fastcgi->requestImpl()).serverAddress() : std::string();
    const Connection::Locality locality = localityOf(request, ip, serverAddress);
    if (locality == Connection::Locality::local) {
        FastCGIAuthenticationRequest::refuse(*connection, 401, "local clients must use loopback");
        return;
    }

    if (fastcgi && refusedAsForeignSite(*fastcgi, ip)) return;

    if (ip == LOCALHOST_ADDRESS) {
        if (refusedForBodyRoom(*connection)) return;
        listenerLog()->trace("Allowing localhost connection");
        connection->response().setStatus(200);
        connection->response().commitHeaders();
        return;
    }

    SharedPtr<FastCGIAuthenticationRequest> authentication(new FastCGIAuthenticationRequest(connection));
    authentication->setLocalityUnknown(locality == Connection::Locality::unknown);
    const std::string path = request.url().path();
    if (path == DESCRIPTION_DOCUMENT || path == SERVICE_DOCUMENT) {
        if (FastCGIAuthenticationRequest::discoveryState() != DISCOVERY_RUNNING) {
            FastCGIAuthenticationRequest::refuse(*connection, 401, "discovery is not running");
            return;
        }
        listenerLog()->trace("********Got request for the description document*******");
        authentication->setAcceptOnUnknown(true);
        authentication->setShouldAskUser(false);
    } else if (path == DISCOVERY_LAUNCHER_PAGE || path == DISCOVERY_LAUNCHER_JAR) {
        authentication->setAcceptOnUnknown(true);
        authentication->setShouldAskUser(false);
    } else {
        authentication->setAcceptOnUnknown(false);
        authentication->setShouldAskUser(true);
    }

    // Once queued, the request belongs to the security manager's thread: nothing of it is read here.
    if (!_queue->queue(SharedPtr<ActiveObject::V2Runnable>(authentication), false, false))
        FastCGIAuthenticationRequest::refuse(*connection, 401, "the security manager takes no more requests");
}

void FastCGIListner::doShutdown() {
    listenerLog()->debug("Stopping dispatcher");
    _dispatcher->stop();
    // Every request still waiting for the user is answered 503, and lighttpd has taken each
    // answer, before the host may stop it.
    SharedPtr<SecurityManagerQueue::ResetPendingChallanges> reset(new SecurityManagerQueue::ResetPendingChallanges());
    // (A queue whose thread never started has never asked anyone.)
    if (_queue->queue(SharedPtr<ActiveObject::V2Runnable>(reset), true, false) && _queue->isStarted() &&
        !reset->waitUntilRun(PENDING_ANSWERS_SECONDS))
        listenerLog()->warning("The security manager did not answer the requests waiting for the user in time");
    _dispatcher->join();
    // The host stops the web server once the flag is 2: by then every plugin has ended and
    // answered what it held (the relay's long polls their 503), so those answers still reach
    // their clients.
    setShutdownState(2);
    _dispatcher.reset();
    Dispatcher::destroy();
}

}  // namespace Container
