// A server in lighttpd's place that does what lighttpd does when a module refuses its settings:
// listens on the configured address and port and writes its pid file, then ends, writing its
// reason to the error log. Here it ends once a connection has asked something, never answering,
// so that a start cannot miss the moment in which it listens.
//   listens_then_ends -D -f CONFIG
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

namespace {

// The configuration's "name = value" lines, quotes taken off.
std::map<std::string, std::string> settingsOf(const std::string& path) {
    std::map<std::string, std::string> settings;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find(" = ");
        if (line.empty() || line[0] == '#' || line[0] == ' ' || equals == std::string::npos) continue;
        std::string value = line.substr(equals + 3);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        settings[line.substr(0, equals)] = value;
    }
    return settings;
}

void logLine(const std::string& log, const std::string& words) {
    std::ofstream out(log, std::ios::app);
    out << "2026-01-01 00:00:00: " << words << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string config;
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "-f") == 0) config = argv[i + 1];
    std::map<std::string, std::string> settings = settingsOf(config);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(atoi(settings["server.port"].c_str())));
    if (inet_pton(AF_INET, settings["server.bind"].c_str(), &address.sin_addr) != 1 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) {
        perror("listens_then_ends: listen");
        return 2;
    }
    {
        std::ofstream pid(settings["server.pid-file"]);
        pid << getpid() << "\n";
    }
    const std::string log = settings["server.errorlog"];
    logLine(log, "(server.c.1704) server started (lighttpd/1.4.69)");
    const int asker = accept(listener, nullptr, nullptr);
    char request[512];
    if (asker >= 0) (void)read(asker, request, sizeof request);
    logLine(log, "(gw_backend.c.1526) unixsocket is too long in: fastcgi.server = (/ => ((null) ( ...");
    logLine(log, "(server.c.1708) Configuration of plugins failed. Going down.");
    unlink(settings["server.pid-file"].c_str());
    return 255;
}
