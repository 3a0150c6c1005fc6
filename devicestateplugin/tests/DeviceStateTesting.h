// Drives a device state plugin descriptor with the request doubles: one exchange a call, the
// response kept for the test to look at.
#ifndef DEVICESTATEPLUGIN_TESTS_DEVICESTATETESTING_H
#define DEVICESTATEPLUGIN_TESTS_DEVICESTATETESTING_H

#include <memory>
#include <string>

#include "Plugin.h"
#include "vorla/testing/HttpDoubles.h"

namespace devicestatetest {

typedef std::unique_ptr<vorla::testing::FakeResponse> Answer;

// "target" is a path with an optional raw query: "/ws/system/state/peripherals?speaker=1".
inline Answer exchange(const PluginDescriptor& plugin, const std::string& method, const std::string& target) {
    vorla::testing::FakeRequest request;
    request.setMethod(method);
    request.setTarget(target);
    Answer answer(new vorla::testing::FakeResponse());
    plugin.handleRequest(request, *answer);
    return answer;
}

// The names of the header block, in the order written.
inline std::string headerNames(const vorla::testing::FakeResponse& r) {
    std::string names;
    for (const auto& h : r.headers()) names += (names.empty() ? "" : ",") + h.first;
    return names;
}

const char* const JSON_TYPE = "application/x-javascript; charset=utf-8";

}  // namespace devicestatetest

#endif
