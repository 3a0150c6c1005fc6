// What the store's units share: the logger, the clock, one execution of a prepared statement
// and a transaction that ends however the operation ends.
#ifndef RELAYSTORE_STORESUPPORT_H
#define RELAYSTORE_STORESUPPORT_H

#include <exception>
#include <string>
#include <vector>

#include "Container.h"
#include "MessageQueueingAPI.h"
#include "sqlwrap/Connection.h"
#include "sqlwrap/Statement.h"
#include "sqlwrap/Variant.h"

namespace Container {
namespace Store {

Logger* logger();

// Seconds since 1970 (the runtime's clock, which tests may stop).
inline long long now() { return static_cast<long long>(currentTime()); }

// SQLite texts end at their first NUL byte: an id, a token or a text holding one would reach
// the database cut short, and name or store something else.
inline bool storable(const std::string& text) { return text.find('\0') == std::string::npos; }

// One execution of a statement. Keeps every value it bound (SQLite reads bound texts in place)
// and every output, and leaves the statement reset and unbound when it ends, also when an
// error is raised half-way through the rows.
class Execution {
public:
    explicit Execution(Statement& statement) : _statement(statement) {}
    ~Execution() {
        try {
            _statement.reset();
        } catch (const std::exception&) {
            // the next compile or reset reports it
        }
    }

    Execution& in(const std::string& text) {
        SharedPtr<Variant> v(new Variant());
        *v = text;
        return keep(v);
    }
    Execution& in(long long number) {
        SharedPtr<Variant> v(new Variant());
        *v = number;
        return keep(v);
    }
    // NULL for the empty text.
    Execution& inOptional(const std::string& text) { return text.empty() ? inNull() : in(text); }
    Execution& inNull() { return keep(SharedPtr<Variant>(new Variant())); }

    // A fresh output for the next result column.
    SharedPtr<Variant> out() {
        SharedPtr<Variant> v(new Variant());
        _values.push_back(v);
        _statement.bindOut(v);
        return v;
    }

    bool step() { return _statement.step(); }
    bool hasRow() const { return _statement.hasRow; }
    void fetch() { _statement.fetch(); }
    int changes() { return _statement.modifiedrows(); }

private:
    Execution& keep(const SharedPtr<Variant>& v) {
        _values.push_back(v);
        _statement.bindIn(v);
        return *this;
    }

    Statement& _statement;
    std::vector<SharedPtr<Variant> > _values;

    Execution(const Execution&) = delete;
    Execution& operator=(const Execution&) = delete;
};

// A transaction that is rolled back unless committed, so that a raised error never leaves one
// open on the store's connection.
class Transaction {
public:
    Transaction(Connection& connection, bool exclusive) : _connection(connection), _open(false) {
        _connection.beginTransaction(exclusive);
        _open = true;
    }
    ~Transaction() {
        if (_open) _connection.rollback();
    }
    void commit() {
        _open = false;
        _connection.commit();
    }
    void rollback() {
        _open = false;
        _connection.rollback();
    }

private:
    Connection& _connection;
    bool _open;

    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
};

// The failure of a use of the database that began when the connection had `roomFailuresBefore`
// failures for want of room: MessageStoreFull with `what` and the failure's words when the
// use ran out of room (and the failure is not that already), else the failure itself.
std::exception_ptr noRoomOr(const Connection& connection, unsigned long roomFailuresBefore, const std::string& what,
                            std::exception_ptr failure);

// Runs one use of the database on the connection (true when it did what it was asked). When it
// runs out of room, raising or answering false, it raises MessageStoreFull instead, so that a
// full internal storage is told apart from a refusal and from other faults. SQLite has then taken
// back the failed statement or the whole transaction: nothing of the use is written.
template <class F>
bool needingRoom(const Connection& connection, const std::string& what, F&& use) {
    const unsigned long before = connection.roomFailures();
    bool done = false;
    try {
        done = use();
    } catch (...) {
        std::rethrow_exception(noRoomOr(connection, before, what, std::current_exception()));
    }
    if (!done && connection.roomFailures() != before)
        std::rethrow_exception(noRoomOr(connection, before, what, nullptr));
    return done;
}

inline std::string text(const SharedPtr<Variant>& v) { return static_cast<std::string>(*v); }
inline long long integer(const SharedPtr<Variant>& v) { return static_cast<long long>(*v); }

}  // namespace Store

// The store's own units use them unqualified.
using Store::Execution;
using Store::Transaction;
using Store::needingRoom;
using Store::storable;

}  // namespace Container

#endif
