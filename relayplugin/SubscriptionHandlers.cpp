// Subscriptions: PUT (subscribe), GET (is subscribed), DELETE (unsubscribe) on
// .../queues/<queue id>/subscriptions/<client id>.
#include <sstream>
#include <string>

#include "Constants.h"
#include "MessageQueueingAPI.h"
#include "MessageReader.h"
#include "RelayHandlers.h"
#include "Reply.h"

using Container::HttpRequest;
using Container::HttpResponse;
using Container::MessageQueueingAPI;

namespace {

// The client id (last segment) and the queue id (the segment two before it); false after 404.
bool cutIds(HttpRequest& request, HttpResponse& response, std::string* clientId, std::string* queueId) {
    // Ids are counted from the end of the path, so the prefix does not matter. For
    // ".../queues/q1/subscriptions/c1", segment 0 is "c1", segment 1 the word "subscriptions" and
    // segment 2 "q1".
    const Relay::Segments path(request.url().path());
    if (!path.has(0)) {
        CommonPlugin::writeError(response, 404, "Client ID Invalid");
        return false;
    }
    *clientId = path[0];
    if (!path.has(1)) {
        CommonPlugin::writeError(response, 404, "QueueId is missing");
        return false;
    }
    *queueId = path[2];
    return true;
}

}  // namespace

// Subscribes the client with the token given, or "" when there is none, then tells the long-poll
// reader about that client. A wrong token gives 401, and any other refusal gives 409 with the
// store's error code in the body.
void PluginHandleSubscribe(HttpRequest& request, HttpResponse& response) {
    std::string clientId, queueId;
    if (!cutIds(request, response, &clientId, &queueId)) return;
    // The queue may be one kept from before; the subscriber is new.
    if (!Relay::allowNewTexts(request, response, {&clientId})) return;
    if (Relay::tracing()) {
        Relay::logger()->trace("PluginHandleSubscribe - Client id = %s", clientId.c_str());
        Relay::logger()->trace("PluginHandleSubscribe - Queue id = %s", queueId.c_str());
    }
    const std::string token = Relay::parameterOr(request, CommonPlugin::Constants::token);
    // Given a defined start because its number may go into the 409 body: a refusal for which the
    // store sets no code is reported as 0.
    MessageQueueingAPI::ErrorCode error = static_cast<MessageQueueingAPI::ErrorCode>(0);
    const bool subscribed = MessageQueueingAPI::instance()->subscribe(clientId, queueId, token, &error);
    if (subscribed) {
        // The status goes out before the reader is told, so the subscriber's answer does not wait
        // for that call. The poll object is handed over to the reader; this handler keeps no
        // pointer to it and does not delete it.
        CommonPlugin::sendStatus(response);
        Relay::reader().send(new MessageReader::PollSingleclient(clientId));
        return;
    }
    if (error == MessageQueueingAPI::TOKEN_MISMATCH) return CommonPlugin::writeError(response, 401, "token is wrong");
    std::ostringstream body;
    // The cast makes the stream write the code as a plain number, for example {"errorCode":2}.
    body << "{\"errorCode\":" << static_cast<int>(error) << '}';
    Relay::sendJsonError(response, 409, body.str());
}

// Does not apply the stricter check for new texts, so a client or queue id kept from before, given
// in its escaped form, can still be looked up.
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
    CommonPlugin::sendStatus(response);
}

// Reads no token, and skips the check for new texts as the lookup does, so older ids can still be
// unsubscribed. A removal the store refuses is answered with 400, not the 404 of the lookup.
void PluginHandleUnSubscribe(HttpRequest& request, HttpResponse& response) {
    std::string clientId, queueId;
    if (!cutIds(request, response, &clientId, &queueId)) return;
    if (Relay::tracing()) Relay::logger()->trace("PluginHandleUnSubscribe - Queue id = %s", queueId.c_str());
    const bool removed = MessageQueueingAPI::instance()->unSubscribe(clientId, queueId);
    if (!removed) return CommonPlugin::writeError(response, 400, "Could not unsubscribe from queue");
    CommonPlugin::sendStatus(response);
}
