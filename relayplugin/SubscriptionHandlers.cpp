// Subscriptions: PUT (subscribe), GET (is subscribed), DELETE (unsubscribe) on
// .../queues/<queue id>/subscriptions/<client id>.
#include <sstream>
#include <string>

#include "CommonPlugin.h"
#include "Constants.h"
#include "MessageQueueingAPI.h"
#include "MessageReader.h"
#include "RelayHandlers.h"
#include "ServiceReply.h"

using Container::HttpRequest;
using Container::HttpResponse;
using Container::MessageQueueingAPI;

namespace {

// The client id (last segment) and the queue id (the segment two before it); false after 404.
bool cutIds(HttpRequest& request, HttpResponse& response, std::string* clientId, std::string* queueId) {
    const std::string path = request.url().path();
    const size_t p1 = path.rfind('/');
    if (p1 == std::string::npos) {
        CommonPlugin::writeError(response, 404, "Client ID Invalid");
        return false;
    }
    *clientId = path.substr(p1 + 1);
    const size_t p2 = Relay::slashBefore(path, p1);
    if (p2 == std::string::npos) {
        CommonPlugin::writeError(response, 404, "QueueId is missing");
        return false;
    }
    const size_t p3 = Relay::slashBefore(path, p2);
    const size_t start = p3 == std::string::npos ? 0 : p3 + 1;
    *queueId = path.substr(start, p2 - start);
    return true;
}

}  // namespace

void PluginHandleSubscribe(HttpRequest& request, HttpResponse& response) {
    std::string clientId, queueId;
    if (!cutIds(request, response, &clientId, &queueId)) return;
    if (Relay::tracing()) {
        Relay::logger()->trace("PluginHandleSubscribe - Client id = %s", clientId.c_str());
        Relay::logger()->trace("PluginHandleSubscribe - Queue id = %s", queueId.c_str());
    }
    const std::string token = Relay::parameterOr(request, CommonPlugin::Constants::token);
    MessageQueueingAPI::ErrorCode error = static_cast<MessageQueueingAPI::ErrorCode>(0);
    const bool subscribed = MessageQueueingAPI::instance()->subscribe(clientId, queueId, token, &error);
    if (subscribed) {
        Relay::plainSuccess(response);
        Relay::reader().send(new MessageReader::PollSingleclient(clientId));
        return;
    }
    if (error == MessageQueueingAPI::TOKEN_MISMATCH) return CommonPlugin::writeError(response, 401, "token is wrong");
    std::ostringstream body;
    body << "{\"errorCode\":" << static_cast<int>(error) << '}';
    Relay::sendJson(response, 409, body.str());
}

void PluginHandleIsSubscribed(HttpRequest& request, HttpResponse& response) {
    std::string clientId, queueId;
    if (!cutIds(request, response, &clientId, &queueId)) return;
    if (Relay::tracing()) {
        Relay::logger()->trace("PluginHandleIsSubscribed - Client id = %s", clientId.c_str());
        Relay::logger()->trace("PluginHandleIsSubscribed - Queue id = %s", queueId.c_str());
    }
    const bool subscribed = MessageQueueingAPI::instance()->isSubscribed(clientId, queueId);
    if (!subscribed) return CommonPlugin::writeError(response, 404, "Not subscribed");
    if (Relay::tracing()) Relay::logger()->trace("PluginHandleIsSubscribed - Request successful");
    Relay::plainSuccess(response);
}

void PluginHandleUnSubscribe(HttpRequest& request, HttpResponse& response) {
    std::string clientId, queueId;
    if (!cutIds(request, response, &clientId, &queueId)) return;
    if (Relay::tracing()) Relay::logger()->trace("PluginHandleUnSubscribe - Queue id = %s", queueId.c_str());
    const bool removed = MessageQueueingAPI::instance()->unSubscribe(clientId, queueId);
    if (!removed) return CommonPlugin::writeError(response, 400, "Could not unsubscribe from queue");
    Relay::plainSuccess(response);
}
