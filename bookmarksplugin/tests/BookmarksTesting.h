// A client of a bookmarks plugin descriptor over the request doubles, and the scripted browser
// interface the unit tests hand out from Container::BrowserAPI::instance().
#ifndef BOOKMARKSPLUGIN_TESTS_BOOKMARKSTESTING_H
#define BOOKMARKSPLUGIN_TESTS_BOOKMARKSTESTING_H

#include <memory>
#include <string>
#include <vector>

#include "Plugin.h"
#include "vorla/testing/HttpDoubles.h"

namespace bookmarkstest {

// Sends requests to the plugin; each answer is kept until the next request.
class Client {
public:
    explicit Client(const PluginDescriptor* plugin) : _plugin(plugin) {}

    // "target" is a path with an optional raw query; "ifNoneMatch" is sent when not null.
    vorla::testing::FakeResponse& send(const std::string& method, const std::string& target, const char* ifNoneMatch = nullptr) {
        vorla::testing::FakeRequest request;
        request.setMethod(method);
        request.setTarget(target);
        if (ifNoneMatch) request.setHeader("If-None-Match", ifNoneMatch);
        _last.reset(new vorla::testing::FakeResponse());
        _plugin->handleRequest(request, *_last);
        return *_last;
    }

    // The header names of the last answer, joined by blanks.
    std::string headers() const {
        std::string all;
        for (const auto& h : _last->headers()) all += (all.empty() ? "" : " ") + h.first;
        return all;
    }

private:
    const PluginDescriptor* _plugin;
    std::unique_ptr<vorla::testing::FakeResponse> _last;
};

}  // namespace bookmarkstest

#endif
