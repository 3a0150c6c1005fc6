// The process-wide configuration table and the environment readers.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <vector>

#include "Container.h"
#include "Internal.h"

namespace Container {

namespace {

// Problems found while the file loads are logged later, by the first instance() call made
// outside the logging machinery: logging while the table is being made could need the table.
struct PendingWarnings {
    std::mutex lock;
    std::vector<std::string> texts;
    // Lets instance() see without the lock that nothing waits, which is the usual case.
    std::atomic<bool> any{false};
};

PendingWarnings& pendingWarnings() {
    static PendingWarnings* p = new PendingWarnings();
    return *p;
}

void addPendingWarning(const std::string& text) {
    PendingWarnings& p = pendingWarnings();
    std::lock_guard<std::mutex> l(p.lock);
    p.texts.push_back(text);
    p.any.store(true);
}

void flushPendingWarnings() {
    PendingWarnings& p = pendingWarnings();
    // Inside logging the texts stay queued for a later call.
    if (!p.any.load() || Internal::inLogging()) return;
    std::vector<std::string> texts;
    {
        std::lock_guard<std::mutex> l(p.lock);
        // Taken out under the lock but logged after it: making the logger reads settings, which
        // calls instance() and so this function again.
        texts.swap(p.texts);
        p.any.store(false);
    }
    for (const auto& t : texts) Logger::logger("RuntimeConfig")->warning("%s", t.c_str());
}

Logger* configLogger() {
    static Logger* lg = Logger::logger("RuntimeConfig");
    return lg;
}

}  // namespace

RuntimeConfig::RuntimeConfig() {
    pthread_mutex_init(&_lock, nullptr);
    const char* file = ::getenv("VORLA_RUNTIME_CONFIG");
    // Without a file the table starts empty, and readers get their defaults until set() is called.
    if (!file || !*file) return;
    std::ifstream in(file);
    if (!in) {
        addPendingWarning(std::string("cannot read configuration file ") + file);
        return;
    }
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string t = StringUtility::trim(line);
        // A '#' starts a comment at the front of a line alone; in "a=b # c" the value is "b # c".
        if (t.empty() || t[0] == '#') continue;
        std::string::size_type eq = t.find('=');
        // A line without '=' and one like "=x" both end up with an empty key and are reported
        // together below.
        std::string key = eq == std::string::npos ? std::string() : StringUtility::trim(t.substr(0, eq));
        if (key.empty()) {
            addPendingWarning(StringUtility::format("%s:%u: not a KEY=VALUE line, ignored", file, number));
            continue;
        }
        // The first '=' divides, so "u = a=b" stores "a=b" under "u". A later line with the same
        // key replaces the earlier one.
        _values[key] = StringUtility::trim(t.substr(eq + 1));
    }
}

RuntimeConfig::~RuntimeConfig() { pthread_mutex_destroy(&_lock); }

SharedPtr<RuntimeConfig> RuntimeConfig::instance() {
    // Never destroyed: static destructors of other libraries may still read settings at exit.
    static SharedPtr<RuntimeConfig>* config = new SharedPtr<RuntimeConfig>(new RuntimeConfig());
    // Must follow the initialisation above: the logger used for the warnings reads its level
    // through this same static.
    flushPendingWarnings();
    return *config;
}

// Copies the value while the lock is held, so set() cannot change it halfway. Callers log after
// this returns, because making a logger comes back here and the mutex is not recursive. *value is
// untouched when the key is missing.
bool RuntimeConfig::lookup(const std::string& key, std::string* value) {
    pthread_mutex_lock(&_lock);
    auto it = _values.find(key);
    bool found = it != _values.end();
    if (found && value) *value = it->second;
    pthread_mutex_unlock(&_lock);
    return found;
}

// The default serves a missing key; a key set to an empty text gives the empty text.
std::string RuntimeConfig::readString(const std::string& key, const std::string& defaultValue) {
    std::string v;
    return lookup(key, &v) ? v : defaultValue;
}

int RuntimeConfig::readInt(const std::string& key, int defaultValue) {
    std::string v;
    if (!lookup(key, &v)) return defaultValue;
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would spoil a good
    // value.
    errno = 0;
    char* end = nullptr;
    long n = strtol(v.c_str(), &end, 10);
    // The whole value must be a number in the range of int: "12ab" and an empty value give the
    // default with a warning. The explicit limits matter where long is wider than int.
    if (v.empty() || *end != '\0' || errno == ERANGE || n < INT_MIN || n > INT_MAX) {
        configLogger()->warning("%s: \"%s\" is not an integer, using %d", key.c_str(), v.c_str(), defaultValue);
        return defaultValue;
    }
    return static_cast<int>(n);
}

double RuntimeConfig::readDouble(const std::string& key, double defaultValue) {
    std::string v;
    if (!lookup(key, &v)) return defaultValue;
    double d = 0;
    if (!Ascii::parseNumber(v, &d)) {
        configLogger()->warning("%s: \"%s\" is not a number, using %s", key.c_str(), v.c_str(),
                                Ascii::number(defaultValue).c_str());
        return defaultValue;
    }
    return d;
}

// Case does not matter, so "Yes" is true. Blanks are not trimmed here: values from the file come
// trimmed, those given to set() are taken as they are.
bool RuntimeConfig::readBool(const std::string& key, bool defaultValue) {
    std::string v;
    if (!lookup(key, &v)) return defaultValue;
    std::string t = StringUtility::toLower(v);
    if (t == "true" || t == "1" || t == "yes") return true;
    if (t == "false" || t == "0" || t == "no") return false;
    configLogger()->warning("%s: \"%s\" is not a boolean, using %s", key.c_str(), v.c_str(),
                            defaultValue ? "true" : "false");
    return defaultValue;
}

// Later reads see the new value, but a logger already made keeps the level it read.
void RuntimeConfig::set(const std::string& key, const std::string& value) {
    pthread_mutex_lock(&_lock);
    _values[key] = value;
    pthread_mutex_unlock(&_lock);
}

// Readers return to their defaults afterwards; an unknown key is no error.
void RuntimeConfig::unset(const std::string& key) {
    pthread_mutex_lock(&_lock);
    _values.erase(key);
    pthread_mutex_unlock(&_lock);
}

bool RuntimeConfig::has(const std::string& key) { return lookup(key, nullptr); }

std::string RuntimeConfig::appDataFolder() { return readString("APP_DATA_FOLDER", "/data/data/com.norvane.vorla.app.tuvolan/files"); }

// "/sdcard, /mnt," gives two items: parts are trimmed and empty ones dropped. The default is split
// the same way. A key set to an empty text gives an empty list, not the default.
std::vector<std::string> RuntimeConfig::readList(const std::string& key, const std::string& defaultValue) {
    const std::string setting = readString(key, defaultValue);
    std::vector<std::string> items;
    size_t start = 0;
    // At start == size() the last pass sees an empty part, which substr still accepts.
    while (start <= setting.size()) {
        size_t comma = setting.find(',', start);
        if (comma == std::string::npos) comma = setting.size();
        const std::string item = StringUtility::trim(setting.substr(start, comma - start));
        if (!item.empty()) items.push_back(item);
        start = comma + 1;
    }
    return items;
}

std::vector<std::string> RuntimeConfig::storageRoots() { return readList("STORAGE_ROOTS", "/sdcard,/mnt,/storage"); }

namespace Internal {
bool configValue(const std::string& key, std::string* value) {
    // Makes instance() leave pending warnings queued, so a logger being made does not cause
    // another message.
    LoggingGuard guard;
    SharedPtr<RuntimeConfig> config = RuntimeConfig::instance();
    if (!config->has(key)) return false;
    *value = config->readString(key, "");
    return true;
}
}  // namespace Internal

// An unset, empty or malformed variable gives the default, without the warning readInt logs.
int getenv_int(const char* name, int defaultValue) {
    const char* v = name ? ::getenv(name) : nullptr;
    if (!v || !*v) return defaultValue;
    errno = 0;
    char* end = nullptr;
    long n = strtol(v, &end, 10);
    if (*end != '\0' || errno == ERANGE || n < INT_MIN || n > INT_MAX) return defaultValue;
    return static_cast<int>(n);
}

std::string getenv_string(const char* name, const std::string& defaultValue) {
    const char* v = name ? ::getenv(name) : nullptr;
    // A variable that is set but empty is returned as empty, unlike in getenv_int.
    return v ? std::string(v) : defaultValue;
}

}  // namespace Container
