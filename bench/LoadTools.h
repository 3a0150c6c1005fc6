// What the load tools of the benchmarks share.
#ifndef BENCH_LOADTOOLS_H
#define BENCH_LOADTOOLS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <time.h>

#include <string>

namespace bench {

// Seconds on the monotonic clock.
inline double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Only loopback: the load tools never talk to another machine.
inline bool isLoopback(const std::string& address) {
    struct in_addr a;
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

}  // namespace bench

#endif
