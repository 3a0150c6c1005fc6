// Deliverable: relaystore. A store in another process killed with SIGKILL at chosen points
// (between operations, inside a transaction, during VACUUM, while making the schema): opened
// again, it holds exactly the operations that had finished, whole.
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <set>

#include "ChildProcess.h"
#include "CrashScript.h"
#include "StoreFixture.h"

using namespace relaytest;

namespace {

const int kScriptLength = 180;

// The store's state as another store reads it back, and whether every text is whole.
CrashState readBack(SqliteMessagingDB& store, const std::string& db, const std::vector<CrashOp>& ops, std::string* problems) {
    CrashState state;
    std::map<std::string, size_t> sizes;
    for (const CrashOp& op : ops)
        if (op.kind == CrashOp::POST) sizes[crashMessageId(op.message)] = op.size;
    const std::string queues = sqltest::queryText(db, "SELECT group_concat(id, ',') FROM (SELECT id FROM queue ORDER BY id)");
    std::string item;
    for (char c : queues + ",") {
        if (c != ',') {
            item += c;
        } else if (!item.empty() && item != "<null>") {
            state.queues.push_back(item);
            item.clear();
        }
    }
    for (const char* client : {"c1", "c2", "p"}) {
        if (!store.isSubscribed(client, client[0] == 'p' ? "aq" : "q")) continue;
        SharedPtr<MessageList> list(new MessageList());
        unsigned count = 0;
        store.selectUnreadMessages(client, 0, 100000, &list, &count);
        if (count != list->size()) *problems += std::string("count of ") + client + " differs;";
        std::vector<std::string>& ids = state.unread[client];
        for (const SharedPtr<Message>& m : *list) {
            ids.push_back(m->id);
            if (m->queueId == "q" && m->text != crashText(std::stoi(m->id.substr(1)), sizes[m->id]))
                *problems += "text of " + m->id + " is not whole;";
        }
    }
    return state;
}

std::string describe(const CrashState& s) {
    std::string text = "queues:";
    for (const std::string& q : s.queues) text += " " + q;
    for (const auto& entry : s.unread) text += "; " + entry.first + ": " + std::to_string(entry.second.size()) + " unread";
    return text;
}

TEST(CrashTest, KilledAnywhereTheStoreKeepsExactlyTheFinishedOperations) {
    enum Point { BETWEEN, INSIDE, VACUUMING };
    for (int round = 0; round < 12; ++round) {
        const Point point = static_cast<Point>(round % 3);
        const unsigned seed = 7100 + static_cast<unsigned>(round);
        SCOPED_TRACE("round " + std::to_string(round) + " seed " + std::to_string(seed) + " point " + std::to_string(point));
        const std::vector<CrashOp> ops = crashScript(seed, kScriptLength);
        // Where to kill: after an operation ended, as a large post or an acknowledgement
        // starts, or as the last compaction starts (the file is largest then).
        std::mt19937 random(seed);
        std::vector<size_t> candidates;
        for (size_t k = 5; k < ops.size(); ++k) {
            const CrashOp& op = ops[k];
            if (point == BETWEEN || (point == INSIDE && ((op.kind == CrashOp::POST && op.size > 1000) || op.kind == CrashOp::ACK)) ||
                (point == VACUUMING && op.kind == CrashOp::VACUUM))
                candidates.push_back(k);
        }
        ASSERT_FALSE(candidates.empty());
        const size_t target = point == VACUUMING ? candidates.back() : candidates[random() % candidates.size()];
        const std::string line = (point == BETWEEN ? "done " : "start ") + std::to_string(target);
        const size_t finished = point == BETWEEN ? target + 1 : target;

        vorla::testing::TempDir dir;
        const std::string db = dir.file("msgq.db");
        {
            ChildProcess child({"writer", db, installedSchema(), std::to_string(seed), std::to_string(kScriptLength)});
            std::string last;
            ASSERT_TRUE(child.waitForLine(line, &last)) << "child said " << last;
            child.kill();
            EXPECT_EQ(128 + SIGKILL, child.wait());
        }
        SqliteMessagingDB store(db, installedSchema());
        EXPECT_EQ("ok", sqltest::queryText(db, "PRAGMA integrity_check"));
        std::string problems;
        const CrashState actual = readBack(store, db, ops, &problems);
        EXPECT_EQ("", problems);
        // The operations that had finished, and perhaps some that finished before the signal
        // arrived: never a part of one.
        bool matched = false;
        for (size_t done = finished; done <= ops.size() && !matched; ++done) matched = crashStateAfter(ops, done) == actual;
        EXPECT_TRUE(matched) << "read back " << describe(actual) << "; expected at least " << describe(crashStateAfter(ops, finished));
        // And the store goes on.
        EXPECT_TRUE(store.postMessage(makeMessage("after", "q", "p"), "pub"));
    }
}

// Reads inotify events of the folder until one names the file with one of the masks.
bool waitForEvent(int fd, const std::string& name, uint32_t mask) {
    alignas(struct inotify_event) char buffer[4096];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        for (char* p = buffer; p < buffer + n;) {
            const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(p);
            if ((e->mask & mask) && e->len > 0 && name == e->name) return true;
            p += sizeof(struct inotify_event) + e->len;
        }
    }
}

// Killed while making the schema of a new file, which it makes aside, or of an empty file an
// earlier build left, which it makes in place: the next start makes the schema, and nothing the
// killed start made aside is left.
TEST(CrashTest, AFirstStartKilledWhileMakingTheSchemaIsMadeAgain) {
    std::ifstream in(installedSchema());
    const std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The real schema, then pages written into the file itself before the commit (a cache of
    // one page spills them), then a statement that never ends: the start is stopped half-way.
    const std::string stuck = schema +
                              "\nPRAGMA cache_size = 1;\n"
                              "CREATE TABLE filler (x BLOB);\n"
                              "INSERT INTO filler SELECT randomblob(2000) FROM (WITH RECURSIVE n(i) AS "
                              "(SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 3000) SELECT i FROM n);\n"
                              "WITH RECURSIVE forever(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM forever) "
                              "SELECT count(*) FROM forever;\n";
    for (const bool emptyFileLeft : {false, true}) {
        SCOPED_TRACE(emptyFileLeft ? "an empty file left" : "no file");
        vorla::testing::TempDir dir;
        const std::string db = dir.file("msgq.db");
        if (emptyFileLeft) dir.writeFile("msgq.db", "");
        const std::string stuckPath = dir.writeFile("stuck.sql", stuck);
        int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_MODIFY), 0);
        {
            ChildProcess child({"create", db, stuckPath});
            const std::string made = emptyFileLeft ? "msgq.db" : "msgq.db.new-" + std::to_string(child.pid());
            ASSERT_TRUE(waitForEvent(watch, made + "-journal", IN_CREATE));
            ASSERT_TRUE(waitForEvent(watch, made, IN_MODIFY));
            child.kill();
            EXPECT_EQ(128 + SIGKILL, child.wait());
            ASSERT_TRUE(dir.exists(made + "-journal"));
        }
        close(watch);
        // Only a whole database is ever given the name.
        EXPECT_EQ(emptyFileLeft, dir.exists("msgq.db"));
        // The next start takes an empty file back to empty, sees no table and makes the schema.
        SqliteMessagingDB store(db, installedSchema());
        EXPECT_EQ("ok", sqltest::queryText(db, "PRAGMA integrity_check"));
        EXPECT_EQ(0, sqltest::queryInt(db, "SELECT count(*) FROM sqlite_master WHERE name = 'filler'"));
        EXPECT_EQ(1, sqltest::queryInt(db, "SELECT count(*) FROM sqlite_master WHERE name = 'message'"));
        EXPECT_TRUE(store.createQueue(makeQueue("q")));
        EXPECT_TRUE(store.subscribe("c", "q", ""));
        EXPECT_EQ((std::set<std::string>{"msgq.db", "msgq.db-journal", "stuck.sql"}), vorla::testing::namesIn(dir.path()));
    }
}

}  // namespace
