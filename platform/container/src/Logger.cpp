// Loggers, the log line writer, sinks and raiseError.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Container.h"
#include "Internal.h"

namespace Container {

namespace Internal {

namespace {
// Turns log calls into one-line records with time, severity and logger name, writes them to a
// shared descriptor and hands the text to the registered sinks. Loggers are made at the first
// request for a name and stay in a registry; a level comes from the forced level, the logger's own
// setting or the base setting, in that order. Log methods test the level before formatting, then
// end in emit. Separate locks guard the loggers, the sinks and the output. The flag below marks a
// thread that reads settings on behalf of logging, which holds back the configuration's own
// messages.
thread_local bool t_inLogging = false;
}

bool inLogging() { return t_inLogging; }

// Guards nest: the old value is restored, not false, so the end of the inner guard in configValue
// leaves the outer one in levelFor in force.
LoggingGuard::LoggingGuard() : _previous(t_inLogging) { t_inLogging = true; }
LoggingGuard::~LoggingGuard() { t_inLogging = _previous; }

// Names are tried before numbers, without regard to case or outer blanks: " Warn " gives
// LOG_WARNING and "-5" gives -5. On false *level is untouched.
bool parseLevel(const std::string& text, int* level) {
    std::string t = StringUtility::toLower(StringUtility::trim(text));
    if (t.empty()) return false;
    static const struct {
        const char* name;
        int level;
    } names[] = {{"trace", LOG_TRACE},     {"debug", LOG_DEBUG}, {"info", LOG_INFO},
                 {"warning", LOG_WARNING}, {"warn", LOG_WARNING}, {"error", LOG_ERROR},
                 {"critical", LOG_CRITICAL}};
    for (const auto& n : names) {
        if (t == n.name) {
            *level = n.level;
            return true;
        }
    }
    char* end = nullptr;
    long v = strtol(t.c_str(), &end, 10);
    // The whole text must be a number, so "10x" fails. The range test also catches overflow,
    // because strtol then returns the limit of long.
    if (end == t.c_str() || *end != '\0' || v < -1000 || v > 1000) return false;
    *level = static_cast<int>(v);
    return true;
}

}  // namespace Internal

namespace {

const char* levelName(int severity) {
    switch (severity) {
        case LOG_TRACE: return "TRACE";
        case LOG_DEBUG: return "DEBUG";
        case LOG_INFO: return "INFO";
        case LOG_WARNING: return "WARNING";
        case LOG_ERROR: return "ERROR";
        case LOG_CRITICAL: return "CRITICAL";
        // Severities can be plain numbers: one below LOG_TRACE prints as TRACE, other unnamed ones
        // as CRITICAL.
        default: return severity < LOG_TRACE ? "TRACE" : "CRITICAL";
    }
}

// Everything here is reached through function-local statics so that loggers can be made from
// the static initialisers of any library, in any order. The objects are never destroyed: static
// destructors of other libraries may still log at exit.
struct Registry {
    // Guards loggers, levelForced and forcedLevel. It is not held while settings are read, since
    // that can come back here for another logger.
    std::mutex lock;
    std::unordered_map<std::string, Logger*> loggers;
    bool levelForced = false;  // setLevelAll was called
    int forcedLevel = LOG_INFO;
    // Guards sinks and nextSinkId, apart from the logger lock.
    std::mutex sinkLock;
    std::vector<std::pair<int, Logging::Sink> > sinks;
    int nextSinkId = 1;
};

Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

struct Output {
    std::mutex lock;
    // Standard error stays in use when LOG_FILE is unset, empty or cannot be opened.
    int fd = STDERR_FILENO;
    Output() {
        // A message logged during this constructor would call output() again while its static is
        // still being made, so the thread counts as logging.
        Internal::LoggingGuard guard;
        std::string file;
        if (Internal::configValue("LOG_FILE", &file) && !file.empty()) {
            // O_APPEND puts each write at the current end of the file, even when other processes
            // write to it; O_CLOEXEC keeps the descriptor out of programs started by exec.
            int f = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (f >= 0) fd = f;
        }
    }
};

Output& output() {
    static Output* o = new Output();
    return *o;
}

// An unset or unreadable LOG_LEVEL gives LOG_INFO.
int configuredBaseLevel() {
    std::string v;
    int level = LOG_INFO;
    if (Internal::configValue("LOG_LEVEL", &v)) {
        int parsed;
        if (Internal::parseLevel(v, &parsed)) level = parsed;
    }
    return level;
}

// For a logger "Thread" the key LOG_LEVEL.Thread is tried first, then LOG_LEVEL. A value that does
// not parse counts as unset. The lock is released before the settings are read, as this may load
// the configuration.
int levelFor(const std::string& name) {
    Internal::LoggingGuard guard;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> l(r.lock);
        if (r.levelForced) return r.forcedLevel;
    }
    std::string v;
    int parsed;
    if (Internal::configValue("LOG_LEVEL." + name, &v) && Internal::parseLevel(v, &parsed)) return parsed;
    return configuredBaseLevel();
}

void writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        // write may take part of the data, so the loop goes on from there. An interrupted call is
        // repeated; another error drops the rest of the line.
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
}

// A message is written as UTF-8 text on one line: its control characters and the bytes that are
// no part of valid UTF-8 are written \xNN, so no text ends its line and forges another one, and
// every reader takes the log for text. A backslash stays as it is: client texts come quoted and
// escaped already (LogText), and escaping them again would make their fields read back wrong.
void appendEscaped(std::string* line, const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    size_t at = 0;
    while (at < text.size()) {
        const unsigned char u = static_cast<unsigned char>(text[at]);
        const size_t sequence = StringUtility::utf8SequenceAt(text.data(), text.size(), at);
        // Control characters are valid one-byte UTF-8, so they need their own test. A newline
        // becomes \x0A; of a broken sequence one byte is escaped, and the scan resumes at the
        // next.
        if (sequence > 0 && u >= 0x20 && u != 0x7f) {
            line->append(text, at, sequence);
            at += sequence;
            continue;
        }
        *line += "\\x";
        *line += hex[u >> 4];
        *line += hex[u & 0xf];
        ++at;
    }
}

void emit(int severity, const std::string& name, const std::string& text) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tmv;
    localtime_r(&ts.tv_sec, &tmv);
    char stamp[64];
    size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
    // Appends milliseconds over the terminator left by strftime: 7500000 ns give ".007".
    snprintf(stamp + n, sizeof stamp - n, ".%03d", static_cast<int>(ts.tv_nsec / 1000000));

    std::string line;
    // The 40 spare bytes cover the 23 of the stamp, the longest level name, separators and
    // newline, 36 together; escapes may still make the line grow.
    line.reserve(text.size() + name.size() + 40);
    line += stamp;
    line += ' ';
    line += levelName(severity);
    line += ' ';
    line += name;
    line += ": ";
    appendEscaped(&line, text);
    line += '\n';

    Output& out = output();
    {
        // Held for the whole line, so a line written in several parts is not mixed with one from
        // another thread.
        std::lock_guard<std::mutex> l(out.lock);
        writeAll(out.fd, line.data(), line.size());
    }

    // Sinks are called outside the lock, so that a sink may log itself.
    std::vector<Logging::Sink> sinks;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> l(r.sinkLock);
        // Copied because addSink and removeSink may change the vector during the calls. A sink
        // removed meanwhile can therefore still get this message.
        for (const auto& s : r.sinks) sinks.push_back(s.second);
    }
    for (const auto& s : sinks) {
        try {
            // Sinks receive the text as formatted, without the escaping done for the line.
            s(severity, name, text);
        } catch (...) {
            // A failing sink must not take the caller down.
        }
    }
}

}  // namespace

// The level is read once, here. A later change of the setting does not reach this logger, while
// setLevelAll does.
Logger::Logger(const std::string& loggerName) : level(levelFor(loggerName)), name(loggerName) {}

// Returns the one logger of that name, made if need be; null stands for the empty name. Registered
// loggers are not deleted here, so callers may keep the pointer.
Logger* Logger::logger(const char* nameText) {
    std::string key = nameText ? nameText : "";
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> l(r.lock);
        auto it = r.loggers.find(key);
        if (it != r.loggers.end()) return it->second;
    }
    // Made outside the lock: reading the level may load the configuration.
    Logger* made = new Logger(key);
    std::lock_guard<std::mutex> l(r.lock);
    // Another thread may have registered the same name since the first search. Its logger wins,
    // and the one made here, which nobody else has seen, is deleted.
    auto it = r.loggers.find(key);
    if (it != r.loggers.end()) {
        delete made;
        return it->second;
    }
    // setLevelAll may have run after the constructor read the level, when this logger was not yet
    // in the map for it to reach.
    if (r.levelForced) made->level = r.forcedLevel;
    r.loggers.emplace(key, made);
    return made;
}

Logger& Logger::defaultLogger() {
    static Logger* d = logger("default");
    return *d;
}

void Logger::vlog(int severity, const char* format, va_list args) {
    // Tested here too, because log and logMessage come without a test of their own.
    if (!enabled(severity)) return;
    std::string text = format ? StringUtility::vformat(format, args) : std::string();
    emit(severity, name, text);
}

void Logger::log(int severity, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vlog(severity, format, ap);
    va_end(ap);
}

// The test comes before va_start, so a disabled message costs no formatting.
#define CONTAINER_LOG_METHOD(method, severity)   \
    void Logger::method(const char* format, ...) { \
        if (!enabled(severity)) return;            \
        va_list ap;                                \
        va_start(ap, format);                      \
        vlog(severity, format, ap);                \
        va_end(ap);                                \
    }

CONTAINER_LOG_METHOD(trace, LOG_TRACE)
CONTAINER_LOG_METHOD(debug, LOG_DEBUG)
CONTAINER_LOG_METHOD(info, LOG_INFO)
CONTAINER_LOG_METHOD(warning, LOG_WARNING)
CONTAINER_LOG_METHOD(error, LOG_ERROR)
CONTAINER_LOG_METHOD(critical, LOG_CRITICAL)

#undef CONTAINER_LOG_METHOD

namespace Logging {

// The default logger's level decides, while the component is just printed as the name; no logger
// is made for it.
void debug(const char* component, const char* format, ...) {
    if (!Logger::defaultLogger().enabled(LOG_DEBUG)) return;
    va_list ap;
    va_start(ap, format);
    std::string text = format ? StringUtility::vformat(format, ap) : std::string();
    va_end(ap);
    emit(LOG_DEBUG, component ? component : "", text);
}

void logMessage(log_level level, const char* component, const char* format, va_list args) {
    Logger* lg = Logger::logger(component ? component : "plugin");
    lg->vlog(level, format, args);
}

int addSink(const Sink& sink) {
    Registry& r = registry();
    std::lock_guard<std::mutex> l(r.sinkLock);
    int id = r.nextSinkId++;
    r.sinks.emplace_back(id, sink);
    return id;
}

// An unknown id changes nothing. Ids are counted upwards and not given out again, so an old id
// cannot remove a newer sink.
void removeSink(int id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> l(r.sinkLock);
    for (auto it = r.sinks.begin(); it != r.sinks.end(); ++it) {
        if (it->first == id) {
            r.sinks.erase(it);
            return;
        }
    }
}

// Covers existing loggers through the map and later ones through forcedLevel, which from now on
// goes before the settings.
void setLevelAll(int lvl) {
    Registry& r = registry();
    std::lock_guard<std::mutex> l(r.lock);
    r.levelForced = true;
    r.forcedLevel = lvl;
    for (auto& entry : r.loggers) entry.second->level = lvl;
}

// Gives the forced or base level; settings of single loggers play no part.
int configuredLevel() {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> l(r.lock);
        if (r.levelForced) return r.forcedLevel;
    }
    Internal::LoggingGuard guard;
    return configuredBaseLevel();
}

}  // namespace Logging

void raiseError(const char* text) {
    std::string t = text ? text : "";
    // The text goes in as an argument, so a '%' in it is not taken for a conversion. Logging comes
    // first, as the throw leaves the function.
    Logger::logger("container")->error("%s", t.c_str());
    throw Error(t);
}

// The format may use one int: "code %d" with 7 logs and throws "code 7". A null format gives an
// empty text.
void raiseError(const char* format, int n) {
    std::string t = format ? StringUtility::format(format, n) : std::string();
    Logger::logger("container")->error("%s", t.c_str());
    throw Error(t);
}

}  // namespace Container
