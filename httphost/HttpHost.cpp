#include "HttpHost.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "InstanceLock.h"
#include "LighttpdConfig.h"
#include "ServerReadiness.h"

namespace Container {

namespace {

Logger* logger() {
    static Logger* l = Logger::logger("HttpHost");
    return l;
}
[[maybe_unused]] Logger* const initLogger = logger();

std::string configuredDataFolder() {
    std::string folder = RuntimeConfig::instance()->appDataFolder();
    while (folder.size() > 1 && folder[folder.size() - 1] == '/') folder.erase(folder.size() - 1);
    return folder;
}

typedef int (*MainFunction)(int, char**);
typedef void (*ActivityCallback)();
typedef void (*ActivityRegister)(ActivityCallback);

class SharedObjectThread : public Thread {
public:
    explicit SharedObjectThread(const std::vector<std::string>& args)
        : _running(0), _stopFlag(nullptr) {
        _argc = static_cast<int>(args.size());
        _argv = new char*[args.size() + 1];
        for (size_t i = 0; i < args.size(); ++i) _argv[i] = strdup(args[i].c_str());
        _argv[args.size()] = nullptr;
        _sharedObject.setPath(args[0]);
        // Signals are the JVM's and the container's own business, not these threads'.
        blockSignalsInThread(true);
    }
    ~SharedObjectThread() override {
        for (int i = 0; i < _argc; ++i) free(_argv[i]);
        delete[] _argv;
    }

    void start() override {
        logger()->debug("Starting %s", _argv[0]);
        if (!_sharedObject.load()) {
            logger()->error("%s", _sharedObject.lastError().c_str());
            raiseError("Can't load required shared object");
        }
        resolveSymbols();
        unsigned char bytes[32];
        RandomNumber::get(bytes, sizeof bytes);
        _shutdownUrl = "/ws/shutdown/";
        for (unsigned char b : bytes) {
            char hex[4];
            snprintf(hex, sizeof hex, "%01x", b);
            _shutdownUrl += hex;
        }
        WorkerThread::setShutdownUrl(_shutdownUrl);
        _ended.store(false);
        Thread::start();
        _launched.store(true);
    }

    int main() override {
        logger()->debug("Loading %s", _argv[0]);
        logger()->debug("Finding main for %s", _argv[0]);
        MainFunction entry = reinterpret_cast<MainFunction>(_sharedObject.findSymbol("main"));
        if (!entry) raiseError("Can't find main function");
        for (int i = 0; i < _argc; ++i) logger()->debug("arg %d %s", i, _argv[i]);
        logger()->debug("Starting main for %s", _argv[0]);
        __atomic_store_n(&_running, 1, __ATOMIC_SEQ_CST);
        int result = entry(_argc, _argv);
        __atomic_store_n(&_running, 0, __ATOMIC_SEQ_CST);
        _ended.store(true);
        mainReturned();
        // A start that fails says why itself, as does the host when lighttpd ends while serving.
        if (result != 0) logger()->debug("Starting %s has failed : %d", _argv[0], result);
        logger()->debug("Main has finished for %s with return code %d", _argv[0], result);
        return result;
    }

    virtual void resolveSymbols() {
        _stopFlag = static_cast<int*>(_sharedObject.findSymbol("srv_shutdown"));
        if (!_stopFlag) raiseError("Can't find srv_shutdown variable");
    }

    // Called on the thread once the library's main has returned.
    virtual void mainReturned() {}

    bool running() const { return __atomic_load_n(&_running, __ATOMIC_SEQ_CST) == 1; }
    // The library's main has returned, or the thread has ended without getting there.
    bool ended() const { return _ended.load() || isFinished(); }
    // Started and not ended: its main runs, or is about to, and has to be stopped.
    bool live() const { return _launched.load() && !ended(); }
    // The library's srv_shutdown, which its own threads read and write atomically.
    int stopState() const { return __atomic_load_n(_stopFlag, __ATOMIC_ACQUIRE); }
    void setStopState(int value) { __atomic_store_n(_stopFlag, value, __ATOMIC_RELEASE); }
    const std::string& shutdownUrl() const { return _shutdownUrl; }
    SharedObject& sharedObject() { return _sharedObject; }
    const char* name() const { return _argv[0]; }

protected:
    char** _argv;
    int _argc;
    int _running;
    SharedObject _sharedObject;
    int* _stopFlag;
    std::string _shutdownUrl;
    std::atomic<bool> _ended{false};
    std::atomic<bool> _launched{false};
};

void lighttpdReturned();

class LighttpdThread : public SharedObjectThread {
public:
    using SharedObjectThread::SharedObjectThread;
    void mainReturned() override { lighttpdReturned(); }
};

class CgiHostThread : public SharedObjectThread {
public:
    using SharedObjectThread::SharedObjectThread;
    void resolveSymbols() override {
        SharedObjectThread::resolveSymbols();
        _activityCallback = reinterpret_cast<ActivityCallback>(_sharedObject.findSymbol("_Z23FastCGIActivityCallbackv"));
        if (!_activityCallback) raiseError("Can't find FastCGIActivityCallback function");
    }
    ActivityCallback activityCallback() const { return _activityCallback; }

private:
    ActivityCallback _activityCallback = nullptr;
};

std::string httpPort() {
    static const std::string port = RuntimeConfig::instance()->readString("SERVER_PORT", "6789");
    return port;
}
int gracePeriod() {
    static const int grace = RuntimeConfig::instance()->readInt("WORKER_THREAD_GRACE_PERIOD", 10);
    return grace;
}
// How long handlers whose requests were cut off at the end of the grace period get to return.
const int UNWIND_SECONDS = 3;

LighttpdThread& lighttpdThread() {
    static LighttpdThread thread(std::vector<std::string>{HttpHostPaths::lighttpdLibrary(), "-D", "-f",
                                                          HttpHostPaths::lighttpdConf(), "-s"});
    return thread;
}
CgiHostThread& cgiHostThread() {
    static CgiHostThread thread(std::vector<std::string>{HttpHostPaths::cgihostLibrary(), "--socket",
                                                         HttpHostPaths::cgihostSocket(), "--nosighandler"});
    return thread;
}

// Made while the library loads, as the threads' arguments are fixed then.
[[maybe_unused]] const std::string& loadedPort = httpPort();
[[maybe_unused]] const int loadedGrace = gracePeriod();
[[maybe_unused]] LighttpdThread& loadedLighttpd = lighttpdThread();
[[maybe_unused]] CgiHostThread& loadedCgiHost = cgiHostThread();

typedef void (*ServerSignal)();

// One of the shim's calls that reach every process of lighttpd; nullptr when the library has none.
ServerSignal serverSignal(const char* name) {
    return reinterpret_cast<ServerSignal>(lighttpdThread().sharedObject().findSymbol(name));
}

// lighttpd's pid file, when lighttpd did not remove it (it was killed): gone with lighttpd.
void removePidFile() {
    const std::string pidFile = RuntimeConfig::instance()->readString("LIGHTTPD_PID_FILE", "");
    if (!pidFile.empty() && unlink(pidFile.c_str()) != 0 && errno != ENOENT) {
        logger()->warning("Could not remove %s: errno %d", pidFile.c_str(), errno);
    }
}

ActivityRegister findActivityRegister() {
    ActivityRegister reg = reinterpret_cast<ActivityRegister>(
        lighttpdThread().sharedObject().findSymbol("connection_activity_register"));
    if (!reg) raiseError("Can't find connection_activity_register function");
    return reg;
}

// start(), stop() and the end of a lighttpd that was serving run one at a time.
std::mutex& lifecycleLock() {
    static std::mutex m;
    return m;
}
// Both libraries were seen answering after the last start, and no stop came since.
bool serving = false;
// A start went past taking the data folder: there is something for stop() and join() to end.
bool started = false;
// stop() was called, and join() has not ended that start's threads yet: a start still waiting
// for the server gives up, and none begins.
std::atomic<bool> stopAsked{false};

// Where lighttpd listens, as the host's own requests reach it: the loopback address when it
// listens on all addresses, its own address otherwise. Set by start().
in_addr_t serverAddress = htonl(INADDR_LOOPBACK);

// The address lighttpd is to listen on, as the host reaches it; false with the reason when the
// setting is not a dotted IPv4 address. The authorizer knows clients by their dotted IPv4
// addresses only: at any other address (an IPv6 one) lighttpd would refuse every client, and the
// host's own requests would not reach it.
bool configuredServerAddress(in_addr_t* address, std::string* refusal) {
    const std::string bind = RuntimeConfig::instance()->readString("SERVER_BIND_ADDRESS", "0.0.0.0");
    struct in_addr parsed;
    if (inet_pton(AF_INET, bind.c_str(), &parsed) != 1) {
        *refusal = "SERVER_BIND_ADDRESS " + bind + " is not a dotted IPv4 address: the phone serves IPv4 only";
        return false;
    }
    *address = parsed.s_addr == htonl(INADDR_ANY) ? htonl(INADDR_LOOPBACK) : parsed.s_addr;
    return true;
}

// A connection to lighttpd at the HTTP port, from 127.0.0.1 whatever address lighttpd listens
// on: the container lets only loopback clients through without asking the user, and its wake-up
// requests must never wait for an answer. -1 with errno when it fails.
int openServerConnection() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) raiseError("can't create socket");
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(atoi(httpPort().c_str())));
    addr.sin_addr.s_addr = serverAddress;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Connects to lighttpd for a wake-up request; -1 (after the warning) when it fails.
int connectToServer() {
    int fd = openServerConnection();
    if (fd < 0) logger()->warning("Failed to send shutdown wakeup request connect failed with errno %d", errno);
    return fd;
}

// Sends the whole text; false with errno when the connection failed.
bool sendText(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EPIPE;
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool sendAll(int fd, const std::string& text) {
    if (sendText(fd, text)) return true;
    logger()->warning("Failed to send shutdown wakeup request send failed with errno %d", errno);
    return false;
}

// No User-Agent: the request is a program's, which needs no proof of the phone's pages.
std::string wakeupRequest(const std::string& url) {
    return "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

void stopCgiHostWithoutLighttpd(CgiHostThread& thread, const char* why = "lighttpd is not running");

// The container has left its accept loop after a stop (its shutdown may still be running): it
// needs no other, and its flag must not be set back to 1.
bool containerAcknowledged(CgiHostThread& thread) { return thread.stopState() == 2; }

// One FastCGI request of the host's own, as lighttpd would send it from a loopback client, so that
// the container reads it without complaint: BEGIN_REQUEST (responder, request 1), the PARAMS, an
// empty PARAMS and an empty STDIN.
std::string containerWakeupRecords() {
    auto record = [](unsigned char type, const std::string& content) {
        const unsigned char head[8] = {1, type, 0, 1, static_cast<unsigned char>(content.size() >> 8),
                                       static_cast<unsigned char>(content.size() & 0xff), 0, 0};
        return std::string(reinterpret_cast<const char*>(head), sizeof head) + content;
    };
    std::string params;
    const std::pair<std::string, std::string> values[] = {
        {"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/ws/shutdown"}, {"SERVER_PORT", std::to_string(atoi(httpPort().c_str()))},
        {"SERVER_ADDR", "127.0.0.1"}, {"REMOTE_ADDR", "127.0.0.1"}, {"REMOTE_PORT", "1"}};
    for (const auto& v : values) {
        params += static_cast<char>(v.first.size());
        params += static_cast<char>(v.second.size());
        params += v.first + v.second;
    }
    static const char begin[8] = {0, 1, 0, 0, 0, 0, 0, 0};
    return record(1, std::string(begin, sizeof begin)) + record(4, params) + record(4, "") + record(5, "");
}

void stopCgiHost(CgiHostThread& thread) {
    int fd = connectToServer();
    if (fd < 0) {
        // lighttpd runs but takes no connection where the host reaches it (it never came to
        // listen there): the container is stopped through its own socket, or join would wait on
        // it for good.
        stopCgiHostWithoutLighttpd(thread, "lighttpd cannot be reached");
        return;
    }
    int n = WorkerThread::currentActiveThreads();
    logger()->warning("Active WorkerThreads %d", n);
    const std::string request = wakeupRequest(thread.shutdownUrl());
    for (int i = 0; i < n; ++i) {
        if (!sendAll(fd, request)) {
            close(fd);
            stopCgiHostWithoutLighttpd(thread, "lighttpd took no wake-up");
            return;
        }
    }
    logger()->debug("Waiting for worker threads to finish...");
    if (!WorkerThread::waitForThreads(gracePeriod())) {
        // Handlers still waiting on slow or stalled clients: their requests are cut off, so that
        // they unwind (removing what they left half written) and their workers take the wake-ups
        // still on their way. The plugins' stop then runs as in any stop.
        const int cut = WorkerThread::endActiveRequests();
        logger()->warning("Grace period over with requests still in handlers: %d cut off", cut);
        if (!WorkerThread::waitForThreads(UNWIND_SECONDS)) {
            logger()->warning("Timed out waiting for worker threads. Killing process");
            close(fd);
            // Nothing of lighttpd may outlive the process on the port (its workers in particular,
            // which the parent-death signal does not reach).
            if (ServerSignal end = serverSignal("lighttpd_kill")) end();
            removePidFile();
            exit(0);
        }
    }
    logger()->debug("waitForWorkerThreads succeeded, all worker threads exited");
    thread.setStopState(1);
    logger()->debug("srv_shutdown flag set in cgihost shared object");
    if (!sendAll(fd, request)) {
        close(fd);
        stopCgiHostWithoutLighttpd(thread, "lighttpd took no wake-up");
        return;
    }
    logger()->debug("shutdown wakeup request sent to cgihost");
    int sleeps = 0;
    AbsoluteTime deadline;
    deadline += RelativeTime(gracePeriod());
    while (thread.stopState() != 2) {
        if (!lighttpdThread().running() || deadline < AbsoluteTime()) {
            // lighttpd never passed the wake-up on (it ended meanwhile): no stop may hang on it.
            logger()->warning("The container did not acknowledge the wakeup request sent through lighttpd");
            close(fd);
            stopCgiHostWithoutLighttpd(thread);
            return;
        }
        Container::sleep(0);
        ++sleeps;
    }
    logger()->debug("shutdown request acknowledged by cgihost, after %d sleeps", sleeps);
    close(fd);
}

// The host's one request to the container at its socket; the connection (to be kept open until
// the container has acknowledged the stop), or -1 when it does not take it.
int wakeContainer(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) raiseError("can't create socket");
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() < sizeof addr.sun_path) {
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0 &&
            sendText(fd, containerWakeupRecords())) {
            return fd;
        }
    }
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

// lighttpd is not running (its start failed, or it ended on its own) or does not take the host's
// wake-ups, so no wake-up request can reach the container through it: the host sends the
// container one empty FastCGI request of its own, which its accept loop takes and finishes
// unanswered once the flag is set. The container's shutdown then stops the dispatcher and its
// workers.
void stopCgiHostWithoutLighttpd(CgiHostThread& thread, const char* why) {
    logger()->warning("%s: stopping the container through its socket", why);
    thread.setStopState(1);
    const std::string path = HttpHostPaths::cgihostSocket();
    int fd = wakeContainer(path);
    if (fd < 0) logger()->warning("Failed to wake the container at %s: errno %d", path.c_str(), errno);
    AbsoluteTime deadline;
    deadline += RelativeTime(gracePeriod());
    AbsoluteTime retry;
    while (thread.stopState() != 2) {
        if (deadline < AbsoluteTime()) {
            logger()->warning("The container did not acknowledge the stop");
            if (fd >= 0) close(fd);
            return;
        }
        // A container still starting listens only later (and then sees the flag at its first
        // look): it is asked again until it has taken the request or has ended.
        if (fd < 0 && retry < AbsoluteTime()) {
            fd = wakeContainer(path);
            retry = AbsoluteTime();
            retry += RelativeTime(0.05);
        }
        if (thread.ended()) break;
        Container::sleepSeconds(0.001);
    }
    if (fd >= 0) close(fd);
    logger()->debug("shutdown request acknowledged by cgihost");
}

void stopLighttpd(LighttpdThread& thread) {
    logger()->warning("Stopping lighttpd...");
    thread.setStopState(1);
    // An ended lighttpd has nobody left to wake.
    if (thread.ended()) return;
    // The wake-up only gets lighttpd out of its wait for events. Once its stop has begun it closes
    // its listening socket, dropping the connections it had not accepted yet: a wake-up refused or
    // reset then has nothing left to do.
    int fd = openServerConnection();
    bool sent = fd >= 0 && sendText(fd, wakeupRequest("/ws/shutdown"));
    const int error = errno;
    if (fd >= 0) close(fd);
    if (sent || error == ECONNREFUSED || error == ECONNRESET || error == EPIPE) return;
    logger()->warning("Failed to send shutdown wakeup request to lighttpd: errno %d", error);
}

// lighttpd's main has returned. When the host never asked it to (it was killed or crashed) while
// serving, the host stops the container as well, so that isRunning() and join() tell the
// application that the web service is down. A start that failed is left to the application's
// stop(), as the container may not be listening yet.
void lighttpdReturned() {
    std::lock_guard<std::mutex> guard(lifecycleLock());
    if (lighttpdThread().stopState() != 0 || !serving) return;
    serving = false;
    logger()->critical("lighttpd ended on its own while serving: the web service is down; stopping the container");
    if (cgiHostThread().running() && !containerAcknowledged(cgiHostThread())) stopCgiHostWithoutLighttpd(cgiHostThread());
}

// lighttpd listens and writes its pid file before its modules take their settings, and can still
// end on those: it serves once it answers a request. OPTIONS * is answered by lighttpd itself (no
// service is asked, no client is authorised); a wait for the answer is short, the caller asks again.
bool lighttpdAnswers() {
    const int fd = openServerConnection();
    if (fd < 0) return false;
    const timeval wait = {0, 250 * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    bool answered = false;
    if (sendText(fd, "OPTIONS * HTTP/1.0\r\n\r\n")) {
        char start[5];
        size_t got = 0;
        ssize_t n;
        while (got < sizeof start && ((n = recv(fd, start + got, sizeof start - got, 0)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0) got += static_cast<size_t>(n);
        answered = got == sizeof start && memcmp(start, "HTTP/", sizeof start) == 0;
    }
    close(fd);
    return answered;
}

// Returns once lighttpd listens (its pid file written) and answers where the host
// reaches it and the container listens, or either has ended, or a stop came. True when both
// answer; otherwise why not in *why.
bool waitForServer(std::string* why) {
    const double LIMIT_SECONDS = 30;
    const std::string pidFile = RuntimeConfig::instance()->readString("LIGHTTPD_PID_FILE", "");
    const ProbedServer lighttpd{lighttpdThread().name(),
                                [pidFile] {
                                    if (!pidFile.empty() && !pidFileWritten(pidFile)) return false;
                                    return lighttpdAnswers();
                                },
                                [] { return lighttpdThread().ended(); }};
    const ProbedServer container{cgiHostThread().name(),
                                 [] { return unixSocketListens(HttpHostPaths::cgihostSocket()); },
                                 [] { return cgiHostThread().ended(); }};
    return waitUntilServing(lighttpd, container, LIMIT_SECONDS, [] { return stopAsked.load(); }, why);
}

// The words of a line of lighttpd's log, without its time and source, and that source in *source:
// "2026-01-02 03:04:05: (network.c.537) can't bind to socket: ..." says "can't bind to socket: ...",
// from "network.c.537". A line of another form is its words, from no source.
std::string logLineWords(const std::string& line, std::string* source) {
    source->clear();
    const size_t open = line.find(": (");
    const size_t close = open == std::string::npos ? std::string::npos : line.find(") ", open);
    if (close == std::string::npos) return line;
    *source = line.substr(open + 3, close - open - 3);
    return line.substr(close + 2);
}

// lighttpd's reason for ending, from what it wrote to its log from `from` on: its last error line
// ("" when it wrote none). lighttpd's main (server.c) announces its start and, after the error
// that ended it, restates it ("Configuration of plugins failed. Going down."): its lines count only
// when no other part said anything. The warning about a body folder on a root that has no card
// yet is ours to expect (such folders are listed on purpose) and comes on lighttpd's standard
// error, copied into the log at any point among its own lines: it is never the reason.
std::string lighttpdsLastWords(const std::string& log, size_t from) {
    std::string text;
    if (!Filesystem::readFile(log, &text) || text.size() <= from) return "";
    std::string last, lastOfAPart;
    size_t begin = from;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        std::string source;
        const std::string words = logLineWords(line, &source);
        static const std::string ABSENT_BODY_FOLDER = "server.upload-dirs doesn't exist";
        if (words.compare(0, ABSENT_BODY_FOLDER.size(), ABSENT_BODY_FOLDER) == 0) continue;
        last = words;
        if (source.compare(0, 9, "server.c.") != 0) lastOfAPart = last;
    }
    return lastOfAPart.empty() ? last : lastOfAPart;
}

// Why a start whose wait ended without the server answering failed, for the application to say.
std::string startFailure(const std::string& why, const std::string& log, size_t logStart) {
    if (stopAsked.load()) return "The start was given up: " + why;
    if (lighttpdThread().ended()) {
        const std::string words = lighttpdsLastWords(log, logStart);
        if (!words.empty()) return "lighttpd ended during its start: " + words + " (see " + log + ")";
        const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            return "lighttpd ended during its start; its log " + log + " could not be written (" + strerror(errno) +
                   "): its words are above";
        }
        close(fd);
        return "lighttpd ended during its start, writing nothing to " + log;
    }
    if (cgiHostThread().ended()) return "The container ended during its start (its log says why)";
    return why;
}

// The longest FastCGI socket path lighttpd connects to: it keeps two bytes of sun_path free beside
// the terminating zero, and refuses a longer one only after it has started ("unixsocket is too
// long").
const size_t LIGHTTPD_SOCKET_PATH_LIMIT = sizeof(sockaddr_un::sun_path) - 3;

// Why a folder the server writes in cannot be written ("" when it can): a file is made there and
// removed, as the container's socket and lighttpd's files will be.
std::string unwritable(const std::string& folder) {
    const std::string probe = folder + "/.write-probe-" + std::to_string(getpid());
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return strerror(errno);
    if (fd >= 0) close(fd);
    unlink(probe.c_str());
    return "";
}

// Makes the data folder's tmp/ and checks every folder the server writes in at start, and the
// container's socket path: the first that fails, with its error ("" when none does).
std::string prepareFolders() {
    const std::string tmp = HttpHostPaths::tmpFolder();
    if (mkdir(tmp.c_str(), 0770) != 0 && errno != EEXIST) {
        return "Cannot make the data folder's tmp/ " + tmp + ": " + strerror(errno);
    }
    struct Place {
        std::string folder;
        const char* what;
    };
    const char* other = getenv("VORLA_TMP");
    const char* log = getenv("VORLA_LOG");
    const Place places[] = {
        {tmp, "the container's socket"},
        {other && *other ? other : tmp, "lighttpd's pid file and the bodies it takes"},
        {log && *log ? log : tmp, "lighttpd's error log"},
    };
    for (const Place& place : places) {
        const std::string error = unwritable(place.folder);
        if (!error.empty()) return "The folder " + place.folder + " for " + place.what + " cannot be written: " + error;
    }
    const std::string socket = HttpHostPaths::cgihostSocket();
    if (socket.size() > LIGHTTPD_SOCKET_PATH_LIMIT) {
        return "The container's socket " + socket + " cannot be made: its path is longer than the " +
               std::to_string(LIGHTTPD_SOCKET_PATH_LIMIT) + " bytes lighttpd takes for a socket";
    }
    return "";
}

size_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

}  // namespace

namespace HttpHostPaths {
std::string dataFolder() {
    static const std::string folder = configuredDataFolder();
    return folder;
}
std::string tmpFolder() { return dataFolder() + "/tmp"; }
std::string lighttpdLibrary() { return dataFolder() + "/liblighttpd.so"; }
std::string lighttpdConf() { return dataFolder() + "/lighttpd.conf"; }
std::string cgihostLibrary() { return dataFolder() + "/cgihost.so"; }
std::string cgihostSocket() { return tmpFolder() + "/cgihost.socket"; }
std::string instanceLock() { return tmpFolder() + "/instance.lock"; }
}  // namespace HttpHostPaths

SharedPtr<HttpHost> HttpHost::instance() {
    static SharedPtr<HttpHost> host(new HttpHost());
    return host;
}

HttpHost::HttpHost() {
    const std::string data = HttpHostPaths::dataFolder();
    struct Default {
        const char* name;
        std::string value;
    };
    const Default defaults[] = {
        {"VORLA_WWW", data},
        {"VORLA_TMP", data + "/tmp"},
        {"VORLA_CONF", data},
        {"VORLA_LOG", data + "/tmp"},
        {"VORLA_HTTP_PORT", httpPort()},
        {"VORLA_HTTPS_PORT", ""},
        {"SERVER_ROOT_REDIRECT", "/www/index.html"},
        {"FAVICON", "/www/apps/Tuvolan/favicon.ico"},
    };
    for (const Default& d : defaults) {
        if (getenv(d.name)) continue;
        std::string value = d.value;
        if (strcmp(d.name, "VORLA_HTTPS_PORT") == 0) {
            value = RuntimeConfig::instance()->readString("SERVER_HTTPS_PORT", "6788");
        }
        setenv(d.name, value.c_str(), 0);
    }
}

void HttpHost::start() {
    std::lock_guard<std::mutex> guard(lifecycleLock());
    serving = false;
    // The application is stopping already (its stop came while this start waited for the lock).
    if (stopAsked.load()) throw Error("The start was given up: a stop came first");
    // Refused, like a folder in use, before anything is loaded or touched.
    std::string refusal;
    in_addr_t address = htonl(INADDR_LOOPBACK);
    if (configuredServerAddress(&address, &refusal)) {
        // Before anything of the data folder is touched (tmp/ not even made): a start on a folder
        // that a running instance holds would remove its socket and buffers and leave it
        // answering 503.
        refusal = holdDataFolder(HttpHostPaths::dataFolder(), HttpHostPaths::instanceLock());
    }
    if (!refusal.empty()) {
        logger()->debug("%s", refusal.c_str());
        throw Error(refusal);
    }
    // The start ends at its first failure, with its reason, before anything runs.
    std::string failure = prepareFolders();
    if (failure.empty()) failure = writeLighttpdConf(httpPort(), gracePeriod());
    if (!failure.empty()) {
        logger()->debug("%s", failure.c_str());
        throw Error(failure);
    }
    started = true;
    serverAddress = address;
    // What lighttpd writes from here on is this start's.
    const std::string log = lighttpdErrorLog();
    const size_t logStart = fileSize(log);
    lighttpdThread().start();
    cgiHostThread().start();
    findActivityRegister()(cgiHostThread().activityCallback());
    // Returns once clients can be served; a start that does not get there fails with the reason,
    // its threads left to the application's stop() and join().
    std::string why;
    serving = waitForServer(&why);
    if (!serving) {
        // The caller says it: one line, the reason.
        failure = startFailure(why, log, logStart);
        logger()->debug("%s", failure.c_str());
        throw Error(failure);
    }
}

void HttpHost::stop() {
    // A start still waiting for the server gives up at once.
    stopAsked.store(true);
    std::lock_guard<std::mutex> guard(lifecycleLock());
    serving = false;
    // A refused start loaded and started nothing.
    if (!started) return;
    findActivityRegister()(nullptr);
    // Processes of lighttpd that were stopped (SIGSTOP) take the stop handshake's requests and
    // its own stop only once they run again.
    if (ServerSignal resume = serverSignal("lighttpd_resume")) resume();
    if (!cgiHostThread().live() || containerAcknowledged(cgiHostThread())) {
        // Never started, ended, or stopped already (after lighttpd ended on its own).
    } else if (!lighttpdThread().running()) {
        // Ended on its own (or never started): no wake-up request can pass through it.
        stopCgiHostWithoutLighttpd(cgiHostThread());
    } else {
        stopCgiHost(cgiHostThread());
    }
    stopLighttpd(lighttpdThread());
}

void HttpHost::join() {
    {
        std::lock_guard<std::mutex> guard(lifecycleLock());
        if (!started) return;
    }
    logger()->trace("joining fastcgi...");
    cgiHostThread().join();
    logger()->trace("joining lighttpd...");
    lighttpdThread().join();
    removePidFile();
    removeBodyBuffers();
    logger()->debug("unload");
    lighttpdThread().sharedObject().close();
    cgiHostThread().sharedObject().close();
    // This start's threads have ended: a next start may run.
    stopAsked.store(false);
}

bool HttpHost::isRunning() {
    bool running = lighttpdThread().running() && cgiHostThread().running();
    logger()->trace("isRunning: %d", running ? 1 : 0);
    return running;
}

}  // namespace Container
