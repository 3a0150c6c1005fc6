// The message relay store against a raw SQLite program on the same schema, the same kind of file
// and the same statements: posts a second with one subscriber (each post its own exclusive
// transaction with the token lookup), and the time of one 10-message unread window over backlogs
// of 10, 1,000 and 100,000 messages. Prints the figures, then the post ratio last.
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Container.h"
#include "SqliteMessagingDB.h"

namespace {

// A monotonic clock, so that a change of the system's time during a run can't bend an interval.
typedef std::chrono::steady_clock Clock;

// SHORT=1 (bench/short, CI): a small run that checks every post and window, no speed goal.
const bool kShort = getenv("SHORT") != nullptr && *getenv("SHORT") != '\0';
const int kPosts = kShort ? 200 : 4000;
const int kRounds = kShort ? 1 : 5;
const int kReads = kShort ? 20 : 400;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Since exit runs no destructors of locals, a failed step leaves the temporary folder and its
// databases behind. Raw::exec and Raw::prepare pass their SQL as the name, so the failing
// statement is what gets printed.
void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "relaystore_bench: %s failed\n", what);
        exit(1);
    }
}

// Takes a copy because it sorts. An even count gives the upper of the two middle values: of 400
// reads, index 200, the 201st smallest. The vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A file that can't be opened gives empty text just as an empty one does, so the one check covers
// both.
std::string schemaText() {
    std::ifstream in(VORLA_BENCH_SCHEMA);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check(!text.empty(), "reading the schema");
    return text;
}

const std::string kText(120, 'x');  // a short chat message

// The number makes an id unique within one database file, so posts and fills on the same file must
// go on counting rather than start again at 0.
std::string messageId(int i) { return "message-" + std::to_string(i); }

// ---------------------------------------------------------------- raw SQLite

struct Raw {
    sqlite3* db = nullptr;
    sqlite3_stmt* queue = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* count = nullptr;
    sqlite3_stmt* window = nullptr;

    void exec(const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }
    // The caller owns the statement; those kept in the fields are finalized by the destructor.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK, sql);
        return st;
    }

    explicit Raw(const std::string& path) {
        check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "open");
        // SQLite then doesn't wait for the disk to flush, so this side's rate shows the cost of
        // the statements and not of syncs.
        exec("PRAGMA synchronous=OFF");
        // The journal the store keeps: like with like.
        exec("PRAGMA journal_mode=TRUNCATE");
        exec("BEGIN;");
        exec(schemaText().c_str());
        exec("COMMIT;");
        // These two rows mirror what Store's constructor asks for: the same queue, creator, 30
        // second timeout and one subscriber. A change on one side needs the same change on the
        // other.
        exec("INSERT INTO queue (id, cid, msgFlag, msgTimeOut, persistent) VALUES ('q', 'bench', 0, 30, 1);");
        exec("INSERT INTO subscription (cid, qid, last_poll) VALUES ('reader', 'q', 0);");
        queue = prepare("SELECT owner_tk, publisher_tk, subscriber_tk,msgTimeOut FROM queue WHERE id = ?");
        insert = prepare("INSERT INTO message (_type, id ,cid ,qid , _flags, exp_ts, _text , ts) VALUES (?,?,?,?,?,?,?,?)");
        // The total comes from the pending counters in the subscription rows, so its cost doesn't
        // grow with the backlog. With no subscription the sum is NULL, and coalesce makes it 0.
        count = prepare("SELECT coalesce(sum(pending), 0) FROM subscription WHERE cid = ?;");
        // The nested min finds the earliest message past any of the client's acknowledgements, and
        // the walk starts there: with queues acknowledged up to 40 and 90, at the first message
        // after 40 in the former or after 90 in the latter, whichever is lower. The second
        // condition then drops what each queue has acknowledged, and the third the client's own
        // messages. CROSS JOIN makes SQLite keep message as the outer loop, so rows can come in
        // internal_id order and LIMIT can stop the walk early.
        window = prepare(
            "SELECT m.id, m.cid, m.qid, m._type, m._flags, m._text FROM message m CROSS JOIN subscription s "
            "ON s.cid = ?1 AND s.qid = m.qid WHERE m.internal_id >= (SELECT min((SELECT min(f.internal_id) "
            "FROM message f WHERE f.qid = b.qid AND f.internal_id > b.last_msgid_ack)) FROM subscription b "
            "WHERE b.cid = ?1) AND m.internal_id > s.last_msgid_ack AND m.cid != s.cid ORDER BY m.internal_id "
            "LIMIT ?2 OFFSET ?3");
    }
    // Statements go before the connection, because sqlite3_close refuses to close while any are
    // left.
    ~Raw() {
        for (sqlite3_stmt* st : {queue, insert, count, window}) sqlite3_finalize(st);
        sqlite3_close(db);
    }

    void post(int i) {
        const std::string id = messageId(i);
        const long long now = static_cast<long long>(time(nullptr));
        // Takes the write lock at once, so the lookup and the insert run under one lock that
        // needn't be upgraded halfway.
        exec("BEGIN EXCLUSIVE;");
        sqlite3_bind_text(queue, 1, "q", 1, SQLITE_STATIC);
        check(sqlite3_step(queue) == SQLITE_ROW, "queue lookup");
        // Column 3 is msgTimeOut. It must be read before the reset, which ends the row; with 30,
        // the message expires at now + 30.
        const long long timeout = sqlite3_column_int64(queue, 3);
        sqlite3_reset(queue);
        sqlite3_clear_bindings(queue);
        sqlite3_bind_int64(insert, 1, 0);
        // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so id must outlive the
        // step. Clearing the bindings afterwards drops the pointer before id is destroyed.
        sqlite3_bind_text(insert, 2, id.c_str(), static_cast<int>(id.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, "writer", 6, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, "q", 1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 5, 0);
        sqlite3_bind_int64(insert, 6, now + timeout);
        sqlite3_bind_text(insert, 7, kText.c_str(), static_cast<int>(kText.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 8, now);
        check(sqlite3_step(insert) == SQLITE_DONE, "insert");
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
        exec("COMMIT;");
    }

    // Reads the half-open range from first to end: 0 and 10 become LIMIT 10 OFFSET 0. End must not
    // be below first, or the unsigned difference wraps to a huge limit.
    size_t read(unsigned first, unsigned end, unsigned* total) {
        // One transaction around both statements, so the total and the rows describe the same
        // state of the database.
        exec("BEGIN;");
        sqlite3_bind_text(count, 1, "reader", 6, SQLITE_STATIC);
        check(sqlite3_step(count) == SQLITE_ROW, "count");
        *total = static_cast<unsigned>(sqlite3_column_int64(count, 0));
        sqlite3_reset(count);
        sqlite3_bind_text(window, 1, "reader", 6, SQLITE_STATIC);
        sqlite3_bind_int64(window, 2, end - first);
        sqlite3_bind_int64(window, 3, first);
        size_t rows = 0;
        // The loop ends on an error as it does on the last row; windowTime notices the missing
        // rows. Both texts are copied into strings, so that fetching them is part of the measured
        // time.
        while (sqlite3_step(window) == SQLITE_ROW) {
            std::string id(reinterpret_cast<const char*>(sqlite3_column_text(window, 0)));
            std::string text(reinterpret_cast<const char*>(sqlite3_column_text(window, 5)));
            rows += id.empty() ? 0 : 1;
        }
        sqlite3_reset(window);
        exec("COMMIT;");
        return rows;
    }
};

// Backlog for the window reads, in one transaction on its own connection: the same rows a post
// makes, and the same triggers keep the counts.
void fill(const std::string& path, int from, int n) {
    // The measured connections stay open on the same file meanwhile. They must hold no transaction
    // here, or the commit could meet a lock; Raw's constructor and read both end with COMMIT.
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "open for filling");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO message (_type, id ,cid ,qid , _flags, exp_ts, _text , ts) "
                                 "VALUES (0,?,'writer','q',0,?,?,?)", -1, &insert, nullptr) == SQLITE_OK,
          "prepare fill");
    const long long now = static_cast<long long>(time(nullptr));
    check(sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK, "begin fill");
    for (int i = from; i < from + n; ++i) {
        const std::string id = messageId(i);
        sqlite3_bind_text(insert, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 2, now + 30);
        sqlite3_bind_text(insert, 3, kText.c_str(), static_cast<int>(kText.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 4, now);
        check(sqlite3_step(insert) == SQLITE_DONE, "fill insert");
        // A statement must be reset before it can be bound again. The bindings needn't be cleared,
        // since each round sets all four anew.
        sqlite3_reset(insert);
    }
    check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK, "commit fill");
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

// ---------------------------------------------------------------- the store

struct Store {
    Container::SqliteMessagingDB db;

    // Given the same schema file that schemaText reads, so both sides work on the same tables. The
    // queue must exist before the reader subscribes to it.
    explicit Store(const std::string& path) : db(path, VORLA_BENCH_SCHEMA) {
        Container::Queue q;
        q.id = "q";
        q.creatorClientId = "bench";
        q.defaultMessageTimeOut = 30;
        q.persistent = true;
        check(db.createQueue(q), "createQueue");
        check(db.subscribe("reader", "q", ""), "subscribe");
    }
    void post(int i) {
        Container::Message m;
        m.id = messageId(i);
        m.queueId = "q";
        m.senderClientId = "writer";
        m.text = kText;
        check(db.postMessage(m, ""), "postMessage");
    }
    // The outcome of the select isn't checked here: a failed read shows in windowTime, where the
    // row count or the total doesn't match.
    size_t read(unsigned first, unsigned end, unsigned* total) {
        Container::SharedPtr<Container::MessageList> list(new Container::MessageList());
        db.selectUnreadMessages("reader", first, end, &list, total);
        return list->size();
    }
};

// Side is Raw or Store; all it needs is post(int). The ids run from from to from + kPosts - 1, and
// 4000 posts in half a second give 8000.
template <class Side>
double postRate(Side& side, int from) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kPosts; ++i) side.post(from + i);
    return kPosts / since(start);
}

// Median time of one read of the first ten unread messages, in microseconds.
template <class Side>
double windowTime(Side& side, unsigned backlog) {
    std::vector<double> times;
    for (int i = 0; i < kReads; ++i) {
        // Set to 0 for each read, so that a total left by the read before can't pass the check.
        unsigned total = 0;
        Clock::time_point start = Clock::now();
        size_t rows = side.read(0, 10, &total);
        times.push_back(since(start) * 1e6);
        // Checked after the time is taken, so it costs the figure nothing. A backlog of 1,000 must
        // give 10 rows and a total of 1,000 every time, as no read acknowledges anything.
        check(rows == std::min<size_t>(10, backlog) && total == backlog, "window contents");
    }
    return median(times);
}

}  // namespace

int main() {
    // A writable array and not a pointer to a literal, because mkdtemp writes the final name over
    // the X's.
    char folder[] = "/tmp/relaystore-bench-XXXXXX";
    check(mkdtemp(folder) != nullptr, "mkdtemp");
    const std::string base(folder);

    // Posts: alternating which side goes first, fresh files every round.
    std::vector<double> rawRates, ourRates;
    for (int round = 0; round < kRounds; ++round) {
        const std::string rawPath = base + "/raw-" + std::to_string(round) + ".db";
        const std::string ourPath = base + "/store-" + std::to_string(round) + ".db";
        {
            // Both sides live in this inner block, so their connections are closed before the
            // files are unlinked.
            Raw raw(rawPath);
            Store ours(ourPath);
            if (round % 2 == 0) {
                rawRates.push_back(postRate(raw, 0));
                ourRates.push_back(postRate(ours, 0));
            } else {
                ourRates.push_back(postRate(ours, 0));
                rawRates.push_back(postRate(raw, 0));
            }
        }
        unlink(rawPath.c_str());
        unlink(ourPath.c_str());
    }
    const double rawRate = median(rawRates), ourRate = median(ourRates);
    printf("posts with one subscriber, %d a round, median of %d rounds\n", kPosts, kRounds);
    printf("  %-10s %10.0f posts/s\n", "sqlite3 C", rawRate);
    printf("  %-10s %10.0f posts/s\n", "store", ourRate);

    // Unread windows over growing backlogs, on one file per side.
    const unsigned backlogs[] = {10, 1000, kShort ? 5000u : 100000u};
    double rawWindow[3], ourWindow[3];
    {
        const std::string rawPath = base + "/raw-window.db";
        const std::string ourPath = base + "/store-window.db";
        Raw raw(rawPath);
        Store ours(ourPath);
        // Backlogs are cumulative: a full run adds 10, then 990, then 99,000 messages, and the
        // second fill starts at message-10. Both sides must be constructed first, since that
        // creates the tables and the queue fill relies on.
        int posted = 0;
        for (int b = 0; b < 3; ++b) {
            const int more = static_cast<int>(backlogs[b]) - posted;
            fill(rawPath, posted, more);
            fill(ourPath, posted, more);
            posted += more;
            rawWindow[b] = windowTime(raw, backlogs[b]);
            ourWindow[b] = windowTime(ours, backlogs[b]);
        }
        unlink(rawPath.c_str());
        unlink(ourPath.c_str());
    }
    rmdir(folder);
    printf("one 10-message unread window (median of %d reads, microseconds)\n", kReads);
    printf("  %-10s %10u %10u %10u\n", "backlog", backlogs[0], backlogs[1], backlogs[2]);
    printf("  %-10s %10.1f %10.1f %10.1f\n", "sqlite3 C", rawWindow[0], rawWindow[1], rawWindow[2]);
    printf("  %-10s %10.1f %10.1f %10.1f\n", "store", ourWindow[0], ourWindow[1], ourWindow[2]);
    // How much slower the store's window gets from the smallest backlog to the largest: 12 µs
    // growing to 30 µs gives 2.5. Missing this goal or the next only changes the printed text; the
    // exit status stays 0.
    const double growth = ourWindow[2] / ourWindow[0];
    printf("window at %u over window at 10: %.2f (goal at most 10): %s\n", backlogs[2], growth,
           growth <= 10 ? "met" : "NOT met");
    // Store over raw, so higher is better: 0.5 means the store posts at half the rate of the plain
    // SQLite program.
    printf("relaystore: %.2f (goal 0.5)\n", ourRate / rawRate);
    return 0;
}
