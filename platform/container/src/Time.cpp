// Wall-clock and monotonic time, sleeping.
#include <errno.h>
#include <math.h>
#include <sched.h>
#include <time.h>

#include <atomic>

#include "Container.h"

namespace Container {

const RelativeTime RelativeTime::ZERO(0.0);

namespace {
std::atomic<time_t>& timeOffset() {
    static std::atomic<time_t> offset(0);
    return offset;
}
std::atomic<time_t>& fixedTime() {
    static std::atomic<time_t> fixed{0};
    return fixed;
}
}  // namespace

time_t currentTime() {
    time_t fixed = fixedTime().load();
    if (!fixed) {
        // Not time(): its coarse clock can still say the last second when a file written just now has
        // the next one as its time, and that file would look as if it came from the future.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        fixed = now.tv_sec;
    }
    return fixed + timeOffset().load();
}

void setTimeForTesting(time_t fixedSeconds) { fixedTime().store(fixedSeconds); }

void setTimeOffsetForTesting(time_t offsetSeconds) { timeOffset().store(offsetSeconds); }

AbsoluteTime::AbsoluteTime() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    _seconds = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void sleep(unsigned seconds) {
    if (seconds == 0) {
        sched_yield();
        return;
    }
    sleepSeconds(static_cast<double>(seconds));
}

void sleepSeconds(double seconds) {
    if (!(seconds > 0.0)) return;  // also NaN
    if (seconds > 1e9) seconds = 1e9;
    struct timespec req;
    req.tv_sec = static_cast<time_t>(seconds);
    req.tv_nsec = static_cast<long>((seconds - floor(seconds)) * 1e9);
    if (req.tv_nsec >= 1000000000L) req.tv_nsec = 999999999L;
    struct timespec rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

}  // namespace Container
