// The reference of the chain benchmark: the least a libfcgi program can do behind lighttpd's
// authorizer configuration. One accept loop answers authorizer requests with 200 and responder
// requests with the same text as the benchmark's plugin, each on a fresh connection as lighttpd
// opens them. Nothing else: no security manager, no dispatcher, no JVM.
//
//   chain_fcgi_minimal --socket PATH [--backlog N] [--threads N]
// With --threads, N such loops share the socket (accepting in turn), for comparison.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcgiapp.h>

namespace {

volatile sig_atomic_t stopRequested = 0;
bool severalLoops = false;
char socketFile[108];

// One loop: its accept is interrupted and it ends. Several: the signal may reach a loop that
// waits for its turn, so the process ends here.
void onStop(int) {
    stopRequested = 1;
    if (severalLoops) {
        unlink(socketFile);
        _exit(0);
    }
}

std::string param(FCGX_Request& request, const char* name) {
    const char* v = FCGX_GetParam(name, request.envp);
    return v ? v : "";
}

std::mutex acceptLock;
std::atomic<long> served{0};

void serve(int listenSocket) {
    FCGX_Request request;
    FCGX_InitRequest(&request, listenSocket, FCGI_FAIL_ACCEPT_ON_INTR);
    for (;;) {
        int accepted;
        {
            std::lock_guard<std::mutex> guard(acceptLock);
            accepted = stopRequested ? -1 : FCGX_Accept_r(&request);
        }
        if (accepted != 0) break;
        if (param(request, "FCGI_ROLE") == "AUTHORIZER") {
            // A client other than the phone itself gets a user name, as the container gives one.
            if (param(request, "REMOTE_ADDR") != "127.0.0.1")
                FCGX_PutS("Status: 200\r\nVariable-REMOTE_USER: bench\r\n\r\n", request.out);
            else
                FCGX_PutS("Status: 200\r\n\r\n", request.out);
        } else {
            std::string path = param(request, "SCRIPT_NAME") + param(request, "PATH_INFO");
            std::string body = "user=" + param(request, "REMOTE_USER") + "\npath=" + path +
                               "\nclient=" + param(request, "REMOTE_ADDR") + "\n";
            // The kit's own printf knows no %zu: the head is built here.
            std::string answer = "Status: 200\r\nContent-Type: text/plain\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
            FCGX_PutStr(answer.data(), static_cast<int>(answer.size()), request.out);
        }
        FCGX_Finish_r(&request);
        ++served;
    }
    FCGX_Free(&request, 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    int backlog = 128;
    int threads = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--socket") == 0) socketPath = argv[i + 1];
        else if (strcmp(argv[i], "--backlog") == 0) backlog = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--threads") == 0) threads = atoi(argv[i + 1]);
    }
    if (socketPath.empty() || socketPath.find(':') != std::string::npos || threads < 1 || threads > 64) {
        fprintf(stderr, "usage: chain_fcgi_minimal --socket PATH [--backlog N] [--threads 1..64]  (a UNIX socket path)\n");
        return 2;
    }
    if (FCGX_Init() != 0) return 1;
    unlink(socketPath.c_str());
    int listenSocket = FCGX_OpenSocket(socketPath.c_str(), backlog);
    if (listenSocket < 0) {
        fprintf(stderr, "chain_fcgi_minimal: cannot listen on %s\n", socketPath.c_str());
        return 1;
    }
    chmod(socketPath.c_str(), 0660);
    snprintf(socketFile, sizeof socketFile, "%s", socketPath.c_str());
    severalLoops = threads > 1;

    // SIGTERM ends the loops and removes the socket file.
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    std::vector<std::thread> loops;
    for (int i = 1; i < threads; ++i) loops.emplace_back(serve, listenSocket);
    serve(listenSocket);
    // The other loops wait in accept: the process ends with them.
    unlink(socketPath.c_str());
    fprintf(stderr, "chain_fcgi_minimal: served %ld FastCGI requests\n", served.load());
    _exit(0);
}
