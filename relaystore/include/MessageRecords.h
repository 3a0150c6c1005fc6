// The values that cross the message queue store's interface: queues, messages, message lists
// and the notifier the store calls when a client's unread messages may have changed.
#ifndef RELAYSTORE_MESSAGERECORDS_H
#define RELAYSTORE_MESSAGERECORDS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "SharedPtr.h"

namespace Container {

// A queue as it is created. Empty optional texts are stored as NULL; an empty token accepts
// exactly the empty token. The two misspelt field names are those of the Java accessors.
struct Queue {
    std::string creatorClientId;
    std::string id;
    int32_t defaultMessageFlags = 0;
    int32_t defaultMessageTimeOut = 0;  // seconds an ordinary message of the queue lives
    std::string acknoledgmentQueueId;   // receives the receipts of messages that ask for one
    std::string nacknoledgmentQueueId;  // receives the NACKs of expired, unacknowledged messages
    std::string subscriptionQueueId;
    int32_t autoUnsubscribeTimeout = 0;  // seconds without a poll before a subscriber is dropped; <= 0: never
    std::string ownerToken;              // deleting
    std::string publisherToken;          // posting
    std::string subscriberToken;         // subscribing
    bool persistent = false;             // survives the removal of unused and transient queues
    std::string unsubscribeMessageBody;
};

struct Message {
    enum { TYPE_MESSAGE = 0, TYPE_ACK = 1, TYPE_NACK = 2 };
    enum { FLAG_ACK = 1, FLAG_NACK = 2 };

    uint8_t type = TYPE_MESSAGE;
    std::string id;                 // unique in the store
    std::string acknowledgedMsgId;  // types 1 and 2: the message acknowledged
    std::string senderClientId;
    std::string queueId;
    int32_t flags = 0;  // -1: none given; the store keeps the two low bits
    int32_t expirationTimestamp = 0;
    std::string text;
    int32_t creationTimestamp = 0;
};

// Messages in insertion order, shared with whoever else holds them.
class MessageList {
public:
    typedef std::vector<SharedPtr<Message> > Items;
    typedef Items::const_iterator const_iterator;

    void add(const SharedPtr<Message>& message) { _items.push_back(message); }
    size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    const SharedPtr<Message>& operator[](size_t i) const { return _items[i]; }
    const_iterator begin() const { return _items.begin(); }
    const_iterator end() const { return _items.end(); }

private:
    Items _items;
};

// One client's unread window asked for in a batch: the question (clientId, firstResult,
// maxResults) and its answer (list, count, read: false when the store failed for it).
struct UnreadWindow {
    std::string clientId;
    unsigned firstResult = 0;
    unsigned maxResults = 0;
    SharedPtr<MessageList> list;
    unsigned count = 0;
    bool read = false;
    // The store's change count (MessageQueueingAPI::changeCount) the batch was read at.
    unsigned long long version = 0;
};

// Told the id of a client whose unread messages may have changed: the sender of a post, the
// client of a subscribe or unsubscribe. Called after the change is committed.
class MessageNotifier {
public:
    virtual ~MessageNotifier() {}
    virtual void notify(const std::string& clientId) = 0;
};

}  // namespace Container

#endif
