// One prepared SQLite statement with the values bound to its parameters and the values its
// result columns are read into.
#ifndef SQLWRAP_STATEMENT_H
#define SQLWRAP_STATEMENT_H

#include <string>
#include <vector>

#include "SharedPtr.h"
#include "sqlwrap/Connection.h"
#include "sqlwrap/Variant.h"

struct sqlite3_stmt;

// Use: set connection and sql, compile; then per execution bindIn/bindOut, step, fetch while
// hasRow, and reset when stopping early. Every end of an execution (done, constraint violation,
// failure, reset) empties both lists, so each execution binds fresh values.
class Statement {
public:
    sqlite3_stmt* stmt;  // null when nothing is prepared
    // The SQL to prepare; after compile, what SQLite did not consume (empty for one statement).
    std::string sql;
    Container::SharedPtr<Connection> connection;
    std::vector<Container::SharedPtr<Variant> > inputs;   // parameters 1..n
    std::vector<Container::SharedPtr<Variant> > outputs;  // result columns 0..n-1
    bool hasRow;

    Statement();
    ~Statement();

    // Raises "Failed to prepare SQL - syntax error" when the text does not prepare.
    void compile();
    Statement& bindIn(const Container::SharedPtr<Variant>& value);
    Statement& bindOut(const Container::SharedPtr<Variant>& value);
    void bindInputs();
    // One step: true for a row (hasRow), for the end of the result, and false for a constraint
    // violation or any other failure (the statement is reset). Raises "Deadlock has occurred"
    // when the database lock could not be had.
    bool step();
    // Loads the current row into the outputs.
    Statement& fetch();
    void reset();
    void resetBinding();
    Statement& close();
    int modifiedrows();
    long long rowid();

private:
    // Puts the statement back to its start with no bindings, so that a raised error leaves it
    // usable for the next execution.
    void abandon();

    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
};

#endif
