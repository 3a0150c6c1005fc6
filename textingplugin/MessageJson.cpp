/*
 * Writes messages and folders as JSON straight into a stream, one member after the other. Nearly
 * all text goes through textMember, which escapes it and, unless told that the member is the last,
 * adds a comma. The order of the members therefore matters: each object must end with a member
 * that leaves no comma. The message writer also gathers the text for the synopsis or the body
 * while it lists the parts.
 */
#include "MessageJson.h"

#include <sstream>

#include "Constants.h"
#include "JsonMembers.h"

using CommonPlugin::textMember;
namespace K = CommonPlugin::Constants;

namespace {

const char* const TEXT_PLAIN = "text/plain";

// Addresses come from the client or from Java: escaped like any other text.
void addressMember(std::ostream& out, const char* key, const CommonPlugin::Uri& address) {
    // Printing the address straight into out would bypass the escaping that writeJsonMember
    // applies.
    std::ostringstream text;
    text << address;
    writeJsonMember(out, key, text.str());
}

// The set bits of a mask, lowest first, each as the writer of its enumeration gives it.
template <class E>
void bitArray(std::ostream& out, const char* key, uint32_t mask, unsigned bits) {
    // Adds no comma after the array: the message writer puts one there itself, and the folder
    // writer closes its object right after it.
    out << '"' << key << "\":";
    // The callback gets the value of the bit, not its index, since it is cast straight to E: a
    // types mask of 3 gives the words for 1 (sms) and 2 (mms).
    CommonPlugin::writeBitArray(out, mask, bits, [](std::ostream& o, uint32_t bit) { o << '"' << static_cast<E>(bit) << '"'; });
}

}  // namespace

std::ostream& writeJsonMember(std::ostream& out, const char* key, const std::string& value) {
    textMember(out, key, value);
    return out;
}

std::ostream& writeJsonConstMember(std::ostream& out, const char* key, const char* const* value) {
    textMember(out, key, *value);
    return out;
}

void writeMessageJson(std::ostream& out, const Message& message, bool withBody, bool withSynopsis) {
    writeMessageJson(out, message, withBody, withSynopsis, static_cast<uint32_t>(synopsisMaxSize));
}

void writeMessageJson(std::ostream& out, const Message& m, bool withBody, bool withSynopsis, uint32_t synopsisSize) {
    out << '{';
    writeJsonMember(out, K::id, m.id);
    out << "\"type\":\"" << m.type << "\",";
    addressMember(out, K::source, m.source);
    writeJsonMember(out, K::sourceName, m.sourceName);
    writeJsonMember(out, K::sourceContactId, m.sourceContactId);
    addressMember(out, K::destination, m.destination);
    writeJsonMember(out, K::destinationName, m.destinationName);
    writeJsonMember(out, K::destinationContactId, m.destinationContactId);
    writeJsonMember(out, K::threadId, m.threadId);
    writeJsonMember(out, K::network, m.network);
    bitArray<Message::FLAGS>(out, K::flags, m.flags, 8);
    out << ',';
    CommonPlugin::numberMember(out, K::timestamp, m.timestamp);
    writeJsonMember(out, K::folderId, m.folderId);

    // The text comes from the first text/plain part that renders; the parts after it are not
    // listed. Any part listed on the way with more bytes than the synopsis sets the more-flag.
    std::string text;
    bool more = false;
    bool rendering = true;
    out << "\"parts\":[";
    bool first = true;
    for (const Container::SharedPtr<MessagePart>& part : m.parts) {
        // An empty pointer is skipped before "first" changes, so it leaves no stray comma.
        if (!part) continue;
        if (!first) out << ',';
        first = false;
        out << '{';
        textMember(out, K::id, part->id);
        textMember(out, K::mimeType, part->mimeType, true);
        out << '}';
        // Tested before the type of the part, so a part that isn't plain text counts too. With a
        // limit of 200, a part of 201 bytes sets the flag and one of 200 doesn't.
        if (part->bodyPartSize() > synopsisSize) more = true;
        if (!rendering || part->mimeType != TEXT_PLAIN) continue;
        std::ostringstream rendered;
        // A size of 0 asks for the whole text.
        if (part->sendPart(rendered, false, withSynopsis ? synopsisSize : 0)) {
            text = rendered.str();
            break;
        }
        // After one text/plain part fails to render, no later one is tried: the rest are only
        // listed, and the text stays empty.
        rendering = false;
    }
    out << ']';
    // The synopsis wins when both flags are set.
    if (withSynopsis) {
        out << ',';
        textMember(out, "synopsis", text);
        CommonPlugin::flagMember(out, "moreFlag", more, true);
    } else if (withBody) {
        out << ',';
        textMember(out, "smsBody", text, true);
    }
    out << '}';
}

void writeFolderJson(std::ostream& out, const Folder& folder) {
    out << '{';
    writeJsonMember(out, K::id, folder.id);
    writeJsonMember(out, K::name, folder.name);
    out << "\"role\":\"" << folder.role << "\",";
    bitArray<Message::TYPE>(out, "types", folder.types, 32);
    out << '}';
}
