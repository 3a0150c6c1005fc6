// The floors of the benchmarks: what lighttpd itself costs, with a libfcgi program behind its
// authorizer configuration that does next to nothing; no container, no store, no JVM.
// - Long polls (bench/relay): every /ws/floor/hold request is held, and all of them are answered,
//   with the relay's empty list, the moment /ws/floor/go arrives. The client opens N held polls,
//   waits until the program holds them all, sends /go and times each held answer from that
//   moment, as relay_load times a delivery from its post.
// - Uploads (bench/transfer): /ws/floor/sink reads the whole body and drops it.
//
//   floor_fcgi --socket PATH                            the FastCGI program
//   floor_fcgi --port PORT --subscribers N [--rounds R]  the long-poll client
//
// The client prints one line: p50_ms, p99_ms of the held answers, trivial_p50_ms (the round trip
// of /ws/floor/count while nothing is held).
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fcgiapp.h>

namespace {

double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string param(FCGX_Request& request, const char* name) {
    const char* v = FCGX_GetParam(name, request.envp);
    return v ? v : "";
}

// Ends the request at once, as the container does on a UNIX socket, without waiting for lighttpd
// to hang up first.
void finish(FCGX_Request* request, const std::string& answer) {
    FCGX_PutStr(answer.data(), static_cast<int>(answer.size()), request->out);
    request->detached = 1;
    FCGX_Finish_r(request);
    // A connection lighttpd asked to keep is closed too: this request object is done.
    if (request->ipcFd >= 0) FCGX_Free(request, 1);
    delete request;
}

std::string reply(const std::string& type, const std::string& body) {
    return "Status: 200\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

int serve(const std::string& socketPath) {
    if (FCGX_Init() != 0) return 1;
    unlink(socketPath.c_str());
    const int listenSocket = FCGX_OpenSocket(socketPath.c_str(), 4096);
    if (listenSocket < 0) {
        fprintf(stderr, "floor_fcgi: cannot listen on %s\n", socketPath.c_str());
        return 1;
    }
    chmod(socketPath.c_str(), 0660);
    std::vector<FCGX_Request*> held;
    for (;;) {
        FCGX_Request* request = new FCGX_Request;
        FCGX_InitRequest(request, listenSocket, 0);
        if (FCGX_Accept_r(request) != 0) {
            delete request;
            break;
        }
        if (param(*request, "FCGI_ROLE") == "AUTHORIZER") {
            finish(request, "Status: 200\r\n\r\n");
            continue;
        }
        const std::string path = param(*request, "SCRIPT_NAME") + param(*request, "PATH_INFO");
        if (path == "/ws/floor/hold") {
            held.push_back(request);
        } else if (path == "/ws/floor/count") {
            finish(request, reply("text/plain", std::to_string(held.size())));
        } else if (path == "/ws/floor/sink") {
            static char scrap[64 * 1024];
            long long got = 0;
            int n;
            while ((n = FCGX_GetStr(scrap, sizeof scrap, request->in)) > 0) got += n;
            finish(request, reply("text/plain", std::to_string(got)));
        } else if (path == "/ws/floor/go") {
            finish(request, reply("text/plain", "ok"));
            for (FCGX_Request* h : held) finish(h, reply("application/json", "{\"items\":[],\"size\":0}"));
            held.clear();
        } else {
            finish(request, "Status: 404\r\nContent-Length: 0\r\n\r\n");
        }
    }
    unlink(socketPath.c_str());
    return 0;
}

int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool sendRequest(int fd, const std::string& path) {
    const std::string text = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// One whole exchange; the body, or "" on failure.
std::string exchange(int port, const std::string& path) {
    const int fd = connectTo(port);
    if (fd < 0) return "";
    std::string in;
    if (sendRequest(fd, path)) {
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) in.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    const size_t body = in.find("\r\n\r\n");
    return body == std::string::npos ? "" : in.substr(body + 4);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

int drive(int port, int subscribers, int rounds) {
    std::vector<double> answers, trivial;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < 5; ++i) {
            const double t = now();
            if (exchange(port, "/ws/floor/count") != "0") {
                fprintf(stderr, "floor_fcgi: the program still holds polls\n");
                return 1;
            }
            trivial.push_back((now() - t) * 1000);
        }
        std::vector<int> fds;
        for (int i = 0; i < subscribers; ++i) {
            const int fd = connectTo(port);
            if (fd < 0 || !sendRequest(fd, "/ws/floor/hold")) {
                fprintf(stderr, "floor_fcgi: a held poll could not be sent (%s)\n", strerror(errno));
                return 1;
            }
            fds.push_back(fd);
        }
        // Every poll held before the trigger: the program says how many it holds.
        const std::string all = std::to_string(subscribers);
        const double limit = now() + 30;
        while (exchange(port, "/ws/floor/count") != all) {
            if (now() > limit) {
                fprintf(stderr, "floor_fcgi: the program never held all %d polls\n", subscribers);
                return 1;
            }
        }
        const int go = connectTo(port);
        const double t0 = now();
        if (go < 0 || !sendRequest(go, "/ws/floor/go")) return 1;
        std::vector<struct pollfd> watched;
        for (int fd : fds) watched.push_back({fd, POLLIN, 0});
        watched.push_back({go, POLLIN, 0});
        size_t open = watched.size();
        while (open > 0) {
            if (poll(watched.data(), watched.size(), 10000) <= 0) {
                fprintf(stderr, "floor_fcgi: held polls were never answered\n");
                return 1;
            }
            const double at = now();
            for (struct pollfd& w : watched) {
                if (w.fd < 0 || w.revents == 0) continue;
                char buf[4096];
                if (recv(w.fd, buf, sizeof buf, 0) > 0) continue;
                if (w.fd != go) answers.push_back((at - t0) * 1000);
                close(w.fd);
                w.fd = -1;
                --open;
            }
        }
    }
    printf("p50_ms=%.3f p99_ms=%.3f trivial_p50_ms=%.3f answers=%zu\n", percentile(answers, 0.5),
           percentile(answers, 0.99), percentile(trivial, 0.5), answers.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    int port = 0, subscribers = 100, rounds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--socket") == 0) socketPath = argv[i + 1];
        else if (strcmp(argv[i], "--port") == 0) port = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--subscribers") == 0) subscribers = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--rounds") == 0) rounds = atoi(argv[i + 1]);
    }
    signal(SIGPIPE, SIG_IGN);
    if (!socketPath.empty()) return serve(socketPath);
    if (port <= 0 || subscribers < 1 || rounds < 1) {
        fprintf(stderr, "usage: floor_fcgi --socket PATH | --port PORT --subscribers N [--rounds R]\n");
        return 2;
    }
    return drive(port, subscribers, rounds);
}
