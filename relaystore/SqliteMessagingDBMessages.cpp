// Posting messages, the unread window of a client, and acknowledgements as a high-water mark
// per queue.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "SqliteMessagingDB.h"
#include "StoreSupport.h"

namespace Container {

namespace {
Logger* const logger = Store::logger();

// One execution reads at most this many windows: three parameters each, well within SQLite's
// limit of 32766.
const size_t kWindowsPerRead = 4096;
// The first run of a batch read for a listener.
const size_t kFirstWindowsRun = 16;

// The statement reading `rows` windows at once. `ask` holds the questions (row number, client,
// first position, end position); `walk` steps through each client's unread messages in store
// order, one per step, from the next unread message of each of its queues (an index probe each),
// and stops at the end of the window or of the messages, so only positions up to the window's
// end are read, as LIMIT and OFFSET do for one client. Rows come back unordered: per client one
// row with its unread count (position -1), and one per message of its window with its position.
std::string unreadWindowsSql(size_t rows) {
    std::string sql = "WITH RECURSIVE ask(k, cid, first, fin) AS (VALUES ";
    for (size_t i = 0; i < rows; ++i) {
        if (i > 0) sql += ',';
        sql += '(' + std::to_string(i) + ",?,?,?)";
    }
    sql +=
        "),\n"
        "walk(k, cid, first, fin, pos, iid) AS (\n"
        "  SELECT k, cid, first, fin, 0, (SELECT min((SELECT f.internal_id FROM message f \n"
        "    WHERE f.qid = s.qid AND f.internal_id > s.last_msgid_ack AND f.cid != s.cid \n"
        "    ORDER BY f.internal_id LIMIT 1)) FROM subscription s WHERE s.cid = ask.cid) \n"
        "  FROM ask WHERE fin > first \n"
        "  UNION ALL \n"
        "  SELECT k, cid, first, fin, pos + 1, (SELECT min((SELECT f.internal_id FROM message f \n"
        "    WHERE f.qid = s.qid AND f.internal_id > max(s.last_msgid_ack, walk.iid) AND f.cid != s.cid \n"
        "    ORDER BY f.internal_id LIMIT 1)) FROM subscription s WHERE s.cid = walk.cid) \n"
        "  FROM walk WHERE iid IS NOT NULL AND pos + 1 < fin) \n"
        "SELECT k, -1, (SELECT coalesce(sum(pending), 0) FROM subscription WHERE cid = ask.cid), \n"
        "  NULL, NULL, NULL, NULL, NULL, NULL FROM ask WHERE cid IS NOT NULL \n"
        "UNION ALL \n"
        "SELECT k, pos, NULL, m.id, m.cid, m.qid, m._type, m._flags, m._text \n"
        "FROM walk JOIN message m ON m.internal_id = walk.iid WHERE pos >= first\n";
    return sql;
}

// Statements are kept per power of two of windows (the rows beyond the batch are NULL and read
// nothing), so a few statements serve every batch size.
size_t statementRows(size_t windows) {
    size_t rows = 1;
    while (rows < windows) rows *= 2;
    return rows;
}

// The six columns of a message row, bound in this order to the execution's next outputs: id,
// sender, queue, type, flags (NULL: none given, read 0), text.
struct MessageColumns {
    explicit MessageColumns(Execution& row)
        : id(row.out()), sender(row.out()), queue(row.out()), type(row.out()), flags(row.out()), body(row.out()) {}

    // The message of the row fetched last.
    SharedPtr<Message> message() const {
        SharedPtr<Message> message(new Message());
        const long long rowType = Store::integer(type);
        message->type = static_cast<uint8_t>(rowType & 0xff);
        message->flags = static_cast<int32_t>(Store::integer(flags));
        message->id = Store::text(id);
        message->senderClientId = Store::text(sender);
        message->queueId = Store::text(queue);
        if (!body->isNull()) message->text = Store::text(body);
        // Acknowledgement ids are the acknowledged id and a two-character suffix.
        if (rowType & (Message::TYPE_ACK | Message::TYPE_NACK))
            message->acknowledgedMsgId =
                message->id.size() < 2 ? message->id : message->id.substr(0, message->id.size() - 2);
        return message;
    }

    SharedPtr<Variant> id, sender, queue, type, flags, body;
};

// A count as the schema keeps it; a negative one (never written by the store) reads 0.
unsigned unreadCount(const SharedPtr<Variant>& sum) {
    const long long n = Store::integer(sum);
    return n > 0 ? static_cast<unsigned>(n) : 0;
}
}  // namespace

bool SqliteMessagingDB::postMessage(const Message& message, const std::string& token, ErrorCode* error) {
    if (!storable(message.id) || !storable(message.senderClientId) || !storable(message.text)) {
        if (logger->level <= LOG_WARNING) logger->warning("Post messsage %s failed: a text holds a NUL byte", message.id.c_str());
        return false;
    }
    NotifierList toNotify;
    {
        ScopedLock lock(mutex);
        const bool posted = needingRoom(*connection, "No room to post message " + message.id, [&] {
            Transaction transaction(*connection, true);
            int timeout = 0;
            if (!queueAction(message.queueId, token, PUBLISHER, error, &timeout) || !doPostMessage(message, timeout)) {
                transaction.rollback();
                return false;
            }
            transaction.commit();
            return true;
        });
        if (!posted) return false;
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

void SqliteMessagingDB::selectUnreadWindows(std::vector<UnreadWindow>& windows, const WindowsRead& read) {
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
    std::vector<UnreadWindow*> asked;
    asked.reserve(windows.size());
    // Without a listener one run takes the whole batch; with one, the runs start small and
    // double, so the first answers wait for a few windows and the batch costs a few statements.
    size_t run = read ? kFirstWindowsRun : kWindowsPerRead;
    for (size_t begin = 0; begin < windows.size(); begin += run, run = std::min(run * 2, kWindowsPerRead)) {
        const size_t end = std::min(windows.size(), begin + run);
        asked.clear();
        for (size_t i = begin; i < end; ++i) {
            UnreadWindow& w = windows[i];
            w.version = version;
            // A text SQLite would cut short names no client: nothing unread.
            if (!storable(w.clientId))
                w.read = true;
            else
                asked.push_back(&w);
        }
        readUnreadRun(asked);
        if (read) read(begin, end);
    }
    transaction.commit();
}

void SqliteMessagingDB::readUnreadRun(const std::vector<UnreadWindow*>& asked) {
    if (asked.empty()) return;
    try {
        readUnreadWindows(&asked[0], asked.size());
        return;
    } catch (const std::exception& e) {
        if (logger->level <= LOG_ERROR)
            logger->error("select unread messages for %zu clients failed: %s", asked.size(), e.what());
    }
    // Client by client, so that one client's failure leaves the others' windows standing.
    for (UnreadWindow* asking : asked) {
        UnreadWindow& w = *asking;
        w.list = SharedPtr<MessageList>(new MessageList());
        w.count = 0;
        w.read = false;
        try {
            readUnreadWindow(w.clientId, w.firstResult, w.maxResults, &w.list, &w.count);
            w.read = true;
        } catch (const std::exception& e) {
            if (logger->level <= LOG_ERROR)
                logger->error("select unread messages for [%s] failed: %s", w.clientId.c_str(), e.what());
            w.list = SharedPtr<MessageList>(new MessageList());
            w.count = 0;
        }
    }
}

void SqliteMessagingDB::readUnreadWindows(UnreadWindow* const* windows, size_t n) {
    const size_t rows = statementRows(n);
    SharedPtr<Statement>& statement = _unreadWindows[rows];
    if (!statement) {
        SharedPtr<Statement> made(new Statement());
        made->connection = connection;
        made->sql = unreadWindowsSql(rows);
        made->compile();
        statement = made;
    }
    Execution select(*statement);
    for (size_t i = 0; i < rows; ++i) {
        if (i < n)
            select.in(windows[i]->clientId)
                .in(static_cast<long long>(windows[i]->firstResult))
                .in(static_cast<long long>(windows[i]->maxResults));
        else
            select.inNull().inNull().inNull();
    }
    SharedPtr<Variant> row = select.out();
    SharedPtr<Variant> position = select.out();
    SharedPtr<Variant> sum = select.out();
    const MessageColumns columns(select);
    // Each window's messages by their position from its first one.
    std::vector<std::vector<SharedPtr<Message> > > found(n);
    if (!select.step()) raiseError("select unread message failed (1)");
    while (select.hasRow()) {
        select.fetch();
        const long long k = Store::integer(row);
        if (k < 0 || static_cast<size_t>(k) >= n) raiseError("select unread message failed: a row of no window");
        UnreadWindow& w = *windows[k];
        const long long at = Store::integer(position);
        if (at < 0) {
            w.count = unreadCount(sum);
        } else {
            std::vector<SharedPtr<Message> >& items = found[k];
            const size_t slot = static_cast<size_t>(at - static_cast<long long>(w.firstResult));
            if (items.size() <= slot) items.resize(slot + 1);
            items[slot] = columns.message();
        }
        if (!select.step()) raiseError("select unread message failed (2)");
    }
    for (size_t k = 0; k < n; ++k) {
        for (const SharedPtr<Message>& m : found[k]) {
            if (!m) raiseError("select unread message failed: a gap in a window");
            windows[k]->list->add(m);
        }
        windows[k]->read = true;
    }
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
            total = unreadCount(sum);
        }
    }
    // Only the window is read: the positions firstResult <= i < maxResults.
    if (list && !list->isNull() && maxResults > firstResult) {
        Execution select(_selectUnreadMsgs);
        select.in(clientId)
            .in(static_cast<long long>(maxResults - firstResult))
            .in(static_cast<long long>(firstResult));
        const MessageColumns columns(select);
        if (!select.step()) raiseError("select unread message failed (1)");
        while (select.hasRow()) {
            select.fetch();
            (*list)->add(columns.message());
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
    AckRequest own;
    own.clientId = &clientId;
    own.messageIds = &messageIds;
    bool writer = false;
    {
        std::unique_lock<std::mutex> lock(_ackMutex);
        _waitingAcks.push_back(&own);
        _acksWritten.wait(lock, [&]() { return own.done || !_writingAcks; });
        if (!own.done) writer = _writingAcks = true;
    }
    if (writer) writeAcks(own);
    if (own.failure) std::rethrow_exception(own.failure);
    if (changed) *changed = own.changed;
    return true;
}

size_t SqliteMessagingDB::waitingAcks() {
    std::lock_guard<std::mutex> lock(_ackMutex);
    return _waitingAcks.size();
}

void SqliteMessagingDB::writeAcks(AckRequest& own) {
    std::vector<AckRequest*> batch;
    std::exception_ptr failure;
    const char* const noRoom = "No room to write acknowledgements";
    try {
        ScopedLock lock(mutex);
        needingRoom(*connection, noRoom, [&] {
            Transaction transaction(*connection, true);
            // Those that came while this writer waited for the store go in the same transaction.
            {
                std::lock_guard<std::mutex> waiting(_ackMutex);
                batch.swap(_waitingAcks);
            }
            for (AckRequest* request : batch) {
                if (!connection->exec("SAVEPOINT ack;")) raiseError("submitAckMessages: no savepoint");
                const unsigned long before = connection->roomFailures();
                try {
                    applyAcks(*request);
                } catch (...) {
                    request->failure = Store::noRoomOr(*connection, before, noRoom, std::current_exception());
                    // Fails too when SQLite took back the whole transaction: then the batch fails.
                    if (!connection->exec("ROLLBACK TO ack;"))
                        raiseError("submitAckMessages: no rollback to the savepoint");
                }
                if (!connection->exec("RELEASE ack;")) raiseError("submitAckMessages: the savepoint stays open");
            }
            transaction.commit();
            return true;
        });
    } catch (...) {
        // Nothing of the batch was written: every request in it fails (only this writer's own
        // when the store could not be had, the others wait for the next writer).
        failure = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> waiting(_ackMutex);
        if (batch.empty()) {
            _waitingAcks.erase(std::remove(_waitingAcks.begin(), _waitingAcks.end(), &own), _waitingAcks.end());
            batch.push_back(&own);
        }
        for (AckRequest* request : batch) {
            if (failure) request->failure = failure;
            request->done = true;
        }
        _writingAcks = false;
    }
    _acksWritten.notify_all();
}

void SqliteMessagingDB::applyAcks(AckRequest& request) {
    const std::string& clientId = *request.clientId;
    // Acknowledging only ever adds messages (receipts), each with a new, larger internal id: the
    // newest id tells how many were made without counting the whole table.
    const long long before = newestMessageId();

    std::map<std::string, long long> highest;
    for (const std::string& messageId : *request.messageIds) {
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
    request.changed = generated != 0;
}

}  // namespace Container
