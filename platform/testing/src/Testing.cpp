// Log capture, scoped settings, temporary folders, build paths and polling for tests.
#include "vorla/testing/Testing.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; runProcess() copies it as the base of a child's
// environment.
extern char** environ;

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vorla {
namespace testing {

// ---------------------------------------------------------------- LogCapture

struct LogCapture::State {
    // Guards lines, which the sink fills on whichever thread logs while the test reads from its
    // own.
    mutable std::mutex lock;
    // Signalled after each stored line; waitFor() sleeps on it instead of polling.
    mutable std::condition_variable changed;
    std::vector<Line> lines;
};

namespace {

// The trace levels asked for by the captures alive now; the lowest is in force.
std::mutex levelLock;
// Allocated once and never freed, so a capture that ends during static destruction still finds the
// set. Callers hold levelLock. It is a multiset because two live captures may ask for the same
// level.
std::multiset<int>& activeLevels() {
    static std::multiset<int>* levels = new std::multiset<int>();
    return *levels;
}
// The level in force before the first of them; restored when the last one ends.
int levelBefore = Container::LOG_INFO;

}  // namespace

LogCapture::LogCapture(int level) : _state(std::make_shared<State>()), _sinkId(-1), _level(level) {
    // The sink gets its own shared pointer rather than this, so the state lives as long as the
    // sink function does, even beyond the capture.
    std::shared_ptr<State> state = _state;
    _sinkId = Container::Logging::addSink([state](int severity, const std::string& logger, const std::string& text) {
        {
            std::lock_guard<std::mutex> g(state->lock);
            state->lines.push_back(Line{severity, logger, text});
        }
        // Notified after the lock is released, so a woken waiter does not block on it at once.
        state->changed.notify_all();
    });
    // A negative level means the capture only listens and leaves the trace level alone; the
    // destructor makes the same test, so insert and erase stay paired.
    if (_level >= 0) {
        std::lock_guard<std::mutex> g(levelLock);
        // Only the first live capture saves the level; a later one would save a level that a
        // capture had set. With captures at 1 and then 0, level 0 is in force; when the second
        // ends it goes back to 1, and when the first ends, to levelBefore.
        if (activeLevels().empty()) levelBefore = Container::Logging::configuredLevel();
        activeLevels().insert(_level);
        Container::Logging::setLevelAll(*activeLevels().begin());
    }
}

LogCapture::~LogCapture() {
    Container::Logging::removeSink(_sinkId);
    if (_level >= 0) {
        std::lock_guard<std::mutex> g(levelLock);
        std::multiset<int>& levels = activeLevels();
        // Erasing through the iterator takes out one entry. Erasing by value would also drop the
        // equal levels of other live captures.
        levels.erase(levels.find(_level));
        Container::Logging::setLevelAll(levels.empty() ? levelBefore : *levels.begin());
    }
}

bool LogCapture::contains(const std::string& text) const {
    std::lock_guard<std::mutex> g(_state->lock);
    for (const Line& l : _state->lines) {
        if (l.text.find(text) != std::string::npos) return true;
    }
    return false;
}

// Counts lines, not occurrences: a line that holds the text twice adds one. An empty text matches
// every line.
int LogCapture::count(const std::string& text) const {
    std::lock_guard<std::mutex> g(_state->lock);
    int n = 0;
    for (const Line& l : _state->lines) {
        if (l.text.find(text) != std::string::npos) ++n;
    }
    return n;
}

// Returns a copy made under the lock, so the caller can walk it while other threads keep logging.
std::vector<LogCapture::Line> LogCapture::lines() const {
    std::lock_guard<std::mutex> g(_state->lock);
    return _state->lines;
}

// The logger name must match exactly, while the text may stand anywhere in the line.
std::vector<LogCapture::Line> LogCapture::linesOf(const std::string& logger, const std::string& text) const {
    std::vector<Line> out;
    std::lock_guard<std::mutex> g(_state->lock);
    for (const Line& l : _state->lines) {
        if (l.logger == logger && l.text.find(text) != std::string::npos) out.push_back(l);
    }
    return out;
}

// Also finds lines logged before the call, so a test may trigger the action first and wait
// afterwards. Zero or negative seconds still check what is already there.
bool LogCapture::waitFor(const std::string& text, double seconds) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds > 0 ? seconds : 0);
    std::unique_lock<std::mutex> g(_state->lock);
    // Index of the first line not yet examined; it survives the waits, so each wake-up looks only
    // at new lines.
    size_t seen = 0;
    for (;;) {
        for (; seen < _state->lines.size(); ++seen) {
            if (_state->lines[seen].text.find(text) != std::string::npos) return true;
        }
        // Releases the lock while sleeping so that the sink can add lines. A spurious wake-up
        // merely repeats the scan.
        if (_state->changed.wait_until(g, until) == std::cv_status::timeout) {
            // A line may have been stored between the timeout and getting the lock back, so the
            // rest is scanned once more before giving up.
            for (; seen < _state->lines.size(); ++seen) {
                if (_state->lines[seen].text.find(text) != std::string::npos) return true;
            }
            return false;
        }
    }
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> g(_state->lock);
    _state->lines.clear();
}

std::string LogCapture::dump() const {
    // Indexed by severity, 0 to 5; a value outside that range is printed as its number.
    static const char* const names[] = {"trace", "debug", "info", "warning", "error", "critical"};
    std::ostringstream out;
    std::lock_guard<std::mutex> g(_state->lock);
    for (const Line& l : _state->lines) {
        if (l.severity >= 0 && l.severity <= 5) {
            out << names[l.severity];
        } else {
            out << l.severity;
        }
        out << ' ' << l.logger << ": " << l.text << '\n';
    }
    return out.str();
}

// ---------------------------------------------------------------- ScopedConfig

ScopedConfig::ScopedConfig(const std::string& key, const std::string& value) { set(key, value); }

ScopedConfig::ScopedConfig(std::initializer_list<std::pair<std::string, std::string> > values) {
    for (const auto& kv : values) set(kv.first, kv.second);
}

ScopedConfig::~ScopedConfig() {
    Container::SharedPtr<Container::RuntimeConfig> config = Container::RuntimeConfig::instance();
    // Undoes the changes from last to first. Scopes that touch the same key must end in reverse
    // order of creation, or an older value is put back too late.
    for (auto it = _previous.rbegin(); it != _previous.rend(); ++it) {
        if (it->had) {
            config->set(it->key, it->value);
        } else {
            // A key that did not exist before is removed again, since an empty value would still
            // make it present.
            config->unset(it->key);
        }
    }
}

void ScopedConfig::remember(const std::string& key) {
    // Only the first change of a key is remembered. Setting a key to "a" and then "b" must bring
    // back the value from before "a", not "a" itself.
    for (const Previous& p : _previous) {
        if (p.key == key) return;
    }
    Container::SharedPtr<Container::RuntimeConfig> config = Container::RuntimeConfig::instance();
    Previous p;
    p.key = key;
    p.had = config->has(key);
    if (p.had) p.value = config->readString(key, "");
    _previous.push_back(p);
}

void ScopedConfig::set(const std::string& key, const std::string& value) {
    // Must come before the change, because it reads the value that the destructor will restore.
    remember(key);
    Container::RuntimeConfig::instance()->set(key, value);
}

void ScopedConfig::unset(const std::string& key) {
    // Saves the value first, as set() does, so that a key removed here comes back when the scope
    // ends.
    remember(key);
    Container::RuntimeConfig::instance()->unset(key);
}

// ---------------------------------------------------------------- TempDir

namespace {

// Makes a label usable as one path component: the slash in a parameterized test name such as
// "Suite.Case/0" would otherwise start a new folder, and becomes "Suite.Case_0". The result stops
// at 60 characters.
std::string sanitized(const std::string& s) {
    std::string out;
    for (char c : s) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        out += plain ? c : '_';
        if (out.size() >= 60) break;
    }
    return out;
}

std::string currentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // googletest gives null when no test is running, as in global set-up code.
    if (info == nullptr) return "test";
    return std::string(info->test_suite_name()) + "." + info->name();
}

// Works like mkdir -p: for "/t/a/b" it recurses to "/t/a", then "/t", until a path exists, and
// creates the missing folders on the way back. An existing path succeeds only if it is a folder;
// stat() follows links, so a link to a folder counts.
bool makeFolders(const std::string& path) {
    if (path.empty()) return false;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = path.find_last_of('/');
    // slash > 0 stops the recursion at the root, where the parent would be an empty string.
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash))) return false;
    // EEXIST counts as success because another thread or process may create the folder after the
    // stat() above.
    return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

void checkRelative(const std::string& relpath) {
    if (relpath.empty() || relpath[0] == '/') {
        throw std::invalid_argument("TempDir: \"" + relpath + "\" is not a relative path");
    }
}

}  // namespace

bool removeTree(const std::string& path) {
    struct stat st;
    // lstat() does not follow links, so a link to a folder is unlinked below and its target stays
    // untouched. A path that is already gone counts as removed.
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        // A test may have taken the permissions away; give them back so the tree can go.
        if ((st.st_mode & 0700) != 0700) chmod(path.c_str(), 0700);
        DIR* d = opendir(path.c_str());
        if (d != nullptr) {
            // The names are collected and the folder closed before anything is deleted, so the
            // listing is not changed while being read and deep trees do not pile up open
            // descriptors.
            std::vector<std::string> names;
            while (struct dirent* e = readdir(d)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            }
            closedir(d);
            // Results of the children are not needed: whatever stays behind makes the rmdir()
            // below fail, and that gives the result.
            for (const std::string& n : names) removeTree(path + "/" + n);
        }
        return rmdir(path.c_str()) == 0 || errno == ENOENT;
    }
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

// A folder that cannot be opened gives an empty set, the same as an empty folder.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
        }
        closedir(d);
    }
    return names;
}

TempDir::TempDir() : TempDir(currentTestName()) {}

TempDir::TempDir(const std::string& label) {
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    while (base.size() > 1 && base[base.size() - 1] == '/') base.erase(base.size() - 1);
    std::string pattern = base + "/vorla-" + sanitized(label) + "-XXXXXX";
    // mkdtemp() replaces the six X in place, so it needs a writable buffer with a terminating
    // zero; the buffer then holds the real path.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("TempDir: cannot make " + pattern + ": " + strerror(errno));
    }
    _path = buffer.data();
}

TempDir::~TempDir() {
    const char* keep = getenv("VORLA_KEEP_TEMP");
    // Only the exact value "1" keeps the folder; its path is printed so it can be inspected after
    // the test.
    if (keep != nullptr && strcmp(keep, "1") == 0) {
        fprintf(stderr, "TempDir kept: %s\n", _path.c_str());
        return;
    }
    if (!removeTree(_path)) fprintf(stderr, "TempDir: could not remove %s completely\n", _path.c_str());
}

std::string TempDir::file(const std::string& relpath) const { return _path + "/" + relpath; }

std::string TempDir::writeFile(const std::string& relpath, const std::string& contents) const {
    checkRelative(relpath);
    std::string full = file(relpath);
    // file() puts a slash after the temporary folder, so one is always found. For "a/b.txt" this
    // creates "a"; for "b.txt" it is the temporary folder itself.
    size_t slash = full.find_last_of('/');
    if (!makeFolders(full.substr(0, slash))) {
        throw std::runtime_error("TempDir: cannot make the folder of " + full + ": " + strerror(errno));
    }
    std::ofstream out(full.c_str(), std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Closed before the check, because a failed flush of buffered data, as on a full disk, shows
    // only then.
    out.close();
    if (!out) throw std::runtime_error("TempDir: cannot write " + full);
    return full;
}

std::string TempDir::readFile(const std::string& relpath) const {
    checkRelative(relpath);
    std::string full = file(relpath);
    std::ifstream in(full.c_str(), std::ios::binary);
    if (!in) throw std::runtime_error("TempDir: cannot read " + full);
    std::ostringstream b;
    // For an empty file this sets failbit on b only, so the result is "" and no error.
    b << in.rdbuf();
    if (in.bad()) throw std::runtime_error("TempDir: cannot read " + full);
    return b.str();
}

bool TempDir::exists(const std::string& relpath) const {
    struct stat st;
    // lstat() makes a dangling link count as existing.
    return lstat(file(relpath).c_str(), &st) == 0;
}

std::string TempDir::mkdir(const std::string& relpath) const {
    checkRelative(relpath);
    std::string full = file(relpath);
    // A folder that exists already is fine, so calls may repeat or overlap, as with "files" and
    // "files/tmp".
    if (!makeFolders(full)) throw std::runtime_error("TempDir: cannot make " + full + ": " + strerror(errno));
    return full;
}

// ---------------------------------------------------------------- paths

namespace {
// An environment variable overrides the path compiled in; set but empty, it counts as unset.
std::string fromEnv(const char* name, const char* builtIn) {
    const char* v = getenv(name);
    return (v != nullptr && *v != '\0') ? std::string(v) : std::string(builtIn);
}
}  // namespace

std::string buildDir() { return fromEnv("VORLA_BUILD_DIR", VORLA_TESTING_BUILD_DIR); }
std::string libDir() { return fromEnv("VORLA_LIB_DIR", VORLA_TESTING_LIB_DIR); }
std::string sourceDir() { return fromEnv("VORLA_SOURCE_DIR", VORLA_TESTING_SOURCE_DIR); }
std::string jarPath() { return fromEnv("VORLA_JAR", VORLA_TESTING_JAR); }

// ---------------------------------------------------------------- polling

bool waitUntil(const std::function<bool()>& pred, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::chrono::microseconds pause(200);
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(pause);
        // The pause doubles from 200 microseconds until it reaches at least 20 ms, ending at 25.6
        // ms: quick conditions are noticed early and slow ones cost little CPU.
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
    // A last try after the deadline, so the predicate runs at least once even with zero seconds,
    // and a condition met during the last sleep counts.
    return pred();
}

// ---------------------------------------------------------------- recorded calls

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    // Without this, empty text would yield one empty line; callers expect no recorded calls to
    // give an empty list.
    if (text.empty()) return lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The part after the last newline is always added: "a\nb" gives "a" and "b", while "a\n" gives
    // "a" and "".
    lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::string> callsOf(const std::vector<std::string>& calls, const std::string& method) {
    std::vector<std::string> found;
    for (const std::string& call : calls) {
        // Compares the whole first word: "setVolume 5" matches "setVolume" but not "set". Without
        // a space find() gives npos, and the whole call is compared.
        if (call.compare(0, call.find(' '), method) == 0) found.push_back(call);
    }
    return found;
}

// ---------------------------------------------------------------- child processes

std::string shownBytes(const std::string& text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps bytes from 0x80 up positive, so the shift gives a valid table index:
    // 0xE9 has the digits 14 and 9 and becomes \xE9.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         double seconds) {
    // Exit code -1 stands for a child that was not started.
    ProcessResult result{-1, false, ""};
    if (argv.empty()) return result;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        std::string key = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const std::string& o : environment) {
            // The key is compared together with its "=", so an override of PATHX does not remove
            // PATH. Inherited entries are dropped here because a duplicate key would leave it open
            // which value the child sees.
            if (o.compare(0, key.size() + 1, key + "=") == 0) overridden = true;
        }
        if (!overridden) env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> args, envp;
    // These arrays only point into argv and env, so neither may change until the spawn is done.
    // Both need a closing null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child and of processes started meanwhile by
    // other threads; the copies made by dup2 for output do not carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Reading standard input gives end of file at once, so a child cannot hang waiting for the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // The child starts with default signal handling and nothing blocked, whatever the test set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The handling of these two signals cannot be changed, so they are left out of the set to
    // reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent must give up its write end, or the read below would never see end of file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        // posix_spawnp() returns the error number instead of setting errno.
        result.output = std::string("cannot start ") + argv[0] + ": " + strerror(rc);
        return result;
    }

    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buffer[4096];
    for (;;) {
        // Recomputed on each round, so steady output cannot extend the total time. Less than one
        // millisecond left rounds down to zero and counts as timed out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        // Nothing arrived; the check at the top of the loop decides whether the time is up.
        if (n <= 0) continue;
        ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End of file: every process holding the write end has closed it, including any the child
        // started.
        if (got <= 0) break;
        result.output.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child after a kill as well, so no zombie stays behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // Follows the shell convention: a child killed by SIGKILL, signal 9, gives 137. timedOut
        // tells whether the time limit caused it.
        result.exitCode = 128 + WTERMSIG(status);
    }
    return result;
}

}  // namespace testing
}  // namespace vorla
