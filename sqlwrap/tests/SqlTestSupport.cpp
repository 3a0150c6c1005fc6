/*
 * Sets up wrapper connections and statements for the tests and checks their effects from outside
 * the wrapper. The raw queries and scripts open the file afresh through rawOpen and close it
 * again, so they see committed data and not what a wrapper transaction still holds. The descriptor
 * lookups walk /proc/self/fd of this process. A LockHolder keeps one raw connection for its
 * lifetime, takes a lock with exclusive() or shared(), and gives it back in release(), which its
 * destructor also runs.
 */
#include "SqlTestSupport.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace sqltest {

ConnectionPtr openConnection(const std::string& path) {
    ConnectionPtr c(new Connection());
    c->open(path);
    c->enableBusyRetries();
    return c;
}

std::unique_ptr<Statement> prepare(const ConnectionPtr& connection, const std::string& sql) {
    std::unique_ptr<Statement> s(new Statement());
    s->connection = connection;
    s->sql = sql;
    s->compile();
    return s;
}

VariantPtr intVar(long long v) {
    VariantPtr p(new Variant());
    *p = v;
    return p;
}

VariantPtr textVar(const std::string& v) {
    VariantPtr p(new Variant());
    *p = v;
    return p;
}

VariantPtr nullVar() { return VariantPtr(new Variant()); }

namespace {

sqlite3* rawOpen(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails; its message must be copied
        // before the close frees it.
        std::string m = db ? sqlite3_errmsg(db) : "no handle";
        sqlite3_close(db);
        throw std::runtime_error("raw open failed: " + m);
    }
    sqlite3_busy_timeout(db, 2000);
    return db;
}

// The callback runs while the row is current and has to copy what it needs, because finalizing
// ends the life of column pointers. A query without a row throws, so a missing row is never
// mistaken for 0 or an empty text.
template <class Read>
void rawQuery(const std::string& path, const std::string& sql, Read read) {
    sqlite3* db = rawOpen(path);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        std::string m = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("raw prepare failed: " + m);
    }
    int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) {
        sqlite3_finalize(st);
        sqlite3_close(db);
        throw std::runtime_error("raw query gave no row: " + sql);
    }
    read(st);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace

long long queryInt(const std::string& path, const std::string& sql) {
    long long v = 0;
    rawQuery(path, sql, [&](sqlite3_stmt* st) { v = sqlite3_column_int64(st, 0); });
    return v;
}

std::string queryText(const std::string& path, const std::string& sql) {
    std::string v;
    rawQuery(path, sql, [&](sqlite3_stmt* st) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        // The byte count keeps text after an embedded NUL, and a NULL column comes back as
        // "<null>", distinct from an empty string.
        v = t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, 0)) : "<null>";
    });
    return v;
}

void rawExec(const std::string& path, const std::string& sql) {
    sqlite3* db = rawOpen(path);
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string m = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("raw exec failed: " + m);
}

std::string raisedText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Container::Error& e) {
        return e.what();
    }
    return std::string();
}

namespace {

// The link targets in /proc are absolute, so the path is resolved first to make the comparison
// match. A file that does not exist gets no visits.
template <class Visit>
void forEachDescriptorOf(const std::string& path, Visit visit) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return;
    DIR* d = opendir("/proc/self/fd");
    if (!d) throw std::runtime_error("no /proc/self/fd");
    int own = dirfd(d);
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = atoi(e->d_name);
        // The directory stream being read has a descriptor of its own in this listing.
        if (fd == own) continue;
        char target[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not terminate its result; one byte is held back for the NUL.
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::string(target) == resolved) visit(fd);
    }
    closedir(d);
}

}  // namespace

int openDescriptors(const std::string& path) {
    int n = 0;
    forEachDescriptorOf(path, [&](int) { ++n; });
    return n;
}

int descriptorOf(const std::string& path) {
    int found = -1;
    forEachDescriptorOf(path, [&](int fd) {
        if (found < 0) found = fd;
    });
    return found;
}

LockHolder::LockHolder(const std::string& path) : _db(rawOpen(path)), _reading(nullptr), _inTransaction(false) {
    // Replaces the 2000 ms wait set by rawOpen, so a lock conflict fails at once.
    sqlite3_busy_timeout(_db, 0);
}

LockHolder::~LockHolder() {
    // sqlite3_close refuses a connection that still has an unfinalized statement.
    release();
    sqlite3_close(_db);
}

void LockHolder::exclusive() {
    if (sqlite3_exec(_db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("lock holder cannot begin: ") + sqlite3_errmsg(_db));
    _inTransaction = true;
}

void LockHolder::shared(const std::string& selectSql) {
    if (sqlite3_prepare_v2(_db, selectSql.c_str(), -1, &_reading, nullptr) != SQLITE_OK ||
        sqlite3_step(_reading) != SQLITE_ROW)
        throw std::runtime_error(std::string("lock holder cannot read: ") + sqlite3_errmsg(_db));
}

// The open read is finalized before the commit, and both marks are cleared, so a second call does
// nothing.
void LockHolder::release() {
    if (_reading) {
        sqlite3_finalize(_reading);
        _reading = nullptr;
    }
    if (_inTransaction) {
        sqlite3_exec(_db, "COMMIT;", nullptr, nullptr, nullptr);
        _inTransaction = false;
    }
}

}  // namespace sqltest
