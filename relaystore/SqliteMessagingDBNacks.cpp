// Negative acknowledgements: a watched message (flag 2, in a queue naming a NACK queue) that
// expires before every subscriber acknowledged it gets one NACK listing the laggards.
#include <climits>
#include <list>
#include <sstream>

#include "JsonMembers.h"
#include "SqliteMessagingDB.h"
#include "StoreSupport.h"

namespace Container {

namespace {

// Finds watched messages whose time has run out, posts one NACK for each and tells the caller how
// many seconds remain until the next falls due. The store mutex is held throughout, and the time
// and delay of the last run are kept between calls. One transaction covers a run: candidate rows
// are read and grouped into records, the query is closed, and only then are the bodies built and
// posted. An error raised before the commit rolls the whole run back.
Logger* const logger = Store::logger();

struct NackRecord {
    Message message;
    std::string publisherId;
    std::list<std::string> clientIds;
};

// The value is escaped but the name is written as it is, so pass only literals that need no JSON
// escaping.
void member(std::ostream& out, const char* name, const std::string& value) {
    out << '"' << name << "\":\"";
    CommonPlugin::outputTextAsJson(out, value);
    out << '"';
}

// {"clientIds":[...],"messageId":...,"queueId":...,"publisherId":...}: every text escaped, since
// ids come from clients.
std::string nackBody(const NackRecord& record) {
    // The original message's id and queue are read from the NACK's own acknowledgedMsgId and
    // senderClientId, so both must be filled before this runs. Laggards a and b give
    // "clientIds":["a","b"]; an empty list gives [].
    std::ostringstream out;
    out << "{\"clientIds\":[";
    bool first = true;
    for (const std::string& clientId : record.clientIds) {
        if (!first) out << ',';
        first = false;
        out << '"';
        CommonPlugin::outputTextAsJson(out, clientId);
        out << '"';
    }
    out << "],";
    member(out, "messageId", record.message.acknowledgedMsgId);
    out << ',';
    member(out, "queueId", record.message.senderClientId);
    out << ',';
    member(out, "publisherId", record.publisherId);
    out << '}';
    return out.str();
}

}  // namespace

void SqliteMessagingDB::genNackMessages(int* delay, bool* generated) {
    if (logger->level <= LOG_TRACE) logger->trace("Executing genNackMessages");
    ScopedLock lock(mutex);
    const long long now = Store::now();
    // The clock counts whole seconds, so a second call within the same one does no database work:
    // it hands back the delay kept from the last run and reports nothing generated.
    if (now == lastNackRunTime) {
        if (delay) {
            if (logger->level <= LOG_TRACE) logger->trace("NACK timeout  [%d]", lastNackDelay);
            *delay = lastNackDelay;
        }
        if (generated) *generated = false;
        return;
    }
    lastNackRunTime = static_cast<int>(now);
    needingRoom(*connection, "No room for the NACKs", [&] {
        Transaction transaction(*connection, true);
        shortMaintenance(25);

        long long next = LLONG_MAX;
        std::list<NackRecord> records;
        {
            // The inner block ends this Execution, and so resets the query, before any NACK is
            // posted: the inserts never run while the rows are still being read.
            Execution candidates(_genNAck);
            SharedPtr<Variant> id = candidates.out();
            SharedPtr<Variant> publisher = candidates.out();
            SharedPtr<Variant> queue = candidates.out();
            SharedPtr<Variant> nackQueue = candidates.out();
            SharedPtr<Variant> lagging = candidates.out();
            SharedPtr<Variant> expiry = candidates.out();
            if (!candidates.step()) raiseError("genNAck failed");
            while (candidates.hasRow()) {
                candidates.fetch();
                const std::string messageId = Store::text(id);
                // Only ordinary messages have an expiry; one without never falls due.
                if (!expiry->isNull()) {
                    const long long expires = Store::integer(expiry);
                    if (logger->level <= LOG_TRACE)
                        logger->trace("genNackMessages processing %s timeout %lu now %lu", messageId.c_str(),
                                      static_cast<unsigned long>(static_cast<uint32_t>(expires)),
                                      static_cast<unsigned long>(now));
                    // A message whose expiry equals the current second is already due. Those still
                    // ahead only compete for the earliest expiry.
                    if (expires > now) {
                        next = std::min(next, expires);
                    } else {
                        // Only the last record is compared, so the rows of one message must arrive
                        // next to each other. Rows (m1,a), (m1,b), (m2,c) give two records, m1
                        // with a and b, m2 with c.
                        if (records.empty() || records.back().message.acknowledgedMsgId != messageId) {
                            records.push_back(NackRecord());
                            NackRecord& record = records.back();
                            record.message.type = Message::TYPE_NACK;
                            // Derived from the message alone: m1 always gets the NACK id m1_n.
                            record.message.id = messageId + "_n";
                            record.message.acknowledgedMsgId = messageId;
                            // The sender field carries the watched queue, which nackBody writes as
                            // queueId; the NACK itself goes to the queue set on the next line.
                            record.message.senderClientId = Store::text(queue);
                            record.message.queueId = Store::text(nackQueue);
                            record.message.flags = 0;
                            record.message.creationTimestamp = static_cast<int32_t>(now);
                            record.publisherId = Store::text(publisher);
                        }
                        if (!lagging->isNull()) records.back().clientIds.push_back(Store::text(lagging));
                    }
                }
                if (!candidates.step()) raiseError("genNAck failed 2 !");
            }
        }
        for (NackRecord& record : records) {
            if (logger->level <= LOG_WARNING) logger->warning("Generating nack for message %s", record.message.acknowledgedMsgId.c_str());
            record.message.text = nackBody(record);
            // Raising here also undoes the NACKs already posted in this run.
            if (!doPostMessage(record.message, 0)) raiseError("failed to post NACK message");
        }
        const bool posted = !records.empty();
        // With now 1000 and expiries 990, 1030 and 1100, the first gets its NACK and the delay is
        // 30. Zero means that no candidate is waiting to expire; longer waits are capped at
        // INT_MAX.
        lastNackDelay = next == LLONG_MAX ? 0 : static_cast<int>(std::min<long long>(INT_MAX, next - now));
        if (delay) {
            if (logger->level <= LOG_TRACE) logger->trace("NACK timeout  [%d]", lastNackDelay);
            *delay = lastNackDelay;
        }
        if (generated) *generated = posted;
        transaction.commit();
        return true;
    });
}

}  // namespace Container
