// The message list and search, and reading, creating, changing and deleting one message.
#include <sstream>

#include "Constants.h"
#include "JsonMembers.h"
#include "Lists.h"
#include "MessageAggregator.h"
#include "MessageJson.h"
#include "MessagingRequests.h"
#include "Parameters.h"
#include "Reply.h"
#include "SearchQueryFilter.h"
#include "TextingHandlers.h"

namespace K = CommonPlugin::Constants;
using CommonPlugin::writeError;
using Container::HttpRequest;
using Container::HttpResponse;
using Container::SharedPtr;
using MessagingRequests::MessagePath;

namespace {

// Only listMessages hands this text on, as the message for a revision that can't be read.
const char* const REVISION_FAILED = "Cant execute revision - please report this to developer";

// The type checks of create and update, in their order; false after answering 404.
bool smsTypeOnly(const MessagePath& path, HttpResponse& response) {
    if (path.typeState == MessagePath::TYPE_MISSING) {
        writeError(response, 404, "Message type not found");
        return false;
    }
    if (path.typeState == MessagePath::TYPE_INVALID) {
        writeError(response, 404, "invalid message type");
        return false;
    }
    // The type text has parsed by now, so path.type is what the client named and not the SMS
    // default of MessagePath. A well-formed path of the other type ends here.
    if (path.type != Message::SMS) {
        writeError(response, 404, "only sms type is supported");
        return false;
    }
    return true;
}

// The type and id checks of get and delete; false after answering 404.
bool typeAndId(const MessagePath& path, HttpResponse& response, const char* typeMissing, const char* idMissing) {
    // The two missing texts come from the caller because get and delete word them differently; the
    // invalid text is the same for both.
    if (path.typeState == MessagePath::TYPE_MISSING) {
        writeError(response, 404, typeMissing);
        return false;
    }
    if (path.typeState == MessagePath::TYPE_INVALID) {
        writeError(response, 404, "type invalid");
        return false;
    }
    // hasId is false for a path that ends in "/messages" and for one that ends in "/messages/", so
    // both get this answer.
    if (!path.hasId) {
        writeError(response, 404, idMissing);
        return false;
    }
    return true;
}

}  // namespace

// Runs in a fixed order: the revision tag, the paging and sort parameters, then the list or the
// search. A false result at one of these steps ends the handler at once.
void listMessages(HttpRequest& request, HttpResponse& response) {
    std::string tag;
    const auto revision = [](std::string* text) { return MessageAggregator::instance()->getRevision(text); };
    // The tag is taken before the list is read. If a message changes in between, an old tag goes
    // out with newer items, which costs one needless reload; the other order could put a new tag
    // on old items and hide the change.
    if (!CommonPlugin::revisionTag(request, response, revision, REVISION_FAILED, &tag)) return;
    uint32_t startIndex = 0, maxItems = 0;
    MessagingAPI::SORTS sort = MessagingAPI::NATURAL;
    static const CommonPlugin::ListParameterTexts texts = {"startIndex not valid", "maxItems not valid", "sort not valid"};
    if (!CommonPlugin::readListParameters(request, response, texts, &startIndex, &maxItems, &sort)) return;
    static const CommonPlugin::ListTexts searchTexts = {"list request failed please contact developer", "search not valid",
                                                        "search request failed please contact developer"};
    SharedPtr<MessageList> list;
    // Both callbacks capture by reference and fill the same list, so the code below need not know
    // which one ran. The "&& list" counts a successful call that left the pointer empty as a
    // failure, which keeps list->items below from going through a null pointer.
    if (!CommonPlugin::listOrSearch(
            request, response, searchTexts, [&] { return MessageAggregator::instance()->list(startIndex, maxItems, sort, &list) && list; },
            [&](const CommonPlugin::SearchQueryFilter& filter) {
                return MessageAggregator::instance()->search(filter, startIndex, maxItems, sort, &list) && list;
            }))
        return;
    std::ostringstream out;
    // The items are one page, and the estimated size goes beside them. The two flags of the
    // callback choose the form with a synopsis and without the whole text.
    CommonPlugin::writeList(out, list->items, list->estimatedResultSize,
                            [](std::ostream& o, const SharedPtr<Message>& m) { writeMessageJson(o, *m, false, true); });
    CommonPlugin::sendJson(response, tag, CommonPlugin::LIST_CACHE_CONTROL, out.str());
}

// Looks the message up by type and id together and answers with the full form: the whole text
// under "smsBody" and no synopsis.
void getMessage(HttpRequest& request, HttpResponse& response) {
    const MessagePath path = MessagingRequests::readMessagePath(request.url().path());
    if (!typeAndId(path, response, "Type not present", "Message ID not present")) return;
    SharedPtr<Message> message;
    // A failed call and a success with an empty pointer get the same 404. The second test also
    // guards the dereference below.
    if (!MessageAggregator::instance()->get(path.type, path.id, &message) || !message) {
        writeError(response, 404, "Message ID not present");
        return;
    }
    std::ostringstream out;
    writeMessageJson(out, *message, true, false);
    // No revision is read here, so the tag argument stays empty; "no-cache" makes a cache check
    // with the server before it uses the reply again.
    CommonPlugin::sendJson(response, "", "no-cache", out.str());
}

// Doesn't load the message first: the result of remove alone decides between the plain status and
// the 404.
void deleteMessage(HttpRequest& request, HttpResponse& response) {
    const MessagePath path = MessagingRequests::readMessagePath(request.url().path());
    if (!typeAndId(path, response, "Type not found", "Message ID not found")) return;
    if (!MessageAggregator::instance()->remove(path.type, path.id)) {
        writeError(response, 404, "Message does not exist, unable to delete contact");
        return;
    }
    CommonPlugin::sendStatus(response);
}

// Fills a new message step by step: type from the path, body and folder, recipient, then the
// optional fields. The readers that can fail have already answered when they return false, so the
// handler only returns. Nothing is sent or stored before the required fields are in place. The
// handler never sets message->id itself, so the id in the reply is the one that send or add left
// there.
void createMessage(HttpRequest& request, HttpResponse& response) {
    const MessagePath path = MessagingRequests::readMessagePath(request.url().path());
    if (!smsTypeOnly(path, response)) return;
    SharedPtr<Message> message(new Message());
    message->type = path.type;
    if (!MessagingRequests::readBodyAndFolder(request, response, *message)) return;
    if (!MessagingRequests::readDestination(request, response, *message)) return;
    MessagingRequests::readOptional(request, K::destinationContactId, &message->destinationContactId);
    MessagingRequests::readOptional(request, K::destinationName, &message->destinationName);
    MessagingRequests::readOptional(request, K::threadId, &message->threadId);
    MessagingRequests::readOptional(request, K::network, &message->network);

    // A message for the outbox is sent; any other (a draft) is only stored.
    if (MessagingRequests::folderHasRole(message->folderId, Folder::OUTBOX)) {
        // The client names a folder id, and only the folder list tells which role it has. If that
        // list can't be read, folderHasRole raises before this point, so nothing has been sent or
        // stored.
        if (!MessageAggregator::instance()->send(message)) {
            writeError(response, 500, "send message failed due to internal error please report this to developer");
            return;
        }
    } else if (!MessageAggregator::instance()->add(message)) {
        writeError(response, 500, "add message failed due to internal error please report this to developer");
        return;
    }

    std::string location;
    CommonPlugin::makeWebServiceUrl(request, &location);
    // typeText goes in as the client wrote it. For the type text sms and the id 42 this adds
    // "ws/messaging/sms/messages/42"; it has no leading slash, so the URL before it must end with
    // one.
    location += "ws/messaging/" + path.typeText + "/messages/" + message->id;
    // The message is stored or sent whatever happens now: without a revision it is still 201,
    // only without its entity tag.
    std::string revision;
    // Asked for only after the message is sent or stored, so that the revision can take it into
    // account.
    const bool tagged = MessageAggregator::instance()->getRevision(&revision);
    CommonPlugin::Reply reply(response, 201);
    reply.json();
    if (tagged) reply.header("ETag", revision);
    reply.cache(CommonPlugin::LIST_CACHE_CONTROL).location(location).send(MessagingRequests::idBody(message->id));
}

// Builds a new Message from the request and doesn't load the stored one, so a field that the
// request leaves out reaches update with its default value.
void updateMessage(HttpRequest& request, HttpResponse& response) {
    const MessagePath path = MessagingRequests::readMessagePath(request.url().path());
    if (!smsTypeOnly(path, response)) return;
    // smsTypeOnly doesn't look at the id, because create shares it and has none; update must check
    // for itself.
    if (!path.hasId) {
        writeError(response, 404, "Message ID not found");
        return;
    }
    SharedPtr<Message> message(new Message());
    message->id = path.id;
    message->type = path.type;
    if (!MessagingRequests::readBodyAndFolder(request, response, *message)) return;
    // A received message keeps the recipient it has: only the others need one.
    if (!MessagingRequests::folderHasRole(message->folderId, Folder::INBOX) &&
        !MessagingRequests::readDestination(request, response, *message))
        return;
    MessagingRequests::readOptional(request, K::threadId, &message->threadId);
    std::string word;
    if (CommonPlugin::nonEmptyParameter(request, K::flags, &word)) {
        std::istringstream in(word);
        // Starts from zero so that the variable has a defined value whatever the read does.
        Message::FLAGS flag = static_cast<Message::FLAGS>(0);
        in >> flag;
        if (in.fail()) {
            writeError(response, 400, "flags invalid");
            return;
        }
        // The | of two such values is an int, hence the cast. The message is new, so the bit joins
        // its default flags and not those of the stored message.
        message->flags = static_cast<Message::FLAGS>(message->flags | flag);
    }
    std::string source;
    // Unlike the destination, a source that doesn't parse gets no error answer, and the update
    // goes on.
    if (CommonPlugin::nonEmptyParameter(request, K::source, &source)) CommonPlugin::Uri::parse(source, &message->source);
    MessagingRequests::readOptional(request, K::network, &message->network);

    if (!MessageAggregator::instance()->update(message)) {
        writeError(response, 500, "failed to update please contact developer");
        return;
    }
    // The null pointer stands where the other handlers pass their cache text.
    CommonPlugin::sendJson(response, "", nullptr, MessagingRequests::idBody(message->id));
}
