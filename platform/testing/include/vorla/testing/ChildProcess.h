// A test's other process: started with pipes on its standard input and output, read a line at a
// time, killed or let finish.
#ifndef VORLA_TESTING_CHILDPROCESS_H
#define VORLA_TESTING_CHILDPROCESS_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vorla {
namespace testing {

class ChildProcess {
public:
    // argv[0]: the program's path; environment: KEY=VALUE settings added to the child's. The
    // object ends the child (SIGKILL) if it still runs.
    explicit ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> argv = args;
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(&a[0]);
        raw.push_back(nullptr);
        _pid = fork();
        if (_pid < 0) throw std::runtime_error("fork failed");
        if (_pid == 0) {
            for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            execv(raw[0], raw.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        _in = in[1];
        _out = out[0];
    }
    ~ChildProcess() {
        closeInput();
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            wait();
        }
        if (_out >= 0) close(_out);
    }

    // The child's process id (-1 once it has been waited for).
    pid_t pid() const { return _pid; }

    // The next line the child writes (without its line feed); "" when it ended first, or when
    // nothing came within the time (a hung child: the test fails on the missing line).
    std::string readLine(int timeoutMs = 60000) {
        while (true) {
            size_t nl = _buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = _buffer.substr(0, nl);
                _buffer.erase(0, nl + 1);
                return line;
            }
            struct pollfd p = {_out, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return std::string();
            char chunk[4096];
            ssize_t n = read(_out, chunk, sizeof chunk);
            if (n <= 0) return std::string();
            _buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    // Reads until a line equal to the text; false when the child ends or falls silent first.
    bool waitForLine(const std::string& text, std::string* last = nullptr) {
        while (true) {
            std::string line = readLine();
            if (last) *last = line;
            if (line == text) return true;
            if (line.empty()) return false;
        }
    }

    bool write(const std::string& text) {
        return _in >= 0 && ::write(_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void closeInput() {
        if (_in >= 0) close(_in);
        _in = -1;
    }
    void kill() {
        if (_pid > 0) ::kill(_pid, SIGKILL);
    }
    // Waits for its end: the exit status, 128 + N when killed by signal N (-1 when it had none).
    int wait() {
        if (_pid <= 0) return _status;
        int status = 0;
        while (waitpid(_pid, &status, 0) < 0) {
            if (errno != EINTR) return _status;
        }
        _pid = -1;
        _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return _status;
    }

private:
    pid_t _pid = -1;
    int _in = -1;
    int _out = -1;
    int _status = -1;
    std::string _buffer;

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
};

}  // namespace testing
}  // namespace vorla

#endif
