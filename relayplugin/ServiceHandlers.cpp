// /ws/msgqueue/1.0/time: the server clock.
#include <sys/time.h>

#include <cstdio>
#include <string>

#include "Ascii.h"
#include "Constants.h"
#include "RelayHandlers.h"
#include "Reply.h"

using Container::HttpRequest;
using Container::HttpResponse;

namespace Relay {

// Both parts become double before the division, so the fraction survives: 100 s and 250000 us give
// 100.25. On failure *seconds is left untouched.
bool serverClock(double* seconds) {
    struct timeval now;
    if (gettimeofday(&now, nullptr) != 0) return false;
    *seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1000000.0;
    return true;
}

}  // namespace Relay

// Must not use the message store: handleQueueConnection lets this path through without opening it.
void PluginHandleGetTime(HttpRequest& request, HttpResponse& response) {
    (void)request;
    double now = 0;
    if (!Relay::serverClock(&now)) {
        Relay::logger()->warning("gettimeofday failure");
        CommonPlugin::writeError(response, 500, "gettimeofday failure");
        return;
    }
    // The number is passed with 3 decimals and stands unquoted in the JSON object.
    Relay::sendJson(response, 200,
                    std::string("{\"") + CommonPlugin::Constants::creationTimestamp + "\":" + Container::Ascii::fixed(now, 3) + "}");
}

