// The interface of one messaging backend, and the hook type for message events. The web
// handlers reach the backends only through MessageAggregator.
#ifndef TEXTINGPLUGIN_MESSAGINGAPI_H
#define TEXTINGPLUGIN_MESSAGINGAPI_H

#include <stdint.h>

#include <istream>
#include <ostream>
#include <string>

#include "Container.h"
#include "Folder.h"
#include "Message.h"
#include "SearchQueryFilter.h"

// Message events; nothing installs one yet.
class NotificationsVisitor {
public:
    enum Notification { DELIVERED = 0, DELIVERY_FAILED = 1 };

    virtual ~NotificationsVisitor() {}
    virtual void notifyNewMessage(const std::string& /*messageId*/) {}
    virtual void notifyDeliveredMessage(Notification /*notification*/, const std::string& /*messageId*/) {}
};

// Every operation answers true on success; a null out-pointer means the value is not wanted.
class MessagingAPI {
public:
    enum SORTS : uint8_t { NATURAL = 1, TIMESTAMP_DESCENDING = 2 };
    // Bits of the capability set; CAP_SMS and CAP_MMS equal the message types.
    enum Capabilities { CAP_SMS = 1, CAP_MMS = 2, CAP_UPDATE = 4, CAP_THREADS = 8 };

    virtual bool capabilities(int* types, uint32_t* smsMaxSize) = 0;
    // Sends a stored message.
    virtual bool send(const std::string& id) = 0;
    // Sends a new message; the backend writes the new id into it.
    virtual bool send(Container::SharedPtr<Message>& message) = 0;
    // Stores a message without sending it; the backend writes the new id into it.
    virtual bool add(Container::SharedPtr<Message>& message) = 0;
    virtual bool update(const Container::SharedPtr<Message>& message) = 0;
    virtual bool remove(const std::string& id) = 0;
    virtual bool get(const std::string& id, Container::SharedPtr<Message>* message) = 0;
    virtual bool list(uint32_t startIndex, uint32_t maxItems, SORTS sort, Container::SharedPtr<MessageList>* list) = 0;
    virtual bool search(const CommonPlugin::SearchQueryFilter& filter, uint32_t startIndex, uint32_t maxItems, SORTS sort,
                        Container::SharedPtr<MessageList>* list) = 0;
    virtual bool folders(Container::SharedPtr<FolderList>* folders, uint32_t* count) = 0;
    virtual bool setNotificationsVisitor(const Container::SharedPtr<NotificationsVisitor>& visitor) = 0;
    // A text that changes whenever the backend's messages change.
    virtual bool getRevision(std::string* revision) = 0;
    virtual ~MessagingAPI() {}
};

// "natural", "timestamp_descending"; anything else warns and sets the bad bit.
std::istream& operator>>(std::istream& in, MessagingAPI::SORTS& sort);
// Values outside the enumeration raise "Unknown sort N".
std::ostream& operator<<(std::ostream& out, MessagingAPI::SORTS sort);
// One capability bit: "sms", "mms", "update", "threads"; anything else raises "Unknown sort N".
std::ostream& operator<<(std::ostream& out, MessagingAPI::Capabilities capability);

#endif
