#include "sqlwrap/Connection.h"

#include <errno.h>
#include <sqlite3.h>
#include <time.h>

#include <string>

#include "Container.h"

namespace {

Container::Logger* logger = Container::Logger::logger("connection");

const int kFirstBusySleep = 1000;    // µs
const int kLongestBusySleep = 999999;  // µs: below one second, which usleep takes at most

void sleepMicroseconds(int microseconds) {
    struct timespec left;
    left.tv_sec = microseconds / 1000000;
    left.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

int g_maxBusyRetries = Container::RuntimeConfig::instance()->readInt("QUORIENT_SQLITE_MAX_BUSYRETRIES", 80);
int g_sqliteSync = Container::RuntimeConfig::instance()->readInt("SQLITE_SYNCHRONOUS", 0);

Connection::Connection()
    : db(nullptr), _busyRetries(g_maxBusyRetries), busyTimeout(kFirstBusySleep), _roomFailures(0) {}

Connection::~Connection() {
    if (!db) return;
    int rc = sqlite3_close(db);
    if (rc != SQLITE_OK) {
        // A destructor must not throw: that would end the process. Statements still prepared on
        // the handle keep it alive; SQLite frees it when the last of them is finalized.
        if (logger->level <= Container::LOG_ERROR) logger->error("sqlite3_close failed %d", rc);
        sqlite3_close_v2(db);
    }
    db = nullptr;
}

void Connection::open(const std::string& path) {
    if (logger->level <= Container::LOG_DEBUG)
        logger->debug("Opening connection to %s with sqlite version %s", path.c_str(), sqlite3_libversion());
    int rc = sqlite3_open(path.c_str(), &db);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);  // SQLite hands out a handle even when it fails
        db = nullptr;
        Container::raiseError("sqlite3_open failed %d", rc);
    }
    if (logger->level <= Container::LOG_TRACE) logger->trace("g_sqliteSync is %d", g_sqliteSync);
    if (g_sqliteSync == 0) {
        if (logger->level <= Container::LOG_TRACE) logger->trace("Switching off sqlite synchronous mode");
        exec("PRAGMA synchronous=OFF");
    }
}

bool Connection::exec(const char* sql) {
    if (!sql) sql = "";
    if (logger->level <= Container::LOG_TRACE) logger->trace("Executing %s", sql);
    if (!db) {
        if (logger->level <= Container::LOG_ERROR)
            logger->error("sqlite3_exec error: %d %s", SQLITE_MISUSE, "database is not open");
        return false;
    }
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) {
        sqlite3_free(message);
        return true;
    }
    noteFailure(rc);
    if (logger->level <= Container::LOG_ERROR)
        logger->error("sqlite3_exec error: %d %s", rc, message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
}

void Connection::beginTransaction(bool exclusive) {
    if (!exec(exclusive ? "BEGIN EXCLUSIVE;" : "BEGIN;")) Container::raiseError("Can't begin transaction!");
}

void Connection::commit() {
    if (exec("COMMIT;")) return;
    // The caller learns that its transaction failed; left open, it would make every later
    // BEGIN on this connection fail as well.
    rollback();
    Container::raiseError("Can't commit transaction!");
}

bool Connection::rollback() {
    if (!db || sqlite3_get_autocommit(db)) return true;
    if (exec("ROLLBACK;")) return true;
    logger->critical("Can't rollback transaction");
    return false;
}

void Connection::vacuumDB() {
    if (!exec("VACUUM;")) logger->critical("Can't vacuum DB");
}

void Connection::enableBusyRetries() {
    if (!db) return;
    sqlite3_busy_handler(db, &Connection::staticBusyCallback, this);
    if (logger->level <= Container::LOG_TRACE) logger->trace("registered busy handler");
}

void Connection::printError() {
    if (logger->level > Container::LOG_WARNING) return;
    std::string text = "status code: ";
    text += Container::lexical_cast<std::string>(sqlite3_errcode(db));
    text += " msg=";
    text += sqlite3_errmsg(db);
    text += "\n";
    logger->warning("%s", text.c_str());
}

void Connection::noteFailure(int code) {
    // A write the file system refused with ENOSPC (or beyond max_page_count). Other refusals are
    // only I/O errors to SQLite, whose system error by then is no longer the write's.
    if ((code & 0xff) == SQLITE_FULL) ++_roomFailures;
}

int Connection::staticBusyCallback(void* context, int calls) {
    return static_cast<Connection*>(context)->busy(calls);
}

int Connection::busy(int calls) {
    // SQLite counts the calls of one lock wait from 0: every wait gets the whole budget and
    // starts again with the shortest sleep.
    if (calls == 0) {
        _busyRetries = g_maxBusyRetries;
        busyTimeout = kFirstBusySleep;
    }
    if (logger->level <= Container::LOG_TRACE)
        logger->trace("busy called retries = %d _busyRetries = %d timeout %d\n", calls, _busyRetries, busyTimeout);
    sleepMicroseconds(busyTimeout);
    busyTimeout = busyTimeout > kLongestBusySleep / 2 ? kLongestBusySleep : busyTimeout * 2;
    --_busyRetries;
    if (_busyRetries == 0 && logger->level <= Container::LOG_ERROR) logger->error("We are out of retries!");
    return _busyRetries > 0 ? _busyRetries : 0;
}
