// The one object through which the texting service reaches text messages: it routes an operation
// on one message to the first backend that serves its type and joins the backends' lists,
// folders, capabilities and revisions.
#ifndef TEXTINGPLUGIN_MESSAGEAGGREGATOR_H
#define TEXTINGPLUGIN_MESSAGEAGGREGATOR_H

#include <stdint.h>

#include <string>
#include <vector>

#include "Container.h"
#include "MessagingAPI.h"

class MessageAggregator {
public:
    typedef std::vector<Container::SharedPtr<MessagingAPI> > Backends;

    // Made by the first call (the SMS backend with it), kept until the library unloads.
    static Container::SharedPtr<MessageAggregator> instance();

    // The Java-backed SMS backend.
    MessageAggregator();
    // Exactly these backends, in this order (tests).
    explicit MessageAggregator(const Backends& backends);

    bool capabilities(int* types, uint32_t* smsMaxSize);
    bool get(Message::TYPE type, const std::string& id, Container::SharedPtr<Message>* message);
    bool remove(Message::TYPE type, const std::string& id);
    bool update(const Container::SharedPtr<Message>& message);
    bool send(Container::SharedPtr<Message>& message);
    bool add(Container::SharedPtr<Message>& message);
    // Sending by id is not forwarded: always false.
    bool send(const std::string& id);
    // The visitor is neither kept nor forwarded: always false.
    bool setNotificationsVisitor(const Container::SharedPtr<NotificationsVisitor>& visitor);
    // Every backend gets the same page; the totals add up.
    bool list(uint32_t startIndex, uint32_t maxItems, MessagingAPI::SORTS sort, Container::SharedPtr<MessageList>* list);
    bool search(const CommonPlugin::SearchQueryFilter& filter, uint32_t startIndex, uint32_t maxItems, MessagingAPI::SORTS sort,
                Container::SharedPtr<MessageList>* list);
    // "_" and each backend's revision, in backend order.
    bool getRevision(std::string* revision);
    bool folders(Container::SharedPtr<FolderList>* folders, uint32_t* count);

private:
    MessageAggregator(const MessageAggregator&) = delete;
    MessageAggregator& operator=(const MessageAggregator&) = delete;

    // The first backend whose capabilities hold the type; false when a capability call fails or
    // none serves it.
    bool backendFor(int type, Container::SharedPtr<MessagingAPI>* backend);

    Backends _backends;
};

#endif
