// The floors of the benchmarks: what lighttpd itself costs, with a libfcgi program behind its
// authorizer configuration that does next to nothing; no container, no store, no JVM.
// - Long polls (bench/relay): the relay's URLs as relay_load uses them, answered from memory:
//   queues, subscriptions, posts, acknowledgements and held polls (answered with the client's
//   unread messages in the relay's JSON the moment there are any, with the empty list at their
//   timeout), so that relay_load drives the floor exactly as it drives the chain. Any other path
//   is the trivial request: "path=PATH\n", as the chain's plugin names the path.
// - Uploads (bench/transfer): /ws/floor/sink reads the whole body and drops it.
//
//   floor_fcgi --socket PATH
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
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

// The value of NAME in a query string (undecoded: the benchmark's values need no decoding).
std::string queryValue(const std::string& query, const std::string& name) {
    size_t p = 0;
    while (p <= query.size()) {
        size_t amp = query.find('&', p);
        if (amp == std::string::npos) amp = query.size();
        const std::string pair = query.substr(p, amp - p);
        if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
        p = amp + 1;
    }
    return "";
}

void jsonText(std::string& out, const std::string& text) {
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
}

struct Posted {
    std::string id, sender, queue, text;
};

struct Subscriber {
    std::string queue;
    size_t read = 0;  // messages of the queue acknowledged (a count, oldest first)
    FCGX_Request* held = nullptr;
    double deadline = 0;
};

// The relay's state, in memory: one queue per subscriber is all relay_load needs.
class Relay {
public:
    // Answers the request, or holds it; true when it was one of the relay's.
    bool serve(FCGX_Request* request, const std::string& path, const std::string& query) {
        static const std::string base = "/ws/msgqueue/1.0/";
        if (path.compare(0, base.size(), base) != 0) return false;
        const std::string rest = path.substr(base.size());
        std::vector<std::string> parts;
        for (size_t p = 0; p <= rest.size();) {
            size_t slash = rest.find('/', p);
            if (slash == std::string::npos) slash = rest.size();
            parts.push_back(rest.substr(p, slash - p));
            p = slash + 1;
        }
        if (parts.size() == 2 && parts[0] == "queues") {
            queues[parts[1]];
            finish(request, reply("application/json", "{}"));
        } else if (parts.size() == 4 && parts[0] == "queues" && parts[2] == "subscriptions") {
            Subscriber& s = subscribers[parts[3]];
            s.queue = parts[1];
            s.read = 0;
            finish(request, reply("application/json", "{}"));
        } else if (parts.size() == 3 && parts[0] == "queues") {
            Posted m{parts[2], queryValue(query, "user_id"), parts[1], queryValue(query, "text")};
            queues[m.queue].push_back(m);
            finish(request, reply("application/json", "{}"));
            for (auto& entry : subscribers)
                if (entry.second.held && entry.second.queue == m.queue && entry.first != m.sender)
                    answer(entry.first, entry.second, false);
        } else if (parts.size() == 3 && parts[1] == "acks") {
            Subscriber& s = subscribers[parts[0]];
            const std::vector<Posted>& list = queues[s.queue];
            const int size = atoi(queryValue(query, "size").c_str());
            for (int i = 0; i < size; ++i) {
                const std::string id = queryValue(query, std::to_string(i));
                for (size_t k = s.read; k < list.size(); ++k)
                    if (list[k].id == id) s.read = k + 1;
            }
            finish(request, reply("application/json", "{}"));
        } else if (parts.size() == 4 && parts[1] == "messages-with-bodies") {
            Subscriber& s = subscribers[parts[0]];
            if (s.held) answer(parts[0], s, true);
            s.held = request;
            s.deadline = now() + atof(queryValue(query, "timeout").c_str());
            answer(parts[0], s, false);
        } else {
            finish(request, "Status: 404\r\nContent-Length: 0\r\n\r\n");
        }
        return true;
    }

    // Answers every held poll whose deadline passed; the seconds until the next deadline.
    double expire() {
        const double t = now();
        double next = 1.0;
        for (auto& entry : subscribers) {
            if (!entry.second.held) continue;
            if (entry.second.deadline <= t) answer(entry.first, entry.second, true);
            else next = std::min(next, entry.second.deadline - t);
        }
        return next;
    }

private:
    // The unread messages of other senders, as the relay writes them; without `force` nothing is
    // answered when there are none.
    void answer(const std::string& client, Subscriber& s, bool force) {
        std::string items;
        size_t count = 0;
        const std::vector<Posted>& list = queues[s.queue];
        for (size_t k = s.read; k < list.size(); ++k) {
            const Posted& m = list[k];
            if (m.sender == client) continue;
            if (count++ > 0) items += ',';
            items += "{\"type\":\"m\",\"id\":\"";
            jsonText(items, m.id);
            items += "\",\"sender_id\":\"";
            jsonText(items, m.sender);
            items += "\",\"queue_id\":\"";
            jsonText(items, m.queue);
            items += "\",\"flags\":\"0\",\"text\":\"";
            jsonText(items, m.text);
            items += "\"}";
        }
        if (count == 0 && !force) return;
        finish(s.held, reply("application/json",
                             "{\"items\":[" + items + "],\"size\":" + std::to_string(count) + "}"));
        s.held = nullptr;
    }

    std::map<std::string, std::vector<Posted> > queues;
    std::map<std::string, Subscriber> subscribers;
};

int serve(const std::string& socketPath) {
    if (FCGX_Init() != 0) return 1;
    unlink(socketPath.c_str());
    const int listenSocket = FCGX_OpenSocket(socketPath.c_str(), 4096);
    if (listenSocket < 0) {
        fprintf(stderr, "floor_fcgi: cannot listen on %s\n", socketPath.c_str());
        return 1;
    }
    chmod(socketPath.c_str(), 0660);
    Relay relay;
    for (;;) {
        // Held polls end at their timeout: the next request is waited for until the first one.
        struct pollfd listening = {listenSocket, POLLIN, 0};
        const int ready = ::poll(&listening, 1, static_cast<int>(relay.expire() * 1000) + 1);
        // The kit catches SIGTERM (and SIGUSR1) to end the program: an interrupted wait is the end.
        if (ready < 0) break;
        if (ready == 0) continue;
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
        if (relay.serve(request, path, param(*request, "QUERY_STRING"))) continue;
        if (path == "/ws/floor/sink") {
            static char scrap[64 * 1024];
            long long got = 0;
            int n;
            while ((n = FCGX_GetStr(scrap, sizeof scrap, request->in)) > 0) got += n;
            finish(request, reply("text/plain", std::to_string(got)));
        } else {
            finish(request, reply("text/plain", "path=" + path + "\n"));
        }
    }
    unlink(socketPath.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    for (int i = 1; i + 1 < argc; i += 2)
        if (strcmp(argv[i], "--socket") == 0) socketPath = argv[i + 1];
    signal(SIGPIPE, SIG_IGN);
    if (socketPath.empty()) {
        fprintf(stderr, "usage: floor_fcgi --socket PATH\n");
        return 2;
    }
    return serve(socketPath);
}
