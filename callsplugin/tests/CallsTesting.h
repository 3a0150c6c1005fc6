// Drives a calls plugin descriptor with the request doubles: one exchange a call, the response
// kept for the test to look at.
#ifndef CALLSPLUGIN_TESTS_CALLSTESTING_H
#define CALLSPLUGIN_TESTS_CALLSTESTING_H

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "Plugin.h"
#include "vorla/testing/HttpDoubles.h"

namespace callstest {

typedef std::unique_ptr<vorla::testing::FakeResponse> Answer;
typedef std::initializer_list<std::pair<const char*, std::string> > Headers;

// "target" is a path with an optional raw query: "/ws/telephony/log?sort=natural".
inline Answer exchange(const PluginDescriptor& plugin, const std::string& method, const std::string& target, Headers headers = {}) {
    vorla::testing::FakeRequest request;
    request.setMethod(method);
    request.setTarget(target);
    for (const auto& h : headers) request.setHeader(h.first, h.second);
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

}  // namespace callstest

#endif
