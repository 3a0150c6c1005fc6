/*
 * Turns the path and the parameters of a request into the type, id and fields that the message
 * handlers work with. Failures are reported in three ways: readMessagePath only records what it
 * found, the readers of required fields write the error answer and return false, and folderHasRole
 * raises. The size limit and the folders are asked of the aggregator on each call.
 */
#include "MessagingRequests.h"

#include <sstream>

#include "Constants.h"
#include "JsonMembers.h"
#include "MessageAggregator.h"
#include "Reply.h"

namespace K = CommonPlugin::Constants;
using CommonPlugin::writeError;
using Container::SharedPtr;

namespace MessagingRequests {

// For "messaging/sms/messages/42" the marker is found at 13 and the slash before it at 9, so the
// type text is the three characters from 10, "sms", and the id is "42". Only a path without the
// marker stays TYPE_MISSING.
MessagePath readMessagePath(const std::string& path) {
    MessagePath facts;
    static const std::string marker = "/messages";
    const size_t at = path.size() < 9 ? std::string::npos : path.rfind(marker);
    if (at == std::string::npos) return facts;
    // With the marker at 0, at - 1 would wrap round to the largest size_t.
    const size_t slash = at == 0 ? std::string::npos : path.rfind('/', at - 1);
    const size_t from = slash == std::string::npos ? 0 : slash + 1;
    facts.typeText = path.substr(from, at - from);
    std::istringstream in(facts.typeText);
    Message::TYPE type = Message::SMS;
    in >> type;
    facts.typeState = in.fail() ? MessagePath::TYPE_INVALID : MessagePath::TYPE_VALID;
    facts.type = type;
    // An empty id names no message either.
    const size_t idAt = path.rfind("messages/");
    if (idAt != std::string::npos) {
        facts.id = path.substr(idAt + 9);
        facts.hasId = !facts.id.empty();
    }
    return facts;
}

bool folderHasRole(const std::string& folderId, Folder::Role role) {
    SharedPtr<FolderList> folders;
    if (!MessageAggregator::instance()->folders(&folders, nullptr) || !folders)
        Container::raiseError("Failed to retrieve list of folders");
    for (const SharedPtr<Folder>& f : folders->items)
        if (f && f->id == folderId && f->role == role) return true;
    return false;
}

bool readBodyAndFolder(Container::HttpRequest& request, Container::HttpResponse& response, Message& message) {
    std::string body;
    request.parameter(K::body, 0, &body);
    uint32_t smsMaxSize = 0;
    if (!MessageAggregator::instance()->capabilities(nullptr, &smsMaxSize)) {
        writeError(response, 500, "failed to execute capabilities please contact developer");
        return false;
    }
    // The limit counts bytes, not characters.
    if (body.size() > smsMaxSize) {
        writeError(response, 400, "Message has exceeded max_sms_size");
        return false;
    }
    // The message owns the part from the next line on; the plain pointer only serves to set the
    // mime type.
    TextMessagePart* part = new TextMessagePart(body);
    message.parts.push_back(SharedPtr<MessagePart>(part));
    if (!request.parameter(K::mimeType, 0, &part->mimeType)) part->mimeType = "text/plain";
    // On false the message is already half filled, so the caller must drop it.
    if (!request.parameter(K::folderId, 0, &message.folderId)) {
        writeError(response, 400, "folderId is not set");
        return false;
    }
    return true;
}

bool readDestination(Container::HttpRequest& request, Container::HttpResponse& response, Message& message) {
    std::string text;
    if (request.parameter(K::destination, 0, &text) && CommonPlugin::Uri::parse(text, &message.destination)) return true;
    writeError(response, 400, "cant parse destination");
    return false;
}

void readOptional(Container::HttpRequest& request, const char* name, std::string* field) {
    // Read into a local first, so that a missing parameter leaves the field as it was.
    std::string value;
    if (request.parameter(name, 0, &value)) *field = value;
}

std::string idBody(const std::string& id) {
    std::ostringstream out;
    out << '{';
    CommonPlugin::textMember(out, K::id, id, true);
    out << '}';
    return out.str();
}

}  // namespace MessagingRequests
