// Whether the server the host has started takes clients: lighttpd accepting connections and the
// container listening on its FastCGI socket.
#ifndef CONTAINER_SERVERREADINESS_H
#define CONTAINER_SERVERREADINESS_H

#include <functional>
#include <string>

namespace Container {

// True when a socket listens at path (a listening entry in /proc/net/unix; where that cannot be
// read, when the socket file exists). Nothing connects to it: an empty connection would leave the
// container's accept loop waiting inside the FastCGI kit.
bool unixSocketListens(const std::string& path);

// True when the file holds a process id and its line's end: lighttpd writes its pid file only once
// it listens (having made it empty before it binds), and removes it when it cannot.
bool pidFileWritten(const std::string& path);

// One of the two libraries the host runs, as the wait probes it.
struct ProbedServer {
    std::string name;              // for the log
    std::function<bool()> answers;  // takes clients now; asked until it does
    std::function<bool()> ended;    // its main has returned, or its thread has ended
};

// Waits until lighttpd and the container answer, or either has ended, for limitSeconds at the
// most: whatever the application starts next (discovery's announcements) may send clients at once.
// A stop (stopped() true) ends the wait at once. True when both answer and neither has ended;
// otherwise why not in *why, when given.
bool waitUntilServing(const ProbedServer& lighttpd, const ProbedServer& container, double limitSeconds,
                      const std::function<bool()>& stopped = nullptr, std::string* why = nullptr);

}  // namespace Container

#endif
