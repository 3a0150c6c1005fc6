// Deliverable: relaystore. The database file: made from the schema when it has no table, used
// as it is otherwise, and the clear refusals when the file or the schema is not usable.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "ChildProcess.h"
#include "StoreFixture.h"
#include "vorla/testing/SmallFileSystem.h"

using namespace relaytest;
using sqltest::raisedText;

namespace {

// The schema's own tables (SQLite keeps one more for AUTOINCREMENT).
int tableCount(const std::string& db) {
    return static_cast<int>(
        sqltest::queryInt(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite%'"));
}

class DatabaseTest : public ::testing::Test {
protected:
    vorla::testing::TempDir dir;
    std::string db = dir.file("msgq.db");

    std::string makeStore(const std::string& schema) {
        return raisedText([&] { SqliteMessagingDB store(db, schema); });
    }
};

TEST_F(DatabaseTest, NewFileGetsTheSchemaAndEveryStatementPrepares) {
    vorla::testing::LogCapture log;
    EXPECT_EQ("", makeStore(installedSchema()));
    EXPECT_TRUE(dir.exists("msgq.db"));
    EXPECT_TRUE(log.contains("Creating schema from " + installedSchema()));
    EXPECT_EQ(3, tableCount(db));
    EXPECT_EQ("ok", sqltest::queryText(db, "PRAGMA integrity_check"));

    // A second start finds the tables and leaves them as they are.
    log.clear();
    {
        SqliteMessagingDB store(db, installedSchema());
        ASSERT_TRUE(store.createQueue(makeQueue("kept")));
    }
    EXPECT_EQ("", makeStore(installedSchema()));
    EXPECT_FALSE(log.contains("Creating schema"));
    SqliteMessagingDB store(db, installedSchema());
    EXPECT_TRUE(store.queueExists("kept"));
}

TEST_F(DatabaseTest, UnusableSchemaFilesRaiseAndLeaveNoTables) {
    std::ifstream in(installedSchema());
    const std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(schema.empty());
    struct Case {
        const char* name;
        std::string file;  // "" for no file at all
        std::string contents;
        const char* raised;
    } cases[] = {
        {"missing", "", "", "schema SQL file is empty"},
        {"empty", "empty.sql", "", "schema SQL file is empty"},
        {"syntax error", "bad.sql", "CREATE TABLE queue (id TEXT;", "Failed to prepare SQL - syntax error"},
        // Fails after all of it has run: nothing of it may stay.
        {"fails at the end", "end.sql", schema + "\nINSERT INTO queue (id) VALUES ('x');\nINSERT INTO queue (id) VALUES ('x');\n",
         "Failed to create DB"},
        {"a table twice", "twice.sql", schema + "\nCREATE TABLE queue (id TEXT);\n", "Failed to prepare SQL - syntax error"},
        {"own transaction", "begin.sql", "BEGIN;\n" + schema, "Failed to create DB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.file.empty() ? dir.file("absent.sql") : dir.writeFile(c.file, c.contents);
        EXPECT_EQ(c.raised, makeStore(path));
        EXPECT_EQ(0, tableCount(db));
    }
    // The failed starts did not poison the file: the next start with the schema makes it.
    EXPECT_EQ("", makeStore(installedSchema()));
    EXPECT_EQ(3, tableCount(db));
}

TEST_F(DatabaseTest, AnEmptyFileIsANewDatabase) {
    dir.writeFile("msgq.db", "");
    EXPECT_EQ("", makeStore(installedSchema()));
    EXPECT_EQ(3, tableCount(db));
}

TEST_F(DatabaseTest, AFileOfOtherTablesIsRefusedWhenTheStatementsPrepare) {
    sqltest::rawExec(db, "CREATE TABLE unrelated (x TEXT);");
    EXPECT_EQ("Failed to prepare SQL - syntax error", makeStore(installedSchema()));
    EXPECT_EQ(1, tableCount(db));
}

TEST_F(DatabaseTest, ACorruptFileIsRefusedAndLeftAlone) {
    std::string garbage(8192, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 131) % 251);
    dir.writeFile("msgq.db", garbage);
    const std::string raised = makeStore(installedSchema());
    EXPECT_NE(std::string::npos, raised.find("cannot be read")) << raised;
    EXPECT_NE(std::string::npos, raised.find("not a database")) << raised;
    EXPECT_EQ(garbage, dir.readFile("msgq.db"));
}

TEST_F(DatabaseTest, AMissingFolderIsRefused) {
    EXPECT_EQ("sqlite3_open failed 14", raisedText([&] { SqliteMessagingDB store(dir.file("no/such/msgq.db"), installedSchema()); }));
}

TEST_F(DatabaseTest, ClearStartsTheStoreOverOnAFreshFile) {
    SqliteMessagingDB store(db, installedSchema());
    ASSERT_TRUE(store.createQueue(makeQueue("q")));
    ASSERT_TRUE(store.subscribe("c", "q", ""));
    ino_t before = 0;
    struct stat st;
    ASSERT_EQ(0, stat(db.c_str(), &st));
    before = st.st_ino;
    vorla::testing::LogCapture log;
    EXPECT_TRUE(store.clear());
    // The old file's statements were finalized before it closed.
    EXPECT_FALSE(log.contains("sqlite3_close failed")) << log.dump();
    ASSERT_EQ(0, stat(db.c_str(), &st));
    EXPECT_NE(before, st.st_ino);
    EXPECT_EQ(3, tableCount(db));
    EXPECT_FALSE(store.queueExists("q"));
    // Later operations work, and are kept in the new file.
    ASSERT_TRUE(store.createQueue(makeQueue("q")));
    ASSERT_TRUE(store.subscribe("c", "q", ""));
    ASSERT_TRUE(store.postMessage(makeMessage("m1", "q", "p"), ""));
    SqliteMessagingDB other(db, installedSchema());
    SharedPtr<MessageList> list(new MessageList());
    unsigned count = 0;
    other.selectUnreadMessages("c", 0, 10, &list, &count);
    EXPECT_EQ(1u, count);
    // Nothing to delete: false.
    ASSERT_EQ(0, unlink(db.c_str()));
    EXPECT_FALSE(store.clear());
}

// Each write transaction cuts its journal back to nothing instead of unlinking it: the same
// file (inode) serves every write, and it holds nothing once the write is committed.
TEST_F(DatabaseTest, WritesReuseOneJournalLeftEmptyAtEachCommit) {
    SqliteMessagingDB store(db, installedSchema());
    ASSERT_TRUE(store.createQueue(makeQueue("q")));
    struct stat first;
    ASSERT_EQ(0, stat((db + "-journal").c_str(), &first));
    EXPECT_EQ(0, first.st_size);
    ASSERT_TRUE(store.subscribe("c", "q", ""));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.postMessage(makeMessage("m" + std::to_string(i), "q", "p"), ""));
    struct stat later;
    ASSERT_EQ(0, stat((db + "-journal").c_str(), &later));
    EXPECT_EQ(first.st_ino, later.st_ino);
    EXPECT_EQ(0, later.st_size);
    // The database itself is what it always was: a rollback-journal file, readable by any client.
    EXPECT_EQ("delete", sqltest::queryText(db, "PRAGMA journal_mode"));
    EXPECT_EQ(3, sqltest::queryInt(db, "SELECT count(*) FROM message"));
}

// A clean stop removes the journal kept between writes; the store goes on writing, each write
// then making and removing a journal of its own, and a store opened later keeps one again.
TEST_F(DatabaseTest, RemovingTheJournalLeavesOnlyTheDatabaseAndTheStoreWritesOn) {
    {
        SqliteMessagingDB store(db, installedSchema());
        ASSERT_TRUE(store.createQueue(makeQueue("q")));
        ASSERT_TRUE(dir.exists("msgq.db-journal"));
        store.removeJournal();
        EXPECT_EQ((std::set<std::string>{"msgq.db"}), vorla::testing::namesIn(dir.path()));
        ASSERT_TRUE(store.subscribe("c", "q", ""));
        ASSERT_TRUE(store.postMessage(makeMessage("m", "q", "p"), ""));
        EXPECT_EQ((std::set<std::string>{"msgq.db"}), vorla::testing::namesIn(dir.path()));
    }
    EXPECT_EQ(1, sqltest::queryInt(db, "SELECT count(*) FROM message"));
    SqliteMessagingDB again(db, installedSchema());
    ASSERT_TRUE(again.postMessage(makeMessage("m2", "q", "p"), ""));
    EXPECT_TRUE(dir.exists("msgq.db-journal"));
}

// The change count moves with every change that may alter an unread window, made by the store or
// by another hand on its file, and stands still for reads and last-poll times.
TEST_F(DatabaseTest, TheChangeCountMovesWithEveryChangeOfAWindowOnly) {
    SqliteMessagingDB store(db, installedSchema());
    ASSERT_TRUE(store.createQueue(makeQueue("q")));
    ASSERT_TRUE(store.subscribe("c", "q", ""));
    struct Step {
        const char* what;
        std::function<void()> run;
        bool moves;
    };
    SharedPtr<MessageList> list(new MessageList());
    const Step steps[] = {
        {"a post", [&] { EXPECT_TRUE(store.postMessage(makeMessage("m1", "q", "p"), "")); }, true},
        {"a window read", [&] { store.selectUnreadMessages("c", 0, 10, &list); }, false},
        {"a batch of windows read", [&] {
             std::vector<Container::UnreadWindow> windows(1);
             windows[0].clientId = "c";
             windows[0].maxResults = 10;
             store.selectUnreadWindows(windows);
             EXPECT_EQ(store.changeCount(), windows[0].version);
         }, false},
        {"a last-poll time", [&] { EXPECT_TRUE(store.updateLastPoll("c", 30)); }, false},
        {"last-poll times", [&] { store.updateLastPolls({{"c", 40}, {"nobody", 40}}); }, false},
        {"a look at a queue", [&] { EXPECT_TRUE(store.queueExists("q")); }, false},
        {"an acknowledgement", [&] { EXPECT_TRUE(store.submitAckMessages("c", {"m1"})); }, true},
        {"another connection's write", [&] { sqltest::rawExec(db, "UPDATE subscription SET last_msgid_ack = 0"); }, true},
        {"a subscription", [&] { EXPECT_TRUE(store.subscribe("d", "q", "")); }, true},
        {"an unsubscription", [&] { EXPECT_TRUE(store.unSubscribe("d", "q")); }, true},
        {"a refused post", [&] { EXPECT_FALSE(store.postMessage(makeMessage("m2", "none", "p"), "")); }, false},
        {"a queue deleted", [&] { EXPECT_TRUE(store.deleteQueue("q", "")); }, true},
        {"a fresh database", [&] { EXPECT_TRUE(store.clear()); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const unsigned long long before = store.changeCount();
        step.run();
        const unsigned long long after = store.changeCount();
        if (step.moves)
            EXPECT_GT(after, before);
        else
            EXPECT_EQ(after, before);
    }
}

TEST_F(DatabaseTest, AFileDeletedByAnotherHandRefusesChangesClearly) {
    SqliteMessagingDB store(db, installedSchema());
    ASSERT_TRUE(store.createQueue(makeQueue("q")));
    ASSERT_TRUE(store.subscribe("c", "q", ""));
    ASSERT_TRUE(store.postMessage(makeMessage("m1", "q", "p"), ""));
    ASSERT_EQ(0, unlink(db.c_str()));
    // What was stored still reads; a change is refused or raised, never reported done.
    EXPECT_TRUE(store.queueExists("q"));
    SharedPtr<MessageList> list(new MessageList());
    unsigned count = 0;
    store.selectUnreadMessages("c", 0, 10, &list, &count);
    EXPECT_EQ(1u, count);
    bool posted = true;
    sqltest::raisedText([&] { posted = store.postMessage(makeMessage("m2", "q", "p"), ""); });
    EXPECT_FALSE(posted);
    bool created = true;
    sqltest::raisedText([&] { created = store.createQueue(makeQueue("r")); });
    EXPECT_FALSE(created);
    // The next store starts from an empty database.
    SqliteMessagingDB fresh(db, installedSchema());
    EXPECT_FALSE(fresh.queueExists("q"));
    EXPECT_EQ(3, tableCount(db));
}

// A database the process may only read: as root that takes another user, so the checks run in
// a child made for them.
TEST_F(DatabaseTest, AReadOnlyFileRefusesEveryChangeAndStillReads) {
    {
        SqliteMessagingDB store(db, installedSchema());
        ASSERT_TRUE(store.createQueue(makeQueue("q")));
        ASSERT_TRUE(store.subscribe("c", "q", ""));
        ASSERT_TRUE(store.postMessage(makeMessage("m1", "q", "p"), ""));
    }
    ASSERT_EQ(0, chmod(db.c_str(), 0444));
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0555));
    int report[2];
    ASSERT_EQ(0, pipe(report));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(report[0]);
        std::string failures;
        if (geteuid() == 0 && setuid(65534) != 0) failures += "cannot leave root;";
        try {
            SqliteMessagingDB store(db, installedSchema());
            auto refused = [&](const char* what, const std::function<bool()>& change) {
                try {
                    if (change()) failures += std::string(what) + " succeeded;";
                } catch (const Container::Error&) {
                    // a clear failure
                }
            };
            refused("create", [&] { return store.createQueue(makeQueue("other")); });
            refused("subscribe", [&] { return store.subscribe("d", "q", ""); });
            refused("post", [&] { return store.postMessage(makeMessage("m2", "q", "p"), ""); });
            refused("ack", [&] { return store.submitAckMessages("c", {"m1"}); });
            if (!store.queueExists("q")) failures += "queue lost;";
            SharedPtr<MessageList> list(new MessageList());
            unsigned count = 0;
            store.selectUnreadMessages("c", 0, 10, &list, &count);
            if (count != 1 || list->size() != 1) failures += "unread lost;";
        } catch (const std::exception& e) {
            failures += std::string("raised ") + e.what() + ";";
        }
        if (write(report[1], failures.data(), failures.size()) < 0) _exit(3);
        _exit(failures.empty() ? 0 : 1);
    }
    close(report[1]);
    std::string failures;
    char buffer[512];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof buffer)) > 0) failures.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ("", failures);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Nothing changed in the file.
    EXPECT_EQ(1, sqltest::queryInt(db, "SELECT count(*) FROM message"));
    EXPECT_EQ(1, sqltest::queryInt(db, "SELECT count(*) FROM queue"));
}

TEST_F(DatabaseTest, ALockHeldByAnotherProcessFailsClearlyAndTheStoreRecovers) {
    SqliteMessagingDB store(db, installedSchema());
    ASSERT_TRUE(store.createQueue(makeQueue("q")));
    ASSERT_TRUE(store.subscribe("c", "q", ""));
    {
        ChildProcess holder({"hold", db});
        ASSERT_EQ("locked", holder.readLine());
        // The configured busy budget is small: the wait ends, as a raised error.
        EXPECT_EQ("Can't begin transaction!",
                  raisedText([&] { store.postMessage(makeMessage("m1", "q", "p"), ""); }));
        EXPECT_NE("", raisedText([&] { store.queueExists("q"); }));
        holder.closeInput();
        EXPECT_EQ(0, holder.wait());
    }
    // No transaction, lock or half-made row was left behind.
    ASSERT_TRUE(store.postMessage(makeMessage("m1", "q", "p"), ""));
    SharedPtr<MessageList> list(new MessageList());
    unsigned count = 0;
    store.selectUnreadMessages("c", 0, 10, &list, &count);
    EXPECT_EQ(1u, count);
    EXPECT_EQ(1u, list->size());
}

TEST_F(DatabaseTest, TwoStoresOnOneNewFileMakeTheSchemaOnce) {
    // Two processes making their first store on the same new file at once: one makes the
    // schema, the other waits for its lock (with the default busy budget) and finds it made.
    const std::vector<std::string> defaults = {"VORLA_RUNTIME_CONFIG=/dev/null"};
    ChildProcess first({"create", db, installedSchema()}, defaults);
    ChildProcess second({"create", db, installedSchema()}, defaults);
    EXPECT_EQ("created", first.readLine());
    EXPECT_EQ("created", second.readLine());
    EXPECT_EQ(3, tableCount(db));
    EXPECT_EQ("ok", sqltest::queryText(db, "PRAGMA integrity_check"));
}

// A folder of its own for the database (a small tmpfs) without room or without a free entry while
// a store opens: MessageStoreFull, and nothing made under any name (an empty file an earlier
// build left stays as it was); once there is room again, the store opens.
class FullFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!vorla::testing::inOwnMountNamespace(&ranOutside, &why) && !ranOutside) GTEST_SKIP() << why;
    }

    bool ranOutside = false;
    vorla::testing::TempDir dir;
};

TEST_F(FullFolderTest, NoRoomRaisesMessageStoreFullLeavingNothingAndTheStoreOpensOnceThereIsRoom) {
    if (ranOutside) return;
    const struct {
        const char* name;
        bool entries;        // every entry taken, else every block
        bool emptyFileLeft;  // by an earlier build
    } cases[] = {
        {"no room", false, false},
        {"no room, an empty file left", false, true},
        {"no free entry", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("db-") + (c.entries ? "e" : "b") + (c.emptyFileLeft ? "1" : "0");
        const std::string folder = dir.mkdir(name);
        vorla::testing::SmallFileSystem fs(folder, 256 * 1024, c.entries ? 16 : 0);
        const std::string db = folder + "/msgq.db";
        if (c.emptyFileLeft) std::ofstream(db).flush();
        if (c.entries)
            fs.fillEntries("e");
        else
            fs.fill("filler");
        const std::set<std::string> before = vorla::testing::namesIn(folder);
        // The file left is SQLite's, opened in place: beside it may stay its journal, empty.
        std::set<std::string> after = before;
        if (c.emptyFileLeft) after.insert("msgq.db-journal");
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_THROW(SqliteMessagingDB store(db, installedSchema()), Container::MessageStoreFull);
            const std::set<std::string> names = vorla::testing::namesIn(folder);
            EXPECT_TRUE(names == before || names == after) << ::testing::PrintToString(names);
        }
        if (c.emptyFileLeft) {
            EXPECT_EQ("", dir.readFile(name + "/msgq.db"));
            if (dir.exists(name + "/msgq.db-journal")) {
                EXPECT_EQ("", dir.readFile(name + "/msgq.db-journal"));
            }
        }

        for (const std::string& taken : before) {
            if (taken.compare(0, 7, "msgq.db") != 0) unlink((folder + "/" + taken).c_str());
        }
        SqliteMessagingDB store(db, installedSchema());
        EXPECT_TRUE(store.createQueue(makeQueue("q")));
        EXPECT_EQ(3, tableCount(db));
        EXPECT_EQ((std::set<std::string>{"msgq.db", "msgq.db-journal"}), vorla::testing::namesIn(folder));
    }
}

// An open store whose folder then fills: each write (a queue made or deleted, a subscription made
// or ended, a post, an acknowledgement, a last poll) raises MessageStoreFull, writes nothing and
// reports no failed rollback; once there is room, each goes through on the same store, and every
// message posted before is there.
TEST_F(FullFolderTest, AnOpenStoreThatFillsRaisesMessageStoreFullForEachWriteAndWritesOnceThereIsRoom) {
    if (ranOutside) return;
    const std::string folder = dir.mkdir("open");
    vorla::testing::SmallFileSystem fs(folder, 1ul << 20);
    const std::string db = folder + "/msgq.db";
    SqliteMessagingDB store(db, installedSchema());
    ASSERT_TRUE(store.createQueue(makeQueue("q")));
    ASSERT_TRUE(store.createQueue(makeQueue("gone")));
    ASSERT_TRUE(store.subscribe("bob", "q", ""));
    ASSERT_TRUE(store.subscribe("leaver", "q", ""));
    for (const char* id : {"m0", "m1", "m2"}) ASSERT_TRUE(store.postMessage(makeMessage(id, "q", "alice"), ""));
    const auto contents = [&] {
        return sqltest::queryText(db,
                                  "SELECT (SELECT group_concat(id) FROM (SELECT id FROM queue ORDER BY id)) || '/' || "
                                  "(SELECT group_concat(cid || ':' || last_msgid_ack || ':' || last_poll) FROM "
                                  "(SELECT * FROM subscription ORDER BY cid)) || '/' || "
                                  "(SELECT group_concat(id) FROM (SELECT id FROM message ORDER BY internal_id))");
    };
    const std::string before = contents();
    const struct {
        const char* name;
        std::function<bool()> write;
    } writes[] = {
        {"a queue made", [&] { return store.createQueue(makeQueue("new")); }},
        {"a queue deleted", [&] { return store.deleteQueue("gone", ""); }},
        {"a subscription", [&] { return store.subscribe("carol", "q", ""); }},
        {"an unsubscription", [&] { return store.unSubscribe("leaver", "q"); }},
        {"a post", [&] { return store.postMessage(makeMessage("m3", "q", "alice"), ""); }},
        {"an acknowledgement", [&] { return store.submitAckMessages("bob", {"m1"}); }},
        {"a last poll", [&] { return store.updateLastPoll("bob", 3600); }},
    };
    fs.fill("filler");
    vorla::testing::LogCapture log;
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        EXPECT_THROW(w.write(), Container::MessageStoreFull);
        EXPECT_EQ(before, contents());
    }
    EXPECT_EQ(0, log.count("Can't rollback transaction")) << log.dump();

    ASSERT_EQ(0, unlink((folder + "/filler").c_str()));
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        EXPECT_TRUE(w.write());
    }
    EXPECT_EQ("m0,m1,m2,m3", sqltest::queryText(db, "SELECT group_concat(id) FROM (SELECT id FROM message ORDER BY internal_id)"));
    SharedPtr<MessageList> unread(new MessageList());
    ASSERT_TRUE(store.selectUnreadMessages("carol", 0, 10, &unread));
    EXPECT_EQ(4u, unread->size());
    EXPECT_EQ("ok", sqltest::queryText(db, "PRAGMA integrity_check"));
}

}  // namespace
