// The stand-alone container program: its options, and stopping it by signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vorla/testing/FastCGIClient.h"
#include "vorla/testing/Testing.h"

extern char** environ;

namespace cgihost_test {

using vorla::testing::FastCGIClient;
using vorla::testing::FastCGIReply;
using vorla::testing::TempDir;

namespace {

// The thread sanitizer's runtime now and then takes a process's signal and never runs its handler
// (a small program of threads waiting in epoll_wait shows it too, in neither the plain nor the
// address-sanitized build): there a stop signal is sent again until the daemon says it heard one.
#if defined(__SANITIZE_THREAD__)
constexpr bool SIGNALS_MAY_BE_LOST = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool SIGNALS_MAY_BE_LOST = true;
#else
constexpr bool SIGNALS_MAY_BE_LOST = false;
#endif
#else
constexpr bool SIGNALS_MAY_BE_LOST = false;
#endif

// cgihostd running in the folder, with its output in a file there.
class Daemon {
public:
    Daemon(const TempDir& dir, const std::vector<std::string>& args, int stdinFd) : _dir(dir), _pid(-1) {
        std::string config = dir.writeFile("cgihost.conf", "APP_DATA_FOLDER=" + dir.path() +
                                                                "\nSECURITY_MANAGER_FILE_PATH=" + dir.file("security.xml") +
                                                                "\nLOG_LEVEL=1\n");
        std::vector<std::string> argv = {vorla::testing::buildDir() + "/bin/cgihostd"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(&a[0]);
        cargv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (strncmp(*e, "VORLA_RUNTIME_CONFIG=", 21) != 0) env.push_back(*e);
        env.push_back("VORLA_RUNTIME_CONFIG=" + config);
        std::vector<char*> cenv;
        for (auto& e : env) cenv.push_back(&e[0]);
        cenv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdinFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, dir.file("output.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&_pid, cargv[0], &actions, &attributes, cargv.data(), cenv.data()) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }

    ~Daemon() {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }

    pid_t pid() const { return _pid; }

    // The exit code, 128 + N for signal N, -1 when it still runs after the time (then killed).
    int waitExit(double seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            int status = 0;
            pid_t r = waitpid(_pid, &status, WNOHANG);
            if (r == _pid) {
                _pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // waitExit after a stop signal sent to a daemon that handles it.
    int waitStopped(int signalNumber, double seconds) {
        if (!SIGNALS_MAY_BE_LOST) return waitExit(seconds);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const double left =
                std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            int code = waitExit(std::max(0.0, std::min(2.0, left)));
            if (code != -1 || left <= 2.0) return code;
            // Its handlers stay until after this line, so the signal cannot end it abruptly.
            if (output().find("received SIG") == std::string::npos) kill(_pid, signalNumber);
        }
    }

    std::string output() const { return _dir.exists("output.log") ? _dir.readFile("output.log") : std::string(); }

private:
    const TempDir& _dir;
    pid_t _pid;
};

FastCGIReply localAuthorizer(const std::string& socketPath) {
    return FastCGIClient::exchange(socketPath, FastCGIClient::AUTHORIZER, FastCGIClient::standardParams("GET", "", ""),
                                   "", 10.0);
}

int listeningSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size());
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TEST(CgihostdTest, OptionsAreWalkedInOrder) {
    // S: the socket path, P: a pid file; "stdin" serves on a socket handed over as descriptor 0.
    const struct {
        const char* label;
        std::vector<std::string> args;
        const char* servedAt;  // relative to the folder
        bool handlers;
        bool pidFile;
        int stopSignal;
    } cases[] = {
        {"socket", {"--socket", "S"}, "S", true, false, SIGTERM},
        {"socket and pid file", {"--socket", "S", "--pidfile", "P"}, "S", true, true, SIGINT},
        {"pid file first, unknown words ignored", {"--pidfile", "P", "extra", "--socket", "S", "-x"}, "S", true, true,
         SIGTERM},
        {"no handlers", {"--nosighandler", "--socket", "S"}, "S", false, false, SIGTERM},
        {"the value of --socket is still an option", {"--socket", "--nosighandler"}, "--nosighandler", false, false,
         SIGTERM},
        {"--socket without a value", {"--socket"}, "stdin", true, false, SIGTERM},
        {"--pidfile without a value", {"--pidfile"}, "stdin", true, false, SIGTERM},
        {"no options", {}, "stdin", true, false, SIGTERM},
        {"a pid file that cannot be made is skipped", {"--pidfile", "missing/folder/pid", "--socket", "S"}, "S", true,
         false, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a == "S" ? dir.file("c.sock") : a == "P" ? dir.file("pid") : a);
        if (c.pidFile) dir.writeFile("pid", "999999\n");  // replaced
        int inherited = -1;
        std::string socketPath = std::string(c.servedAt) == "S" ? dir.file("c.sock") : dir.file(c.servedAt);
        if (std::string(c.servedAt) == "stdin") {
            socketPath = dir.file("inherited.sock");
            inherited = listeningSocket(socketPath);
            ASSERT_GE(inherited, 0);
        }
        Daemon daemon(dir, args, inherited);
        ASSERT_GT(daemon.pid(), 0);
        if (inherited >= 0) close(inherited);

        FastCGIReply reply = localAuthorizer(socketPath);
        ASSERT_TRUE(reply.ended) << daemon.output();
        EXPECT_EQ("Status: 200\r\n\r\n", reply.stdoutText);
        if (c.pidFile) {
            EXPECT_EQ(std::to_string(daemon.pid()), dir.readFile("pid"));
        }
        if (inherited < 0 && std::string(c.servedAt) != "stdin") {
            struct stat st;
            ASSERT_EQ(0, stat(socketPath.c_str(), &st));
            EXPECT_EQ(0660u, st.st_mode & 0777);
        }

        kill(daemon.pid(), c.stopSignal);
        // The bound only ends a run whose daemon never stops; a sanitized build on a busy machine
        // takes seconds to unwind.
        int code = c.handlers ? daemon.waitStopped(c.stopSignal, 60.0) : daemon.waitExit(0.5);
        std::string output = daemon.output();
        if (c.handlers) {
            EXPECT_EQ(0, code) << output;
            EXPECT_NE(std::string::npos,
                      output.find(c.stopSignal == SIGTERM ? "received SIGTERM 15" : "received SIGINT 2"))
                << output;
            EXPECT_NE(std::string::npos, output.find("shutting down")) << output;
            EXPECT_NE(std::string::npos, output.find("bye")) << output;
        } else {
            // The container's thread keeps stop signals away when it does not handle them: the
            // loop goes on serving (its host stops it through srv_shutdown).
            EXPECT_EQ(-1, code) << output;
            EXPECT_NE(std::string::npos, output.find("cgihost signal handler disabled")) << output;
            EXPECT_EQ(std::string::npos, output.find("received SIG")) << output;
            FastCGIReply still = localAuthorizer(socketPath);
            EXPECT_TRUE(still.ended);
            EXPECT_EQ(200, still.status);
        }
    }
}

TEST(CgihostdTest, ASocketThatCannotBeOpenedFailsTheStartWithoutEndingAbruptly) {
    TempDir dir;
    Daemon daemon(dir, {"--socket", dir.file("no/such/folder/c.sock"), "--nosighandler"}, -1);
    ASSERT_GT(daemon.pid(), 0);
    int code = daemon.waitExit(10.0);
    std::string output = daemon.output();
    EXPECT_EQ(1, code) << output;
    EXPECT_NE(std::string::npos, output.find("FCGX_OpenSocket failed")) << output;
    // A file in the way is never removed.
    dir.writeFile("plain", "keep");
    Daemon second(dir, {"--socket", dir.file("plain"), "--nosighandler"}, -1);
    EXPECT_EQ(1, second.waitExit(10.0));
    EXPECT_EQ("keep", dir.readFile("plain"));
}

}  // namespace cgihost_test
