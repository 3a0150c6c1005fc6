// The store's database: where it lives, how it is created, its prepared statements, the
// notifiers and clear.
#include "SqliteMessagingDB.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "ClientFile.h"
#include "StoreSupport.h"

namespace Container {

namespace Store {
Logger* logger() {
    static Logger* const instance = Logger::logger("SqliteMessagingDB");
    return instance;
}

std::exception_ptr noRoomOr(const Connection& connection, unsigned long roomFailuresBefore, const std::string& what,
                            std::exception_ptr failure) {
    if (connection.roomFailures() == roomFailuresBefore) return failure;
    std::string words;
    try {
        if (failure) std::rethrow_exception(failure);
        words = connection.db ? sqlite3_errmsg(connection.db) : sqlite3_errstr(SQLITE_FULL);
    } catch (const MessageStoreFull&) {
        return failure;
    } catch (const std::exception& e) {
        words = e.what();
    } catch (...) {
        words = sqlite3_errstr(SQLITE_FULL);
    }
    const std::string text = what + ": " + words;
    logger()->error("%s", text.c_str());
    return std::make_exception_ptr(MessageStoreFull(text));
}
}  // namespace Store


namespace {

Logger* const logger = Store::logger();

std::string dataFolder() { return RuntimeConfig::instance()->appDataFolder(); }

// An empty variable counts as unset: SQLite would open a temporary database for "".
std::string setting(const char* variable, const std::string& fallback) {
    std::string value = getenv_string(variable, fallback);
    return value.empty() ? fallback : value;
}

// The statements, prepared in this order. The unread window and its count read one page and
// one sum (kept by the schema) instead of walking every unread row; unused queues are kept
// for a grace period after their creation.
const char* const SELECT_UNREAD_MSGS =
    "SELECT m.id, m.cid, m.qid, m._type, m._flags, m._text \n"
    "FROM message m \n"
    "CROSS JOIN subscription s \n"
    "ON s.cid = ?1 AND s.qid = m.qid \n"
    "WHERE \n"
    "m.internal_id >= (SELECT min((SELECT min(f.internal_id) FROM message f \n"
    "  WHERE f.qid = b.qid AND f.internal_id > b.last_msgid_ack)) FROM subscription b WHERE b.cid = ?1) \n"
    "AND \n"
    "m.internal_id > s.last_msgid_ack \n"
    "AND \n"
    "m.cid != s.cid \n"
    "ORDER BY m.internal_id\n"
    "LIMIT ?2 OFFSET ?3\n";
const char* const CREATE_Q =
    "INSERT INTO queue (id , cid ,msgFlag, msgTimeOut ,ack_qid,nack_qid,subs_qid,auto_unsubscribe_timeout,owner_tk,"
    "publisher_tk,subscriber_tk,persistent,unsubscribeMsg ,created_ts)\nVALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
const char* const DELETE_Q = "DELETE FROM queue WHERE id = ?";
const char* const CHECK_Q_EXIST = "SELECT owner_tk, publisher_tk, subscriber_tk,msgTimeOut FROM queue WHERE id = ?";
const char* const CHECK_SUB_EXIST = "SELECT cid from subscription WHERE (cid = ? AND qid = ?)";
const char* const SUBSCRIBE_Q = "INSERT INTO subscription (cid , qid , last_poll) VALUES (?,?,?)";
const char* const UNSUBSCRIBE_Q = "DELETE FROM subscription WHERE (cid = ? AND qid = ?)";
const char* const POST_MSG =
    "INSERT INTO message (_type, id ,cid ,qid , _flags, exp_ts, _text , ts) VALUES (?,?,?,?,?,?,?,?)";
const char* const GEN_NACK =
    "SELECT m.id ,m.cid, m.qid, q.nack_qid, s.cid,m.exp_ts\nFROM message m\nJOIN queue q\nON (m.qid = q.id)\n"
    "JOIN queue nq\nON (q.nack_qid = nq.id)\nLEFT JOIN message m2\nON (m2.id = m.id || '_n')\n"
    "LEFT JOIN subscription s\nON (m.cid != s.cid AND m.qid = s.qid AND last_msgid_ack<m.internal_id)\n"
    "WHERE\nm2.id IS NULL\nAND\n(m._flags & 2)\nAND\n(m.remaining_clients > 0)\nAND\n"
    "(q.nack_qid IS NOT NULL)\nORDER BY m.id";
const char* const GET_QID_LAST_ID = "SELECT qid, internal_id FROM message WHERE id = ?";
const char* const UPDATE_LAST_MSG_ACK =
    "UPDATE subscription SET last_msgid_ack = ? WHERE cid = ? AND qid = ? AND last_msgid_ack < ?";
const char* const CLEAN_MSG_TBL =
    "DELETE FROM message WHERE internal_id NOT IN\n(SELECT DISTINCT internal_id\nFROM message m\n"
    "JOIN subscription s\non m.qid=s.qid\nwhere\ns.last_msgid_ack < m.internal_id);";
const char* const DELETE_UNUSED_Q =
    "DELETE FROM queue WHERE clients_subscribed = 0 AND persistent = 0 AND created_ts <= ?;";
const char* const GET_MSG_COUNT = "SELECT COUNT(*) FROM message;";
const char* const DELETE_TRANSIENT_Q = "DELETE FROM queue where persistent=0;";
const char* const UPDATE_LAST_POLL = "UPDATE subscription SET last_poll = ? WHERE cid = ?;";
const char* const SELECT_AUTO_UNSUBSCRIBE =
    "SELECT s.cid,q.id\nFROM queue q\nJOIN subscription s\nON q.id = s.qid\nWHERE\n"
    "auto_unsubscribe_timeout IS NOT NULL\nAND\n(last_poll + auto_unsubscribe_timeout) < ?;";
const char* const COUNT_SUBSCRIBERS = "SELECT clients_subscribed FROM queue WHERE id = ?;";
const char* const COUNT_UNREAD = "SELECT coalesce(sum(pending), 0) FROM subscription WHERE cid = ?;";
const char* const NEWEST_MSG_ID = "SELECT coalesce(max(internal_id), 0) FROM message;";
const char* const DATA_VERSION = "PRAGMA data_version;";

// Tables of the open database; raises with SQLite's own words when the file is not one.
int tableCount(Connection& db, const std::string& path) {
    int count = -1;
    char* message = nullptr;
    int rc = sqlite3_exec(
        db.db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'",
        [](void* out, int, char** values, char**) {
            *static_cast<int*>(out) = values[0] ? atoi(values[0]) : 0;
            return 0;
        },
        &count, &message);
    if (rc != SQLITE_OK) {
        std::string text = "Database " + path + " cannot be read: " + (message ? message : sqlite3_errstr(rc));
        sqlite3_free(message);
        raiseError(text.c_str());
    }
    return count;
}

// Raises MessageStoreFull when a file operation failed for want of room.
void raiseIfNoRoom(int error, const std::string& what) {
    if (!CommonPlugin::isNoSpaceError(error)) return;
    const std::string text = what + ": " + strerror(error);
    logger->error("%s", text.c_str());
    throw MessageStoreFull(text);
}

// What makers of the database left aside (NAME.new-PID, and its journal) when they were killed
// half-way: those of processes that are gone, and this process's own earlier one.
void removeLeftovers(const std::string& databaseFile) {
    const size_t slash = databaseFile.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : databaseFile.substr(0, slash);
    const std::string prefix = databaseFile.substr(slash == std::string::npos ? 0 : slash + 1) + ".new-";
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return;
    while (const dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        char* end = nullptr;
        const long pid = strtol(name + prefix.size(), &end, 10);
        if (end == name + prefix.size() || pid <= 0 || (*end != '\0' && strcmp(end, "-journal") != 0)) continue;
        if (pid != getpid() && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
        unlinkat(dirfd(listing), name, 0);
    }
    closedir(listing);
}

// The whole file as text; empty when it cannot be read.
std::string readSchema(const std::string& path) {
    std::ifstream in(path.c_str(), std::ios::in | std::ios::binary);
    if (!in) return std::string();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

const std::string& SqliteMessagingDB::databasePath() {
    static const std::string path = setting("QUORIENT_MSGQDB_PATH", dataFolder() + "/tmp/msgq.db");
    return path;
}

const std::string& SqliteMessagingDB::schemaPath() {
    static const std::string path = setting("QUORIENT_MSQG_SQLITE_SCHEMA", dataFolder() + "/schema_msgq.sql");
    return path;
}

SqliteMessagingDB::SqliteMessagingDB() : SqliteMessagingDB(databasePath(), schemaPath()) {}

SqliteMessagingDB::SqliteMessagingDB(const std::string& databaseFile, const std::string& schemaFile)
    : _databaseFile(databaseFile), _schemaFile(schemaFile), lastNackDelay(0), lastNackRunTime(0),
      _draw([]() { return lrand48(); }) {
    connection = openDatabase();
    prepareStatements();
}

SqliteMessagingDB::~SqliteMessagingDB() {}

SharedPtr<Connection> SqliteMessagingDB::openDatabase() {
    logger->info("Connecting to database %s,", _databaseFile.c_str());
    struct stat st;
    if (stat(_databaseFile.c_str(), &st) != 0 && errno == ENOENT) makeDatabase();
    SharedPtr<Connection> db(new Connection());
    needingRoom(*db, "No room for the database " + _databaseFile, [&] {
        db->open(_databaseFile);
        db->enableBusyRetries();
        // The rollback journal is cut to nothing at each commit rather than unlinked, so a write
        // transaction does not create (and chown) a new file each time. A crash is recovered from
        // it just as from a deleted-at-commit journal, and the database file itself is unchanged.
        // (With a kept header, PERSIST, a store whose file another hand deleted could read no more.)
        db->exec("PRAGMA journal_mode=TRUNCATE");
        // A database is new when it has no table, whether or not its file existed: an earlier
        // build that stopped half-way left an empty file (or a journal that takes it back to empty).
        if (tableCount(*db, _databaseFile) == 0) createSchema(db);
        return true;
    });
    return db;
}

// Made under a name of this process's own and linked to the database's name only once its schema
// is whole: a failure (no room on the internal storage, most of all) leaves no empty file that a
// later start would take for the store. Another process that gave the name first wins; its
// database is the one opened.
void SqliteMessagingDB::makeDatabase() {
    const std::string aside = _databaseFile + ".new-" + std::to_string(getpid());
    const auto removeAside = [&aside] {
        unlink(aside.c_str());
        unlink((aside + "-journal").c_str());
    };
    removeLeftovers(_databaseFile);
    SharedPtr<Connection> db(new Connection());
    try {
        // Made here first: SQLite's error would not tell a file system without a free entry.
        const int fd = open(aside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) raiseIfNoRoom(errno, "Database " + aside + " cannot be made");  // others: as SQLite says
        if (fd >= 0) close(fd);
        needingRoom(*db, "No room for the database " + _databaseFile, [&] {
            db->open(aside);
            createSchema(db);
            return true;
        });
        db.release();  // closed before it is named
        if (link(aside.c_str(), _databaseFile.c_str()) != 0 && errno != EEXIST) {
            const int error = errno;
            raiseIfNoRoom(error, "Database " + _databaseFile + " cannot be named");
            raiseError(("Database " + _databaseFile + " cannot be named: " + strerror(error)).c_str());
        }
    } catch (...) {
        db.release();
        removeAside();
        throw;
    }
    removeAside();
}

void SqliteMessagingDB::createSchema(const SharedPtr<Connection>& db) {
    Transaction transaction(*db, true);
    // Another process may have created it between the look and the lock.
    if (tableCount(*db, _databaseFile) != 0) {
        transaction.rollback();
        return;
    }
    logger->info("Creating schema from %s,", _schemaFile.c_str());
    std::string script = readSchema(_schemaFile);
    if (script.empty()) raiseError("schema SQL file is empty");
    {
        Statement statement;
        statement.connection = db;
        statement.sql = script;
        do {
            statement.compile();
            if (!statement.step()) raiseError("Failed to create DB");
        } while (!statement.sql.empty());
    }
    transaction.commit();
}

void SqliteMessagingDB::prepareStatements() {
    if (logger->level <= LOG_TRACE) logger->trace("Creating prepared statements");
    // Made again on first use, on the connection of the day.
    for (auto& entry : _unreadWindows) entry.second->close();
    _unreadWindows.clear();
    struct Prepared {
        Statement* statement;
        const char* sql;
    };
    const Prepared statements[] = {
        {&_selectUnreadMsgs, SELECT_UNREAD_MSGS},
        {&_createQ, CREATE_Q},
        {&_deleteQ, DELETE_Q},
        {&_checkQExist, CHECK_Q_EXIST},
        {&_checkSubExist, CHECK_SUB_EXIST},
        {&_subscribeQ, SUBSCRIBE_Q},
        {&_unsubscribeQ, UNSUBSCRIBE_Q},
        {&_postMsg, POST_MSG},
        {&_genNAck, GEN_NACK},
        {&_getQidLastId, GET_QID_LAST_ID},
        {&_updateLastMsgAck, UPDATE_LAST_MSG_ACK},
        {&_cleanMsgTbl, CLEAN_MSG_TBL},
        {&_deleteUnusedQ, DELETE_UNUSED_Q},
        {&_getMsgCount, GET_MSG_COUNT},
        {&_deleteTransientQ, DELETE_TRANSIENT_Q},
        {&_updateLastPoll, UPDATE_LAST_POLL},
        {&_selectAutoUnsubscribe, SELECT_AUTO_UNSUBSCRIBE},
        {&_countSubscribers, COUNT_SUBSCRIBERS},
        {&_countUnread, COUNT_UNREAD},
        {&_newestMsgId, NEWEST_MSG_ID},
        {&_dataVersion, DATA_VERSION},
    };
    for (const Prepared& p : statements) {
        // Finalized before it lets go of an earlier connection, which can then close.
        p.statement->close();
        p.statement->connection = connection;
        p.statement->sql = p.sql;
        p.statement->compile();
    }
    if (logger->level <= LOG_TRACE) logger->trace("Finished creating prepared statements");
}

void SqliteMessagingDB::setRandomSource(const std::function<long()>& draw) {
    ScopedLock lock(mutex);
    _draw = draw ? draw : std::function<long()>([]() { return lrand48(); });
}

bool SqliteMessagingDB::registerNotifier(SharedPtr<MessageNotifier>& notifier) {
    if (logger->level <= LOG_TRACE) logger->trace("registerNotifier");
    ScopedLock lock(mutex);
    if (!notifiers.insert(notifier).second && logger->level <= LOG_WARNING)
        logger->warning("registerNotifier: specified notifier already registered");
    if (logger->level <= LOG_TRACE) logger->trace("registerNotifier returning");
    return true;
}

bool SqliteMessagingDB::unregisterNotifier(SharedPtr<MessageNotifier>& notifier) {
    if (logger->level <= LOG_TRACE) logger->trace("unregisterNotifier");
    ScopedLock lock(mutex);
    if (notifiers.erase(notifier) == 0) {
        if (logger->level <= LOG_WARNING) logger->warning("unregisterNotifier: specified notifier not present in list");
        return false;
    }
    return true;
}

SqliteMessagingDB::NotifierList SqliteMessagingDB::notifierSnapshot() {
    return NotifierList(notifiers.begin(), notifiers.end());
}

// Runs after the lock is released: a notifier may call the store again (the Java application
// does), and a slow one holds up no other operation. A notifier that fails does not undo the
// committed change, nor keep the others from hearing of it.
void SqliteMessagingDB::doNotifySubscribers(const NotifierList& list, const std::string& clientId) {
    if (logger->level <= LOG_TRACE) logger->trace("doNotifySubscribers");
    for (const SharedPtr<MessageNotifier>& notifier : list) {
        if (logger->level <= LOG_TRACE) logger->trace("calling notify()");
        try {
            notifier->notify(clientId);
        } catch (const std::exception& e) {
            if (logger->level <= LOG_ERROR) logger->error("notifier failed: %s", e.what());
        }
    }
}

// Kept while the store runs so that a write transaction needs no new file (none can be made on a
// full internal storage); a clean stop leaves no empty journal behind. SQLite removes it as the
// mode changes, when no other connection is writing.
void SqliteMessagingDB::removeJournal() {
    ScopedLock lock(mutex);
    if (!connection->exec("PRAGMA journal_mode=DELETE")) logger->warning("The journal of %s stays", _databaseFile.c_str());
}

// SQLite refuses every write to a database whose file was unlinked (its journal could no longer
// be found after a crash), so a store left on the nameless file would only fail from now on.
// The store starts over on a fresh database under the same name instead.
bool SqliteMessagingDB::clear() {
    ScopedLock lock(mutex);
    if (unlink(_databaseFile.c_str()) != 0) return false;
    unlink((_databaseFile + "-journal").c_str());
    try {
        SharedPtr<Connection> fresh = openDatabase();
        // The count goes on growing across the new connection, whose own counts start afresh.
        _changeBase = doChangeCount() + 1;
        connection = fresh;
        _lastPollRows = 0;
        prepareStatements();
        lastNackDelay = 0;
        lastNackRunTime = 0;
    } catch (const std::exception& e) {
        if (logger->level <= LOG_ERROR) logger->error("clear: no fresh database: %s", e.what());
    }
    return true;
}

unsigned long long SqliteMessagingDB::changeCount() {
    ScopedLock lock(mutex);
    return doChangeCount();
}

// The rows this connection changed, last-poll times aside, plus the file's data version, which
// moves when another connection commits (the statement reads it afresh); each part only grows,
// so an equal sum means no change.
unsigned long long SqliteMessagingDB::doChangeCount() {
    long long dataVersion = 0;
    {
        Execution version(_dataVersion);
        SharedPtr<Variant> value = version.out();
        if (!version.step()) raiseError("data_version failed");
        if (version.hasRow()) {
            version.fetch();
            dataVersion = Store::integer(value);
        }
    }
    return _changeBase + static_cast<unsigned long long>(sqlite3_total_changes64(connection->db) - _lastPollRows) +
           static_cast<unsigned long long>(dataVersion);
}

SharedPtr<MessageQueueingAPI> MessageQueueingAPI::instance() {
    // Made once, under the language's one-time initialisation; a constructor that raised leaves
    // it unmade, and the next call tries again. Released when the library unloads.
    static SharedPtr<MessageQueueingAPI> store(new SqliteMessagingDB());
    return store;
}

}  // namespace Container
