// Fuzz target over the relay service's routes and handlers, on a real store in a temporary
// folder: the input is a sequence of requests, each a method chosen by one byte and a target
// (below /ws/msgqueue/1.0/, or any path when it begins with '/') whose query carries the
// parameters. Every exchange must be answered and closed (a long poll without a wait at once),
// and every JSON body must be well-formed.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "RelayHarness.h"
#include "vorla/testing/FormatChecks.h"
#include "vorla/testing/FuzzInput.h"

using vorla::testing::fuzzFailure;

namespace {

const char* const METHODS[] = {"GET", "PUT", "DELETE", "POST", "HEAD"};

// Held polls are answered, and the reader joined, before the process ends.
void stopAtExit() {
    if (!relaytest::StopAtEnd::stopped) relaytest::StopAtEnd::stopPlugin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        relaytest::plugin();
        atexit(stopAtExit);
        return true;
    }();
    (void)started;
    if (size > 8 * 1024) return 0;
    vorla::testing::FuzzInput input(data, size);
    for (int requests = 0; !input.empty() && requests < 16; ++requests) {
        const char* method = METHODS[input.byte() % (sizeof METHODS / sizeof METHODS[0])];
        const std::string text = input.text();
        const std::string target = !text.empty() && text[0] == '/' ? text : relaytest::BASE + text;
        const bool poll = target.find("/messages-with-bodies/") != std::string::npos && std::string(method) == "GET";
        relaytest::PluginReply e = relaytest::send(method, target);
        if (poll) {
            // A poll that names no time-out (and hides none in an escape) waits for nothing.
            if (target.find("timeout") != std::string::npos || target.find('%') != std::string::npos) continue;
            if (!e.waitForClose(30)) fuzzFailure("a poll without a wait is left unanswered", target);
        } else if (!e.closed()) {
            fuzzFailure("an exchange left open", target);
        }
        if (e.status() == 0) fuzzFailure("no status", target);
        if (e.header("Content-Type").find("javascript") != std::string::npos &&
            !vorla::testing::JsonCheck(e.body()).valid())
            fuzzFailure("a JSON reply that is not JSON", target + " -> " + e.body());
    }
    return 0;
}
