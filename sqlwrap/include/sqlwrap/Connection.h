// One SQLite database handle: open, plain SQL, transactions, compaction and the busy back-off
// that waits while another connection holds the database lock.
#ifndef SQLWRAP_CONNECTION_H
#define SQLWRAP_CONNECTION_H

#include <string>

struct sqlite3;

// Read once when the library loads; later configuration changes do not reach them.
// Budget of every lock wait ("QUORIENT_SQLITE_MAX_BUSYRETRIES", default 80).
extern int g_maxBusyRetries;
// "SQLITE_SYNCHRONOUS" (default 0): 0 switches SQLite's synchronous mode off at every open.
extern int g_sqliteSync;

// Shared through Container::SharedPtr<Connection>: the owner and every statement made on it hold
// a reference; the last release closes the database. No lock of its own: one thread at a time.
class Connection {
public:
    sqlite3* db;       // null until open succeeds
    int _busyRetries;  // what is left of the busy handler's budget for the current wait
    int busyTimeout;   // next sleep of the busy handler, in microseconds

    Connection();
    ~Connection();

    // Opens or creates the database file; raises "sqlite3_open failed %d" when SQLite refuses.
    void open(const std::string& path);
    // Runs one SQL text (several statements allowed); false, with an error log, on failure.
    bool exec(const char* sql);

    void beginTransaction(bool exclusive);  // raises "Can't begin transaction!"
    void commit();                          // raises "Can't commit transaction!"
    // False, with a critical log, when the transaction could not be rolled back. With none open
    // (SQLite takes a whole transaction back itself after some failures, a full disk among them)
    // there is nothing to do: true.
    bool rollback();
    void vacuumDB();  // logs a failure and returns

    void enableBusyRetries();
    // The last SQLite error of the handle, as a warning.
    void printError();
    // Told of each failure on the handle (exec, a statement's step) with SQLite's code.
    void noteFailure(int code);
    // Whether an operation on the handle ever failed for want of room (SQLITE_FULL: the file
    // system refused a write with ENOSPC). For a caller to tell that failure from the others.
    bool ranOutOfRoom() const { return _roomFailures != 0; }
    // How many operations on the handle failed for want of room: a caller that reads it before
    // and after a use tells whether that use ran out of room.
    unsigned long roomFailures() const { return _roomFailures; }

    static int staticBusyCallback(void* context, int calls);
    // One call of the busy handler; non-zero asks SQLite to try again.
    int busy(int calls);

private:
    unsigned long _roomFailures;

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

#endif
