// Housekeeping: subscribers that stopped polling, messages nobody still has to read, unused and
// transient queues, compaction, and the message count.
#include <utility>
#include <vector>

#include "SqliteMessagingDB.h"
#include "StoreSupport.h"

namespace Container {

namespace {
Logger* const logger = Store::logger();
}

void SqliteMessagingDB::shortMaintenance() {
    ScopedLock lock(mutex);
    Transaction transaction(*connection, true);
    shortMaintenance(100);
    transaction.commit();
}

void SqliteMessagingDB::longMaintenance() {
    if (logger->level <= LOG_TRACE) logger->trace("Performing longMaintenance");
    ScopedLock lock(mutex);
    {
        Transaction transaction(*connection, true);
        deleteTransientQueues();
        shortMaintenance(100);
        transaction.commit();
    }
    connection->vacuumDB();
}

void SqliteMessagingDB::shortMaintenance(int probability) {
    if (probability != 100) {
        const long draw = _draw() % 100;
        const int r = static_cast<int>(draw < 0 ? draw + 100 : draw);
        if (r >= probability) {
            if (logger->level <= LOG_TRACE)
                logger->trace("Skipped shortMaintenace required probability: %d actual : %d", probability, r);
            return;
        }
    }
    if (logger->level <= LOG_DEBUG) logger->debug("shortMaintenace");
    autoUnsubscribe();
    {
        Execution clean(_cleanMsgTbl);
        if (!clean.step()) raiseError("_cleanMsgTbl failure");
        if (logger->level <= LOG_TRACE) logger->trace("Removed [%d] expired message(s)", clean.changes());
    }
    {
        Execution unused(_deleteUnusedQ);
        unused.in(Store::now() - kUnusedQueueGraceSeconds);
        if (!unused.step()) raiseError("_deleteUnusedQ failure");
        if (logger->level <= LOG_TRACE) logger->trace("Removed [%d] unused queue(s)", unused.changes());
    }
}

void SqliteMessagingDB::autoUnsubscribe() {
    if (logger->level <= LOG_TRACE) logger->trace("autoUnsubscribe");
    // Read first, then delete: the rows are not removed under the running SELECT.
    std::vector<std::pair<std::string, std::string> > expired;
    {
        Execution select(_selectAutoUnsubscribe);
        select.in(Store::now());
        SharedPtr<Variant> clientId = select.out();
        SharedPtr<Variant> queueId = select.out();
        if (!select.step()) raiseError("_selectAutoUnsubscribe failure");
        while (select.hasRow()) {
            select.fetch();
            expired.push_back(std::make_pair(Store::text(clientId), Store::text(queueId)));
            if (!select.step()) raiseError("_selectAutoUnsubscribe failure");
        }
    }
    for (const auto& subscription : expired) {
        if (logger->level <= LOG_WARNING)
            logger->warning("Auto-unsubscribe Client:%s Queue:%s", subscription.first.c_str(), subscription.second.c_str());
        if (!doUnSubscribe(subscription.first, subscription.second)) raiseError("doUnSubscribe failed from autoUnsubscribe");
    }
}

void SqliteMessagingDB::deleteTransientQueues() {
    if (logger->level <= LOG_TRACE) logger->trace("Delete transient queues");
    Execution remove(_deleteTransientQ);
    if (!remove.step()) raiseError("_deleteTransientQ failure");
    if (logger->level <= LOG_TRACE) logger->trace("Removed [%d] unused queue(s)", remove.changes());
}

int SqliteMessagingDB::getMessageCount() {
    if (logger->level <= LOG_TRACE) logger->trace("Executing getMessageCount");
    Execution count(_getMsgCount);
    SharedPtr<Variant> messages = count.out();
    if (!count.step()) raiseError("_getMsgCount failed");
    if (!count.hasRow()) raiseError("_getMsgCount no output");
    count.fetch();
    return static_cast<int>(Store::integer(messages));
}

int SqliteMessagingDB::messageCount() {
    ScopedLock lock(mutex);
    return getMessageCount();
}

long long SqliteMessagingDB::newestMessageId() {
    Execution newest(_newestMsgId);
    SharedPtr<Variant> id = newest.out();
    if (!newest.step() || !newest.hasRow()) raiseError("_newestMsgId failed");
    newest.fetch();
    return Store::integer(id);
}

}  // namespace Container
