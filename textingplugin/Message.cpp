// Messages, their text parts and lists, and the text forms of message types and flags.
#include "Message.h"

#include "Ascii.h"
#include "EnumText.h"

namespace {

Container::Logger* const logger = Container::Logger::logger("Message");

const CommonPlugin::EnumText typeWords[] = {{Message::SMS, "sms"}, {Message::MMS, "mms"}};
const CommonPlugin::EnumText flagWords[] = {{Message::READ, "read"}, {Message::SENT, "sent"}, {Message::QUEUED, "queued"}};

// The longest word and one character more.
const size_t TYPE_LIMIT = 4;
const size_t FLAG_LIMIT = 7;

// In UTF-8 a continuation byte has the top bits 10, so masking with 0xC0 gives 0x80 for those
// bytes alone: 0xC3 starts a character, 0xA9 after it does not.
bool startsCharacter(unsigned char byte) { return (byte & 0xC0) != 0x80; }

}  // namespace

// A maxChars of 0 means no limit. The limit counts UTF-8 characters, not bytes, and text with no
// more characters than that goes out whole.
bool TextMessagePart::sendPart(std::ostream& out, bool lowerCase, uint32_t maxChars) const {
    // The cut falls before the byte that would start character maxChars + 1, so a character's
    // continuation bytes always go with it.
    size_t end = text.size();
    if (maxChars != 0) {
        uint32_t started = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (!startsCharacter(static_cast<unsigned char>(text[i]))) continue;
            // With maxChars 2 and the bytes 61 C3 A9 62, 61 and C3 raise the count to 2, A9 is
            // skipped, and 62 sets end to 3.
            if (started == maxChars) {
                end = i;
                break;
            }
            ++started;
        }
    }
    if (!lowerCase) {
        out.write(text.data(), static_cast<std::streamsize>(end));
    } else {
        for (size_t i = 0; i < end; ++i) {
            const char c = text[i];
            out.put(Container::Ascii::toLower(c));
        }
    }
    return !out.fail();
}

// Replaces the text with the rest of the stream. The loop ends only when a read fails, so the fail
// bit is set even on success; reaching the end without the bad bit is what tells success.
bool TextMessagePart::readPart(std::istream& in) {
    text.clear();
    char c;
    while (in.get(c)) text += c;
    return in.eof() && !in.bad();
}

// Counts bytes of the whole text, so it can exceed what sendPart writes under a character limit.
uint32_t TextMessagePart::bodyPartSize() const { return static_cast<uint32_t>(text.size()); }

// The first part with a matching id wins and null entries are passed over. A null out just asks
// whether the part exists.
bool Message::part(const std::string& partId, Container::SharedPtr<MessagePart>* out) const {
    for (const Container::SharedPtr<MessagePart>& p : parts) {
        if (!p || p->id != partId) continue;
        if (out && out->get() != p.get()) *out = p;
        return true;
    }
    return false;
}

void MessageList::add(const Container::SharedPtr<Message>& message) { items.push_back(message); }

// The type keeps its old value when readEnumText returns false.
std::istream& operator>>(std::istream& in, Message::TYPE& type) {
    int value;
    if (CommonPlugin::readEnumText(in, typeWords, TYPE_LIMIT, logger, "message type may be sms,mms", &value))
        type = static_cast<Message::TYPE>(value);
    return in;
}

std::istream& operator>>(std::istream& in, Message::FLAGS& flag) {
    int value;
    if (CommonPlugin::readEnumText(in, flagWords, FLAG_LIMIT, logger, "message flag may be read,sent,queued", &value))
        flag = static_cast<Message::FLAGS>(value);
    return in;
}

std::ostream& operator<<(std::ostream& out, Message::TYPE type) {
    return out << CommonPlugin::enumText(typeWords, static_cast<int>(type), "msgType");
}

std::ostream& operator<<(std::ostream& out, Message::FLAGS flag) {
    return out << CommonPlugin::enumText(flagWords, static_cast<int>(flag), "msgType");
}
