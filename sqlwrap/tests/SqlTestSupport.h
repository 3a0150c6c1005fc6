// Helpers shared by the wrapper's tests: opened connections, prepared statements, independent
// reads through SQLite's own API, raised-error checks and open-file counts.
#ifndef SQLWRAP_TESTS_SQLTESTSUPPORT_H
#define SQLWRAP_TESTS_SQLTESTSUPPORT_H

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>

#include "Container.h"
#include "sqlwrap/Connection.h"
#include "sqlwrap/Statement.h"
#include "sqlwrap/Variant.h"

namespace sqltest {

typedef Container::SharedPtr<Connection> ConnectionPtr;
typedef Container::SharedPtr<Variant> VariantPtr;

// Opens (or creates) the file and registers the busy handler, as the store does.
ConnectionPtr openConnection(const std::string& path);
// A statement on the connection with the text compiled.
std::unique_ptr<Statement> prepare(const ConnectionPtr& connection, const std::string& sql);

VariantPtr intVar(long long v);
VariantPtr textVar(const std::string& v);
VariantPtr nullVar();

// Through a separate raw SQLite connection, so the answer does not depend on the wrapper.
long long queryInt(const std::string& path, const std::string& sql);
std::string queryText(const std::string& path, const std::string& sql);
void rawExec(const std::string& path, const std::string& sql);

// The text of the Container::Error that fn raises; "" when it returns normally.
std::string raisedText(const std::function<void()>& fn);

// How many descriptors of this process have the file open.
int openDescriptors(const std::string& path);
// The first descriptor that has the file open, or -1.
int descriptorOf(const std::string& path);

// A raw connection that holds a lock on the database until it is released.
class LockHolder {
public:
    explicit LockHolder(const std::string& path);
    ~LockHolder();
    void exclusive();  // BEGIN EXCLUSIVE
    // Keeps a read open: a SELECT stepped once and not finished.
    void shared(const std::string& selectSql);
    void release();

private:
    sqlite3* _db;
    sqlite3_stmt* _reading;
    bool _inTransaction;
};

}  // namespace sqltest

#endif
