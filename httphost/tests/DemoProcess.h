// tools/demo as a user runs it, or the application's program itself, as a child process of a test:
// in a process group of its own, with no terminal; its output to a file.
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
#include "vorla/testing/Utf8Names.h"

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
    // When not empty, the demo's whole environment (KEY=VALUE, beside the settings a Demo always
    // gets) instead of the test's, as `env -i` gives one.
    std::vector<std::string> environment;
};

// A program of the phone as a child process of a test: in a process group of its own, with no
// terminal, in the folder given, its output to a file. Its environment is the test's (or the one
// given) with the settings given (KEY=VALUE) in place of those of the same names. java is not
// instrumented: in a sanitizer build (VORLA_DEMO_PRELOAD) the sanitizer's runtime is loaded before
// the libraries.
class PhoneProcess {
public:
    PhoneProcess(std::vector<std::string> args, std::vector<std::string> settings, const std::string& output,
                 const std::string& folder, bool sigintIgnored = false,
                 const std::vector<std::string>& environment = {})
        : _output(output) {
        const char* preload = getenv("VORLA_DEMO_PRELOAD");
        if (preload && *preload) {
            // A sanitizer build: its runtime first in the JVM, and no leak report of the JVM's own.
            settings.push_back(std::string("LD_PRELOAD=") + preload);
            settings.push_back("ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0");
        }
        std::vector<std::string> inherited = environment;
        if (inherited.empty()) {
            for (char** e = environ; *e; ++e) inherited.push_back(*e);
        }
        std::vector<std::string> env;
        for (const std::string& e : inherited) {
            const size_t eq = e.find('=');
            const size_t key = eq == std::string::npos ? e.size() : eq + 1;
            const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string& s) {
                return s.size() >= key && s.compare(0, key, e, 0, key) == 0;
            });
            if (!replaced) env.push_back(e);
        }
        env.insert(env.end(), settings.begin(), settings.end());
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);

        _pid = fork();
        if (_pid == 0) {
            setpgid(0, 0);
            if (sigintIgnored) signal(SIGINT, SIG_IGN);
            int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
            int out = open(_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
            if (chdir(folder.c_str()) != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (_pid > 0) setpgid(_pid, _pid);
    }
    ~PhoneProcess() {
        if (_pid > 0 && !_reaped) {
            kill(-_pid, SIGKILL);
            int status;
            waitpid(_pid, &status, 0);
        }
    }
    PhoneProcess(const PhoneProcess&) = delete;
    PhoneProcess& operator=(const PhoneProcess&) = delete;

    pid_t pid() const { return _pid; }
    // True once the program has ended (it is then a zombie until awaitExit).
    bool ended() const { return awaitEnd(_pid, 0); }
    std::string output() const { return readText(_output); }

    // Waits until the application says it serves (it does once the server answers); false when it
    // ends or the time runs out first. Woken by each write to its output.
    bool awaitServing(double seconds) const {
        const int watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0) return false;
        inotify_add_watch(watch, _output.c_str(), IN_MODIFY);
        const double until = now() + seconds;
        bool serving = false;
        while (!(serving = ("\n" + output()).find("\nServing ") != std::string::npos) && !ended()) {
            const double left = until - now();
            if (left <= 0) break;
            // At most a second between looks: the end of the program writes nothing.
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

// tools/demo --no-build on the phone folder "phone" of the test's folder, run from the checkout;
// its output in "demo.log".
class Demo : public PhoneProcess {
public:
    Demo(const vorla::testing::TempDir& dir, const DemoOptions& o)
        : PhoneProcess(arguments(dir, o), settings(dir, o), dir.file("demo.log"), vorla::testing::sourceDir(),
                       o.sigintIgnored, o.environment) {}

private:
    static std::vector<std::string> arguments(const vorla::testing::TempDir& dir, const DemoOptions& o) {
        return {vorla::testing::sourceDir() + "/tools/demo", "--no-build", "--phone", dir.file("phone"), "--bind",
                o.bind, "--port", std::to_string(o.port), "--policy", o.policy};
    }
    static std::vector<std::string> settings(const vorla::testing::TempDir& dir, const DemoOptions& o) {
        namespace vt = vorla::testing;
        const std::string buildDir = std::filesystem::relative(vt::buildDir(), vt::sourceDir()).string();
        return {"BUILD_DIR=" + buildDir, "JAVA_TOOL_OPTIONS=" + o.javaOptions + " -XX:ErrorFile=" + dir.file("hs_err_%p.log")};
    }
};

// The application's own program (java, Main) on the data folder, answering every new client by
// the policy "accept": VORLA_JAVA names the java to run (default /usr/bin/java). It runs in env's
// place (the same process), with a UTF-8 locale whatever the test's, as tools/demo gives it.
inline std::vector<std::string> applicationArgs(const std::string& data) {
    const char* java = getenv("VORLA_JAVA");
    std::vector<std::string> args = {"/usr/bin/env"};
    for (const std::string& setting : vorla::testing::utf8NameSettings()) args.push_back(setting);
    args.insert(args.end(), {java && *java ? java : "/usr/bin/java", "-cp", vorla::testing::jarPath(),
                             "com.norvane.vorla.app.Main", "--data", data, "--lib", vorla::testing::libDir(),
                             "--policy", "accept"});
    return args;
}

}  // namespace lifecycle

#endif
