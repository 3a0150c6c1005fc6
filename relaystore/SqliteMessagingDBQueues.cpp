// Queues and subscriptions: the token check, creating, deleting and probing queues,
// subscribing, unsubscribing, the last-poll time and the subscriber count.
#include <sqlite3.h>

#include "SqliteMessagingDB.h"
#include "StoreSupport.h"

namespace Container {

namespace {
// Guards and changes the store's queues and subscriptions. The entry points lock the mutex and run
// their SQL through Execution objects; writers work in an exclusive transaction inside
// needingRoom, which turns a full database into MessageStoreFull, while yes-or-no probes roll
// theirs back. queueAction, subscriptionExists, doUnSubscribe and doUpdateLastPoll take no lock
// and open no transaction, so their callers here do that first. Subscribing and unsubscribing copy
// the notifier list under the lock and call the notifiers after releasing it.
Logger* const logger = Store::logger();
}

// Reads the queue's three tokens in one row and compares the one the action calls for. Both
// pointers may be null; error is written only when the answer is false. Call it inside the
// transaction that performs the action, so that the queue cannot change between check and use.
bool SqliteMessagingDB::queueAction(const std::string& queueId, const std::string& token, Action action,
                                    ErrorCode* error, int* timeout) {
    if (logger->level <= LOG_TRACE) logger->trace("Checking authority %s %d", queueId.c_str(), static_cast<int>(action));
    // No queue is ever stored under such an id; cut short, it would name another one.
    if (!storable(queueId)) {
        if (error) *error = QUEUE_NOT_FOUND;
        return false;
    }
    Execution check(_checkQExist);
    check.in(queueId);
    // Outputs take the result columns in the order they are made, so these four lines must follow
    // the column order of the query.
    SharedPtr<Variant> ownerToken = check.out();
    SharedPtr<Variant> publisherToken = check.out();
    SharedPtr<Variant> subscriberToken = check.out();
    SharedPtr<Variant> messageTimeout = check.out();
    if (!check.step()) raiseError("_checkQExist failure");
    if (!check.hasRow()) {
        if (error) *error = QUEUE_NOT_FOUND;
        return false;
    }
    check.fetch();
    // Filled as soon as the queue is found, so it is set even when the token is then refused.
    if (timeout) *timeout = static_cast<int>(Store::integer(messageTimeout));

    const Variant* column = nullptr;
    switch (action) {
    case CHECK_EXISTS:
        // Existence needs no token: whatever the caller passed is ignored.
        return true;
    case OWNER:
        column = ownerToken.get();
        break;
    case SUBSCRIBER:
        column = subscriberToken.get();
        break;
    case PUBLISHER:
        column = publisherToken.get();
        break;
    default:
        raiseError("undefined switch clause");
    }
    // A queue made without a token for the action (NULL) accepts exactly the empty token.
    const std::string expected = column->isNull() ? std::string() : static_cast<std::string>(*column);
    if (token == expected) {
        if (logger->level <= LOG_TRACE) logger->trace("Authority granted %s %d", queueId.c_str(), static_cast<int>(action));
        return true;
    }
    if (logger->level <= LOG_DEBUG)
        logger->debug("Client not allowed to perform [%d] on queue [%s]", static_cast<int>(action), queueId.c_str());
    if (error) *error = TOKEN_MISMATCH;
    return false;
}

// Returns false when a text cannot be stored or the database refuses the row; a lack of room is
// raised as MessageStoreFull instead.
bool SqliteMessagingDB::createQueue(const Queue& queue) {
    if (logger->level <= LOG_TRACE) logger->trace("Creating queue %s", queue.id.c_str());
    // Holds every text bound below. A new text column belongs here too, or a NUL byte in it would
    // cut the stored value short.
    const std::string* texts[] = {&queue.id,           &queue.creatorClientId, &queue.acknoledgmentQueueId,
                                  &queue.nacknoledgmentQueueId, &queue.subscriptionQueueId, &queue.ownerToken,
                                  &queue.publisherToken, &queue.subscriberToken, &queue.unsubscribeMessageBody};
    for (const std::string* t : texts) {
        if (!storable(*t)) {
            if (logger->level <= LOG_WARNING) logger->warning("Create queue failed: a text holds a NUL byte");
            return false;
        }
    }
    ScopedLock lock(mutex);
    return needingRoom(*connection, "No room to create queue " + queue.id, [&] {
        Transaction transaction(*connection, true);
        Execution insert(_createQ);
        // Values fill the statement's parameters by position, so this chain must keep the order of
        // the SQL. An absent value is bound as NULL rather than skipped, since skipping would
        // shift all that follow.
        insert.in(queue.id)
            .in(queue.creatorClientId)
            .in(static_cast<long long>(queue.defaultMessageFlags))
            .in(static_cast<long long>(queue.defaultMessageTimeOut))
            .inOptional(queue.acknoledgmentQueueId)
            .inOptional(queue.nacknoledgmentQueueId)
            .inOptional(queue.subscriptionQueueId);
        // Zero and negative timeouts are both stored as NULL; 300 is stored as 300.
        if (queue.autoUnsubscribeTimeout > 0)
            insert.in(static_cast<long long>(queue.autoUnsubscribeTimeout));
        else
            insert.inNull();
        // An empty token becomes NULL, which queueAction reads back as the empty token, so the two
        // must keep the same convention.
        insert.inOptional(queue.ownerToken)
            .inOptional(queue.publisherToken)
            .inOptional(queue.subscriberToken)
            .in(queue.persistent ? 1LL : 0LL)
            .inOptional(queue.unsubscribeMessageBody)
            .in(Store::now());
        // A plain refusal ends as false. If the connection's count of room failures rose during
        // the step, needingRoom replaces that false with MessageStoreFull.
        if (!insert.step()) {
            if (logger->level <= LOG_WARNING) logger->warning("Create queue failed");
            transaction.rollback();
            return false;
        }
        if (insert.changes() == 0) raiseError("_createQ no rows modified");
        transaction.commit();
        return true;
    });
}

// The owner check and the removal share one exclusive transaction, so the queue that passed the
// check is the one removed.
bool SqliteMessagingDB::deleteQueue(const std::string& queueId, const std::string& token, ErrorCode* error) {
    if (logger->level <= LOG_TRACE) logger->trace("Deleting queue %s", queueId.c_str());
    ScopedLock lock(mutex);
    return needingRoom(*connection, "No room to delete queue " + queueId, [&] {
        Transaction transaction(*connection, true);
        if (!queueAction(queueId, token, OWNER, error, nullptr)) {
            transaction.rollback();
            return false;
        }
        Execution remove(_deleteQ);
        remove.in(queueId);
        if (!remove.step()) {
            transaction.rollback();
            return false;
        }
        // The check has just found the queue in this same transaction, so a delete that touches no
        // row is a fault and not an ordinary refusal.
        if (remove.changes() == 0) raiseError("_deleteQ no rows modified");
        transaction.commit();
        return true;
    });
}

bool SqliteMessagingDB::queueExists(const std::string& queueId) {
    if (logger->level <= LOG_TRACE) logger->trace("queueExists %s", queueId.c_str());
    ScopedLock lock(mutex);
    // Only reads, so the transaction is not exclusive and is rolled back: there is nothing to
    // commit.
    Transaction transaction(*connection, false);
    bool exists = queueAction(queueId, std::string(), CHECK_EXISTS, nullptr, nullptr);
    transaction.rollback();
    return exists;
}

// Checks the subscriber token, adds the subscription and, once it is committed, calls the
// notifiers for the client. A repeated subscription is refused with ALREADY_SUBSCRIBED and
// notifies nobody.
bool SqliteMessagingDB::subscribe(const std::string& clientId, const std::string& queueId, const std::string& token,
                                  ErrorCode* error) {
    if (logger->level <= LOG_TRACE) logger->trace("Subscribing client %s queue %s", clientId.c_str(), queueId.c_str());
    // Only the client id is tested here; queueAction tests the queue id and answers
    // QUEUE_NOT_FOUND.
    if (!storable(clientId)) {
        if (logger->level <= LOG_WARNING) logger->warning("Subscribe failed: the client id holds a NUL byte");
        return false;
    }
    NotifierList toNotify;
    {
        ScopedLock lock(mutex);
        // Taken before the work starts, so that the refused insert below can tell a lack of room
        // from a duplicate. needingRoom keeps a count of its own that the lambda cannot see.
        const unsigned long roomFailures = connection->roomFailures();
        const bool subscribed = needingRoom(*connection, "No room to subscribe " + clientId, [&] {
            Transaction transaction(*connection, true);
            ErrorCode code = QUEUE_NOT_FOUND;
            if (!queueAction(queueId, token, SUBSCRIBER, &code, nullptr)) {
                if (logger->level <= LOG_WARNING) logger->warning("Subscribe failed due to error %d", static_cast<int>(code));
                if (error) *error = code;
                transaction.rollback();
                return false;
            }
            {
                // This block resets the insert before the transaction is committed.
                Execution insert(_subscribeQ);
                insert.in(clientId).in(queueId).in(Store::now());
                if (!insert.step()) {
                    // Refused by the database: a subscription that exists already, or a fault
                    // (no room among them: SQLite may then have taken back the transaction).
                    if (connection->roomFailures() != roomFailures || !subscriptionExists(clientId, queueId))
                        raiseError("_subscribeQ failed");
                    if (logger->level <= LOG_WARNING) logger->warning("Subscribe failed because already subscribed");
                    if (error) *error = ALREADY_SUBSCRIBED;
                    transaction.rollback();
                    return false;
                }
                if (insert.changes() == 0) raiseError("_subscribeQ no rows modified");
            }
            transaction.commit();
            return true;
        });
        if (!subscribed) return false;
        // Copied while the mutex is still held, so the list cannot change during the copy; the
        // calls themselves use the copy.
        toNotify = notifierSnapshot();
    }
    // Runs after the lock and the commit: a slow notifier does not hold up the store, and one that
    // reads it finds the new subscription.
    doNotifySubscribers(toNotify, clientId);
    return true;
}

// Notifies only when a subscription was really removed. An id with a NUL byte cannot have been
// stored, so it is answered as not subscribed.
bool SqliteMessagingDB::unSubscribe(const std::string& clientId, const std::string& queueId) {
    if (!storable(clientId) || !storable(queueId)) return false;
    NotifierList toNotify;
    {
        ScopedLock lock(mutex);
        const bool removed = needingRoom(*connection, "No room to unsubscribe " + clientId, [&] {
            Transaction transaction(*connection, true);
            if (!doUnSubscribe(clientId, queueId)) {
                transaction.rollback();
                return false;
            }
            transaction.commit();
            return true;
        });
        if (!removed) return false;
        toNotify = notifierSnapshot();
    }
    doNotifySubscribers(toNotify, clientId);
    return true;
}

// Both ids must have passed storable, and the caller commits or rolls back. False means that no
// such subscription existed; a failing statement raises.
bool SqliteMessagingDB::doUnSubscribe(const std::string& clientId, const std::string& queueId) {
    if (logger->level <= LOG_TRACE) logger->trace("Unsubscribing client %s queue %s", clientId.c_str(), queueId.c_str());
    Execution remove(_unsubscribeQ);
    remove.in(clientId).in(queueId);
    if (!remove.step()) raiseError("_unsubscribeQ failed");
    if (remove.changes() == 0) {
        if (logger->level <= LOG_WARNING) logger->warning("Subscribe failed because user was not subscribed");
        return false;
    }
    return true;
}

// The presence of a row is the whole answer, so no outputs are bound and nothing is fetched.
bool SqliteMessagingDB::subscriptionExists(const std::string& clientId, const std::string& queueId) {
    Execution check(_checkSubExist);
    check.in(clientId).in(queueId);
    if (!check.step()) raiseError("_checkQExist failure");
    return check.hasRow();
}

bool SqliteMessagingDB::isSubscribed(const std::string& clientId, const std::string& queueId) {
    if (logger->level <= LOG_TRACE) logger->trace("isSubscribed %s %s", clientId.c_str(), queueId.c_str());
    if (!storable(clientId) || !storable(queueId)) return false;
    ScopedLock lock(mutex);
    Transaction transaction(*connection, false);
    bool subscribed = subscriptionExists(clientId, queueId);
    transaction.rollback();
    return subscribed;
}

// False means that the update matched no row, and the transaction is then rolled back.
bool SqliteMessagingDB::updateLastPoll(const std::string& clientId, int seconds) {
    if (logger->level <= LOG_TRACE) logger->trace("updateLastPoll %s %d", clientId.c_str(), seconds);
    if (!storable(clientId)) return false;
    ScopedLock lock(mutex);
    return needingRoom(*connection, "No room for the last poll of " + clientId, [&] {
        Transaction transaction(*connection, true);
        if (!doUpdateLastPoll(clientId, seconds)) {
            transaction.rollback();
            return false;
        }
        transaction.commit();
        return true;
    });
}

// One transaction serves the whole batch, which spares a commit for each client. An empty batch
// returns before taking the lock.
void SqliteMessagingDB::updateLastPolls(const std::vector<std::pair<std::string, int> >& polls) {
    if (polls.empty()) return;
    if (logger->level <= LOG_TRACE) logger->trace("updateLastPoll for %zu clients", polls.size());
    ScopedLock lock(mutex);
    needingRoom(*connection, "No room for the last polls", [&] {
        Transaction transaction(*connection, true);
        for (const auto& p : polls) {
            // The result is ignored on purpose of the loop: a client without a matching row, or
            // with an id that cannot be stored, does not stop the others. A raised error still
            // rolls back the entire batch.
            if (storable(p.first)) doUpdateLastPoll(p.first, p.second);
        }
        transaction.commit();
        return true;
    });
}

// Stores the current time plus the given seconds. At 1700000000 with a span of 2000000000 the sum
// is 3700000000, beyond a 32-bit int but exact here.
bool SqliteMessagingDB::doUpdateLastPoll(const std::string& clientId, int seconds) {
    Execution update(_updateLastPoll);
    // 64-bit: a huge or negative span from a client cannot wrap around.
    update.in(Store::now() + static_cast<long long>(seconds)).in(clientId);
    // SQLite's running total for the connection also counts rows changed by triggers. Read before
    // and after, it gives what this update alone changed: 500 and then 502 adds 2 to the rows set
    // aside.
    const long long before = sqlite3_total_changes64(connection->db);
    if (!update.step()) raiseError("_updateLastPoll failure");
    // Last-poll times change no window: they stay out of the change count.
    _lastPollRows += sqlite3_total_changes64(connection->db) - before;
    if (update.changes() == 0) {
        if (logger->level <= LOG_WARNING)
            logger->warning("updateLastPoll failed client %s may not be subscribed or calling too quickly last_poll=%d",
                            clientId.c_str(), seconds);
        return false;
    }
    return true;
}

// A single select under the mutex, with no transaction of its own. An id that cannot be stored
// counts as a queue without subscribers.
int SqliteMessagingDB::countSubscribers(const std::string& queueId) {
    if (logger->level <= LOG_TRACE) logger->trace("Executing countSubscribers");
    if (!storable(queueId)) return 0;
    ScopedLock lock(mutex);
    Execution count(_countSubscribers);
    count.in(queueId);
    SharedPtr<Variant> subscribers = count.out();
    if (!count.step()) raiseError("_countSubscribers failed");
    // An unknown queue has nobody subscribed: a client can ask for any id.
    if (!count.hasRow()) return 0;
    count.fetch();
    return static_cast<int>(Store::integer(subscribers));
}

}  // namespace Container
