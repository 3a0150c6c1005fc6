// Fuzz target over the texting service's request readers and its JSON: a request target (path
// and query) from the input goes through the path reader and the destination and optional field
// readers; a message and a folder made of the input's texts are written in every form, and each
// JSON text must stay well-formed whatever the texts hold.
#include <stdint.h>

#include <sstream>
#include <string>

#include "Folder.h"
#include "Message.h"
#include "MessageJson.h"
#include "MessagingRequests.h"
#include "vorla/testing/FormatChecks.h"
#include "vorla/testing/FuzzInput.h"
#include "vorla/testing/HttpDoubles.h"

using Container::SharedPtr;
using vorla::testing::fuzzFailure;

namespace {

void checkJson(const std::string& what, const std::string& text) {
    if (!vorla::testing::JsonCheck(text).valid()) fuzzFailure(what.c_str(), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16 * 1024) return 0;
    vorla::testing::FuzzInput input(data, size);
    const uint8_t choice = input.byte();
    const uint8_t synopsis = input.byte();
    vorla::testing::FakeRequest request;
    request.setTarget("/ws/messaging/" + input.text());

    const std::string path = request.url().path();
    const MessagingRequests::MessagePath facts = MessagingRequests::readMessagePath(path);
    if (facts.typeState == MessagingRequests::MessagePath::TYPE_VALID && facts.type != Message::SMS &&
        facts.type != Message::MMS)
        fuzzFailure("a valid type outside the enumeration", path);
    if (facts.hasId && (facts.id.empty() || path.size() < facts.id.size() ||
                        path.compare(path.size() - facts.id.size(), facts.id.size(), facts.id) != 0))
        fuzzFailure("an id that does not end the path", path);

    Message message;
    vorla::testing::FakeResponse response;
    if (!MessagingRequests::readDestination(request, response, message) && response.status() != 400)
        fuzzFailure("a destination refused without 400", response.raw());
    MessagingRequests::readOptional(request, "threadId", &message.threadId);
    MessagingRequests::readOptional(request, "sourceName", &message.sourceName);
    MessagingRequests::readOptional(request, "destinationName", &message.destinationName);

    message.id = input.text();
    checkJson("id reply", MessagingRequests::idBody(message.id));
    CommonPlugin::Uri::parse(input.text(), &message.source);
    message.folderId = input.text();
    message.network = input.text();
    message.type = (choice & 1) ? Message::MMS : Message::SMS;
    message.flags = static_cast<Message::FLAGS>((choice >> 1) & 7);
    message.timestamp = static_cast<int32_t>(static_cast<uint32_t>(choice) << 24 | synopsis << 8);
    TextMessagePart* part = new TextMessagePart(input.text());
    part->mimeType = input.text();
    part->id = input.text();
    message.parts.push_back(SharedPtr<MessagePart>(part));
    for (int form = 0; form < 4; ++form) {
        std::ostringstream out;
        writeMessageJson(out, message, (form & 1) != 0, (form & 2) != 0, synopsis);
        checkJson("message JSON", out.str());
    }

    static const Folder::Role ROLES[] = {Folder::NONE, Folder::OUTBOX, Folder::SENT, Folder::INBOX};
    Folder folder;
    folder.id = input.text();
    folder.name = input.rest();
    folder.role = ROLES[(choice >> 4) & 3];
    folder.types = choice & (Message::SMS | Message::MMS);  // the kinds of message there are
    std::ostringstream out;
    writeFolderJson(out, folder);
    checkJson("folder JSON", out.str());
    return 0;
}
