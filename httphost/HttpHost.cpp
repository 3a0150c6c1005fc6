#include "HttpHost.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <vector>

#include "LighttpdConfTemplate.h"

namespace Container {

namespace {

Logger* logger() {
    static Logger* l = Logger::logger("HttpHost");
    return l;
}
[[maybe_unused]] Logger* const initLogger = logger();

const char* const DEFAULT_DATA_FOLDER = "/data/data/com.norvane.vorla.app.tuvolan/files";

std::string configuredDataFolder() {
    std::string folder = RuntimeConfig::instance()->readString("APP_DATA_FOLDER", DEFAULT_DATA_FOLDER);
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
        Thread::start();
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
        if (result != 0) {
            logger()->critical("Starting %s has failed : %d", _argv[0], result);
            raiseError("Thread startup failed");
        }
        logger()->debug("Main has finished for %s with return code %d", _argv[0], result);
        return result;
    }

    virtual void resolveSymbols() {
        _stopFlag = static_cast<volatile int*>(_sharedObject.findSymbol("srv_shutdown"));
        if (!_stopFlag) raiseError("Can't find srv_shutdown variable");
    }

    bool running() const { return __atomic_load_n(&_running, __ATOMIC_SEQ_CST) == 1; }
    volatile int* stopFlag() const { return _stopFlag; }
    const std::string& shutdownUrl() const { return _shutdownUrl; }
    SharedObject& sharedObject() { return _sharedObject; }
    const char* name() const { return _argv[0]; }

protected:
    char** _argv;
    int _argc;
    int _running;
    SharedObject _sharedObject;
    volatile int* _stopFlag;
    std::string _shutdownUrl;
};

class LighttpdThread : public SharedObjectThread {
public:
    using SharedObjectThread::SharedObjectThread;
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

ActivityRegister findActivityRegister() {
    ActivityRegister reg = reinterpret_cast<ActivityRegister>(
        lighttpdThread().sharedObject().findSymbol("connection_activity_register"));
    if (!reg) raiseError("Can't find connection_activity_register function");
    return reg;
}

// Connects to lighttpd on 127.0.0.1 at the HTTP port; -1 (after the warning) when it fails.
int connectToServer() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) raiseError("can't create socket");
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(atoi(httpPort().c_str())));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        logger()->warning("Failed to send shutdown wakeup request connect failed with errno %d", errno);
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            logger()->warning("Failed to send shutdown wakeup request send failed with errno %d", errno);
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string wakeupRequest(const std::string& url) {
    return "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: vorla\r\n\r\n";
}

void stopCgiHost(CgiHostThread& thread) {
    int fd = connectToServer();
    if (fd < 0) return;
    int n = WorkerThread::currentActiveThreads();
    logger()->warning("Active WorkerThreads %d", n);
    const std::string request = wakeupRequest(thread.shutdownUrl());
    for (int i = 0; i < n; ++i) {
        if (!sendAll(fd, request)) {
            close(fd);
            return;
        }
    }
    logger()->debug("Waiting for worker threads to finish...");
    if (!WorkerThread::waitForThreads(gracePeriod())) {
        logger()->warning("Timed out waiting for worker threads. Killing process");
        close(fd);
        exit(0);
    }
    logger()->debug("waitForWorkerThreads succeeded, all worker threads exited");
    *thread.stopFlag() = 1;
    logger()->debug("srv_shutdown flag set in cgihost shared object");
    if (!sendAll(fd, request)) {
        close(fd);
        return;
    }
    logger()->debug("shutdown wakeup request sent to cgihost");
    int sleeps = 0;
    while (__atomic_load_n(thread.stopFlag(), __ATOMIC_ACQUIRE) != 2) {
        Container::sleep(0);
        ++sleeps;
    }
    logger()->debug("shutdown request acknowledged by cgihost, after %d sleeps", sleeps);
    close(fd);
}

// lighttpd is not running (its start failed, or it ended on its own), so no wake-up request can
// reach the container through it: the host sends the container one empty FastCGI request of its
// own, which its accept loop takes and finishes unanswered once the flag is set. The container's
// shutdown then stops the dispatcher and its workers.
void stopCgiHostWithoutLighttpd(CgiHostThread& thread) {
    logger()->warning("lighttpd is not running: stopping the container through its socket");
    *thread.stopFlag() = 1;
    const std::string path = HttpHostPaths::cgihostSocket();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) raiseError("can't create socket");
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    bool sent = false;
    if (path.size() < sizeof addr.sun_path) {
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) {
            // BEGIN_REQUEST (responder, request 1), then empty PARAMS and STDIN.
            static const unsigned char records[] = {1, 1, 0, 1, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                                                    1, 4, 0, 1, 0, 0, 0, 0, 1, 5, 0, 1, 0, 0, 0, 0};
            sent = sendAll(fd, std::string(reinterpret_cast<const char*>(records), sizeof records));
        }
    }
    if (!sent) logger()->warning("Failed to wake the container at %s: errno %d", path.c_str(), errno);
    AbsoluteTime deadline;
    deadline += RelativeTime(gracePeriod());
    while (__atomic_load_n(thread.stopFlag(), __ATOMIC_ACQUIRE) != 2) {
        if (deadline < AbsoluteTime()) {
            logger()->warning("The container did not acknowledge the stop");
            close(fd);
            return;
        }
        Container::sleepSeconds(0.001);
    }
    close(fd);
    logger()->debug("shutdown request acknowledged by cgihost");
}

void stopLighttpd(LighttpdThread& thread) {
    logger()->warning("Stopping lighttpd...");
    *thread.stopFlag() = 1;
    int fd = connectToServer();
    if (fd < 0) return;
    sendAll(fd, "GET /ws/shutdown HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: vorla\r\n\r\n");
    close(fd);
}

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = getenv(name);
    return v && *v ? std::string(v) : fallback;
}

std::string quotedList(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (item.empty()) continue;
        if (!out.empty()) out += ", ";
        out += "\"" + item + "\"";
    }
    return out;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string item = StringUtility::trim(text.substr(start, comma - start));
        if (!item.empty()) out.push_back(item);
        start = comma + 1;
    }
    return out;
}

// Writes lighttpd.conf in the data folder from the template ("lighttpd.conf.in" there, or ours).
void writeLighttpdConf() {
    std::string text;
    const std::string custom = HttpHostPaths::dataFolder() + "/lighttpd.conf.in";
    if (!Filesystem::readFile(custom, &text)) text = LIGHTTPD_CONF_TEMPLATE;
    SharedPtr<RuntimeConfig> config = RuntimeConfig::instance();
    const std::string www = envOr("VORLA_WWW", HttpHostPaths::dataFolder());
    std::vector<std::string> roots = splitList(config->readString("SENDFILE_ROOTS", "/sdcard,/mnt,/storage"));
    roots.push_back(www + "/www");
    std::map<std::string, std::string> values = {
        {"PORT", std::to_string(atoi(httpPort().c_str()))},
        {"BIND", config->readString("SERVER_BIND_ADDRESS", "0.0.0.0")},
        {"WWW", www},
        {"TMP", envOr("VORLA_TMP", HttpHostPaths::tmpFolder())},
        {"LOG", envOr("VORLA_LOG", HttpHostPaths::tmpFolder())},
        {"SOCKET", HttpHostPaths::cgihostSocket()},
        {"MAX_UPLOAD_KB", std::to_string(config->readInt("MAX_UPLOAD_KB", 2097152))},
        {"KEEPALIVE_IDLE", std::to_string(gracePeriod() + 20)},
        {"ROOT_REDIRECT", envOr("SERVER_ROOT_REDIRECT", "/www/index.html")},
        {"FAVICON", envOr("FAVICON", "/www/apps/Tuvolan/favicon.ico")},
        {"SENDFILE_ROOTS", quotedList(roots)},
    };
    if (!Filesystem::writeFileAtomically(HttpHostPaths::lighttpdConf(), fillTemplate(text, values))) {
        logger()->error("Could not write %s", HttpHostPaths::lighttpdConf().c_str());
    }
}

}  // namespace

std::string fillTemplate(const std::string& text, const std::map<std::string, std::string>& values) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t at = text.find('@', pos);
        if (at == std::string::npos) break;
        size_t end = text.find('@', at + 1);
        if (end == std::string::npos) break;
        auto it = values.find(text.substr(at + 1, end - at - 1));
        if (it == values.end()) {
            out.append(text, pos, at + 1 - pos);
            pos = at + 1;
            continue;
        }
        out.append(text, pos, at - pos);
        out += it->second;
        pos = end + 1;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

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
    mkdir(HttpHostPaths::tmpFolder().c_str(), 0770);
    writeLighttpdConf();
    lighttpdThread().start();
    cgiHostThread().start();
    findActivityRegister()(cgiHostThread().activityCallback());
}

void HttpHost::stop() {
    findActivityRegister()(nullptr);
    if (!lighttpdThread().running() && cgiHostThread().running()) {
        stopCgiHostWithoutLighttpd(cgiHostThread());
    } else {
        stopCgiHost(cgiHostThread());
    }
    stopLighttpd(lighttpdThread());
}

void HttpHost::join() {
    logger()->trace("joining fastcgi...");
    cgiHostThread().join();
    logger()->trace("joining lighttpd...");
    lighttpdThread().join();
    logger()->debug("unload");
    lighttpdThread().sharedObject().close();
    cgiHostThread().sharedObject().close();
}

bool HttpHost::isRunning() {
    bool running = lighttpdThread().running() && cgiHostThread().running();
    logger()->trace("isRunning: %d", running ? 1 : 0);
    return running;
}

}  // namespace Container
