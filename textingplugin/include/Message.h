// A text message as the texting service passes it between its handlers, its JSON writer, the
// aggregator, the backends and the Java peers: the message, its parts and message lists.
#ifndef TEXTINGPLUGIN_MESSAGE_H
#define TEXTINGPLUGIN_MESSAGE_H

#include <stdint.h>

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "Container.h"
#include "Uri.h"

// One part of a message's body.
class MessagePart {
public:
    MessagePart() {}
    virtual ~MessagePart() {}

    // Writes the body; `maxChars` (when not 0) is the most UTF-8 characters written, and
    // `lowerCase` lowers ASCII letters. False when the stream failed.
    virtual bool sendPart(std::ostream& out, bool lowerCase, uint32_t maxChars) const = 0;
    // Replaces the body with what the stream holds.
    virtual bool readPart(std::istream& in) = 0;
    // The body's size in bytes.
    virtual uint32_t bodyPartSize() const = 0;

    std::string mimeType;
    std::string id;

private:
    MessagePart(const MessagePart&) = delete;
    MessagePart& operator=(const MessagePart&) = delete;
};

// A part of UTF-8 text; every message of this service has exactly one.
class TextMessagePart : public MessagePart {
public:
    explicit TextMessagePart(const std::string& body) : text(body) {}

    bool sendPart(std::ostream& out, bool lowerCase, uint32_t maxChars) const override;
    bool readPart(std::istream& in) override;
    uint32_t bodyPartSize() const override;

    std::string text;
};

class Message {
public:
    enum TYPE : uint8_t { SMS = 1, MMS = 2 };
    // Bits of `flags`.
    enum FLAGS : uint8_t { READ = 1, SENT = 2, QUEUED = 4 };

    typedef std::vector<Container::SharedPtr<MessagePart> > Parts;

    // Every creator sets the type; a message Java makes and never types is an SMS, the only type
    // a backend of this service stores.
    Message() : type(SMS), flags(static_cast<FLAGS>(0)), timestamp(0) {}

    // The part with that id: true, and *out (when not null) shares it; false leaves *out alone.
    bool part(const std::string& partId, Container::SharedPtr<MessagePart>* out) const;

    std::string id;
    std::string threadId;
    TYPE type;
    FLAGS flags;
    CommonPlugin::Uri source;
    std::string sourceContactId;
    std::string sourceName;
    CommonPlugin::Uri destination;
    std::string destinationContactId;
    std::string destinationName;
    std::string folderId;
    std::string network;
    int32_t timestamp;
    Parts parts;

private:
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
};

// One page of a list or search: the messages in answer order and the number of all matches.
class MessageList {
public:
    MessageList() : estimatedResultSize(0) {}

    void add(const Container::SharedPtr<Message>& message);

    std::vector<Container::SharedPtr<Message> > items;
    uint32_t estimatedResultSize;
};

// "sms", "mms"; anything else warns "message type may be sms,mms" and sets the bad bit.
std::istream& operator>>(std::istream& in, Message::TYPE& type);
// One of "read", "sent", "queued": that single bit.
std::istream& operator>>(std::istream& in, Message::FLAGS& flag);
// A value outside the enumeration raises "Unknown msgType N".
std::ostream& operator<<(std::ostream& out, Message::TYPE type);
// One bit at a time; anything else (a combination too) raises "Unknown msgType N".
std::ostream& operator<<(std::ostream& out, Message::FLAGS flag);

#endif
