// The runtime interface every deliverable uses: logging, configuration, threads, active objects,
// time, files, shared objects, random numbers and small string helpers.
#ifndef CONTAINER_CONTAINER_H
#define CONTAINER_CONTAINER_H

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "Ascii.h"
#include "Error.h"
#include "LexicalCast.h"
#include "SharedPtr.h"

#define CONTAINER_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

namespace Container {

// ---------------------------------------------------------------- logging

enum log_level { LOG_TRACE = 0, LOG_DEBUG = 1, LOG_INFO = 2, LOG_WARNING = 3, LOG_ERROR = 4, LOG_CRITICAL = 5 };

// A logger's threshold. Every log call on any thread reads it while setLevelAll (or a test) may
// change it: an atomic int, read and written relaxed, with the syntax of a plain int
// (`logger->level <= LOG_TRACE`, `logger->level = LOG_ERROR`).
class LogLevel {
public:
    LogLevel(int level) : _level(level) {}  // NOLINT: converts from int on purpose
    LogLevel(const LogLevel& other) : _level(static_cast<int>(other)) {}
    LogLevel& operator=(int level) {
        _level.store(level, std::memory_order_relaxed);
        return *this;
    }
    LogLevel& operator=(const LogLevel& other) { return *this = static_cast<int>(other); }
    operator int() const { return _level.load(std::memory_order_relaxed); }

private:
    std::atomic<int> _level;
};

class Logger {
public:
    // One logger per name, made on first use (safe from static initialisers and any thread).
    static Logger* logger(const char* name);
    static Logger& defaultLogger();

    // A message at severity s is written when level <= s.
    LogLevel level;
    std::string name;

    void trace(const char* format, ...) CONTAINER_PRINTF(2, 3);
    void debug(const char* format, ...) CONTAINER_PRINTF(2, 3);
    void info(const char* format, ...) CONTAINER_PRINTF(2, 3);
    void warning(const char* format, ...) CONTAINER_PRINTF(2, 3);
    void error(const char* format, ...) CONTAINER_PRINTF(2, 3);
    void critical(const char* format, ...) CONTAINER_PRINTF(2, 3);
    void log(int severity, const char* format, ...) CONTAINER_PRINTF(3, 4);
    void vlog(int severity, const char* format, va_list args);

    bool enabled(int severity) const { return level <= severity; }

    explicit Logger(const std::string& loggerName);
};

namespace Logging {
// Debug line under a component name, when the default logger's level is 1 or less.
void debug(const char* component, const char* format, ...) CONTAINER_PRINTF(2, 3);
// Plugin host entry: (level, component, format, args).
void logMessage(log_level level, const char* component, const char* format, va_list args);

// A sink sees every written line: (severity, logger name, text). Returns an id for removeSink.
typedef std::function<void(int, const std::string&, const std::string&)> Sink;
int addSink(const Sink& sink);
void removeSink(int id);
// Sets the level of every logger, present and future (tests and the demo).
void setLevelAll(int level);
int configuredLevel();
}  // namespace Logging

// ---------------------------------------------------------------- configuration

// KEY=VALUE lines from the file named by VORLA_RUNTIME_CONFIG, read on first use.
class RuntimeConfig {
public:
    static SharedPtr<RuntimeConfig> instance();

    std::string readString(const std::string& key, const std::string& defaultValue);
    int readInt(const std::string& key, int defaultValue);
    bool readBool(const std::string& key, bool defaultValue);
    double readDouble(const std::string& key, double defaultValue);
    // A comma-separated list, each item trimmed, empty ones left out.
    std::vector<std::string> readList(const std::string& key, const std::string& defaultValue);

    // Runtime-only changes (tests); not written back.
    void set(const std::string& key, const std::string& value);
    void unset(const std::string& key);
    bool has(const std::string& key);

    // The two settings every part of the service shares, read here only. The application's data
    // folder (APP_DATA_FOLDER) as written; the storage roots (STORAGE_ROOTS, comma separated) as
    // written, each trimmed, empty ones left out.
    std::string appDataFolder();
    std::vector<std::string> storageRoots();

    RuntimeConfig();
    ~RuntimeConfig();

private:
    bool lookup(const std::string& key, std::string* value);
    pthread_mutex_t _lock;
    std::map<std::string, std::string> _values;
};

int getenv_int(const char* name, int defaultValue);
std::string getenv_string(const char* name, const std::string& defaultValue);

// ---------------------------------------------------------------- time

// Wall-clock seconds, as time() gives them; tests may shift it.
time_t currentTime();
void setTimeOffsetForTesting(time_t offsetSeconds);
// Stops the wall clock at the given second (0: the real clock again); the offset still applies.
void setTimeForTesting(time_t fixedSeconds);

class RelativeTime {
public:
    static const RelativeTime ZERO;
    RelativeTime() : _seconds(0.0) {}
    RelativeTime(double seconds) : _seconds(seconds) {}  // NOLINT: built from plain seconds
    double seconds() const { return _seconds; }
    operator double() const { return _seconds; }
    // Comparisons in whole ten-thousandths of a second, the fraction cut off.
    bool operator<(const RelativeTime& o) const { return ticks() < o.ticks(); }
    bool operator>(const RelativeTime& o) const { return ticks() > o.ticks(); }
    bool operator<=(const RelativeTime& o) const { return ticks() <= o.ticks(); }
    bool operator>=(const RelativeTime& o) const { return ticks() >= o.ticks(); }
    bool operator==(const RelativeTime& o) const { return ticks() == o.ticks(); }
    bool operator!=(const RelativeTime& o) const { return ticks() != o.ticks(); }

private:
    int64_t ticks() const {
        double t = _seconds * 10000.0;
        if (t != t) return 0;
        if (t > 9.0e18) return INT64_C(9000000000000000000);
        if (t < -9.0e18) return -INT64_C(9000000000000000000);
        return static_cast<int64_t>(t);
    }
    double _seconds;
};

// A point in time on the monotonic clock, as seconds.
class AbsoluteTime {
public:
    AbsoluteTime();  // now
    explicit AbsoluteTime(double seconds) : _seconds(seconds) {}
    double seconds() const { return _seconds; }
    // this minus other
    RelativeTime diff(const AbsoluteTime& other) const { return RelativeTime(_seconds - other._seconds); }
    AbsoluteTime& operator+=(const RelativeTime& t) {
        _seconds += t.seconds();
        return *this;
    }
    AbsoluteTime operator+(const RelativeTime& t) const { return AbsoluteTime(_seconds + t.seconds()); }
    bool operator<(const AbsoluteTime& o) const { return _seconds < o._seconds; }
    bool operator>(const AbsoluteTime& o) const { return _seconds > o._seconds; }

private:
    double _seconds;
};

// Sleeps for whole seconds; sleep(0) yields the processor once.
void sleep(unsigned seconds);
void sleepSeconds(double seconds);

// ---------------------------------------------------------------- threads and locks

class Mutex {
public:
    Mutex();
    ~Mutex();
    void lock();
    void unlock();
    pthread_mutex_t* native() { return &_m; }

private:
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    pthread_mutex_t _m;
};

class ScopedLock {
public:
    explicit ScopedLock(Mutex& m) : _m(m) { _m.lock(); }
    ~ScopedLock() { _m.unlock(); }

private:
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    Mutex& _m;
};

// start() runs main() on a new thread; a Container::Error or std::exception that escapes main
// is logged and the thread ends with result -1.
class Thread {
public:
    Thread();
    virtual ~Thread();
    virtual void start();
    virtual void join();
    virtual int main() = 0;

    bool isStarted() const { return _started; }
    bool isFinished() const { return _finished.load(); }
    int result() const { return _result; }
    // Asynchronous signals blocked in the new thread (empty set: inherit the caller's mask).
    void blockSignalsInThread(bool block) { _blockSignals = block; }

private:
    static void* entry(void* self);
    pthread_t _thread;
    bool _started;
    bool _joined;
    bool _blockSignals;
    std::atomic<bool> _finished;
    int _result;
};

// ---------------------------------------------------------------- active objects

class SignalingStrategy {
public:
    virtual ~SignalingStrategy() {}
    // Wakes a waiter; a signal with nobody waiting is kept for the next wait.
    virtual void signal() = 0;
    // Blocks until a signal or the time-out (negative: returns at once). True when woken by
    // a signal or a readable watched descriptor.
    virtual bool wait(const RelativeTime& timeout) = 0;
};

class ConditionVariableSignalingStrategy : public SignalingStrategy {
public:
    ConditionVariableSignalingStrategy();
    ~ConditionVariableSignalingStrategy() override;
    void signal() override;
    bool wait(const RelativeTime& timeout) override;

private:
    pthread_mutex_t _m;
    pthread_cond_t _c;
    bool _pending;
};

// Waits on a wake-up descriptor and one watched descriptor (-1 for none) with poll.
class FileDescriptorSignalingStrategy : public SignalingStrategy {
public:
    explicit FileDescriptorSignalingStrategy(uint16_t port);
    ~FileDescriptorSignalingStrategy() override;
    void signal() override;
    bool wait(const RelativeTime& timeout) override;
    void setFileDescriptor(int fd) { _watched.store(fd); }
    int fileDescriptor() const { return _watched.load(); }
    uint16_t port() const { return _port; }
    // True when the last wait ended because the watched descriptor was readable.
    bool watchedReadable() const { return _watchedReadable; }

private:
    uint16_t _port;
    int _wakeFd;
    std::atomic<int> _watched;
    bool _watchedReadable;
};

class ActiveObject : public Thread {
public:
    class V2Runnable {
    public:
        virtual ~V2Runnable() {}
        virtual void run(const SharedPtr<V2Runnable>& self, ActiveObject* owner) = 0;
    };

    class Runnable : public V2Runnable {
    public:
        ~Runnable() override {}
        void run(const SharedPtr<V2Runnable>& self, ActiveObject* owner) override {
            (void)self;
            run(owner);
        }
        virtual void run(ActiveObject* owner) = 0;
    };

    explicit ActiveObject(unsigned maxQueueLength);
    ~ActiveObject() override;

    // Keeps the command until it has run; false (and the command never runs) when the queue is
    // full or the object has stopped. Never waits for the command; callable from any thread,
    // including from a command running on the object's own thread.
    bool queue(const SharedPtr<V2Runnable>& command, bool urgent = false, bool unused = false);
    // Runs the queued commands in order on the calling thread (a raised error is logged and the
    // next command runs). True when at least one command ran or the stop flag is set.
    bool processRunnables();
    // Returns at once when commands are pending or the object is stopped; otherwise blocks until a
    // command, stop(), the watched descriptor or the time-out. True unless it timed out.
    bool waitForCommand(const RelativeTime& timeout);
    void stop();
    size_t pendingCommands();
    unsigned maxQueueLength() const { return _maxQueueLength; }

    void setConditionVariableSignalingStrategy();
    void setSignalingStrategy(const SharedPtr<SignalingStrategy>& strategy);
    SharedPtr<SignalingStrategy> getSignallingStratergy() { return _strategy; }

    std::atomic<bool> stopped;

private:
    std::deque<SharedPtr<V2Runnable> > _commands;
    Mutex _mutex;
    unsigned _maxQueueLength;
    SharedPtr<SignalingStrategy> _strategy;
};

// ---------------------------------------------------------------- files

namespace Filesystem {
bool fileExists(const std::string& path);    // exists and is not a folder
bool folderExists(const std::string& path);
bool createFolder(const std::string& path);  // makes missing parents; true if the folder then exists (else errno says why)
bool deleteFile(const std::string& path);    // files only, never a tree
bool copyFile(const std::string& from, const std::string& to);
std::string fileExtension(const std::string& path);        // after the last dot of the last component, no dot
std::string getfileNameFromPath(const std::string& path);  // "" when the path ends in '/'
bool getFileStats(const std::string& path, int32_t* mtime, uint32_t* size);
bool getUniqueRevision(const std::string& path, std::string* revision);
// Writes the text to a temporary file in the same folder and renames it into place; false with
// errno when it could not, the file then as it was.
bool writeFileAtomically(const std::string& path, const std::string& contents);
bool readFile(const std::string& path, std::string* contents);
}  // namespace Filesystem

// ---------------------------------------------------------------- shared objects

// dlopen with RTLD_NOW | RTLD_LOCAL.
class SharedObject {
public:
    SharedObject();
    explicit SharedObject(const std::string& path);
    ~SharedObject();
    void setPath(const std::string& path) { _path = path; }
    const std::string& path() const { return _path; }
    bool load();
    void* findSymbol(const char* name);
    void close();
    bool isLoaded() const { return _handle != nullptr; }
    std::string lastError() const { return _error; }

private:
    std::string _path;
    void* _handle;
    std::string _error;
};

// ---------------------------------------------------------------- random numbers and strings

namespace RandomNumber {
void get(unsigned char* buffer, size_t n);
}

namespace StringUtility {
// "true", "false", "1", "0", "yes", "no" in any case; failbit otherwise.
struct ParsedBoolean {
    bool value = false;
    operator bool() const { return value; }
};
std::istream& operator>>(std::istream& in, ParsedBoolean& b);

// ASCII letters only (Ascii.h), whatever the locale.
std::string toLower(const std::string& s);
std::string toUpper(const std::string& s);
std::string trim(const std::string& s);
bool startsWith(const std::string& s, const std::string& prefix);
bool endsWith(const std::string& s, const std::string& suffix);
// printf with numbers in the C form (a point, no grouping), whatever the locale; loggers use it.
std::string format(const char* format, ...) CONTAINER_PRINTF(1, 2);
std::string vformat(const char* format, va_list args);
// Percent-decoding of URL components; '+' becomes a space when plusAsSpace.
std::string urlDecode(const std::string& s, bool plusAsSpace);
std::string urlEncode(const std::string& s);
// The length of the valid UTF-8 sequence that begins at text[at] (1 for ASCII), or 0 when the byte
// there begins none: a stray or missing continuation byte, an overlong form, a surrogate, a code
// point past U+10FFFF.
size_t utf8SequenceAt(const char* text, size_t length, size_t at);
}  // namespace StringUtility

struct stdstring_hasher_t {
    size_t operator()(const std::string& s) const { return std::hash<std::string>()(s); }
};
struct stdstring_keyEquality_t {
    bool operator()(const std::string& a, const std::string& b) const { return a == b; }
};

// ---------------------------------------------------------------- worker threads

namespace WorkerThread {
// A worker handed a request for one of these paths answers it with 200 and ends.
void setShutdownUrl(const std::string& url);
bool isShutdownUrl(const std::string& path);
void clearShutdownUrls();
int currentActiveThreads();
// True when every worker thread has ended within the time.
bool waitForThreads(int graceSeconds);
// Cuts off the requests that workers are handling now (HttpConnectionImpl::abortTransport), so
// that handlers waiting on slow or stalled clients unwind; connections that plugins keep after
// their handler returned are left to the plugins. The number of requests cut off.
int endActiveRequests();
}  // namespace WorkerThread

}  // namespace Container

#endif
