// What the load tools of the benchmarks share.
#ifndef BENCH_LOADTOOLS_H
#define BENCH_LOADTOOLS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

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

// The value at fraction p (0..1) of the way through the values in order; 0 for none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace bench

#endif
