// Inserts and reads back 100,000 rows in one transaction, through Statement and through SQLite's
// C API directly, in alternating rounds on fresh files; prints both and their ratio.
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Container.h"
#include "sqlwrap/Connection.h"
#include "sqlwrap/Statement.h"
#include "sqlwrap/Variant.h"

namespace {

// SHORT=1 (bench/short, CI): a small run that checks the rows read back, no speed goal.
const bool kShort = getenv("SHORT") != nullptr && *getenv("SHORT") != '\0';
const int kRows = kShort ? 2000 : 100000;
// Keep this odd and at least 1: median takes element kRounds / 2 of the sorted times, so seven
// rounds give index 3, the true middle, and one round gives index 0.
const int kRounds = kShort ? 1 : 7;

typedef std::chrono::steady_clock Clock;

// Times are in seconds; main multiplies by 1e3 when it prints milliseconds.
struct Timing {
    double insert = 0;
    double select = 0;
    double total() const { return insert + select; }
};

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The same row text for both sides, made the same way.
std::string rowText(int i) {
    char buffer[64];
    // Eight characters, eight digits and eight characters make 24 for the row numbers used here,
    // so n is the exact length and stays below the buffer size.
    int n = snprintf(buffer, sizeof buffer, "message-%08d-payload", i);
    return std::string(buffer, static_cast<size_t>(n));
}

// internal_id is SQLite's rowid under another name: the insert leaves it out and SQLite numbers
// the rows, and the select can walk the table in that order without sorting.
const char* kCreate = "CREATE TABLE message(internal_id INTEGER PRIMARY KEY, qid INTEGER, body TEXT)";
const char* kInsert = "INSERT INTO message(qid, body) VALUES(?, ?)";
const char* kSelect = "SELECT qid, body FROM message ORDER BY internal_id";

// Ends the process with status 1 at the first failure, so no timing is printed for a run that
// broke off.
void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "sqlwrap_bench: %s failed\n", what);
        exit(1);
    }
}

Timing runRaw(const std::string& path, long long* checksum) {
    Timing t;
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "open");
    check(sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) == SQLITE_OK, "pragma");
    check(sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr) == SQLITE_OK, "create");

    Clock::time_point start = Clock::now();
    check(sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr) == SQLITE_OK, "prepare insert");
    for (int i = 0; i < kRows; ++i) {
        std::string body = rowText(i);
        sqlite3_bind_int64(insert, 1, i % 97);
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so body must stay alive and
        // unchanged until the step is done.
        sqlite3_bind_text(insert, 2, body.c_str(), static_cast<int>(body.size()), SQLITE_STATIC);
        check(sqlite3_step(insert) == SQLITE_DONE, "insert");
        // A statement must be reset before it is bound again. Reset keeps the old bindings, so the
        // next call drops the pointer before body is destroyed.
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    t.insert = since(start);

    start = Clock::now();
    sqlite3_stmt* select = nullptr;
    check(sqlite3_prepare_v2(db, kSelect, -1, &select, nullptr) == SQLITE_OK, "prepare select");
    long long sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        long long qid = sqlite3_column_int64(select, 0);
        // The column text is valid only until the next step, so it is copied. It is not null here,
        // since each row was inserted with a text.
        std::string body(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
        // A row adds its qid and 24 for its text. With 2000 rows the texts give 48000 and the qids
        // 94890, so the sum is 142890.
        sum += qid + static_cast<long long>(body.size());
    }
    sqlite3_finalize(select);
    t.select = since(start);
    sqlite3_close(db);
    *checksum = sum;
    return t;
}

Timing runWrapped(const std::string& path, long long* checksum) {
    Timing t;
    Container::SharedPtr<Connection> connection(new Connection());
    connection->open(path);
    connection->enableBusyRetries();
    check(connection->exec(kCreate), "create");

    Clock::time_point start = Clock::now();
    connection->beginTransaction(false);
    {
        // The block destroys the statement before the commit and inside the timed span, matching
        // the finalize in runRaw.
        Statement insert;
        insert.connection = connection;
        insert.sql = kInsert;
        insert.compile();
        Container::SharedPtr<Variant> qid(new Variant()), body(new Variant());
        for (int i = 0; i < kRows; ++i) {
            *qid = static_cast<long long>(i % 97);
            *body = rowText(i);
            // The same two variants get new values each time and are bound in the order of the
            // question marks in kInsert.
            insert.bindIn(qid).bindIn(body);
            check(insert.step(), "insert");
        }
    }
    connection->commit();
    t.insert = since(start);

    start = Clock::now();
    long long sum = 0;
    {
        Statement select;
        select.connection = connection;
        select.sql = kSelect;
        select.compile();
        Container::SharedPtr<Variant> qid(new Variant()), body(new Variant());
        select.bindOut(qid).bindOut(body);
        // A failed step and the end of the rows both stop the loop; rows lost to a failure lower
        // the sum, which main compares.
        while (select.step() && select.hasRow) {
            select.fetch();
            std::string text = *body;
            sum += static_cast<long long>(*qid) + static_cast<long long>(text.size());
        }
    }
    t.select = since(start);
    *checksum = sum;
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters in place.
    char folder[] = "/tmp/sqlwrap-bench-XXXXXX";
    check(mkdtemp(folder) != nullptr, "mkdtemp");
    const std::string base(folder);

    std::vector<double> rawInsert, rawSelect, rawTotal, ourInsert, ourSelect, ourTotal;
    long long rawSum = 0, ourSum = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string rawPath = base + "/raw-" + std::to_string(round) + ".db";
        const std::string ourPath = base + "/sqlwrap-" + std::to_string(round) + ".db";
        // Alternate which side goes first, so neither always meets a warm or a cold cache.
        Timing raw, ours;
        if (round % 2 == 0) {
            raw = runRaw(rawPath, &rawSum);
            ours = runWrapped(ourPath, &ourSum);
        } else {
            ours = runWrapped(ourPath, &ourSum);
            raw = runRaw(rawPath, &rawSum);
        }
        check(rawSum == ourSum, "same rows read back on both sides");
        unlink(rawPath.c_str());
        unlink(ourPath.c_str());
        rawInsert.push_back(raw.insert);
        rawSelect.push_back(raw.select);
        rawTotal.push_back(raw.total());
        ourInsert.push_back(ours.insert);
        ourSelect.push_back(ours.select);
        ourTotal.push_back(ours.total());
    }
    rmdir(folder);

    printf("%d rows, median of %d rounds (ms)\n", kRows, kRounds);
    printf("%-12s %10s %10s %10s\n", "", "insert", "select", "total");
    // The total is the median of the round totals, not the sum of the other two columns: rounds of
    // 1+5, 2+1 and 3+3 give medians 2 and 3 but a total of 6.
    printf("%-12s %10.1f %10.1f %10.1f\n", "sqlite3 C", median(rawInsert) * 1e3, median(rawSelect) * 1e3,
           median(rawTotal) * 1e3);
    printf("%-12s %10.1f %10.1f %10.1f\n", "Statement", median(ourInsert) * 1e3, median(ourSelect) * 1e3,
           median(ourTotal) * 1e3);
    // Above 1 means Statement took longer; 1.20 is a fifth more time.
    printf("%-12s %10.2f %10.2f %10.2f\n", "ratio", median(ourInsert) / median(rawInsert),
           median(ourSelect) / median(rawSelect), median(ourTotal) / median(rawTotal));
    printf("sqlwrap: %.2f (goal 1.2)\n", median(ourTotal) / median(rawTotal));
    return 0;
}
