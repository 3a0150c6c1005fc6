/*
 * Decides when a freshly started server may be given clients. waitUntilServing polls the callbacks
 * of both servers in rounds, keeping each yes it gets, and ends with true or with one line of
 * reason. The two functions before it are probes that judge from the kernel's socket table and
 * from a pid file's text.
 */
#include "ServerReadiness.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "Container.h"

namespace Container {

namespace {

Logger* logger() {
    static Logger* l = Logger::logger("HttpHost");
    return l;
}

}  // namespace

bool unixSocketListens(const std::string& path) {
    FILE* table = fopen("/proc/net/unix", "re");
    if (!table) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
    const unsigned long ACCEPTING = 0x10000;  // __SO_ACCEPTCON: a listening socket
    bool found = false;
    char* line = nullptr;
    size_t size = 0;
    ssize_t n;
    while (!found && (n = getline(&line, &size, table)) > 0) {
        // "Num: RefCount Protocol Flags Type St Inode Path"
        unsigned long flags = 0;
        int at = -1;
        // %n is not counted in the result, so 1 means the flags were read, and at stays -1 when
        // the line is too short. The heading line gets through as well, but the F of "Flags" reads
        // as hex 15, which lacks the accept bit.
        if (sscanf(line, "%*s %*s %*s %lx %*s %*s %*s %n", &flags, &at) != 1 || at < 0) continue;
        std::string name(line + at, static_cast<size_t>(n) - static_cast<size_t>(at));
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
        // Connections accepted on the socket are listed under the same path, so the path alone
        // does not prove a listener.
        found = (flags & ACCEPTING) && name == path;
    }
    free(line);
    fclose(table);
    return found;
}

bool pidFileWritten(const std::string& path) {
    std::string text;
    if (!Filesystem::readFile(path, &text)) return false;
    // For "123\n" the first non-digit is at 3, the last index; a lone line end, "12" without one
    // and "1\n2\n" all fail.
    return text.size() >= 2 && text.back() == '\n' &&
           text.find_first_not_of("0123456789") == text.size() - 1;
}

bool waitUntilServing(const ProbedServer& lighttpd, const ProbedServer& container, double limitSeconds,
                      const std::function<bool()>& stopped, std::string* why) {
    AbsoluteTime deadline;
    deadline += RelativeTime(limitSeconds);
    bool lighttpdAccepts = false;
    bool containerUp = false;
    std::string reason;
    for (;;) {
        if (stopped && stopped()) {
            reason = "a stop came before the server answered";
            logger()->warning("The start was given up: %s", reason.c_str());
            if (why) *why = reason;
            return false;
        }
        // After its first yes a server is not asked again, only watched for its end.
        if (!lighttpdAccepts && !lighttpd.ended()) lighttpdAccepts = lighttpd.answers();
        if (!containerUp && !container.ended()) containerUp = container.answers();
        const bool lighttpdSettled = lighttpdAccepts || lighttpd.ended();
        const bool containerSettled = containerUp || container.ended();
        if (lighttpdSettled && containerSettled) break;
        // Tested after the probes, so even a limit of 0 allows one round of them.
        if (deadline < AbsoluteTime()) {
            char text[160];
            snprintf(text, sizeof text, "The server does not answer %.0f s after its start (lighttpd %s, container %s)",
                     limitSeconds, lighttpdAccepts ? "accepts" : "does not accept",
                     containerUp ? "listens" : "does not listen");
            logger()->warning("%s", text);
            if (why) *why = text;
            return false;
        }
        Container::sleepSeconds(0.005);
    }
    // Having answered is not enough: a server that has ended since fails the start. When both have
    // ended, lighttpd is the one named.
    if (lighttpd.ended() || container.ended()) {
        reason = (lighttpd.ended() ? lighttpd.name : container.name) + " has ended";
        // The start throws why; its caller says it.
        logger()->debug("The server did not start: %s", reason.c_str());
        if (why) *why = reason;
        return false;
    }
    return true;
}

}  // namespace Container
