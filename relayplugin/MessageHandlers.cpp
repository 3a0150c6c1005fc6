// Messages: PUT .../queues/<queue id>/<message id> posts one, PUT .../<client id>/acks/
// acknowledges a list of them.
#include <list>
#include <sstream>
#include <string>

#include "Constants.h"
#include "MessageQueueingAPI.h"
#include "MessageReader.h"
#include "Parameters.h"
#include "RelayHandlers.h"
#include "Reply.h"
#include "StrayBytes.h"

using Container::HttpRequest;
using Container::HttpResponse;
using Container::MessageQueueingAPI;
namespace K = CommonPlugin::Constants;

// Checks run in order and the first failure writes its own reply and returns, so postMessage is
// reached only with both path segments, the text and the user id present. The token and the flags
// may be missing without the request being refused here.
void PluginHandlePutMsg(HttpRequest& request, HttpResponse& response) {
    Container::Logger* log = Relay::logger();
    const Relay::Segments path(request.url().path());
    if (!path.has(0)) return CommonPlugin::writeError(response, 404, "Queue ID Invalid");
    if (!path.has(1)) return CommonPlugin::writeError(response, 404, "MessageId invalid");
    Container::Message message;
    // Index 0 is the message id and index 1 the queue id, the reverse of their order in the route:
    // for .../queues/q7/m3 the id is m3 and the queue q7.
    message.id = path[0];
    message.queueId = path[1];
    // The queue may be one kept from before; the message is new.
    if (!Relay::allowNewTexts(request, response, {&message.id})) return;
    if (Relay::tracing()) {
        log->trace("PluginHandlePutMsg - Message id = %s", message.id.c_str());
        log->trace("PluginHandlePutMsg - Queue id = %s", message.queueId.c_str());
    }
    if (!Relay::parameter(request, K::text, &message.text))
        return CommonPlugin::writeError(response, 400, "Message text is missing");
    if (Relay::tracing()) log->trace("PluginHandlePutMsg - Text = %s", message.text.c_str());
    if (!Relay::parameter(request, K::userId, &message.senderClientId))
        return CommonPlugin::writeError(response, 400, "User Id is missing");
    if (Relay::tracing()) log->trace("PluginHandlePutMsg - ClientId = %s", message.senderClientId.c_str());
    std::string flags;
    if (Relay::parameter(request, K::flags, &flags)) {
        // Read as given: an unreadable value posts flags 0.
        std::istringstream in(flags);
        // Extraction stops at the first character that is not part of the number, so "12abc" posts
        // 12, and a value too large for an int is stored as the largest int.
        int value = 0;
        in >> value;
        message.flags = value;
    } else {
        // -1 marks a request without the parameter, which keeps it apart from an explicit or
        // unreadable value that gives 0.
        message.flags = -1;
    }
    if (Relay::tracing()) log->trace("PluginHandlePutMsg - Flags = %s", flags.c_str());
    message.type = Container::Message::TYPE_MESSAGE;
    const std::string token = Relay::parameterOr(request, K::token);
    // Set before the call so that the comparison below reads a defined value even if a failed post
    // leaves it alone.
    MessageQueueingAPI::ErrorCode error = static_cast<MessageQueueingAPI::ErrorCode>(0);
    const bool posted = MessageQueueingAPI::instance()->postMessage(message, token, &error);
    if (posted) return CommonPlugin::sendStatus(response);
    if (error == MessageQueueingAPI::TOKEN_MISMATCH) return CommonPlugin::writeError(response, 401, "");
    CommonPlugin::writeError(response, 400, "Could not create message");
}

// Collects the whole list before submitting it, so a request refused for a bad size or a missing
// id acknowledges nothing.
void PluginHandlePutAckMsgs(HttpRequest& request, HttpResponse& response) {
    Container::Logger* log = Relay::logger();
    const Relay::Segments path(request.url().path());
    if (!path.has(0)) return CommonPlugin::writeError(response, 404, "Acks not found");
    if (!path.has(1)) return CommonPlugin::writeError(response, 404, "ClientId not found");
    const std::string clientId = path[2];
    if (Relay::tracing()) log->trace("PluginHandlePutAckMsgs - clientId = %s", clientId.c_str());

    std::string sizeText;
    if (!Relay::parameter(request, K::size, &sizeText)) return CommonPlugin::writeError(response, 400, "size not found");
    uint32_t size = 0;
    if (!CommonPlugin::readUnsigned(sizeText, &size)) return CommonPlugin::writeError(response, 400, "size invalid");
    if (Relay::tracing()) log->trace("PluginHandlePutAckMsgs - AckListSize = %u", size);

    // A size that claims more ids than the request carries fails at the first missing one,
    // before anything is collected for it.
    std::list<std::string> ids;
    // The ids are parameters named by their position: a size of 3 reads "0", "1" and "2". With a
    // size of 0 the loop is skipped and an empty list is still submitted.
    for (uint32_t i = 0; i < size; ++i) {
        std::string id;
        if (!Relay::parameter(request, std::to_string(i).c_str(), &id)) {
            log->warning("PluginHandlePutAckMsgs - AckList size not present");
            return CommonPlugin::writeError(response, 400, "Acklist Size not found");
        }
        if (log->enabled(Container::LOG_DEBUG))
            log->debug("Ack client %s message %s (%u/%u)", clientId.c_str(), id.c_str(), i + 1, size);
        // Named as the replies give it.
        ids.push_back(CommonPlugin::unescapeStrayBytes(id));
    }
    // Starts false, so the reader is woken only when the submit call reports a change.
    bool changed = false;
    const bool accepted = MessageQueueingAPI::instance()->submitAckMessages(clientId, ids, &changed);
    if (!accepted) return CommonPlugin::writeError(response, 400, "Unable to create message");
    if (Relay::tracing()) log->trace("PluginHandlePutAckMsgs - Request successful");
    CommonPlugin::sendStatus(response);
    // Comes after the status is set on the response, and is skipped for acknowledgements that
    // changed nothing, which give the reader no reason to make a pass.
    if (changed) Relay::reader().send(new MessageReader::WakeupCommand());
}
