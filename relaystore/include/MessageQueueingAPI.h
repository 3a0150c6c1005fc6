// The message queue store: queues with owner, subscriber and publisher tokens, subscriptions,
// messages with acknowledgements and negative acknowledgements. The relay plugin and the Java
// natives reach it only through instance().
#ifndef RELAYSTORE_MESSAGEQUEUEINGAPI_H
#define RELAYSTORE_MESSAGEQUEUEINGAPI_H

#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "Error.h"
#include "MessageRecords.h"
#include "SharedPtr.h"

namespace Container {

// Raised when the database cannot be opened or made, or an operation cannot write, for want of
// room on the internal storage (its file system full); what was there is left as it was.
class MessageStoreFull : public Error {
public:
    explicit MessageStoreFull(const std::string& text) : Error(text) {}
};

// Every operation may be called from any thread; the store runs one at a time. Refusals are
// false results (with a code where one is given); database faults raise Container::Error, and an
// operation that found no room to write raises MessageStoreFull, having written nothing.
class MessageQueueingAPI {
public:
    // Written through the optional out-pointers on refusal; left untouched on success.
    enum ErrorCode : int { ALREADY_SUBSCRIBED = 1, QUEUE_NOT_FOUND = 2, TOKEN_MISMATCH = 3 };

    // False when a queue with that id exists.
    virtual bool createQueue(const Queue& queue) = 0;
    // Needs the owner token.
    virtual bool deleteQueue(const std::string& queueId, const std::string& token, ErrorCode* error = nullptr) = 0;
    // Needs the subscriber token; the subscriber starts with the queue's backlog unread.
    virtual bool subscribe(const std::string& clientId, const std::string& queueId, const std::string& token,
                           ErrorCode* error = nullptr) = 0;
    // False when there was no subscription.
    virtual bool unSubscribe(const std::string& clientId, const std::string& queueId) = 0;
    // Needs the queue's publisher token; false also when the message id is taken.
    virtual bool postMessage(const Message& message, const std::string& token, ErrorCode* error = nullptr) = 0;
    // The client's unread messages (other senders, every queue it subscribes to, oldest first):
    // those at positions firstResult <= i < maxResults are appended to *list; *count gets the
    // number of all of them. Always true.
    virtual bool selectUnreadMessages(const std::string& clientId, unsigned firstResult, unsigned maxResults,
                                      SharedPtr<MessageList>* list, unsigned* count = nullptr) = 0;
    // Told that windows[begin, end) are read, while the rest of the batch is being read; it must
    // not call the store.
    typedef std::function<void(size_t begin, size_t end)> WindowsRead;
    // selectUnreadMessages for each window: every list is made anew; a window the store failed
    // on is left unread (read false, empty). One lock and one transaction for the whole batch,
    // so a reader of many clients does not queue behind other callers once per client. With
    // `read`, the batch is read in runs, small ones first, each handed to `read` once it is read
    // (every window once, in order), so that the first clients can be answered before the last
    // are read.
    virtual void selectUnreadWindows(std::vector<UnreadWindow>& windows, const WindowsRead& read = WindowsRead()) = 0;
    // A number that grows with every committed change of queues, subscriptions or messages, by
    // this store or another hand on its file; last-poll times aside. While it stays the same,
    // every unread window stays as it was read.
    virtual unsigned long long changeCount() = 0;
    // At most one run a second: posts the NACKs that are due. *delay: seconds until the next
    // one is due (0: none waiting); *generated: whether this call posted any.
    virtual void genNackMessages(int* delay, bool* generated) = 0;
    // Every subscription of the client gets the last-poll time now + seconds; false when it has none.
    virtual bool updateLastPoll(const std::string& clientId, int seconds) = 0;
    // updateLastPoll for each (client, seconds), in one transaction; a client without a
    // subscription is logged and skipped.
    virtual void updateLastPolls(const std::vector<std::pair<std::string, int> >& polls) = 0;
    // Acknowledges each message and every earlier one of its queue for the client. *changed:
    // whether the number of stored messages changed (receipts were made). Always true.
    virtual bool submitAckMessages(const std::string& clientId, const std::list<std::string>& messageIds,
                                   bool* changed = nullptr) = 0;
    // Drops subscribers that stopped polling, messages nobody still has to read, unused queues.
    virtual void shortMaintenance() = 0;
    // First drops every non-persistent queue, then as shortMaintenance, then compacts the file.
    virtual void longMaintenance() = 0;
    // At a clean stop: the journal kept beside the database between write transactions is
    // removed. The store goes on working; a later write makes and removes a journal of its own.
    virtual void removeJournal() = 0;
    // Deletes the database file (the running store keeps its open file); true when deleted.
    virtual bool clear() = 0;
    virtual bool queueExists(const std::string& queueId) = 0;
    virtual bool isSubscribed(const std::string& clientId, const std::string& queueId) = 0;
    // The store keeps a reference; a second registration of the same object is ignored.
    virtual bool registerNotifier(SharedPtr<MessageNotifier>& notifier) = 0;
    // False when the object was not registered.
    virtual bool unregisterNotifier(SharedPtr<MessageNotifier>& notifier) = 0;
    // 0 for an unknown queue.
    virtual int countSubscribers(const std::string& queueId) = 0;

    virtual ~MessageQueueingAPI() {}

    // The process-wide store, made (and its database opened) by the first call; a failed first
    // call raises (MessageStoreFull when there was no room) and the next call tries again. Take a
    // reference per use.
    static SharedPtr<MessageQueueingAPI> instance();
};

}  // namespace Container

#endif
