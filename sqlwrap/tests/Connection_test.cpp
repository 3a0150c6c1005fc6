// Connection: opening, plain SQL, transactions, compaction, the busy back-off against a second
// connection that holds the lock, and closing.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "SqlTestSupport.h"
#include "vorla/testing/Testing.h"

using namespace sqltest;
using vorla::testing::LogCapture;
using vorla::testing::TempDir;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Gives -1 when the file cannot be examined, which no real size can equal.
long long fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

TEST(Connection, OpenCreatesTheFileAndSwitchesSynchronousModeOff) {
    TempDir dir;
    const std::string path = dir.file("db.sqlite");
    LogCapture log;
    // The capture has to exist before this call, because the log lines checked below are written
    // while the connection opens.
    ConnectionPtr c = openConnection(path);
    ASSERT_NE(c->db, nullptr);
    EXPECT_TRUE(dir.exists("db.sqlite"));

    EXPECT_EQ(g_sqliteSync, 0);
    std::unique_ptr<Statement> s = prepare(c, "PRAGMA synchronous");
    // Starts at -1, so the 0 expected below can only come from fetch.
    VariantPtr mode = intVar(-1);
    s->bindOut(mode);
    ASSERT_TRUE(s->step());
    ASSERT_TRUE(s->hasRow);
    s->fetch();
    EXPECT_EQ(static_cast<long long>(*mode), 0) << "synchronous mode is OFF";

    EXPECT_EQ(log.linesOf("connection", std::string("Opening connection to ") + path + " with sqlite version " +
                                            sqlite3_libversion())
                  .size(),
              1u)
        << log.dump();
    EXPECT_TRUE(log.contains("g_sqliteSync is 0"));
    EXPECT_TRUE(log.contains("Switching off sqlite synchronous mode"));
    // open does not register the handler itself. This line shows that openConnection also calls
    // enableBusyRetries.
    EXPECT_TRUE(log.contains("registered busy handler"));
}

TEST(Connection, OpenInAMissingFolderRaisesWithSQLiteCode) {
    TempDir dir;
    Connection c;
    // 14 is SQLITE_CANTOPEN: SQLite creates a missing file but not the folders above it.
    EXPECT_EQ(raisedText([&] { c.open(dir.file("missing/folder/db.sqlite")); }), "sqlite3_open failed 14");
    EXPECT_EQ(c.db, nullptr) << "the handle SQLite handed out is closed";
    EXPECT_FALSE(dir.exists("missing"));
}

TEST(Connection, ExecAnswersTrueOnlyWhenEveryStatementRan) {
    TempDir dir;
    const std::string path = dir.file("db.sqlite");
    ConnectionPtr c = openConnection(path);
    LogCapture log;

    EXPECT_TRUE(c->exec(""));
    EXPECT_TRUE(c->exec("CREATE TABLE t(a); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2);"));
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM t"), 2);
    EXPECT_TRUE(log.contains("Executing CREATE TABLE t(a);"));

    // No transaction is open, so each INSERT commits by itself. The row 3 stays although the next
    // statement fails, and 4 is never reached.
    EXPECT_FALSE(c->exec("INSERT INTO t VALUES(3); INSERT INTO nosuch VALUES(1); INSERT INTO t VALUES(4);"));
    EXPECT_EQ(log.linesOf("connection", "sqlite3_exec error: 1 no such table: nosuch").size(), 1u) << log.dump();
    EXPECT_EQ(queryText(path, "SELECT group_concat(a) FROM t"), "1,2,3") << "stops at the failing statement";

    Connection closed;
    EXPECT_FALSE(closed.exec("SELECT 1")) << "a connection never opened runs nothing";
}

TEST(Connection, CommitKeepsAndRollbackDiscardsTheTransaction) {
    TempDir dir;
    const std::string path = dir.file("db.sqlite");
    ConnectionPtr c = openConnection(path);
    ASSERT_TRUE(c->exec("CREATE TABLE t(a)"));

    c->beginTransaction(false);
    ASSERT_TRUE(c->exec("INSERT INTO t VALUES('kept')"));
    c->commit();
    EXPECT_EQ(queryText(path, "SELECT group_concat(a) FROM t"), "kept");

    c->beginTransaction(true);
    ASSERT_TRUE(c->exec("INSERT INTO t VALUES('dropped')"));
    c->rollback();
    EXPECT_EQ(queryText(path, "SELECT group_concat(a) FROM t"), "kept");
    // Non-zero means autocommit is on again, so no transaction is left open.
    EXPECT_NE(sqlite3_get_autocommit(c->db), 0);
}

TEST(Connection, TransactionMisuseRaisesOrLogsAsEachOperationSays) {
    TempDir dir;
    const std::string path = dir.file("db.sqlite");
    ConnectionPtr c = openConnection(path);
    ASSERT_TRUE(c->exec("CREATE TABLE t(a)"));
    LogCapture log;

    // SQLite rejects a COMMIT without a BEGIN. commit then calls rollback, which finds nothing to
    // undo, and raises.
    EXPECT_EQ(raisedText([&] { c->commit(); }), "Can't commit transaction!");

    // With no transaction open (SQLite ends one itself after a full disk) nothing is to be undone.
    bool rolledBack = false;
    EXPECT_EQ(raisedText([&] { rolledBack = c->rollback(); }), "");
    EXPECT_TRUE(rolledBack);
    EXPECT_FALSE(log.contains("Can't rollback transaction")) << log.dump();

    c->beginTransaction(false);
    ASSERT_TRUE(c->exec("INSERT INTO t VALUES(1)"));
    // SQLite does not nest transactions. The refused BEGIN leaves the first one open with its row,
    // and the commit below stores it.
    EXPECT_EQ(raisedText([&] { c->beginTransaction(true); }), "Can't begin transaction!");
    c->commit();  // the outer transaction goes on
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM t"), 1);
}

TEST(Connection, ExclusiveTransactionLocksOutOtherReaders) {
    TempDir dir;
    const std::string path = dir.file("db.sqlite");
    ConnectionPtr c = openConnection(path);
    ASSERT_TRUE(c->exec("CREATE TABLE t(a); INSERT INTO t VALUES(1);"));

    sqlite3* other = nullptr;
    // This raw handle has no busy handler, so a lock shows as SQLITE_BUSY at once and the test
    // does not wait.
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    for (bool exclusive : {false, true}) {
        // A plain BEGIN takes no lock until the first read or write, so the other handle can read.
        // BEGIN EXCLUSIVE takes the lock immediately.
        c->beginTransaction(exclusive);
        int rc = sqlite3_exec(other, "SELECT * FROM t", nullptr, nullptr, nullptr);
        EXPECT_EQ(rc, exclusive ? SQLITE_BUSY : SQLITE_OK) << "exclusive=" << exclusive;
        c->commit();
    }
    sqlite3_close(other);
}

TEST(Connection, VacuumCompactsTheFileAndOnlyLogsWhenItCannot) {
    TempDir dir;
    const std::string path = dir.file("db.sqlite");
    ConnectionPtr c = openConnection(path);
    // Fills about 600,000 bytes (300 blobs of 2,000) and deletes them. The freed pages stay in the
    // file, which gives VACUUM something to return.
    ASSERT_TRUE(c->exec("CREATE TABLE t(a); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
                        "INSERT INTO t SELECT randomblob(2000) FROM n; DELETE FROM t;"));
    const long long before = fileSize(path);
    LogCapture log;

    // SQLite refuses VACUUM inside a transaction, which makes the failure easy to produce.
    // vacuumDB must log it without raising, and the file keeps its size.
    c->beginTransaction(false);
    EXPECT_EQ(raisedText([&] { c->vacuumDB(); }), "");
    EXPECT_EQ(log.linesOf("connection", "Can't vacuum DB").size(), 1u);
    c->commit();
    EXPECT_EQ(fileSize(path), before);

    // The failure logged above would otherwise still be found by the next check.
    log.clear();
    c->vacuumDB();
    EXPECT_FALSE(log.contains("Can't vacuum DB"));
    EXPECT_LT(fileSize(path), before / 10) << "freed pages are given back";
}

TEST(Connection, PrintErrorLogsTheLastErrorOnlyWhenWarningsAreOn) {
    TempDir dir;
    ConnectionPtr c = openConnection(dir.file("db.sqlite"));
    // The error is made before any capture starts, so the lines counted below come from printError
    // alone. SQLite keeps the last error on the handle for it to read.
    ASSERT_FALSE(c->exec("SELECT * FROM nosuch"));
    {
        LogCapture log;
        c->printError();
        auto lines = log.linesOf("connection", "status code: ");
        ASSERT_EQ(lines.size(), 1u) << log.dump();
        EXPECT_EQ(lines[0].text, "status code: 1 msg=no such table: nosuch\n");
        EXPECT_EQ(lines[0].severity, Container::LOG_WARNING);
    }
    {
        // With the level at error, printError returns before it builds its text.
        LogCapture quiet(Container::LOG_ERROR);
        c->printError();
        EXPECT_FALSE(quiet.contains("status code:"));
    }
}

// ---------------------------------------------------------------- the busy handler itself

TEST(ConnectionBusy, BackOffDoublesAndTheBudgetEndsTheWait) {
    ASSERT_EQ(g_maxBusyRetries, 8) << "budget from the test configuration";
    // The handler uses only its counters and the clock, so the connection need not be open.
    Connection c;
    EXPECT_EQ(c._busyRetries, 8);
    EXPECT_EQ(c.busyTimeout, 1000);
    LogCapture log;

    const auto start = std::chrono::steady_clock::now();
    int expectedSleep = 1000;
    for (int call = 0; call < 8; ++call) {
        const int answer = c.busy(call);
        // Call 0 refills the budget to 8 and takes one, giving 7. Call 7 takes the last one and
        // gives 0, which tells SQLite to stop.
        EXPECT_EQ(answer, 7 - call) << "call " << call;
        EXPECT_EQ(c.busyTimeout, expectedSleep * 2) << "call " << call;
        EXPECT_EQ(log.count("busy called retries = " + std::to_string(call) + " _busyRetries = " +
                            std::to_string(8 - call) + " timeout " + std::to_string(expectedSleep)),
                  1)
            << log.dump();
        EXPECT_EQ(log.count("We are out of retries!"), call == 7 ? 1 : 0) << "call " << call;
        expectedSleep *= 2;
    }
    // Eight doubling sleeps from 1,000 µs add up to 255,000 µs.
    EXPECT_GE(secondsSince(start), 0.255) << "1 + 2 + ... + 128 ms were slept";

    // SQLite would stop calling after the 0; a stray later call still answers 0.
    EXPECT_EQ(c.busy(8), 0);
    EXPECT_EQ(log.count("We are out of retries!"), 1);

    // A new wait (call count 0) starts with the whole budget and the shortest sleep.
    EXPECT_EQ(c.busy(0), 7);
    EXPECT_EQ(c.busyTimeout, 2000);
}

TEST(ConnectionBusy, SleepIsCappedBelowOneSecond) {
    Connection c;
    c.busyTimeout = 500001;
    const auto start = std::chrono::steady_clock::now();
    // A call count other than 0 keeps the sleep set above. 500001 is more than 999999 / 2 =
    // 499999, so the next sleep becomes the cap and is not doubled to 1,000,002.
    EXPECT_EQ(c.busy(3), 7);
    EXPECT_GE(secondsSince(start), 0.5);
    EXPECT_EQ(c.busyTimeout, 999999);
}

// ---------------------------------------------------------------- waiting for another connection

class ConnectionLockWait : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("db.sqlite");
        c = openConnection(path);
        ASSERT_TRUE(c->exec("CREATE TABLE t(a UNIQUE); INSERT INTO t VALUES('first'); INSERT INTO t VALUES('second');"));
        inserter = prepare(c, "INSERT INTO t VALUES(?)");
    }

    // One statement for every insert, as the store keeps its statements for the process's life.
    bool insert(const std::string& value) {
        // SQLite does not copy the bound text, so this reference has to last until step has
        // returned. By then the insert has ended and its bindings are cleared.
        VariantPtr v = textVar(value);
        inserter->bindIn(v);
        return inserter->step();
    }

    TempDir dir;
    std::string path;
    ConnectionPtr c;
    std::unique_ptr<Statement> inserter;
};

TEST_F(ConnectionLockWait, StatementSucceedsWhenTheLockIsReleasedInTime) {
    LockHolder holder(path);
    holder.exclusive();
    LogCapture log;
    // Released as soon as the insert is seen waiting, well inside its budget.
    std::thread releaser([&] {
        // Waiting for the first busy line makes sure the insert has really met the lock. A release
        // before that would let the test pass without any waiting.
        log.waitFor("busy called retries = ", 10.0);
        holder.release();
    });
    bool answer = false;
    std::string raised = raisedText([&] { answer = insert("third"); });
    // The thread uses log and holder, so it has to end before either is checked or destroyed.
    releaser.join();

    EXPECT_EQ(raised, "");
    EXPECT_TRUE(answer);
    EXPECT_GE(log.count("busy called retries = "), 1);
    EXPECT_FALSE(log.contains("We are out of retries!"));
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM t WHERE a='third'"), 1);
}

TEST_F(ConnectionLockWait, GivesUpAfterTheBudgetAndEveryWaitGetsAFreshOne) {
    LockHolder holder(path);
    holder.exclusive();
    // The second attempt shows that the budget is refilled. Without the refill at call 0 it would
    // start from a spent budget and a long sleep.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A new capture for each attempt, so the counts below cover one wait only.
        LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(raisedText([&] { insert("third"); }), "Deadlock has occurred") << "attempt " << attempt;
        const double waited = secondsSince(start);
        // The lower bound is the sum of the eight sleeps, 1 + 2 + ... + 128 ms. The upper one is
        // wide, to allow for a slow machine.
        EXPECT_GE(waited, 0.255) << "attempt " << attempt;
        EXPECT_LT(waited, 5.0) << "attempt " << attempt;
        EXPECT_EQ(log.count("busy called retries = "), 8) << log.dump();
        EXPECT_EQ(log.count("busy called retries = 0 _busyRetries = 8 timeout 1000"), 1) << log.dump();
        EXPECT_EQ(log.count("We are out of retries!"), 1);
    }
    holder.release();
    // Works because step abandoned the statement before raising. Otherwise it would still be
    // half-run with the old value bound.
    EXPECT_TRUE(insert("third")) << "the statement and its connection work again once the lock is free";
    EXPECT_EQ(queryText(path, "SELECT group_concat(a) FROM t"), "first,second,third");
}

TEST_F(ConnectionLockWait, FailedCommitIsRolledBackAndTheConnectionStaysUsable) {
    LockHolder reader(path);
    // An open read does not stop another connection from preparing a write, but it does stop the
    // write from reaching the file. So the insert below succeeds and only the commit fails.
    reader.shared("SELECT a FROM t");
    c->beginTransaction(false);
    ASSERT_TRUE(insert("lost"));
    // The commit waits through the whole busy budget before it gives up and rolls back. The
    // inserted row goes with it.
    EXPECT_EQ(raisedText([&] { c->commit(); }), "Can't commit transaction!");
    EXPECT_NE(sqlite3_get_autocommit(c->db), 0) << "no transaction is left open";
    reader.release();

    EXPECT_EQ(queryText(path, "SELECT group_concat(a) FROM t"), "first,second") << "earlier rows intact";
    c->beginTransaction(false);
    ASSERT_TRUE(insert("third"));
    c->commit();
    EXPECT_EQ(queryText(path, "SELECT group_concat(a) FROM t"), "first,second,third");
}

// ---------------------------------------------------------------- closing

TEST(ConnectionClose, LastReleaseClosesTheFile) {
    TempDir dir;
    const std::string path = dir.file("db.sqlite");
    ConnectionPtr c = openConnection(path);
    ASSERT_TRUE(c->exec("CREATE TABLE t(a)"));
    std::unique_ptr<Statement> s = prepare(c, "SELECT a FROM t");
    // One reference is held by c, the other by the statement.
    EXPECT_EQ(c.useCount(), 2);
    EXPECT_EQ(openDescriptors(path), 1);
    c.release();
    EXPECT_EQ(openDescriptors(path), 1) << "the statement still holds the connection";
    // This is the reset of unique_ptr. It destroys the Statement, which finalizes its SQL and then
    // drops the last reference to the connection.
    s.reset();
    EXPECT_EQ(openDescriptors(path), 0);
}

TEST(ConnectionClose, HandleStillInUseIsNotFatalAndIsFreedLater) {
    TempDir dir;
    const std::string path = dir.file("db.sqlite");
    LogCapture log;
    sqlite3_stmt* leftOver = nullptr;
    {
        ConnectionPtr c = openConnection(path);
        ASSERT_TRUE(c->exec("CREATE TABLE t(a); INSERT INTO t VALUES(1);"));
        // Prepared directly through SQLite, so no Statement holds a reference and the connection
        // is destroyed at the end of this block with the statement still alive.
        ASSERT_EQ(sqlite3_prepare_v2(c->db, "SELECT a FROM t", -1, &leftOver, nullptr), SQLITE_OK);
    }
    // 5 is SQLITE_BUSY, the answer of sqlite3_close while a statement exists. The destructor then
    // uses sqlite3_close_v2, which leaves the file open until that statement is finalized.
    EXPECT_EQ(log.count("sqlite3_close failed 5"), 1) << log.dump();
    EXPECT_EQ(openDescriptors(path), 1);
    sqlite3_finalize(leftOver);
    EXPECT_EQ(openDescriptors(path), 0);
}
