// lighttpd "as a shared object": runs Debian's lighttpd as a child process of ours, stops it when
// srv_shutdown becomes nonzero, and calls the registered activity callback once per request that
// lighttpd writes to its access log (a FIFO this shim reads).
//
// lighttpd opens its error log only once it listens: what it says before (a port in use, a bad
// configuration) goes to its standard error, which this shim copies into the error log the host
// names ($VORLA_LOG/lighttpd-error.log), so that the log holds the reason of a failed start too,
// and the host quotes it. Only when that log cannot be opened is it passed on to our standard
// error instead.
//
// A stop reaches every process of the server in any state: each signal goes to its whole process
// group with SIGCONT (a stopped process takes none before), and SIGKILL ends what is left.
//
// lighttpd runs in a session of its own: Ctrl-C on the application's terminal, or a signal to the
// application's process group, reaches the application alone, which then stops everything in
// order. Only the host stops lighttpd; should the application die without doing so, the kernel
// ends lighttpd as well (its parent-death signal).
#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

typedef void (*ActivityCallback)();

namespace {

std::atomic<ActivityCallback> activityCallback{nullptr};

// The server's process group while its leader (the master) is not reaped yet: till then the id
// cannot name another group. 0 otherwise.
std::mutex groupLock;
pid_t serverGroup = 0;

void signalServer(int signal) {
    std::lock_guard<std::mutex> guard(groupLock);
    if (serverGroup > 0) kill(-serverGroup, signal);
}

// A signal to every process of the server, stopped ones resumed to take it.
void tellServer(int signal) {
    signalServer(signal);
    signalServer(SIGCONT);
}

void shimLog(const char* format, const std::string& text) {
    fprintf(stderr, "lighttpd-shim: ");
    fprintf(stderr, format, text.c_str());
    fprintf(stderr, "\n");
}

double monotonicSeconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Reads whatever the access-log FIFO holds and calls the callback once per complete line.
void drainAccessLog(int fd, std::string* partial) {
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                partial->clear();
                ActivityCallback cb = activityCallback.load();
                if (cb) cb();
            } else if (partial->size() < 8192) {
                partial->push_back(buffer[i]);
            }
        }
    }
}

// lighttpd's standard error, read from a pipe: appended to its error log (passed on to ours when
// that cannot be opened).
class ErrorCopy {
public:
    // The pipe's end for the child's standard error, or -1 (the child then keeps ours).
    int open(const std::string& logPath) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            shimLog("no pipe for lighttpd's standard error: %s", strerror(errno));
            return -1;
        }
        _read = ends[0];
        fcntl(_read, F_SETFL, fcntl(_read, F_GETFL) | O_NONBLOCK);
        _write = ends[1];
        if (!logPath.empty()) {
            _log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (_log < 0) shimLog("lighttpd's start-up errors cannot be written to %s; they follow here", logPath + " (" + strerror(errno) + ")");
        }
        return _write;
    }
    // Once the child has it: only the child's processes hold the pipe's end then.
    void spawned() {
        if (_write >= 0) ::close(_write);
        _write = -1;
    }
    int fd() const { return _read; }
    // A line of the shim's own, in lighttpd's form, so that the host quotes it as lighttpd's
    // reason: into the log (onto our standard error when there is none).
    void say(const std::string& words) {
        if (_log < 0) {
            shimLog("%s", words);
            return;
        }
        char stamp[32] = "";
        const time_t now = time(nullptr);
        struct tm local;
        if (localtime_r(&now, &local)) strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        const std::string line = std::string(stamp) + ": (lighttpd-shim) " + words + "\n";
        writeAll(_log, line.data(), line.size());
    }
    // Copies what the pipe holds; at its end (every process of the server gone) closes it.
    void pump() {
        char buffer[4096];
        while (_read >= 0) {
            const ssize_t n = read(_read, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return;
            if (n == 0) {
                ::close(_read);
                _read = -1;
                return;
            }
            writeAll(_log >= 0 ? _log : STDERR_FILENO, buffer, static_cast<size_t>(n));
        }
    }
    // Waits up to `millis` for words (or the pipe's end) and copies them.
    void await(int millis) {
        if (_read < 0) {
            usleep(static_cast<useconds_t>(millis) * 1000);
            return;
        }
        struct pollfd p = {_read, POLLIN, 0};
        if (poll(&p, 1, millis) > 0) pump();
    }
    ~ErrorCopy() {
        pump();
        for (int fd : {_read, _write, _log}) {
            if (fd >= 0) ::close(fd);
        }
    }

private:
    static void writeAll(int fd, const char* bytes, size_t size) {
        while (size > 0) {
            const ssize_t n = write(fd, bytes, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            bytes += n;
            size -= static_cast<size_t>(n);
        }
    }
    int _read = -1;
    int _write = -1;
    int _log = -1;
};

// Starts the program in a new session, with default signal handling, an empty signal mask and no
// descriptor above 2 (its standard error on errorFd unless that is -1). The parent-death signal
// follows the calling thread, which waits for the child until it has ended. Returns the pid, or
// -1 with the error in *error.
pid_t spawnServer(const char* program, char* const argv[], char* const envp[], int errorFd, int* error) {
    // The child's error comes back through a pipe that its exec closes: vfork's shared memory
    // is not there where vfork is a fork (as under ThreadSanitizer).
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = errno;
        return -1;
    }
    sigset_t all, previous;
    sigfillset(&all);
    // No handler of this process may run in the child while it shares our memory.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t parent = getpid();
    pid_t pid = vfork();
    if (pid == 0) {
        int childError = 0;
        struct sigaction byDefault;
        memset(&byDefault, 0, sizeof byDefault);
        byDefault.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) sigaction(s, &byDefault, nullptr);
        if (setsid() < 0 || prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
            childError = errno;
        } else if (getppid() != parent) {
            // The application may have gone before the death signal was armed.
            _exit(127);
        } else if (errorFd >= 0 && dup2(errorFd, STDERR_FILENO) < 0) {
            childError = errno;
        } else {
            // The host process holds the JVM's and the container's descriptors; lighttpd gets
            // none but the report's, which the exec closes.
            if (report[1] > 3) close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
            close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(program, argv, envp);
            childError = errno;
        }
        ssize_t ignored = write(report[1], &childError, sizeof childError);
        (void)ignored;
        _exit(127);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        *error = forkError;
        return -1;
    }
    int childError = 0;
    ssize_t n;
    do {
        n = read(report[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childError)) {
        int status;
        waitpid(pid, &status, 0);
        *error = childError;
        return -1;
    }
    return pid;
}

std::string describeStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// True when the child has ended; it is left unreaped, so that its process group cannot be taken
// by another process before what is left of it has been ended.
bool childEnded(pid_t pid) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

// Ends whatever is left of the server's process group (worker processes outlive a master that
// was killed) while the ended master still holds the group's id, then reaps the master and waits
// a bounded time for the rest to be gone, so that nothing of it serves once main has returned.
void reapServer(pid_t pid, int* status) {
    {
        std::lock_guard<std::mutex> guard(groupLock);
        kill(-pid, SIGKILL);
        waitpid(pid, status, 0);
        serverGroup = 0;
    }
    double end = monotonicSeconds() + 5.0;
    while (kill(-pid, 0) == 0 && monotonicSeconds() < end) usleep(2000);
}

// True while a process of the server's group other than an ended (unreaped) master is alive.
bool groupAlive(pid_t group) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return kill(-group, 0) == 0;
    bool alive = false;
    while (struct dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        char path[sizeof entry->d_name + 16];
        snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        FILE* file = fopen(path, "r");
        if (file == nullptr) continue;
        char line[512];
        const bool read = fgets(line, sizeof line, file) != nullptr;
        fclose(file);
        // pid (comm) state ppid pgrp ...: the command may hold blanks and parentheses.
        const char* close = read ? strrchr(line, ')') : nullptr;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (close == nullptr || sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == group && state != 'Z' && state != 'X') {
            alive = true;
            break;
        }
    }
    closedir(proc);
    return alive;
}

// Waits up to `seconds` for the master and every worker process to end; true when they have
// (the master is then reaped). A master that has ended leaves workers finishing their requests:
// the group is waited for, not the master alone.
bool waitServer(pid_t pid, double seconds, int* status, ErrorCopy* errors) {
    double end = monotonicSeconds() + seconds;
    for (;;) {
        if (childEnded(pid) && !groupAlive(pid)) {
            reapServer(pid, status);
            return true;
        }
        if (monotonicSeconds() >= end) return false;
        // Its processes never wait on a full pipe while they stop.
        errors->await(10);
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) volatile int srv_shutdown = 0;

__attribute__((visibility("default"))) void connection_activity_register(ActivityCallback callback) {
    activityCallback.store(callback);
}

// Resumes every stopped process of the server, so that it takes what the host sends it.
__attribute__((visibility("default"))) void lighttpd_resume() { signalServer(SIGCONT); }

// Ends every process of the server at once, and waits up to two seconds for them to be gone (the
// port free): for a host that must end its process without its stop.
__attribute__((visibility("default"))) void lighttpd_kill() {
    pid_t group = 0;
    {
        std::lock_guard<std::mutex> guard(groupLock);
        group = serverGroup;
        if (group > 0) kill(-group, SIGKILL);
    }
    const double end = monotonicSeconds() + 2.0;
    while (group > 0 && groupAlive(group) && monotonicSeconds() < end) usleep(2000);
}

__attribute__((visibility("default"))) int main(int argc, char** argv) {
    const char* bin = getenv("LIGHTTPD_BIN");
    std::string program = (bin && *bin) ? bin : "/usr/sbin/lighttpd";

    // argv[0] is our own path; "-s" exists only on the phone's build.
    std::vector<std::string> args;
    args.push_back(program);
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-s") == 0) continue;
        args.push_back(argv[i]);
    }

    const char* tmp = getenv("VORLA_TMP");
    std::string fifoPath = std::string(tmp && *tmp ? tmp : "/tmp") + "/lighttpd-access.fifo";
    unlink(fifoPath.c_str());
    int fifo = -1;
    if (mkfifo(fifoPath.c_str(), 0600) == 0) {
        // Opened read-write so that lighttpd's open never blocks and we never see end-of-file.
        fifo = open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    if (fifo < 0) shimLog("no access log FIFO at %s: activity is not reported", fifoPath);

    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (strncmp(*e, "VORLA_ACCESS_LOG=", 17) != 0) env.push_back(*e);
    }
    env.push_back("VORLA_ACCESS_LOG=" + (fifo >= 0 ? fifoPath : std::string("/dev/null")));

    std::vector<char*> childArgv;
    for (auto& a : args) childArgv.push_back(const_cast<char*>(a.c_str()));
    childArgv.push_back(nullptr);
    std::vector<char*> childEnv;
    for (auto& e : env) childEnv.push_back(const_cast<char*>(e.c_str()));
    childEnv.push_back(nullptr);

    const char* logFolder = getenv("VORLA_LOG");
    ErrorCopy errors;
    const int errorFd = errors.open(logFolder && *logFolder ? std::string(logFolder) + "/lighttpd-error.log" : "");
    int error = 0;
    pid_t pid = spawnServer(program.c_str(), childArgv.data(), childEnv.data(), errorFd, &error);
    errors.spawned();
    if (pid > 0) {
        std::lock_guard<std::mutex> guard(groupLock);
        serverGroup = pid;
    }
    if (pid < 0) {
        errors.say("cannot start " + program + ": " + strerror(error));
        if (fifo >= 0) close(fifo);
        unlink(fifoPath.c_str());
        return 1;
    }

    int status = 0;
    bool ended = false;
    std::string partial;
    while (__atomic_load_n(&srv_shutdown, __ATOMIC_ACQUIRE) == 0) {
        if (childEnded(pid)) {
            reapServer(pid, &status);
            ended = true;
            break;
        }
        struct pollfd p[2] = {{fifo, POLLIN, 0}, {errors.fd(), POLLIN, 0}};
        if (poll(p, 2, 20) > 0) {
            if (p[0].revents != 0) drainAccessLog(fifo, &partial);
            if (p[1].revents != 0) errors.pump();
        }
    }

    int result = 0;
    if (ended) {
        // lighttpd ended without being asked: its start failed (bad configuration, port in use),
        // or it was killed or crashed while serving.
        if (fifo >= 0) drainAccessLog(fifo, &partial);
        // Its reason is in the log before the host looks there.
        errors.pump();
        result = WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : 1;
        // A failed start's reason is in the log, which the host quotes; a signal is said nowhere else.
        if (WIFSIGNALED(status)) shimLog("lighttpd ended on its own (%s)", describeStatus(status));
    } else {
        // Graceful first (each process finishes the requests in flight, the answers the
        // container gives at its stop among them), then firmer; to every process of the server.
        tellServer(SIGINT);
        if (!waitServer(pid, 4.0, &status, &errors)) {
            tellServer(SIGTERM);
            if (!waitServer(pid, 2.0, &status, &errors)) {
                signalServer(SIGKILL);
                waitServer(pid, 5.0, &status, &errors);
            }
        }
        if (fifo >= 0) drainAccessLog(fifo, &partial);
    }
    if (fifo >= 0) close(fifo);
    unlink(fifoPath.c_str());
    return result;
}

}  // extern "C"
