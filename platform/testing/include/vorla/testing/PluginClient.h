// A client of a plugin for tests: one request at a time over the request doubles, handed to the
// plugin as the dispatcher hands it (its request handler when it has one, else its connection
// handler), and the answer kept for the test to read. Link `container`.
#ifndef VORLA_TESTING_PLUGINCLIENT_H
#define VORLA_TESTING_PLUGINCLIENT_H

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Container.h"
#include "Plugin.h"
#include "vorla/testing/HttpDoubles.h"

namespace vorla {
namespace testing {

// The Content-Type of the services' JSON answers.
const char* const JSON_TYPE = "application/x-javascript; charset=utf-8";

// Request header lines, set in this order.
typedef std::initializer_list<std::pair<std::string, std::string> > Headers;

// One exchange: the request as sent and what the plugin answered. Copies share the exchange; a
// plugin that keeps the connection may still be answering it from another thread.
class PluginReply {
public:
    explicit PluginReply(const Container::SharedPtr<FakeConnection>& exchange) : _exchange(exchange) {}

    const Container::SharedPtr<FakeConnection>& connection() const { return _exchange; }
    FakeRequest& request() const { return _exchange->fakeRequest(); }
    FakeResponse& response() const { return _exchange->fakeResponse(); }

    // The last status of the header block (0: none); the body; the whole output.
    int status() const { return response().status(); }
    std::string body() const { return response().body(); }
    std::string raw() const { return response().raw(); }
    // The first header of that name (case-insensitive); "" when absent.
    std::string header(const std::string& name) const { return response().header(name); }
    bool hasHeader(const std::string& name) const { return response().hasHeader(name); }
    // The header block in the order written.
    const std::vector<std::pair<std::string, std::string> >& headers() const { return response().headers(); }
    // The header names in the order written; joined by the separator.
    std::vector<std::string> headerNames() const;
    std::string headerNames(const std::string& separator) const;
    // "Name: value" of every header, in the order written.
    std::vector<std::string> headerLines() const;

    // Whether the plugin closed the connection; waits for that at most the time.
    bool closed() const { return _exchange->closeCount() > 0; }
    bool waitForClose(double seconds = 20) const { return _exchange->waitForClose(seconds); }

private:
    Container::SharedPtr<FakeConnection> _exchange;
};

class PluginClient {
public:
    typedef std::function<void(Container::HttpRequest&, Container::HttpResponse&)> RequestHandler;
    // Sets whatever else a request needs (document root, host, revision...) before it is sent.
    typedef std::function<void(FakeRequest&)> Preparation;

    explicit PluginClient(const PluginDescriptor& plugin) : _plugin(&plugin) {}
    // A request handler linked into the test itself.
    explicit PluginClient(RequestHandler handler) : _plugin(nullptr), _handler(std::move(handler)) {}

    // "target" is the path with an optional raw query ("/ws/content/songs?sort=title-ascending").
    // A body, when not empty, is sent with a content length of its size.
    PluginReply send(const std::string& method, const std::string& target, Headers headers = {},
                     const std::string& body = "", const Preparation& prepare = nullptr) const;
    PluginReply get(const std::string& target, Headers headers = {}) const { return send("GET", target, headers); }

private:
    const PluginDescriptor* _plugin;
    RequestHandler _handler;
};

// The slots of the descriptor that are set, by name in their order, joined by blanks:
// "init handleRequest" (the version aside).
std::string filledSlots(const PluginDescriptor& plugin);

}  // namespace testing
}  // namespace vorla

#endif
