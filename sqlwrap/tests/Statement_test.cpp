// Statement: compiling with the unconsumed tail, binding, the step result table (rows, end,
// constraint violations, I/O errors, read-only, full and corrupt files), fetching and resetting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "SqlTestSupport.h"
#include "vorla/testing/Testing.h"

using namespace sqltest;
using vorla::testing::LogCapture;
using vorla::testing::TempDir;

namespace {

// Each test gets its own directory and database file, with the wrapper connection already open and
// its busy handler registered.
class StatementTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("db.sqlite");
        c = openConnection(path);
    }

    // Members are destroyed in reverse order, so the connection reference c is dropped before the
    // directory object.
    TempDir dir;
    std::string path;
    ConnectionPtr c;
};

// Runs a script the way the store runs its schema: compile and step until nothing is left.
void runScript(const ConnectionPtr& c, const std::string& script) {
    Statement s;
    s.connection = c;
    s.sql = script;
    do {
        // Each pass replaces sql with the text SQLite left over, which is what moves the loop on:
        // "SELECT 1; SELECT 2" becomes " SELECT 2" and then "".
        s.compile();
        // A failed ASSERT leaves only this helper; the calling test carries on with its own
        // checks.
        ASSERT_TRUE(s.step()) << "left: " << s.sql;
    } while (!s.sql.empty());
}

}  // namespace

// ---------------------------------------------------------------- compile

TEST_F(StatementTest, CompileKeepsWhatSQLiteDidNotConsume) {
    // The tail is kept byte for byte, including leading blanks and comments. Text with nothing to
    // run is consumed whole and gives no statement handle, which is why prepared is also the
    // expected hasRow.
    struct Case {
        const char* sql;
        const char* tail;
        bool prepared;
    } cases[] = {
        {"SELECT 1", "", true},
        {"SELECT 1;", "", true},
        {"SELECT 1; SELECT 2", " SELECT 2", true},
        {"SELECT 1;\n-- last\nSELECT 2;", "\n-- last\nSELECT 2;", true},
        {"   ", "", false},
        {"-- only a comment\n", "", false},
    };
    for (const Case& k : cases) {
        Statement s;
        s.connection = c;
        s.sql = k.sql;
        s.compile();
        EXPECT_EQ(s.sql, k.tail) << k.sql;
        EXPECT_EQ(s.stmt != nullptr, k.prepared) << k.sql;
        // An empty statement runs nothing and reports the end of its (empty) result.
        EXPECT_TRUE(s.step()) << k.sql;
        EXPECT_EQ(s.hasRow, k.prepared) << k.sql;
    }
}

TEST_F(StatementTest, CompilingTheTailPreparesTheNextStatement) {
    Statement s;
    s.connection = c;
    s.sql = "SELECT 1; SELECT 'two'";
    s.compile();
    EXPECT_EQ(s.sql, " SELECT 'two'");
    // The first statement is replaced without ever being stepped; reading 'two' below shows that
    // the handle now belongs to the second one.
    s.compile();
    EXPECT_EQ(s.sql, "");
    VariantPtr out = nullVar();
    s.bindOut(out);
    ASSERT_TRUE(s.step());
    ASSERT_TRUE(s.hasRow);
    s.fetch();
    EXPECT_EQ(static_cast<std::string>(*out), "two");
}

TEST_F(StatementTest, TextEndsAtAnEmbeddedNul) {
    LogCapture log;
    Statement s;
    s.connection = c;
    // The length must be given, since building from the literal alone would stop at the NUL: 9
    // bytes of "SELECT 1;", the NUL, and 9 bytes of "SELECT 2;" make 19.
    s.sql = std::string("SELECT 1;\0SELECT 2;", 19);
    s.compile();
    EXPECT_EQ(s.sql, "") << "a compile-until-empty loop ends";
    EXPECT_NE(s.stmt, nullptr);
    EXPECT_EQ(log.count("SQL text cut at an embedded NUL after 9 bytes"), 1) << log.dump();
}

TEST_F(StatementTest, ScriptOfSeveralStatementsRunsToTheEnd) {
    // The script covers the awkward splits: semicolons inside a trigger body, an empty statement
    // between two semicolons, and blank lines before the last command. The trigger raises n from 0
    // to 1, and the separate connection can see that only if the final COMMIT ran too.
    runScript(c,
              "BEGIN TRANSACTION;\n"
              "CREATE TABLE q(id TEXT PRIMARY KEY, n INTEGER NOT NULL DEFAULT 0);\n"
              "CREATE TABLE s(qid TEXT);\n"
              "CREATE TRIGGER s_add AFTER INSERT ON s BEGIN UPDATE q SET n = n + 1 WHERE id = new.qid; END;\n"
              "INSERT INTO q(id) VALUES('a');;\n"
              "INSERT INTO s VALUES('a');\n"
              "\n COMMIT;");
    EXPECT_EQ(queryInt(path, "SELECT n FROM q WHERE id='a'"), 1);
}

TEST_F(StatementTest, SQLThatDoesNotPrepareRaisesAndLogs) {
    LogCapture log;
    Statement s;
    s.connection = c;
    s.sql = "SELEC 1 FROM nowhere";
    // The raise is what stops a compile-until-empty loop here: sql stays as it was, so such a loop
    // would otherwise try the same text forever.
    EXPECT_EQ(raisedText([&] { s.compile(); }), "Failed to prepare SQL - syntax error");
    EXPECT_EQ(s.stmt, nullptr);
    EXPECT_EQ(s.sql, "SELEC 1 FROM nowhere") << "nothing was consumed";
    EXPECT_EQ(log.linesOf("statement", "Failed to prepare SQL SELEC 1 FROM nowhere error 1").size(), 1u) << log.dump();
    EXPECT_EQ(log.count("status code: 1 msg=near \"SELEC\": syntax error"), 1) << log.dump();

    // Without a connection even valid SQL raises this same text, so the message alone does not
    // tell the two causes apart.
    Statement unconnected;
    unconnected.sql = "SELECT 1";
    EXPECT_EQ(raisedText([&] { unconnected.compile(); }), "Failed to prepare SQL - syntax error");
}

// ---------------------------------------------------------------- step and fetch

TEST_F(StatementTest, SelectWithoutRowsEndsAtOnceAndDropsTheOutputs) {
    ASSERT_TRUE(c->exec("CREATE TABLE t(a)"));
    std::unique_ptr<Statement> s = prepare(c, "SELECT a FROM t");
    VariantPtr out = intVar(7);
    s->bindOut(out);
    // One reference is the test's own and the other is the statement's, taken by bindOut.
    ASSERT_EQ(out.useCount(), 2);
    // True means that the step did not fail; whether there is a row to fetch is told by hasRow
    // alone.
    EXPECT_TRUE(s->step());
    EXPECT_FALSE(s->hasRow);
    EXPECT_TRUE(s->outputs.empty());
    EXPECT_EQ(out.useCount(), 1) << "the statement let go of the variant";
    EXPECT_EQ(static_cast<long long>(*out), 7) << "the caller's variant keeps its value";
}

TEST_F(StatementTest, RowsAreReadInOrderUntilTheEnd) {
    ASSERT_TRUE(c->exec("CREATE TABLE t(n INTEGER, s TEXT); INSERT INTO t VALUES(1,'one'); INSERT INTO t "
                        "VALUES(2,'two'); INSERT INTO t VALUES(3,NULL);"));
    std::unique_ptr<Statement> s = prepare(c, "SELECT n, s FROM t WHERE n >= ? ORDER BY n");
    VariantPtr from = intVar(2), n = nullVar(), text = nullVar();
    // The outputs are bound once and stay bound from row to row, so each fetch overwrites the same
    // two variants. Their values must be copied out before the next round.
    s->bindIn(from).bindOut(n).bindOut(text);
    std::vector<std::string> seen;
    while (true) {
        ASSERT_TRUE(s->step());
        // With from at 2, the first row is filtered out, two steps give rows, and the third
        // succeeds with hasRow false, which ends the loop.
        if (!s->hasRow) break;
        s->fetch();
        seen.push_back(std::to_string(static_cast<long long>(*n)) + ":" +
                       (text->isNull() ? std::string("NULL") : static_cast<std::string>(*text)));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"2:two", "3:NULL"}));
}

TEST_F(StatementTest, ConstraintViolationAnswersFalseAndTheStatementIsReusable) {
    ASSERT_TRUE(c->exec("CREATE TABLE q(id TEXT UNIQUE, owner TEXT NOT NULL)"));
    std::unique_ptr<Statement> insert = prepare(c, "INSERT INTO q VALUES(?, ?)");
    LogCapture log;
    // The second row breaks UNIQUE and the third breaks NOT NULL. The fourth uses the same id as
    // the third, so its success shows that the refused row left nothing behind.
    struct Row {
        const char* id;
        const char* owner;  // null: bind NULL
        bool accepted;
    } rows[] = {
        {"a", "x", true}, {"a", "y", false}, {"b", nullptr, false}, {"b", "z", true},
    };
    for (const Row& r : rows) {
        VariantPtr id = textVar(r.id);
        VariantPtr owner = r.owner ? textVar(r.owner) : nullVar();
        // A step uses up the bound inputs whether the row is accepted or refused, so both values
        // are bound anew for each row.
        insert->bindIn(id).bindIn(owner);
        EXPECT_EQ(insert->step(), r.accepted) << r.id << "/" << (r.owner ? r.owner : "NULL");
        EXPECT_FALSE(insert->hasRow);
        EXPECT_TRUE(insert->inputs.empty());
    }
    EXPECT_EQ(log.linesOf("statement", "Cannot execute SQL statement due to constraint violation - possible user is "
                                       "entering wrong data")
                  .size(),
              2u)
        << log.dump();
    EXPECT_EQ(queryText(path, "SELECT group_concat(id || '=' || owner) FROM q"), "a=x,b=z");
}

// Each case makes the database misbehave in one way; the step must answer false, log the SQLite
// result, reset the statement and leave the data as it was.
struct FailureCase {
    const char* name;
    // Compared with the number in the statement's log line, and also decides whether
    // ranOutOfRoom() must be true and whether the data can be read back.
    int sqliteResult;
    // Prepares the failing statement on a database holding table t with `rows` rows.
    std::function<std::unique_ptr<Statement>(const std::string& path, ConnectionPtr* c)> setUp;
};

// GoogleTest finds this by overload and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const FailureCase& k, std::ostream* os) { *os << k.name; }

// Does not use the StatementTest fixture, because the table has to be filled, and in one case
// damaged, before the wrapper opens the file.
class StatementStepFailure : public ::testing::TestWithParam<FailureCase> {};

const int kRows = 40;

void fillTable(const std::string& path) {
    // Writes the numbers 1 to 40, each zero-padded to 500 characters, so the rows need several
    // pages and an insert or a full scan has real file work to do.
    rawExec(path, "CREATE TABLE t(a); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                      std::to_string(kRows) + ") INSERT INTO t SELECT printf('%0500d', i) FROM n;");
}

TEST_P(StatementStepFailure, IsAFailureNeverNoRows) {
    const FailureCase& k = GetParam();
    TempDir dir;
    const std::string path = dir.file("db.sqlite");
    fillTable(path);
    // For the 40 rows this reads "20000/40", so both a lost row and a shortened value would change
    // it.
    const std::string before = queryText(path, "SELECT sum(length(a)) || '/' || count(*) FROM t");

    ConnectionPtr c;
    std::unique_ptr<Statement> s = k.setUp(path, &c);
    ASSERT_TRUE(s && s->stmt) << k.name;
    // -7 cannot come from the table, so finding it afterwards shows that the failed step wrote
    // nothing to the caller's variant.
    VariantPtr out = intVar(-7);
    s->bindOut(out);
    LogCapture log;
    EXPECT_FALSE(s->step()) << k.name;
    EXPECT_FALSE(s->hasRow);
    EXPECT_TRUE(s->outputs.empty());
    EXPECT_EQ(static_cast<long long>(*out), -7);
    auto lines = log.linesOf("statement", "We have sqlite state " + std::to_string(k.sqliteResult));
    ASSERT_EQ(lines.size(), 1u) << log.dump();
    EXPECT_EQ(lines[0].severity, Container::LOG_ERROR);
    EXPECT_TRUE(log.contains("status code: ")) << "the connection's error follows";
    // Running out of room is told apart from the other failures: the connection reports it for
    // SQLITE_FULL and for none of the other cases.
    EXPECT_EQ(k.sqliteResult == SQLITE_FULL, c->ranOutOfRoom()) << k.name;
    // Here s is the unique_ptr, so this destroys the statement rather than rewinding it. It goes
    // before the connection reference, so that both are gone when the file is read again by path.
    s.reset();
    c.release();

    // A damaged table cannot be summed, so the comparison is left out for that case.
    if (k.sqliteResult != SQLITE_CORRUPT) {
        EXPECT_EQ(queryText(path, "SELECT sum(length(a)) || '/' || count(*) FROM t"), before) << k.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Results, StatementStepFailure,
    ::testing::Values(
        FailureCase{"ReadOnlyFile", SQLITE_READONLY,
                    [](const std::string& path, ConnectionPtr* c) {
                        *c = openConnection("file:" + path + "?mode=ro");
                        // Preparing an INSERT only reads the schema, so it works on a read-only
                        // file; the refusal comes with the step.
                        return prepare(*c, "INSERT INTO t VALUES('new')");
                    }},
        FailureCase{"FullDisk", SQLITE_FULL,
                    [](const std::string& path, ConnectionPtr* c) {
                        *c = openConnection(path);
                        EXPECT_TRUE((*c)->exec("PRAGMA max_page_count = 1"));  // clamps to the pages in use
                        // Each new row carries 100000 extra bytes, far more than the existing
                        // pages can take, so the insert has to grow the file and meets the limit.
                        return prepare(*c, "INSERT INTO t SELECT zeroblob(100000) || a FROM t");
                    }},
        FailureCase{"CorruptFile", SQLITE_CORRUPT,
                    [](const std::string& path, ConnectionPtr* c) {
                        // Page 2 is the table's root; page 1 (the schema) stays intact so the
                        // statement prepares and the damage shows only while running it.
                        std::string garbage(4096, '\xA5');
                        int fd = ::open(path.c_str(), O_WRONLY);
                        // With 4096-byte pages, offset 4096 is where page 2 begins. The write is
                        // done before the wrapper opens the file, so the connection cannot hold an
                        // undamaged copy in its cache.
                        EXPECT_EQ(pwrite(fd, garbage.data(), garbage.size(), 4096), 4096);
                        ::close(fd);
                        *c = openConnection(path);
                        return prepare(*c, "SELECT length(a) FROM t");
                    }},
        FailureCase{"ReadError", SQLITE_IOERR,
                    [](const std::string& path, ConnectionPtr* c) {
                        *c = openConnection(path);
                        // Compiled while the file can still be read, since preparing needs the
                        // schema; swapping the descriptor first would make the failure show up
                        // here instead of in the step.
                        std::unique_ptr<Statement> s = prepare(*c, "SELECT length(a) FROM t");
                        // Every read of the database file now fails in the kernel (EISDIR).
                        int fd = descriptorOf(path);
                        int folder = ::open("/", O_RDONLY | O_DIRECTORY);
                        EXPECT_GE(fd, 0);
                        // dup2 keeps the descriptor number, so SQLite goes on using it without
                        // noticing that it now refers to a directory.
                        EXPECT_EQ(dup2(folder, fd), fd);
                        ::close(folder);
                        return s;
                    }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(StatementTest, FullDiskLosesNothingAndWritesGoOnOnceThereIsRoom) {
    ASSERT_TRUE(c->exec("CREATE TABLE t(a)"));
    std::unique_ptr<Statement> insert = prepare(c, "INSERT INTO t VALUES(?)");
    const long long pages = queryInt(path, "PRAGMA page_count");
    // The limit belongs to this connection, and three pages above the current size leaves room for
    // some rows but not for many.
    ASSERT_TRUE(c->exec(("PRAGMA max_page_count = " + std::to_string(pages + 3)).c_str()));

    // Fills the file until the page limit; answers the number of rows accepted.
    auto fill = [&](char letter) {
        int accepted = 0;
        // A bound on the loop: 100 rows of 1000 bytes are well beyond three default-sized pages,
        // so reaching the end means the limit did not work.
        for (int i = 0; i < 100; ++i) {
            VariantPtr v = textVar(std::string(1000, letter));
            insert->bindIn(v);
            // The refused row is not counted, so the result can be compared directly with
            // count(*).
            if (!insert->step()) return accepted;
            ++accepted;
        }
        ADD_FAILURE() << "the page limit was never reached";
        return accepted;
    };

    const int committed = fill('a');
    ASSERT_GT(committed, 0);
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM t"), committed) << "every accepted row was kept";

    // In a transaction, SQLite may give up the whole transaction on a full file: then the
    // commit must say so, and a commit that succeeds must have kept every accepted row.
    ASSERT_TRUE(c->exec(("PRAGMA max_page_count = " + std::to_string(queryInt(path, "PRAGMA page_count") + 3)).c_str()));
    // The limit was just raised by three more pages; without that the first insert of the
    // transaction could already be refused.
    c->beginTransaction(false);
    const int inTransaction = fill('b');
    // An empty string means that commit() returned normally. The text is kept because it decides
    // which row count is right: all accepted rows, or none.
    const std::string commitRaised = raisedText([&] { c->commit(); });
    const long long kept = queryInt(path, "SELECT count(*) FROM t WHERE a LIKE 'b%'");
    if (commitRaised.empty())
        EXPECT_EQ(kept, inTransaction);
    else
        EXPECT_EQ(kept, 0) << commitRaised;
    // Nonzero means no transaction is open, whichever way the commit went. A transaction left open
    // would swallow the later insert and hide it from the separate connection.
    EXPECT_NE(sqlite3_get_autocommit(c->db), 0);
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM t WHERE a LIKE 'a%'"), committed);

    // Only the limit changes. The insert below uses the same compiled statement that was refused
    // twice, so it also shows that a full file does not spoil the statement.
    ASSERT_TRUE(c->exec("PRAGMA max_page_count = 100000"));
    VariantPtr v = textVar("after");
    insert->bindIn(v);
    EXPECT_TRUE(insert->step());
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM t WHERE a = 'after'"), 1);
}

TEST_F(StatementTest, ResetInTheMiddleStartsTheResultAgain) {
    ASSERT_TRUE(c->exec("CREATE TABLE t(a); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2);"));
    std::unique_ptr<Statement> s = prepare(c, "SELECT a FROM t WHERE a > ? ORDER BY a");
    // Both rounds must read 1; a second round that merely continued the first result would read 2.
    // The variants are bound again each time because reset() drops the outputs and the step has
    // used up the input.
    for (int round = 0; round < 2; ++round) {
        VariantPtr min = intVar(0), out = nullVar();
        s->bindIn(min).bindOut(out);
        ASSERT_TRUE(s->step());
        ASSERT_TRUE(s->hasRow);
        s->fetch();
        EXPECT_EQ(static_cast<long long>(*out), 1) << "round " << round;
        s->reset();
        EXPECT_FALSE(s->hasRow);
        EXPECT_TRUE(s->outputs.empty());
    }
    // After a reset the parameters are unbound again (NULL): a > NULL matches nothing.
    ASSERT_TRUE(s->step());
    EXPECT_FALSE(s->hasRow);
}

TEST_F(StatementTest, OperationsOnAnUnpreparedStatementChangeNothing) {
    Statement s;
    VariantPtr in = intVar(1), out = intVar(2);
    s.bindIn(in).bindOut(out);
    // None of the three calls raises without a prepared statement, and the bound variants stay in
    // their lists, unlike on a prepared statement, where reset() empties the outputs.
    EXPECT_EQ(raisedText([&] {
                  s.reset();
                  s.resetBinding();
                  s.close();
              }),
              "");
    EXPECT_EQ(s.inputs.size(), 1u);
    EXPECT_EQ(s.outputs.size(), 1u);
    EXPECT_FALSE(s.hasRow);
    EXPECT_EQ(s.stmt, nullptr);
}

TEST_F(StatementTest, ValueThatCannotBindRaisesAndLeavesNoStaleInputs) {
    ASSERT_TRUE(c->exec("CREATE TABLE t(a, b)"));
    std::unique_ptr<Statement> insert = prepare(c, "INSERT INTO t VALUES(?, ?)");
    LogCapture log;
    {
        VariantPtr good = textVar("stale"), bad = nullVar();
        bad->type = 2;  // a floating-point value, which variants do not carry
        // bindIn only stores the variants; the bad type comes to light when step() binds them. The
        // first value is good and the second fails, which is why the log names column 2, counted
        // from 1.
        insert->bindIn(good).bindIn(bad);
        EXPECT_EQ(raisedText([&] { insert->step(); }), "Failed to bind column - misuse of sqlite");
    }
    EXPECT_EQ(log.linesOf("statement", "Failed to bind column 2 error sqlite code is 2").size(), 1u) << log.dump();
    // The inputs must go even when the step raises. Otherwise the next two values would queue
    // behind these and four inputs would meet two parameters.
    EXPECT_TRUE(insert->inputs.empty());

    VariantPtr a = textVar("fresh"), b = intVar(5);
    insert->bindIn(a).bindIn(b);
    EXPECT_TRUE(insert->step());
    // A single row shows that the failed attempt inserted nothing and that "stale" did not survive
    // as the first parameter.
    EXPECT_EQ(queryText(path, "SELECT group_concat(a || '/' || b) FROM t"), "fresh/5");
}

TEST_F(StatementTest, UnsupportedColumnTypeRaisesAndTheStatementRunsAgain) {
    ASSERT_TRUE(c->exec("CREATE TABLE t(i, v); INSERT INTO t VALUES(1, 10); INSERT INTO t VALUES(2, 2.5); "
                        "INSERT INTO t VALUES(3, x'00ff');"));
    std::unique_ptr<Statement> s = prepare(c, "SELECT v FROM t WHERE i >= ? ORDER BY i");
    // Starting at 2 the first row holds the floating-point 2.5, and starting at 3 it holds a blob.
    // The step succeeds for both, and the type is refused only when fetch() loads the column.
    for (long long from : {2LL, 3LL}) {
        VariantPtr min = intVar(from), out = nullVar();
        s->bindIn(min).bindOut(out);
        ASSERT_TRUE(s->step());
        ASSERT_TRUE(s->hasRow);
        EXPECT_EQ(raisedText([&] { s->fetch(); }), "Unknown type") << "from " << from;
        EXPECT_FALSE(s->hasRow);
    }
    // The raise has to leave the statement rewound, because SQLite does not accept new parameter
    // values in the middle of a result. Starting at 1 now reads the integer 10.
    VariantPtr min = intVar(1), out = nullVar();
    s->bindIn(min).bindOut(out);
    ASSERT_TRUE(s->step());
    ASSERT_TRUE(s->hasRow);
    s->fetch();
    EXPECT_EQ(static_cast<long long>(*out), 10);
}

TEST_F(StatementTest, ChangesAndLastRowIdComeFromTheConnection) {
    ASSERT_TRUE(c->exec("CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, a)"));
    std::unique_ptr<Statement> insert = prepare(c, "INSERT INTO t(a) VALUES(?)");
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
        VariantPtr v = intVar(i);
        insert->bindIn(v);
        ASSERT_TRUE(insert->step());
        // Row ids in a new table start at 1 while i starts at 0, hence i + 1.
        EXPECT_EQ(insert->rowid(), i + 1);
        EXPECT_EQ(insert->modifiedrows(), 1);
    }
    EXPECT_EQ(log.count("rowid=3\n"), 1) << log.dump();
    std::unique_ptr<Statement> update = prepare(c, "UPDATE t SET a = a + 1 WHERE a >= ?");
    // The column holds 0, 1 and 2, so two rows match a >= 1 and are counted as changed.
    VariantPtr from = intVar(1);
    update->bindIn(from);
    ASSERT_TRUE(update->step());
    EXPECT_EQ(update->modifiedrows(), 2);
    EXPECT_EQ(log.count("changes=2\n"), 1) << log.dump();
}

TEST_F(StatementTest, TraceNamesWhatIsPreparedBoundAndLoaded) {
    ASSERT_TRUE(c->exec("CREATE TABLE a_table_with_a_rather_long_name(first_column, second_column)"));
    LogCapture log;
    // Longer than 50 characters on purpose, because the trace line for preparing shows only the
    // first 50.
    const std::string sql =
        "SELECT first_column, second_column FROM a_table_with_a_rather_long_name WHERE first_column = ? OR "
        "second_column = ?";
    std::unique_ptr<Statement> s = prepare(c, sql);
    VariantPtr x = intVar(1), y = intVar(2), o1 = nullVar(), o2 = nullVar();
    // Run through the connection, so it adds no line under "statement" to the exact list below.
    // The row (1, 0) matches through first_column = 1.
    ASSERT_TRUE(c->exec("INSERT INTO a_table_with_a_rather_long_name VALUES(1, 0)"));
    s->bindIn(x).bindIn(y).bindOut(o1).bindOut(o2);
    ASSERT_TRUE(s->step());
    ASSERT_TRUE(s->hasRow);
    s->fetch();

    std::vector<std::string> texts;
    for (const auto& l : log.linesOf("statement")) texts.push_back(l.text);
    // Compares the whole list, so a missing, extra or reordered line fails. Inputs are numbered
    // from 1 and columns from 0.
    EXPECT_EQ(texts, (std::vector<std::string>{"preparing " + sql.substr(0, 50) + "\n", "bind input 1/2\n",
                                               "bind input 2/2\n", "loading 2 columns \n", "loading column 0/2\n",
                                               "loading column 1/2\n"}));
}

TEST_F(StatementTest, DestroyingTheStatementReleasesItsConnection) {
    std::unique_ptr<Statement> s = prepare(c, "SELECT 1");
    VariantPtr out = nullVar();
    s->bindOut(out);
    // The fixture holds one reference and the statement the other. As long as the statement lives,
    // dropping the fixture's reference would not end the connection.
    EXPECT_EQ(c.useCount(), 2);
    EXPECT_EQ(out.useCount(), 2);
    s.reset();
    EXPECT_EQ(c.useCount(), 1);
    EXPECT_EQ(out.useCount(), 1);
}
