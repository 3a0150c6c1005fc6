// Posting messages, the unread window of a client, and acknowledgements as a high-water mark
// per queue.
#include <map>

#include "SqliteMessagingDB.h"
#include "StoreSupport.h"

namespace Container {

namespace {
Logger* const logger = Store::logger();
}

bool SqliteMessagingDB::postMessage(const Message& message, const std::string& token, ErrorCode* error) {
    if (!storable(message.id) || !storable(message.senderClientId) || !storable(message.text)) {
        if (logger->level <= LOG_WARNING) logger->warning("Post messsage %s failed: a text holds a NUL byte", message.id.c_str());
        return false;
    }
    NotifierList toNotify;
    {
        ScopedLock lock(mutex);
        Transaction transaction(*connection, true);
        int timeout = 0;
        if (!queueAction(message.queueId, token, PUBLISHER, error, &timeout) || !doPostMessage(message, timeout)) {
            transaction.rollback();
            return false;
        }
        transaction.commit();
        toNotify = notifierSnapshot();
    }
    const std::string sender = message.senderClientId;
    doNotifySubscribers(toNotify, sender);
    return true;
}

bool SqliteMessagingDB::doPostMessage(const Message& message, int timeout) {
    if (logger->level <= LOG_TRACE) logger->trace("Post message %s", message.id.c_str());
    const long long now = Store::now();
    Execution insert(_postMsg);
    insert.in(static_cast<long long>(message.type)).in(message.id).in(message.senderClientId).in(message.queueId);
    if (message.flags == -1)
        insert.inNull();
    else
        insert.in(static_cast<long long>(message.flags & 3));
    // Only ordinary messages expire; 64-bit, so no timeout can wrap the time around.
    if (message.type == Message::TYPE_MESSAGE)
        insert.in(now + static_cast<long long>(timeout));
    else
        insert.inNull();
    insert.in(message.text).in(now);
    if (!insert.step()) {
        if (logger->level <= LOG_WARNING) logger->warning("Post messsage %s failed", message.id.c_str());
        return false;
    }
    if (insert.changes() == 0) raiseError("_postMsg no rows modified");
    return true;
}

bool SqliteMessagingDB::selectUnreadMessages(const std::string& clientId, unsigned firstResult, unsigned maxResults,
                                             SharedPtr<MessageList>* list, unsigned* count) {
    if (logger->level <= LOG_TRACE) logger->trace("Executing select unread messages for %s", clientId.c_str());
    if (!storable(clientId)) {
        if (count) *count = 0;
        return true;
    }
    ScopedLock lock(mutex);
    Transaction transaction(*connection, false);
    readUnreadWindow(clientId, firstResult, maxResults, list, count);
    transaction.commit();
    return true;
}

void SqliteMessagingDB::selectUnreadWindows(std::vector<UnreadWindow>& windows) {
    for (UnreadWindow& w : windows) {
        w.list = SharedPtr<MessageList>(new MessageList());
        w.count = 0;
        w.read = false;
    }
    if (windows.empty()) return;
    if (logger->level <= LOG_TRACE) logger->trace("Executing select unread messages for %zu clients", windows.size());
    ScopedLock lock(mutex);
    Transaction transaction(*connection, false);
    const unsigned long long version = doChangeCount();
    for (UnreadWindow& w : windows) {
        w.version = version;
        if (!storable(w.clientId)) {
            w.read = true;
            continue;
        }
        try {
            readUnreadWindow(w.clientId, w.firstResult, w.maxResults, &w.list, &w.count);
            w.read = true;
        } catch (const std::exception& e) {
            // One client's failure leaves the others' windows standing.
            if (logger->level <= LOG_ERROR)
                logger->error("select unread messages for [%s] failed: %s", w.clientId.c_str(), e.what());
            w.list = SharedPtr<MessageList>(new MessageList());
            w.count = 0;
        }
    }
    transaction.commit();
}

void SqliteMessagingDB::readUnreadWindow(const std::string& clientId, unsigned firstResult, unsigned maxResults,
                                         SharedPtr<MessageList>* list, unsigned* count) {
    // The number of all unread messages, kept per subscription by the schema: counting them
    // would read every one.
    unsigned total = 0;
    {
        Execution unread(_countUnread);
        unread.in(clientId);
        SharedPtr<Variant> sum = unread.out();
        if (!unread.step()) raiseError("select unread message failed (1)");
        if (unread.hasRow()) {
            unread.fetch();
            const long long n = Store::integer(sum);
            total = n > 0 ? static_cast<unsigned>(n) : 0;
        }
    }
    // Only the window is read: the positions firstResult <= i < maxResults.
    if (list && !list->isNull() && maxResults > firstResult) {
        Execution select(_selectUnreadMsgs);
        select.in(clientId)
            .in(static_cast<long long>(maxResults - firstResult))
            .in(static_cast<long long>(firstResult));
        SharedPtr<Variant> id = select.out();
        SharedPtr<Variant> sender = select.out();
        SharedPtr<Variant> queue = select.out();
        SharedPtr<Variant> type = select.out();
        SharedPtr<Variant> flags = select.out();
        SharedPtr<Variant> body = select.out();
        if (!select.step()) raiseError("select unread message failed (1)");
        while (select.hasRow()) {
            select.fetch();
            SharedPtr<Message> message(new Message());
            const long long rowType = Store::integer(type);
            message->type = static_cast<uint8_t>(rowType & 0xff);
            message->flags = static_cast<int32_t>(Store::integer(flags));  // NULL (no flags given) reads 0
            message->id = Store::text(id);
            message->senderClientId = Store::text(sender);
            message->queueId = Store::text(queue);
            if (!body->isNull()) message->text = Store::text(body);
            // Acknowledgement ids are the acknowledged id and a two-character suffix.
            if (rowType & (Message::TYPE_ACK | Message::TYPE_NACK))
                message->acknowledgedMsgId =
                    message->id.size() < 2 ? message->id : message->id.substr(0, message->id.size() - 2);
            (*list)->add(message);
            if (!select.step()) raiseError("select unread message failed (2)");
        }
    }
    if (count) *count = total;
}

bool SqliteMessagingDB::submitAckMessages(const std::string& clientId, const std::list<std::string>& messageIds,
                                          bool* changed) {
    if (logger->level <= LOG_TRACE) logger->trace("Executing submitAckMessages for %s", clientId.c_str());
    if (!storable(clientId)) {
        if (logger->level <= LOG_WARNING) logger->warning("submitAckMessages: the client id holds a NUL byte");
        if (changed) *changed = false;
        return true;
    }
    ScopedLock lock(mutex);
    Transaction transaction(*connection, true);
    // Acknowledging only ever adds messages (receipts), each with a new, larger internal id: the
    // newest id tells how many were made without counting the whole table.
    const long long before = newestMessageId();

    std::map<std::string, long long> highest;
    for (const std::string& messageId : messageIds) {
        if (logger->level <= LOG_TRACE)
            logger->trace("Acknowledging %s by client_id %s", messageId.c_str(), clientId.c_str());
        bool found = false;
        if (storable(messageId)) {
            Execution lookup(_getQidLastId);
            lookup.in(messageId);
            SharedPtr<Variant> queue = lookup.out();
            SharedPtr<Variant> internalId = lookup.out();
            if (!lookup.step()) raiseError("_getQidLastId failed");
            if (lookup.hasRow()) {
                lookup.fetch();
                found = true;
                long long& mark = highest[Store::text(queue)];
                mark = std::max(mark, Store::integer(internalId));
            }
        }
        if (!found && logger->level <= LOG_WARNING)
            logger->warning("Acknowledging %s by client_id %s failed", messageId.c_str(), clientId.c_str());
    }
    for (const auto& entry : highest) {
        if (logger->level <= LOG_TRACE)
            logger->trace("Updating subscription %s, %s, %lld", clientId.c_str(), entry.first.c_str(), entry.second);
        Execution update(_updateLastMsgAck);
        update.in(entry.second).in(clientId).in(entry.first).in(entry.second);
        if (!update.step()) raiseError("_updateLastMsgAck failed");
        if (update.changes() == 0 && logger->level <= LOG_WARNING)
            logger->warning(
                "Ack submitted for message cannot be processed because subscription by user %s to queue %s not in "
                "database, or submitted ack was re-submitted",
                clientId.c_str(), entry.first.c_str());
    }

    const long long generated = newestMessageId() - before;
    if (generated != 0 && logger->level <= LOG_TRACE) logger->trace("%d acks were generated", static_cast<int>(generated));
    if (changed) *changed = generated != 0;
    transaction.commit();
    return true;
}

}  // namespace Container
