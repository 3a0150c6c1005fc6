/*
 * Takes one SQLite statement from SQL text to rows. compile prepares the text, step binds the
 * queued inputs and advances, and fetch copies the current row into the queued outputs. Inputs are
 * dropped as soon as they are bound, while outputs stay for every row until the execution ends. A
 * failed bind, a lock that could not be had and an unknown column type go through abandon before
 * the error is raised, so the same statement can be executed again.
 */
#include "sqlwrap/Statement.h"

#include <sqlite3.h>

#include <cstring>
#include <string>

#include "Container.h"

namespace {

Container::Logger* logger = Container::Logger::logger("statement");

bool tracing() { return logger->level <= Container::LOG_TRACE; }

// Gives null both for a missing connection and for one that is not open. compile turns that into a
// misuse error, the two counters at the end into 0.
sqlite3* handleOf(const Container::SharedPtr<Connection>& connection) {
    return connection ? connection->db : nullptr;
}

}  // namespace

Statement::Statement() : stmt(nullptr), hasRow(false) {}

Statement::~Statement() {
    // The statement is finalized before the connection is let go, because sqlite3_close refuses a
    // handle that still has statements. close returns early when nothing is prepared, so the lists
    // are cleared here as well.
    close();
    inputs.clear();
    outputs.clear();
    connection.release();  // the last reference closes the database
}

void Statement::compile() {
    close();
    // SQLite stops reading at a NUL: what follows could never be consumed, and a caller
    // compiling until the text is empty would never end.
    const size_t nul = sql.find('\0');
    if (nul != std::string::npos) {
        if (logger->level <= Container::LOG_WARNING)
            logger->warning("SQL text cut at an embedded NUL after %d bytes", static_cast<int>(nul));
        sql.erase(nul);
    }
    if (tracing()) logger->trace("preparing %s\n", sql.substr(0, 50).c_str());
    sqlite3* db = handleOf(connection);
    const char* text = sql.c_str();
    const char* tail = text + sql.size();
    int rc = db ? sqlite3_prepare_v2(db, text, static_cast<int>(sql.size()), &stmt, &tail) : SQLITE_MISUSE;
    if (rc != SQLITE_OK) {
        stmt = nullptr;
        if (logger->level <= Container::LOG_ERROR) logger->error("Failed to prepare SQL %s error %d", text, rc);
        if (connection) connection->printError();
        Container::raiseError("Failed to prepare SQL - syntax error");
    }
    // text points into sql, so the length is worked out before the erase. "SELECT 1; SELECT 2"
    // leaves " SELECT 2", which the next compile prepares.
    size_t consumed = tail ? static_cast<size_t>(tail - text) : sql.size();
    sql.erase(0, consumed);
}

Statement& Statement::bindIn(const Container::SharedPtr<Variant>& value) {
    inputs.push_back(value);
    return *this;
}

Statement& Statement::bindOut(const Container::SharedPtr<Variant>& value) {
    outputs.push_back(value);
    return *this;
}

void Statement::bindInputs() {
    const int count = static_cast<int>(inputs.size());
    for (int column = 1; column <= count; ++column) {
        if (tracing()) logger->trace("bind input %d/%d\n", column, count);
        const Container::SharedPtr<Variant>& value = inputs[column - 1];
        // A null entry in the list binds NULL. SQLite counts parameters from 1, the list from 0.
        int rc = value ? value->bind(stmt, column) : sqlite3_bind_null(stmt, column);
        if (rc != SQLITE_OK) {
            if (logger->level <= Container::LOG_ERROR)
                logger->error("Failed to bind column %d error sqlite code is %d", column, rc);
            // Values left in the list would be bound to the wrong parameters next time.
            abandon();
            Container::raiseError("Failed to bind column - misuse of sqlite");
        }
    }
    // Later steps of the same execution must find nothing to bind, since SQLite refuses a bind on
    // a running statement. Bound texts are still in use after this, so the caller's own reference
    // has to keep them alive.
    inputs.clear();
}

bool Statement::step() {
    bindInputs();
    if (!stmt) {
        // An empty statement (only blanks or comments) has nothing to run.
        hasRow = false;
        outputs.clear();
        return true;
    }
    int rc = sqlite3_step(stmt);
    // The low byte is the primary code, so extended codes reach the same case: a unique violation,
    // 2067, gives 19, SQLITE_CONSTRAINT.
    switch (rc & 0xff) {
    case SQLITE_ROW:
        hasRow = true;
        return true;
    case SQLITE_DONE:
        // This also empties the outputs, so a fetch after the last row loads no columns and leaves
        // the caller's values as they were.
        reset();
        hasRow = false;
        return true;
    case SQLITE_BUSY:
        // The statement must not stay half-run: the next execution binds afresh.
        abandon();
        Container::raiseError("Deadlock has occurred");
    case SQLITE_CONSTRAINT:
        hasRow = false;
        if (logger->level <= Container::LOG_WARNING)
            logger->warning(
                "Cannot execute SQL statement due to constraint violation - possible user is entering wrong data");
        reset();
        return false;
    default:
        // An I/O error, a full disk, a read-only or corrupt file: a failure, never "no rows".
        if (logger->level <= Container::LOG_ERROR) logger->error("We have sqlite state %d", rc);
        if (connection) {
            // The full code is passed on, and noteFailure masks it itself to count the failures
            // for want of room.
            connection->noteFailure(rc);
            connection->printError();
        }
        reset();
        return false;
    }
}

Statement& Statement::fetch() {
    const int count = static_cast<int>(outputs.size());
    if (tracing()) logger->trace("loading %d columns \n", count);
    // One hold of the handle's lock for the whole row, instead of one per column call; the
    // values read under it are protected. Null when SQLite runs without its own locking.
    sqlite3* db = stmt ? sqlite3_db_handle(stmt) : nullptr;
    sqlite3_mutex* lock = db ? sqlite3_db_mutex(db) : nullptr;
    sqlite3_mutex_enter(lock);
    // The error is only noted inside the loop and raised after the mutex is left. Raising it here
    // would keep the handle locked.
    bool unknownType = false;
    for (int i = 0; i < count && !unknownType; ++i) {
        if (tracing()) logger->trace("loading column %d/%d\n", i, count);
        sqlite3_value* value = sqlite3_column_value(stmt, i);
        const int columnType = sqlite3_value_type(value);
        // A null output skips its column, but the column's type is still checked.
        Variant* out = outputs[i].get();
        switch (columnType) {
        case SQLITE_TEXT: {
            // The text is asked for before its length, because a conversion to UTF-8 can change
            // the byte count.
            const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            const size_t bytes = text ? static_cast<size_t>(sqlite3_value_bytes(value)) : 0;
            // Up to the first NUL, as a C text reads.
            const void* nul = text ? std::memchr(text, '\0', bytes) : nullptr;
            if (out)
                out->assignText(text ? text : "",
                                nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : bytes);
            break;
        }
        case SQLITE_NULL:
            if (out) out->setNull();
            break;
        case SQLITE_INTEGER:
            if (out) *out = static_cast<long long>(sqlite3_value_int64(value));
            break;
        // Floating-point and blob columns end up here, as Variant has no form for them. Outputs
        // before this column are already filled.
        default:
            unknownType = true;
        }
    }
    sqlite3_mutex_leave(lock);
    if (unknownType) {
        abandon();
        Container::raiseError("Unknown type");
    }
    return *this;
}

void Statement::reset() {
    if (!stmt) return;
    // sqlite3_reset repeats the error of the last step. It does not mean that the reset failed, so
    // it is logged at debug level only.
    int rc = sqlite3_reset(stmt);
    if (rc != SQLITE_OK && logger->level <= Container::LOG_DEBUG)
        logger->debug("We have an error from previous statement %d", rc);
    hasRow = false;
    resetBinding();
}

void Statement::resetBinding() {
    if (!stmt) return;
    int rc = sqlite3_clear_bindings(stmt);
    inputs.clear();
    outputs.clear();
    if (rc != SQLITE_OK) Container::raiseError("Failed to reset Binding");
}

// Unlike reset, this ignores SQLite's results and never raises, so the caller's own error is the
// one reported. It also empties the lists when nothing is prepared.
void Statement::abandon() {
    if (stmt) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    hasRow = false;
    inputs.clear();
    outputs.clear();
}

Statement& Statement::close() {
    // With nothing prepared the lists keep their entries.
    if (!stmt) return *this;
    sqlite3_finalize(stmt);
    stmt = nullptr;
    hasRow = false;
    inputs.clear();
    outputs.clear();
    return *this;
}

int Statement::modifiedrows() {
    sqlite3* db = handleOf(connection);
    // SQLite counts per connection, for the last completed INSERT, UPDATE or DELETE. Another
    // statement run on the same handle in between changes the answer, and rowid has the same
    // limit.
    int n = db ? sqlite3_changes(db) : 0;
    if (tracing()) logger->trace("changes=%d\n", n);
    return n;
}

long long Statement::rowid() {
    sqlite3* db = handleOf(connection);
    long long id = db ? static_cast<long long>(sqlite3_last_insert_rowid(db)) : 0;
    if (tracing()) logger->trace("rowid=%lld\n", id);
    return id;
}
