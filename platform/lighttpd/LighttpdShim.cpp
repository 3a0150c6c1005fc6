// lighttpd "as a shared object": runs Debian's lighttpd as a child process of ours, stops it when
// srv_shutdown becomes nonzero, and calls the registered activity callback once per request that
// lighttpd writes to its access log (a FIFO this shim reads).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

extern char** environ;

typedef void (*ActivityCallback)();

namespace {

std::atomic<ActivityCallback> activityCallback{nullptr};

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

// Waits for the child for up to `seconds`; true when it has ended.
bool waitChild(pid_t pid, double seconds, int* status) {
    double end = monotonicSeconds() + seconds;
    for (;;) {
        pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (monotonicSeconds() >= end) return false;
        usleep(10000);
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) volatile int srv_shutdown = 0;

__attribute__((visibility("default"))) void connection_activity_register(ActivityCallback callback) {
    activityCallback.store(callback);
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The host process holds the JVM's and the container's descriptors; lighttpd gets none of them.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, childArgv.data(), childEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        shimLog("cannot start %s", program + ": " + strerror(rc));
        if (fifo >= 0) close(fifo);
        unlink(fifoPath.c_str());
        return 1;
    }

    int status = 0;
    bool childEnded = false;
    std::string partial;
    while (__atomic_load_n(&srv_shutdown, __ATOMIC_ACQUIRE) == 0) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            childEnded = true;
            break;
        }
        if (fifo >= 0) {
            struct pollfd p = {fifo, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) drainAccessLog(fifo, &partial);
        } else {
            usleep(20000);
        }
    }

    int result = 0;
    if (childEnded) {
        // lighttpd ended without being asked: its start failed (bad configuration, port in use).
        if (fifo >= 0) drainAccessLog(fifo, &partial);
        result = WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : 1;
        shimLog("lighttpd ended on its own (%s)", std::to_string(status));
    } else {
        // Graceful first (finishes the requests in flight), then firmer.
        kill(pid, SIGINT);
        if (!waitChild(pid, 5.0, &status)) {
            kill(pid, SIGTERM);
            if (!waitChild(pid, 3.0, &status)) {
                kill(pid, SIGKILL);
                waitChild(pid, 5.0, &status);
            }
        }
        if (fifo >= 0) drainAccessLog(fifo, &partial);
    }
    if (fifo >= 0) close(fifo);
    unlink(fifoPath.c_str());
    return result;
}

}  // extern "C"
