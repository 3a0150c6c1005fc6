// Queues as a whole: create (PUT), exists (GET), delete (DELETE) on .../queues/<queue id>.
#include <string>

#include "Constants.h"
#include "MessageQueueingAPI.h"
#include "RelayHandlers.h"
#include "Reply.h"

using Container::HttpRequest;
using Container::HttpResponse;
using Container::MessageQueueingAPI;
namespace K = CommonPlugin::Constants;

// Takes the id from the last path segment and asks the store about it. A path without a '/' and an
// id the store does not have both end in 404, told apart by the message text alone. No token is
// read here.
void PluginHandleQueueExist(HttpRequest& request, HttpResponse& response) {
    const Relay::Segments path(request.url().path());
    if (!path.has(0)) return CommonPlugin::writeError(response, 404, "queue_id Invalid");
    const std::string queueId = path[0];
    if (Relay::tracing()) Relay::logger()->trace("PluginHandleQueueExist - Queue id = %s", queueId.c_str());
    const bool exists = MessageQueueingAPI::instance()->queueExists(queueId);
    if (!exists) return CommonPlugin::writeError(response, 404, "Queue doesn't exist");
    if (Relay::tracing()) Relay::logger()->trace("PluginHandleQueueExist - Request successful");
    CommonPlugin::sendStatus(response);
}

// A missing token parameter reaches the store as "", so it decides whether a delete without one
// may go ahead.
void PluginHandleDeleteQueue(HttpRequest& request, HttpResponse& response) {
    const Relay::Segments path(request.url().path());
    if (!path.has(0)) return CommonPlugin::writeError(response, 404, "Queue ID Invalid");
    const std::string queueId = path[0];
    if (Relay::tracing()) Relay::logger()->trace("PluginHandleDeleteQueue - Queue id = %s", queueId.c_str());
    const std::string token = Relay::parameterOr(request, K::token);
    // Starts at 0 so that the comparison after a failed delete reads a defined value even when the
    // store sets no code.
    MessageQueueingAPI::ErrorCode error = static_cast<MessageQueueingAPI::ErrorCode>(0);
    const bool deleted = MessageQueueingAPI::instance()->deleteQueue(queueId, token, &error);
    if (deleted) return CommonPlugin::sendStatus(response);
    // A mismatched token is the one failure answered with 401; any other reason the store has for
    // refusing becomes 404.
    if (error == MessageQueueingAPI::TOKEN_MISMATCH) return CommonPlugin::writeError(response, 401, "");
    CommonPlugin::writeError(response, 404, "Could not delete queue");
}

// Fills a Queue from the path and the parameters, checks that the settings fit together, and
// stores it last. Each refusal returns before the store is called, so a rejected request creates
// nothing.
void PluginHandleCreateQueue(HttpRequest& request, HttpResponse& response) {
    Container::Logger* log = Relay::logger();
    const Relay::Segments path(request.url().path());
    if (!path.has(0)) return CommonPlugin::writeError(response, 404, "Queue ID Invalid");
    Container::Queue queue;
    queue.id = path[0];
    // On false the 400 has already been sent, so the handler must return without writing another
    // reply.
    if (!Relay::allowNewTexts(request, response, {&queue.id})) return;
    if (Relay::tracing()) log->trace("PluginHandleCreateQueue - Queue id = %s", queue.id.c_str());

    // Shared by several optional parameters. An absent one leaves the previous text in it, so it
    // may be used only where the lookup has just returned true.
    std::string value;
    if (!Relay::parameter(request, K::userId, &queue.creatorClientId))
        return CommonPlugin::writeError(response, 400, "User ID missing");
    if (Relay::tracing()) log->trace("PluginHandleCreateQueue - Client id = %s", queue.creatorClientId.c_str());
    if (Relay::parameter(request, K::defaultFlags, &value)) {
        int flags = 0;
        // Given but empty flags fail here, as does text without a leading number, while "3x" is
        // read as 3.
        if (!Relay::readInt(value, &flags)) {
            log->warning("PluginHandleCreateQueue - default_flags can't be parsed");
            return CommonPlugin::writeError(response, 400, "default_flags ID missing");
        }
        queue.defaultMessageFlags = flags;
        if (Relay::tracing()) log->trace("PluginHandleCreateQueue - Default Flags = %d", flags);
    }
    // The lookup has to stay left of the &&: it stores the id as a side effect, and with the
    // tracing test first the id would be lost whenever tracing is off.
    if (Relay::parameter(request, K::ackQId, &queue.acknoledgmentQueueId) && Relay::tracing())
        log->trace("PluginHandleCreateQueue - Ack QID = %s", queue.acknoledgmentQueueId.c_str());
    if (Relay::parameter(request, K::subQid, &queue.subscriptionQueueId) && Relay::tracing())
        log->trace("PluginHandleCreateQueue - Subscription QID = %s", queue.subscriptionQueueId.c_str());
    if (Relay::parameter(request, K::defaultTimeOut, &value)) {
        int seconds = 0;
        // Zero is refused along with negative numbers, which the timeout check near the end relies
        // on.
        if (!Relay::readInt(value, &seconds) || seconds <= 0)
            return CommonPlugin::writeError(response, 400, "default_timeout can't be parsed");
        queue.defaultMessageTimeOut = seconds;
    }
    if (Relay::parameter(request, K::nackQId, &queue.nacknoledgmentQueueId) && Relay::tracing())
        log->trace("PluginHandleCreateQueue - nack_qid = %s", queue.nacknoledgmentQueueId.c_str());
    // An empty value counts as absent here, unlike the default timeout, where it is an error. 0 is
    // accepted too.
    if (Relay::parameter(request, K::autoUnsubscribeTimeout, &value) && !value.empty()) {
        int seconds = 0;
        if (!Relay::readInt(value, &seconds) || seconds < 0)
            return CommonPlugin::writeError(response, 400, "autoUnsubscribeClient can't be parsed");
        queue.autoUnsubscribeTimeout = seconds;
    }
    // The results are ignored because the tokens are optional: an absent one leaves its field as
    // the Queue was constructed.
    Relay::parameter(request, K::ownerToken, &queue.ownerToken);
    Relay::parameter(request, K::publishToken, &queue.publisherToken);
    Relay::parameter(request, K::subscribeToken, &queue.subscriberToken);
    if (Relay::parameter(request, K::unsubscribeMessageBody, &value) && !value.empty()) queue.unsubscribeMessageBody = value;

    // Flag bits 1 and 2 are tested separately, so flags of 3 need an ack queue, a nack queue and a
    // default timeout, while flags of 1 need just the ack queue.
    if ((queue.defaultMessageFlags & 1) && queue.acknoledgmentQueueId.empty())
        return CommonPlugin::writeError(response, 400, "queue requires ACK but does not specify ack queue  id");
    if ((queue.defaultMessageFlags & 2) && queue.nacknoledgmentQueueId.empty())
        return CommonPlugin::writeError(response, 400, "queue requires NACK but does not specify nack queue id");
    // A timeout that was given is above 0 by now, so 0 can only mean that the request had none.
    if ((queue.defaultMessageFlags & 2) && queue.defaultMessageTimeOut == 0)
        return CommonPlugin::writeError(response, 400, "queue requires NACK but does not specify default timeout for nack");

    const bool created = MessageQueueingAPI::instance()->createQueue(queue);
    if (!created) return CommonPlugin::writeError(response, 400, "queue already exists");
    if (Relay::tracing()) log->trace("PluginHandleCreateQueue - Request Successful");
    CommonPlugin::sendStatus(response);
}
