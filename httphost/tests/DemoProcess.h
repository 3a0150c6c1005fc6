// tools/demo as a user runs it, as a child process of a test: --no-build on a phone folder of the
// test's, in a process group of its own, with no terminal; its output to a file.
#ifndef HTTPHOST_TESTS_DEMOPROCESS_H
#define HTTPHOST_TESTS_DEMOPROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "LifecycleTesting.h"
#include "vorla/testing/Testing.h"

extern char** environ;

namespace lifecycle {

struct DemoOptions {
    std::string bind;
    int port = 0;
    const char* policy = "accept";
    // Started as a script's background job is: SIGINT ignored, which the JVM would keep.
    bool sigintIgnored = false;
    // Added to the JVM's options (a crash report in the test's folder comes with them anyway).
    std::string javaOptions;
};

class Demo {
public:
    Demo(const vorla::testing::TempDir& dir, const DemoOptions& o) : _output(dir.file("demo.log")) {
        namespace vt = vorla::testing;
        const std::string demo = vt::sourceDir() + "/tools/demo";
        const std::string buildDir = std::filesystem::relative(vt::buildDir(), vt::sourceDir()).string();
        std::vector<std::string> args = {demo,   "--no-build", "--phone",  dir.file("phone"), "--bind",
                                         o.bind, "--port",     std::to_string(o.port), "--policy", o.policy};
        std::vector<std::string> env;
        const char* preload = getenv("VORLA_DEMO_PRELOAD");
        for (char** e = environ; *e; ++e) {
            if (strncmp(*e, "BUILD_DIR=", 10) == 0 || strncmp(*e, "JAVA_TOOL_OPTIONS=", 18) == 0) continue;
            if (preload && strncmp(*e, "ASAN_OPTIONS=", 13) == 0) continue;
            env.push_back(*e);
        }
        if (preload && *preload) {
            // A sanitizer build: its runtime first in the JVM, and no leak report of the JVM's own.
            env.push_back(std::string("LD_PRELOAD=") + preload);
            env.push_back("ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0");
        }
        env.push_back("BUILD_DIR=" + buildDir);
        env.push_back("JAVA_TOOL_OPTIONS=" + o.javaOptions + " -XX:ErrorFile=" + dir.file("hs_err_%p.log"));
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        const std::string source = vt::sourceDir();

        _pid = fork();
        if (_pid == 0) {
            setpgid(0, 0);
            if (o.sigintIgnored) signal(SIGINT, SIG_IGN);
            int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
            int out = open(_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
            if (chdir(source.c_str()) != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (_pid > 0) setpgid(_pid, _pid);
    }
    ~Demo() {
        if (_pid > 0 && !_reaped) {
            kill(-_pid, SIGKILL);
            int status;
            waitpid(_pid, &status, 0);
        }
    }
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    pid_t pid() const { return _pid; }
    // True once the demo has ended (it is then a zombie until awaitExit).
    bool ended() const { return awaitEnd(_pid, 0); }
    std::string output() const { return readText(_output); }

    // Waits until the demo says it serves (it does once the server answers); false when it ends
    // or the time runs out first. Woken by each write to its output.
    bool awaitServing(double seconds) const {
        const int watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0) return false;
        inotify_add_watch(watch, _output.c_str(), IN_MODIFY);
        const double until = now() + seconds;
        bool serving = false;
        while (!(serving = output().find("\nServing ") != std::string::npos) && !ended()) {
            const double left = until - now();
            if (left <= 0) break;
            // At most a second between looks: the end of the demo writes nothing.
            struct pollfd p = {watch, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::min(left, 1.0) * 1000)) == 1) {
                char events[4096];
                if (read(watch, events, sizeof events) < 0) break;
            }
        }
        close(watch);
        return serving;
    }

    // The exit status (128 + N when killed by signal N); -1 when still running after the time.
    int awaitExit(double seconds) {
        if (!awaitEnd(_pid, seconds)) return -1;
        int status = 0;
        if (waitpid(_pid, &status, 0) != _pid) return -1;
        _reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    std::string _output;
    pid_t _pid = -1;
    bool _reaped = false;
};

}  // namespace lifecycle

#endif
