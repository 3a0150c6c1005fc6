/*
 * Runs a plugin's handler in the test process against a fake HTTP connection, with no server in
 * between. send() builds the connection, fills its request, passes it to one handler and returns
 * the PluginReply holding that connection. The header helpers then read the reply's response,
 * keeping the order in which headers() yields its entries.
 */
#include "vorla/testing/PluginClient.h"

#include <stdexcept>

namespace vorla {
namespace testing {

std::vector<std::string> PluginReply::headerNames() const {
    std::vector<std::string> names;
    for (const auto& h : response().headers()) names.push_back(h.first);
    return names;
}

std::string PluginReply::headerNames(const std::string& separator) const {
    std::string names;
    for (const auto& h : response().headers()) names += (names.empty() ? "" : separator) + h.first;
    return names;
}

std::vector<std::string> PluginReply::headerLines() const {
    std::vector<std::string> lines;
    for (const auto& h : response().headers()) lines.push_back(h.first + ": " + h.second);
    return lines;
}

PluginReply PluginClient::send(const std::string& method, const std::string& target, Headers headers,
                               const std::string& body, const Preparation& prepare) const {
    PluginReply reply(makeFakeConnection(method, target));
    FakeRequest& request = reply.request();
    for (const auto& h : headers) request.setHeader(h.first, h.second);
    if (!body.empty()) request.setBody(body);
    // Runs after the headers and body are set, so the hook sees the filled request and can still
    // change it.
    if (prepare) prepare(request);
    // Exactly one branch runs: a handler given directly wins over the plugin, and handleRequest
    // wins over handleConnection when both are set.
    if (_handler) {
        _handler(request, reply.response());
    } else if (_plugin->handleRequest) {
        _plugin->handleRequest(request, reply.response());
    } else if (_plugin->handleConnection) {
        _plugin->handleConnection(Container::SharedPtr<Container::HttpConnection>(reply.connection()));
    } else {
        throw std::runtime_error("the plugin handles neither requests nor connections");
    }
    return reply;
}

std::string filledSlots(const PluginDescriptor& plugin) {
    const std::pair<const char*, bool> slots[] = {
        {"init", plugin.init != nullptr},
        {"stop", plugin.stop != nullptr},
        {"terminate", plugin.terminate != nullptr},
        {"handleRequest", plugin.handleRequest != nullptr},
        {"handleConnection", plugin.handleConnection != nullptr},
        {"reserved", plugin.reserved != nullptr},
        {"isBusy", plugin.isBusy != nullptr},
    };
    std::string names;
    for (const auto& slot : slots) {
        // Names are joined by single spaces in table order: init and isBusy set give "init
        // isBusy", and no slot set gives "".
        if (slot.second) names += (names.empty() ? "" : " ") + std::string(slot.first);
    }
    return names;
}

}  // namespace testing
}  // namespace vorla
